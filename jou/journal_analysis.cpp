/*
 * Reads a journal from start to end and appends a readable report on it to a text file. The header
 * is checked first, then a RecordReader goes through the records one part at a time: length, head,
 * payload, trailer. Each payload becomes an Event that adds its share to one Stat, which is
 * printed as a table at the end. A failed read or a corrupt record ends the loop but not the
 * report, so the table still follows. Only files that cannot be opened throw from here directly; a
 * refused header is explained in the report.
 */
#include <atomic>
#include <fstream>

#include "com/common_exception.h"
#include "jou/journal_event.h"
#include "jou/journal_file.h"
#include "jou/journal_record_reader.h"
#include "jou/journal_stat.h"
#include "ses/session_message_text.h"

namespace journal_management {

namespace {
// Numbers the events of every analysis in this process.
std::atomic<std::uint64_t> sAnalysisStamp{0};

// Copies sizeof(T) raw bytes with no byte-order conversion, so T must be a plain type. A stream
// that ends early gives false.
template <class T>
bool readValue(std::istream& arStream, T& arValue) {
  return static_cast<bool>(arStream.read(reinterpret_cast<char*>(&arValue), sizeof(T)));
}

// Writes the reason to the report and returns false when the header is not acceptable.
bool checkHeader(std::istream& arJournal, std::ostream& arReport) {
  std::uint32_t version = 0;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  // The order of the three reads is the layout of the header. The minor number is not compared,
  // but reading it moves the stream on to the first record.
  if (!readValue(arJournal, version) || !readValue(arJournal, major) || !readValue(arJournal, minor)) {
    arReport << "Unable to read journal header.\n";
    return false;
  }
  if (version != Journal::VERSION) {
    arReport << "Journal version mismatch. Unable to read version " << version << ". My version is "
             << Journal::VERSION << ".\n";
    return false;
  }
  if (major != Journal::PROTOCOL_MAJOR) {
    arReport << "Protocl version mismatch. Unable to read protocl version " << major << ". My version is "
             << Journal::PROTOCOL_MAJOR << ".\n";
    return false;
  }
  return true;
}
}  // namespace

void Journal::analyze(EventScope& arScope, std::string const& arJournalPath, std::string const& arReportPath) {
  std::ifstream journal(arJournalPath, std::ios::binary | std::ios::in);
  if (!journal.is_open()) {
    TESSERA_THROW(JournalException, "Failed to open journal for input. journal=" << arJournalPath);
  }
  // Append mode keeps the reports already in the file.
  std::ofstream report(arReportPath, std::ios::out | std::ios::app);
  if (!report.is_open()) {
    TESSERA_THROW(JournalException, "Failed to open journal analyze file. file=" << arReportPath);
  }
  if (!checkHeader(journal, report)) return;
  Stat stat;
  RecordReader record(journal);
  // The report stays small whatever the journal's size: the first records get a line each, the
  // table counts them all.
  std::uint64_t lines = 0;
  std::uint64_t leftOut = 0;
  while (record.readLength()) {
    if (!record.readHead()) {
      report << "Failed to read journal file at " << record.mPosition << ".\n";
      break;
    }
    if (record.isCorrupt()) {
      report << "Journal file is corrupted at " << record.mPosition << ".\n";
      break;
    }
    if (!record.readPayload()) {
      report << "Failed to read journal file at " << record.mPosition << ".\n";
      break;
    }
    std::uint64_t const stamp = ++sAnalysisStamp;
    {
      // release() gives up the reader's hold on the payload, so the event is built from it before
      // the next record is read. The inner block destroys the event before the trailer is read.
      std::unique_ptr<Event> event = Event::newEvent(arScope, static_cast<unsigned int>(record.mNumber),
                                                     record.mNativeOrder, record.mPayload.release(), stamp);
      event->analyze(*this, record.mOk, stat);
    }
    if (!record.readTrailer()) {
      report << "Failed to read journal file at " << record.mPosition << ".\n";
      break;
    }
    if (record.mTrailer != record.mLength) {
      report << "Journal file is corrupted at " << record.mPosition << ".\n";
      break;
    }
    // This test comes after the trailer check, so corruption is still found and reported once the
    // line limit is reached.
    if (lines == MOST_REPORT_LINES) {
      ++leftOut;
      continue;
    }
    ++lines;
    report << (record.mOk ? "ok: " : "failed: ")
           << tessera_session::MessageText::get(static_cast<unsigned int>(record.mNumber)) << " len=" << record.mLength
           << " at " << record.mPosition << ".\n";
  }
  if (leftOut != 0) {
    report << "Lines of " << leftOut << " more records left out (at most " << MOST_REPORT_LINES
           << " record lines); the table counts them.\n";
  }
  stat.print(report);
}

}  // namespace journal_management
