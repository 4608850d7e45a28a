#ifndef TESSERA_JOU_JOURNAL_FILE_H
#define TESSERA_JOU_JOURNAL_FILE_H

#include <ace/Message_Block.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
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
  // The records an analysis report gives a line each (about 45 bytes a line); the rest are only
  // counted in its table.
  static constexpr std::uint64_t MOST_REPORT_LINES = 100000;

  // Receives the replayed records.
  class HandlerI {
  public:
    virtual ~HandlerI() = default;
    // Takes ownership of the payload, which may be null.
    virtual void onJournal(Journal& arJournal, bool aNativeOrder, int aNumber, ACE_Message_Block* apPayload) = 0;
    // The records that follow come from the session aSession (0: none) of the run aRun, counted
    // from the start of the file.
    virtual void onSession(std::uint64_t /*aRun*/, std::uint32_t /*aSession*/) {}
    // The session aSession of the run aRun sends no more records.
    virtual void onSessionEnd(std::uint64_t /*aRun*/, std::uint32_t /*aSession*/) {}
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
  bool isHealthy() const { return mHealthy.load(); }
  // Why the journal writes no more: empty until a write of it fails. It is not opened again and
  // trusted after that, as a failed sync of the page files is not: the kernel may have dropped
  // what it had taken. Every later save throws JournalException with it.
  std::string getFailure() const;
  // Called once, at the journal's first failure, with the reason (with no lock of the journal
  // held): what the store would keep of requests without a record goes then.
  void setFailureHandler(std::function<void(std::string const&)> aHandler);

  // Creates the live file with its header, or checks the header and the last record's
  // framing of the one that is there. A torn end is cut off at the last whole record and kept in
  // a side file next to the journal; a journal whose header is zeroed is kept there whole, and a
  // new one begins.
  void loadStatus();
  // Opens the live file for appending; JournalException when that fails.
  void open();

  // Where a record comes from: the session that sent it (0: none), and for an accept or a
  // cancel the change set it took (0: none).
  struct Origin {
    std::uint32_t mSession = 0;
    std::int64_t mChangeSet = 0;
  };

  // Appends one record and frees the payload in every case.
  void save(std::uint64_t aStamp, bool aOk, bool aNativeOrder, int aNumber, ACE_Message_Block* apPayload);
  // Appends one record after the marks its origin needs: the session, when it is another than
  // that of the record before, and the change set an accept took.
  void save(Origin const& arOrigin, std::uint64_t aStamp, bool aOk, bool aNativeOrder, int aNumber,
            ACE_Message_Block* apPayload);
  // Notes that a run starts whose store holds change sets up to aLastStored, and syncs the
  // journal: a replay then leaves out what the start dropped or what the stop lost.
  void markStart(std::int64_t aLastStored);
  // Notes that the store let go of the updates of the session that no accept took yet: a replay
  // leaves them out.
  void markWithdrawn(std::uint32_t aSession);

  // Reads the header at offset 0; false with the reason when it is not acceptable.
  static bool checkVersion(std::istream& arStream, std::string& arMessage);
  // Reads the header at the current position; JournalException when it is not acceptable.
  static void readHeader(std::istream& arStream);

  // Replays the records of a journal file through the handler. Returns what the caller should be
  // told of a replay that may differ from its run (empty when nothing); throws at the first record
  // it cannot run as its run did.
  std::string repair(std::string const& arPath, HandlerI& arHandler, bool aSkipFailed, std::uint64_t aAcceptLimit,
              std::uint64_t aCancelLimit, Wait4SpaceInputRequestCallback& arCallback);
  // Appends a text analysis of a journal file to the report file.
  void analyze(EventScope& arScope, std::string const& arJournalPath, std::string const& arReportPath);

private:
  // Appends one record; mMutex is held.
  void write(std::uint64_t aStamp, bool aOk, bool aNativeOrder, int aNumber, MessageBlockPtr aPayload);
  void writeMark(std::uint8_t aKind, std::int64_t aValue);
  // Flushes the file and syncs it and its folder.
  void sync();

  // True when the file has a header and all its bytes are zero.
  static bool headerIsZeroed(std::istream& arStream, std::uint64_t aSize);
  // True when the file of aSize bytes ends with a record whose two lengths agree.
  static bool lastRecordIsWhole(std::istream& arStream, std::uint64_t aSize);
  // Runs aWrite under mMutex unless the journal has failed; a failure of it is the journal's:
  // noted, reported and thrown as JournalException.
  void writeOrFail(std::function<void()> const& aWrite);
  // Notes the first failure and closes the stream; mMutex is held. Returns whether it is the first.
  bool fail(std::string const& arReason);
  // Throws JournalException with the failure once there was one; mMutex is held.
  void throwIfFailed() const;
  // Runs the failure handler after the first failure, with mMutex released.
  void reportFailure(std::string const& arReason);

  std::string mFileName;
  std::ofstream mStream;
  std::atomic<bool> mHealthy{false};
  // Held while a record is written.
  mutable std::mutex mMutex;
  // Set under both: it is asked for without waiting for a write in hand.
  mutable std::mutex mFailureMutex;
  std::string mFailure;
  std::function<void(std::string const&)> mFailureHandler;
  bool mAllKinds = false;
  // The session of the records last written; 0 at the start of a run.
  std::uint32_t mSession = 0;
};

}  // namespace journal_management

#endif
