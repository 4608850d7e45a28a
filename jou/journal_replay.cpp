#include <fstream>
#include <sstream>

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "jou/journal_file.h"
#include "jou/journal_mark.h"
#include "jou/journal_record_reader.h"
#include "jou/journal_replay_hold.h"
#include "jou/journal_replay_plan.h"
#include "ses/session_message_number.h"
#include "ses/session_message_text.h"

namespace journal_management {

using tessera_utilities::Logger;

namespace {
char const* nameOf(int aNumber) { return tessera_session::MessageText::get(static_cast<unsigned int>(aNumber)); }

// Hands one record to the handler after the wait for request memory; a failure is logged with the
// record and passed on.
void handOver(Journal& arJournal, Journal::HandlerI& arHandler, Wait4SpaceInputRequestCallback& arCallback,
              int aNumber, std::uint32_t aLength, bool aNativeOrder, MessageBlockPtr aPayload) {
  try {
    arCallback.wait4SpaceInputRequest(0);
    arHandler.onJournal(arJournal, aNativeOrder, aNumber, aPayload.release());
  } catch (tessera_utilities::AbstractException const& e) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                "Failed to handle journal repair event=" << nameOf(aNumber) << " len=" << aLength << ". " << e.what()
                                                         << " Class " << e.getErrorClass() << " exception.");
    throw;
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                "Failed to handle journal repair event=" << nameOf(aNumber) << " len=" << aLength << ". " << e.what());
    throw;
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                "Failed to handle journal repair event=" << nameOf(aNumber) << " len=" << aLength << ".");
    throw;
  }
}

// The last record a replay handed over, for the text of a failure.
struct Taken {
  std::int64_t mPosition = -1;
  int mNumber = 0;

  std::string stoppedText(std::size_t aDropped) const {
    std::ostringstream text;
    if (mPosition < 0) {
      text << " The replay stopped before it ran any record.";
    } else {
      text << " The replay stopped after the record at offset " << mPosition << " (" << nameOf(mNumber) << ").";
    }
    if (aDropped != 0) text << " Updates dropped without their accept: " << aDropped << ".";
    return text.str();
  }
};
}  // namespace

void Journal::repair(std::string const& arPath, HandlerI& arHandler, bool aSkipFailed, std::uint64_t aAcceptLimit,
                     std::uint64_t aCancelLimit, Wait4SpaceInputRequestCallback& arCallback) {
  std::ifstream file(arPath, std::ios::binary | std::ios::in);
  if (!file.is_open()) return;
  std::uint64_t accepts = 0;
  std::uint64_t cancels = 0;
  // The run (each start of the server begins one) and session of the records being read.
  std::uint64_t run = 0;
  std::uint32_t session = 0;
  Taken taken;
  // Updates reach the branch only with the accept or cancel that takes them, each on its own session.
  ReplayHold held;
  auto const handle = [&](int aNumber, std::int64_t aPosition, std::uint32_t aLength, bool aNativeOrder,
                          MessageBlockPtr aPayload) {
    handOver(*this, arHandler, arCallback, aNumber, aLength, aNativeOrder, std::move(aPayload));
    taken.mPosition = aPosition;
    taken.mNumber = aNumber;
  };
  auto const handleHeld = [&] {
    if (held.empty()) return;
    held.release([&](ReplayHold::Record& arRecord) {
      arHandler.onSession(run, arRecord.mSession);
      handle(tessera_session::UPDATE_CLUSTER_REQUEST, arRecord.mPosition, arRecord.mLength, arRecord.mNativeOrder,
             std::move(arRecord.mPayload));
    });
    arHandler.onSession(run, session);
  };
  try {
    readHeader(file);
    std::streampos const first = file.tellg();
    ReplayPlan const plan(file);
    file.clear();
    file.seekg(first);
    RecordReader record(file);
    for (std::uint64_t index = 0; record.readLength(); ++index) {
      if (!record.readHead()) TESSERA_THROW(JournalException, "Failed to read repair file.");
      if (record.isCorrupt()) TESSERA_THROW(JournalException, "Repair file is corrupted.");
      if (!record.readPayload()) TESSERA_THROW(JournalException, "Failed to read repair file.");
      if (!record.readTrailer()) TESSERA_THROW(JournalException, "Failed to read repair file.");
      if (record.mTrailer != record.mLength) TESSERA_THROW(JournalException, "Repair file corrupted.");
      JournalMark mark{};
      if (JournalMark::read(record.mNumber, record.mPayload.get(), mark)) {
        // A start of the server begins sessions anew; no accept of the new run takes what is held.
        if (mark.mKind == JournalMark::START) {
          held.drop();
          session = 0;
          arHandler.onSession(++run, session);
        }
        if (mark.mKind == JournalMark::SESSION) {
          session = static_cast<std::uint32_t>(mark.mValue);
          arHandler.onSession(run, session);
        }
        continue;
      }
      if (plan.isLost(index, record.mNumber)) {
        TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_DEBUG,
                    "Left out journal repair event=" << nameOf(record.mNumber) << " at " << record.mPosition
                                                     << ": the run it comes from did not store it.");
        continue;
      }
      if (!record.mOk && aSkipFailed) {
        TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                    "Skipping journal repair event=" << nameOf(record.mNumber) << " len=" << record.mLength << ".");
        continue;
      }
      bool const takesUpdates = record.mNumber == tessera_session::ACCEPT_COMMIT_REQUEST ||
                                record.mNumber == tessera_session::CANCEL_COMMIT_REQUEST;
      if (record.mNumber == tessera_session::UPDATE_CLUSTER_REQUEST) {
        if (!held.hold(record, session)) {
          TESSERA_THROW(JournalException, "Repair file holds more than "
                                              << ReplayHold::MOST_BYTES << " bytes of updates before their accept at"
                                              << " offset " << record.mPosition << "; no commit takes that much.");
        }
      } else {
        if (takesUpdates) handleHeld();
        handle(record.mNumber, record.mPosition, record.mLength, record.mNativeOrder, std::move(record.mPayload));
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
    // What no accept took is not replayed: the run that wrote it did not store it.
    if (!held.empty()) {
      TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_DEBUG,
                  "Left out " << held.drop() << " journal repair updates that no accept took.");
    }
  } catch (tessera_utilities::AbstractException& e) {
    e.extendMessage(taken.stoppedText(held.drop()));
    throw;
  }
}

}  // namespace journal_management
