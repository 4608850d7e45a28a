#include <fstream>

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "jou/journal_file.h"
#include "jou/journal_mark.h"
#include "jou/journal_record_reader.h"
#include "jou/journal_replay_plan.h"
#include "ses/session_message_number.h"
#include "ses/session_message_text.h"

namespace journal_management {

using tessera_utilities::Logger;

void Journal::repair(std::string const& arPath, HandlerI& arHandler, bool aSkipFailed, std::uint64_t aAcceptLimit,
                     std::uint64_t aCancelLimit, Wait4SpaceInputRequestCallback& arCallback) {
  std::ifstream file(arPath, std::ios::binary | std::ios::in);
  if (!file.is_open()) return;
  readHeader(file);
  std::streampos const first = file.tellg();
  ReplayPlan const plan(file);
  file.clear();
  file.seekg(first);
  std::uint64_t accepts = 0;
  std::uint64_t cancels = 0;
  std::uint64_t run = 0;
  RecordReader record(file);
  for (std::uint64_t index = 0; record.readLength(); ++index) {
    if (!record.readHead()) TESSERA_THROW(JournalException, "Failed to read repair file.");
    if (record.isCorrupt()) TESSERA_THROW(JournalException, "Repair file is corrupted.");
    if (!record.readPayload()) TESSERA_THROW(JournalException, "Failed to read repair file.");
    if (!record.readTrailer()) TESSERA_THROW(JournalException, "Failed to read repair file.");
    if (record.mTrailer != record.mLength) TESSERA_THROW(JournalException, "Repair file corrupted.");
    char const* const name = tessera_session::MessageText::get(static_cast<unsigned int>(record.mNumber));
    JournalMark mark{};
    if (JournalMark::read(record.mNumber, record.mPayload.get(), mark)) {
      // The session of the records that follow; a start of the server begins sessions anew.
      if (mark.mKind == JournalMark::START) arHandler.onSession(++run, 0);
      if (mark.mKind == JournalMark::SESSION) arHandler.onSession(run, static_cast<std::uint32_t>(mark.mValue));
      continue;
    }
    if (plan.isLost(index, record.mNumber)) {
      TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_DEBUG,
                  "Left out journal repair event=" << name << " at " << record.mPosition
                                                   << ": the run it comes from did not store it.");
      continue;
    }
    if (!record.mOk && aSkipFailed) {
      TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                  "Skipping journal repair event=" << name << " len=" << record.mLength << ".");
      continue;
    }
    try {
      arCallback.wait4SpaceInputRequest(0);
      arHandler.onJournal(*this, record.mNativeOrder, record.mNumber, record.mPayload.release());
    } catch (tessera_utilities::AbstractException const& e) {
      TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                  "Failed to handle journal repair event=" << name << " len=" << record.mLength << ". " << e.what()
                                                           << " Class " << e.getErrorClass() << " exception.");
      throw;
    } catch (std::exception const& e) {
      TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                  "Failed to handle journal repair event=" << name << " len=" << record.mLength << ". " << e.what());
      throw;
    } catch (...) {
      TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                  "Failed to handle journal repair event=" << name << " len=" << record.mLength << ".");
      throw;
    }
    if (record.mNumber == tessera_session::ACCEPT_COMMIT_REQUEST && ++accepts >= aAcceptLimit) {
      TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                  "Journal repair accept limit reached. Accept limit=" << aAcceptLimit << ".");
      break;
    }
    if (record.mNumber == tessera_session::CANCEL_COMMIT_REQUEST && ++cancels >= aCancelLimit) {
      TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                  "Journal repair cancel limit reached. Cancel limit=" << aCancelLimit << ".");
      break;
    }
    if (!file.good()) break;
  }
}

}  // namespace journal_management
