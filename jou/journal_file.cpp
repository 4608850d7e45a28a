/*
 * Appends requests to the journal file and checks that file before a run goes on with it. At a
 * start, loadStatus creates or verifies the header and sets a damaged end aside, and open then
 * readies the stream for appending. Saves and marks go through writeOrFail, which holds mMutex and
 * passes them to write, where the bytes of a record are laid out. The first failure is final: it
 * closes the stream, is kept in mFailure and reported once, and later writes throw it again.
 * Records are flushed one by one, but only markStart forces the file to disk.
 */
#include "jou/journal_file.h"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <exception>
#include <fstream>

#include <boost/filesystem/path.hpp>
#include <fcntl.h>
#include <unistd.h>

#include "com/common_connection_log_budget.h"
#include "com/common_exception.h"
#include "com/common_file_util.h"
#include "com/common_logger.h"
#include "com/common_set_aside.h"
#include "jou/journal_mark.h"
#include "jou/journal_record_reader.h"
#include "ses/session_message_number.h"
#include "jou/journal_torn_end.h"
#include "ses/session_message_text.h"

namespace journal_management {

using tessera_utilities::Logger;

namespace {
// Copies the value's bytes as they lie in memory, so the type of the argument fixes the width in
// the file, and the byte order is the machine's. Changing a type at a call changes the format.
template <class T>
void writeValue(std::ostream& arStream, T aValue) {
  arStream.write(reinterpret_cast<char const*>(&aValue), sizeof(T));
}

// A short read returns false and leaves the stream in a failed state; seeking or reading again
// needs clear() first.
template <class T>
bool readValue(std::istream& arStream, T& arValue) {
  return static_cast<bool>(arStream.read(reinterpret_cast<char*>(&arValue), sizeof(T)));
}
}  // namespace

Journal::~Journal() {
  if (mStream.is_open()) mStream.close();
  TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_DEBUG, "Journal closed.");
}

// Writes no header, so loadStatus has to have prepared the file. It does not clear mFailure
// either: after a failed write, opening again does not make the journal writable.
void Journal::open() {
  mHealthy = true;
  mStream.open(mFileName, std::ios::binary | std::ios::out | std::ios::app);
  if (!mStream.is_open()) TESSERA_THROW(JournalException, "Failed to open journal.");
}

void Journal::save(std::uint64_t aStamp, bool aOk, bool aNativeOrder, int aNumber, ACE_Message_Block* apPayload) {
  save(Origin(), aStamp, aOk, aNativeOrder, aNumber, apPayload);
}

// Takes only mFailureMutex, so a caller is not held up by a write in progress, which holds mMutex.
std::string Journal::getFailure() const {
  std::lock_guard<std::mutex> lock(mFailureMutex);
  return mFailure;
}

void Journal::setFailureHandler(std::function<void(std::string const&)> aHandler) {
  std::lock_guard<std::mutex> lock(mMutex);
  mFailureHandler = std::move(aHandler);
}

// Reads mFailure without mFailureMutex: writeOrFail calls it with mMutex held, and mFailure is
// changed under that lock as well.
void Journal::throwIfFailed() const {
  if (!mFailure.empty()) TESSERA_THROW(JournalException, mFailure);
}

// Returns true only for the first failure, which is the one to report; a later one keeps the first
// text. The caller holds mMutex.
bool Journal::fail(std::string const& arReason) {
  mHealthy = false;
  // Closed at once, so that no further record can follow one that may have been written in part.
  if (mStream.is_open()) mStream.close();
  if (!mFailure.empty()) return false;
  std::ostringstream text;
  text << "The journal could not write a record and writes no more until a restart (" << arReason
       << "). file=" << mFileName;
  std::lock_guard<std::mutex> lock(mFailureMutex);
  mFailure = text.str();
  return true;
}

// Must be called without mMutex, which it locks itself and which is not recursive.
void Journal::reportFailure(std::string const& arReason) {
  std::function<void(std::string const&)> handler;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // The handler is copied under the lock and called after it is released, so it may use the
    // journal without blocking on itself.
    handler = mFailureHandler;
  }
  {
    // The journal's failure is the server's own, whoever's request met it.
    tessera_utilities::ConnectionLogScope own(false);
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, arReason);
  }
  if (handler) handler(arReason);
}

// Runs aWrite under the lock, so several records written by one call stay next to each other in
// the file. Whatever it throws ends the journal for this run, and the caller gets a
// JournalException.
void Journal::writeOrFail(std::function<void()> const& aWrite) {
  std::string first;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // A journal without a file name takes each save as done and writes nothing.
    if (mFileName.empty()) return;
    // Outside the try block on purpose: an earlier failure goes straight to the caller and is not
    // handled as a new one.
    throwIfFailed();
    try {
      aWrite();
      return;
    } catch (std::exception const& e) {
      if (fail(e.what())) first = mFailure;
    } catch (...) {
      if (fail("unknown failure")) first = mFailure;
    }
    if (first.empty()) throwIfFailed();
  }
  // Reached only after the lock's scope has ended, as reportFailure needs mMutex. The report comes
  // before the throw, so it happens whatever the caller does with the exception.
  reportFailure(first);
  TESSERA_THROW(JournalException, first);
}

void Journal::save(Origin const& arOrigin, std::uint64_t aStamp, bool aOk, bool aNativeOrder, int aNumber,
                   ACE_Message_Block* apPayload) {
  // Ownership is taken first, so the payload is freed also when there is no file or an earlier
  // failure throws.
  MessageBlockPtr payload(apPayload);
  writeOrFail([&] {
    // A session is noted only when it changes: saves from sessions 4, 4 and 6 write a mark before
    // the first and the third. An origin with session 0 writes no mark and leaves the current
    // session as it is.
    if (arOrigin.mSession != 0 && arOrigin.mSession != mSession) {
      writeMark(JournalMark::SESSION, arOrigin.mSession);
      mSession = arOrigin.mSession;
    }
    // Before its accept: a torn end that keeps the mark and cuts the accept leaves no accept.
    if (arOrigin.mChangeSet != 0) writeMark(JournalMark::ACCEPT, arOrigin.mChangeSet);
    // The payload is moved out, which works because writeOrFail calls the function at most once.
    write(aStamp, aOk, aNativeOrder, aNumber, std::move(payload));
  });
}

void Journal::markStart(std::int64_t aLastStored) {
  writeOrFail([&] {
    writeMark(JournalMark::START, aLastStored);
    // The next record with a session writes its mark again, so sessions are named anew after each
    // start mark.
    mSession = 0;
    sync();
  });
}

void Journal::markWithdrawn(std::uint32_t aSession) {
  writeOrFail([&] { writeMark(JournalMark::WITHDRAW, aSession); });
}

// A mark is an ordinary record with the null request's number, told apart by its payload. It
// passes the same whole-record checks as a request.
void Journal::writeMark(std::uint8_t aKind, std::int64_t aValue) {
  write(0, true, true, static_cast<int>(tessera_session::NULL_REQUEST),
        MessageBlockPtr(JournalMark::newPayload(static_cast<JournalMark::Kind>(aKind), aValue)));
}

void Journal::sync() {
  // Cleared so that the message below does not name an error left over from some earlier call.
  errno = 0;
  mStream.flush();
  if (!mStream) {
    TESSERA_THROW(JournalException, "Could not write the start of the run to the journal: "
                                        << (errno != 0 ? std::strerror(errno) : "write failed") << ". file="
                                        << mFileName);
  }
  // What a start drops must stay dropped in a replay: the mark is on the disk before the run goes on.
  std::string folder = boost::filesystem::path(mFileName).parent_path().string();
  // A bare file name has an empty parent path, and its folder is then the current one.
  if (folder.empty()) folder = ".";
  // Syncing the file keeps its contents, while syncing the folder keeps its entry there; a new
  // journal needs both to survive a power cut.
  for (std::string const& name : {mFileName, folder}) {
    int const fd = ::open(name.c_str(), O_RDONLY);
    bool const synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!synced) TESSERA_THROW(JournalException, "Could not sync the journal: " << std::strerror(errno) << ". file=" << name);
  }
}

// A record is length, ok flag, byte order flag, number, payload and the length again. The fields
// between the lengths take 1 + 1 + 4 bytes, so a 10-byte payload makes 4 + 6 + 10 + 4 = 24 bytes.
// The stamp is not stored; it serves only the messages here.
void Journal::write(std::uint64_t aStamp, bool aOk, bool aNativeOrder, int aNumber, MessageBlockPtr payload) {
  if (!mHealthy || !mStream.good()) {
    TESSERA_THROW(JournalException, "The journal is not open. stamp=" << aStamp << " type=" << aNumber);
  }
  // A null payload counts as empty. Only this one block is measured and written, not blocks
  // chained to it, so the payload must be a single block.
  std::uint32_t const payloadSize = payload ? static_cast<std::uint32_t>(payload->length()) : 0;
  std::uint32_t const length = payloadSize + RECORD_OVERHEAD;
  // Written whole or not at all from the stream's view: a failure of the file shows at the flush.
  errno = 0;
  writeValue(mStream, length);
  writeValue(mStream, static_cast<unsigned char>(aOk ? 1 : 0));
  writeValue(mStream, static_cast<unsigned char>(aNativeOrder ? 1 : 0));
  writeValue(mStream, static_cast<std::int32_t>(aNumber));
  if (payloadSize != 0) mStream.write(payload->rd_ptr(), payloadSize);
  // The trailing copy lets lastRecordIsWhole find the start of the last record from the end of the
  // file, without reading the others.
  writeValue(mStream, length);
  // Hands the record to the operating system, so it survives the end of this process, though not
  // surely a power cut.
  mStream.flush();
  if (mStream.fail()) {
    // Saved first, since building the message may change errno.
    int const error = errno;
    TESSERA_THROW(JournalException, tessera_session::MessageText::get(static_cast<unsigned int>(aNumber))
                                        << " len=" << length << " stamp=" << aStamp << ": "
                                        << (error != 0 ? std::strerror(error) : "write failed"));
  }
  std::ostringstream text;
  text << tessera_session::MessageText::get(static_cast<unsigned int>(aNumber)) << " len=" << length << " status "
       << (aOk ? "ok" : "fail") << " stamp=" << aStamp << ".";
  TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_TRACE, "Saved request=" << text.str());
  // This is about the request's own outcome, not the write: a failed request is recorded with its
  // flag at 0.
  if (!aOk) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                "Request failed and has been written to journal. journal=" << mFileName << ":\n" << text.str());
  }
}

void Journal::loadStatus() {
  // With these flags a missing file is created, and whatever is written goes to the end wherever
  // reading stands.
  std::fstream file(mFileName, std::ios::binary | std::ios::in | std::ios::out | std::ios::app);
  if (!file.is_open()) TESSERA_THROW(JournalException, "Could not open journal file. file=" << mFileName);
  file.seekg(0, std::ios::end);
  std::streamoff size = file.tellg();
  if (!file || size < 0) TESSERA_THROW(JournalException, "Could not seek to end of journal file. file=" << mFileName);
  // Cut inside its header: the header is written first and synced with the first start mark, so
  // the journal held no record (a stop during its first start) or was cut after the fact.
  bool const cutHeader = size > 0 && size < static_cast<std::streamoff>(HEADER_SIZE);
  // A size of 0 is neither case and goes on to the new header below; 5 bytes count as cut; from 12
  // bytes on, the header's contents decide.
  if (cutHeader || headerIsZeroed(file, static_cast<std::uint64_t>(size))) {
    // A power cut may zero the unsynced first page: no version ever wrote that header. The whole
    // file is kept next to the journal, which starts again.
    file.close();
    // The old file is renamed under a free name, so one kept from an earlier start is not
    // overwritten.
    std::string const side = tessera_utilities::SetAside::freeName(mFileName + JournalTornEnd::SUFFIX);
    try {
      tessera_utilities::File::moveFile(mFileName, side);
    } catch (std::exception const& e) {
      TESSERA_THROW(JournalException, "Could not keep the journal with a zeroed header. file=" << side << " " << e.what());
    }
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                (cutHeader ? "Journal was cut inside its 12-byte header. Kept its "
                           : "Journal began with a zeroed header. Kept its ")
                    << size << " bytes in " << side << "; starting a new journal. file=" << mFileName);
    file.open(mFileName, std::ios::binary | std::ios::in | std::ios::out | std::ios::app);
    if (!file.is_open()) TESSERA_THROW(JournalException, "Could not open journal file. file=" << mFileName);
    // The move and the new journal's name are kept: records never go on after the zeroed header.
    if (!tessera_utilities::File::syncParentFolder(mFileName)) {
      TESSERA_THROW(JournalException, "Could not sync the folder of the journal. file=" << mFileName);
    }
    // Sends the new, empty file through the same header step as a journal that never existed.
    size = 0;
  }
  if (size == 0) {
    // The order must match the reads in checkVersion and readHeader.
    writeValue(file, VERSION);
    writeValue(file, PROTOCOL_MAJOR);
    writeValue(file, PROTOCOL_MINOR);
    file.flush();
    if (!file) TESSERA_THROW(JournalException, "Could not initialize new journal file. file=" << mFileName);
  }
  std::string message;
  // A mismatch has an exception type of its own, so a caller can tell another format from a file
  // it could not read or write.
  if (!checkVersion(file, message)) {
    TESSERA_THROW(JournalVersionException, message << " file=" << mFileName);
  }
  file.clear();
  file.seekg(0, std::ios::end);
  std::streamoff const end = file.tellg();
  // Only a header: there is no last record to check.
  if (end == static_cast<std::streamoff>(HEADER_SIZE)) return;
  if (end < 0) TESSERA_THROW(JournalException, "Could not seek to end of journal file. file=" << mFileName);
  // The quick look at the last record spares most starts the search for the whole end, which is
  // needed only when the end is damaged.
  if (lastRecordIsWhole(file, static_cast<std::uint64_t>(end))) return;
  // The journal is never synced: a kill or a power cut may cut its last record short or zero its
  // end. It ends with its last whole record; the rest is kept next to it.
  std::uint64_t const whole = JournalTornEnd::findWholeEnd(file, static_cast<std::uint64_t>(end));
  // Closed before the file is cut. If the last whole record ends at 1000 and the file at 1030, the
  // last 30 bytes are set aside.
  file.close();
  std::string const side = JournalTornEnd::setAside(mFileName, whole, static_cast<std::uint64_t>(end));
  TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
              "Journal ended in a torn record. Kept its last " << static_cast<std::uint64_t>(end) - whole
                                                               << " bytes in " << side
                                                               << "; appending after the last whole record at offset "
                                                               << whole << ". file=" << mFileName);
}

// False also for a file shorter than a header or one that cannot be read; only a full header of
// zero bytes counts.
bool Journal::headerIsZeroed(std::istream& arStream, std::uint64_t aSize) {
  if (aSize < HEADER_SIZE) return false;
  char header[HEADER_SIZE] = {};
  arStream.clear();
  arStream.seekg(0, std::ios::beg);
  if (!arStream.read(header, HEADER_SIZE)) return false;
  return std::all_of(header, header + HEADER_SIZE, [](char aByte) { return '\0' == aByte; });
}

bool Journal::lastRecordIsWhole(std::istream& arStream, std::uint64_t aSize) {
  // The smallest file with a record: the header, two lengths of 4 bytes and an empty payload's
  // fields. Below this, the seeks and the subtraction further down would not be valid.
  if (aSize < HEADER_SIZE + 8 + RECORD_OVERHEAD) return false;
  std::uint32_t length = 0;
  arStream.clear();
  arStream.seekg(-4, std::ios::end);
  if (!readValue(arStream, length) || length < RECORD_OVERHEAD) return false;
  // Widened to 64 bits before adding, as a damaged length near the 32-bit limit would otherwise
  // wrap to a small number.
  std::uint64_t const back = std::uint64_t(length) + 8;
  // The record has to start after the header. A length of 16 steps back 24 bytes, and the leading
  // length found there must be 16 too.
  if (back > aSize - HEADER_SIZE) return false;
  std::uint32_t leading = 0;
  arStream.seekg(-static_cast<std::streamoff>(back), std::ios::end);
  if (!readValue(arStream, leading) || leading != length) return false;
  unsigned char ok = 0;
  return readValue(arStream, ok);
}

// Rewinds by itself, so the stream may be anywhere and in a failed state. It reports through
// arMessage instead of throwing.
bool Journal::checkVersion(std::istream& arStream, std::string& arMessage) {
  arStream.clear();
  arStream.seekg(0, std::ios::beg);
  std::uint32_t version = 0;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  if (!readValue(arStream, version) || !readValue(arStream, major) || !readValue(arStream, minor)) {
    arMessage = "Failed to read version information.";
    return false;
  }
  // The minor number is not compared: a journal with another minor is accepted, and it shows up
  // only in the mismatch text.
  if (version == VERSION && major == PROTOCOL_MAJOR) return true;
  std::ostringstream text;
  text << "Version mismatch:"
       << " Journal version " << version << ", exe " << VERSION << ". Protocol major " << major << ", exe "
       << PROTOCOL_MAJOR << ". Protocol minor " << minor << ", exe " << PROTOCOL_MINOR << ".";
  arMessage = text.str();
  return false;
}

// Reads from where the stream stands, so that must be the beginning of the file; afterwards it
// stands at the first record. It accepts the same versions as checkVersion but throws on a
// mismatch.
void Journal::readHeader(std::istream& arStream) {
  std::uint32_t version = 0;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  if (!readValue(arStream, version) || !readValue(arStream, major) || !readValue(arStream, minor)) {
    TESSERA_THROW(JournalException, "Unable to read journal header.");
  }
  if (version != VERSION) {
    TESSERA_THROW(JournalException, "Journal version mismatch. Unable to read version "
                                        << version << ". My version is " << VERSION << ".");
  }
  if (major != PROTOCOL_MAJOR) {
    TESSERA_THROW(JournalException, "Protocol version mismatch. Unable to read protocl version "
                                        << major << ". My version is " << PROTOCOL_MAJOR << ".");
  }
}

}  // namespace journal_management
