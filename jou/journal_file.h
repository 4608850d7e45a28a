#ifndef TESSERA_JOU_JOURNAL_FILE_H
#define TESSERA_JOU_JOURNAL_FILE_H

#include <ace/Message_Block.h>

#include <cstdint>
#include <fstream>
#include <istream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "jou/journal_record_reader.h"

namespace journal_management {

class EventScope;

// Waits before each replayed record while the request memory budget is full.
class Wait4SpaceInputRequestCallback {
public:
  virtual ~Wait4SpaceInputRequestCallback() = default;
  virtual void wait4SpaceInputRequest(unsigned long aIgnored) = 0;
};

// The journal file: a 12-byte header (version 1, protocol 24.1), then one record per executed
// request: u32 L, ok byte, native-order byte, i32 message number, L - 6 payload bytes, u32 L.
class Journal {
public:
  static constexpr std::uint32_t VERSION = 1;
  static constexpr std::uint32_t PROTOCOL_MAJOR = 24;
  static constexpr std::uint32_t PROTOCOL_MINOR = 1;
  static constexpr std::uint32_t HEADER_SIZE = 12;
  static constexpr std::uint32_t RECORD_OVERHEAD = 6;

  // Receives the replayed records.
  class HandlerI {
  public:
    virtual ~HandlerI() = default;
    // Takes ownership of the payload, which may be null.
    virtual void onJournal(Journal& arJournal, bool aNativeOrder, int aNumber, ACE_Message_Block* apPayload) = 0;
  };

  Journal() = default;
  Journal(Journal const&) = delete;
  Journal& operator=(Journal const&) = delete;
  ~Journal();

  // The live file; empty writes nothing.
  void setFileName(std::string const& arFileName) { mFileName = arFileName; }
  std::string const& getFileName() const { return mFileName; }
  void setAllKinds(bool aAllKinds) { mAllKinds = aAllKinds; }
  bool isAllKinds() const { return mAllKinds; }
  bool isHealthy() const { return mHealthy; }

  // Creates the live file with its header, or checks the header and the last record's
  // framing of the one that is there. A torn end is cut off at the last whole record and kept in
  // a side file next to the journal; a journal whose header is zeroed is kept there whole, and a
  // new one begins.
  void loadStatus();
  // Opens the live file for appending; JournalException when that fails.
  void open();

  // Appends one record and frees the payload in every case. An update's record is held back
  // until the next accept or cancel is saved and written just before it: an update that no
  // accept took never reaches the file, as it never reaches the store.
  void save(std::uint64_t aStamp, bool aOk, bool aNativeOrder, int aNumber, ACE_Message_Block* apPayload);

  // Reads the header at offset 0; false with the reason when it is not acceptable.
  static bool checkVersion(std::istream& arStream, std::string& arMessage);
  // Reads the header at the current position; JournalException when it is not acceptable.
  static void readHeader(std::istream& arStream);

  // Replays the records of a journal file through the handler.
  void repair(std::string const& arPath, HandlerI& arHandler, bool aSkipFailed, std::uint64_t aAcceptLimit,
              std::uint64_t aCancelLimit, Wait4SpaceInputRequestCallback& arCallback);
  // Appends a text analysis of a journal file to the report file.
  void analyze(EventScope& arScope, std::string const& arJournalPath, std::string const& arReportPath);

private:
  struct HeldRecord {
    std::uint64_t mStamp;
    bool mOk;
    bool mNativeOrder;
    MessageBlockPtr mPayload;
  };

  // Appends one record; mMutex is held.
  void write(std::uint64_t aStamp, bool aOk, bool aNativeOrder, int aNumber, MessageBlockPtr aPayload);

  // True when the file has a header and all its bytes are zero.
  static bool headerIsZeroed(std::istream& arStream, std::uint64_t aSize);
  // True when the file of aSize bytes ends with a record whose two lengths agree.
  static bool lastRecordIsWhole(std::istream& arStream, std::uint64_t aSize);
  void freeOut(bool aOk, std::ostringstream& arText);
  void checkWrite(int aPosition);

  std::string mFileName;
  std::ofstream mStream;
  bool mHealthy = false;
  std::mutex mMutex;
  bool mAllKinds = false;
  std::vector<HeldRecord> mHeld;
};

}  // namespace journal_management

#endif
