/*
 * Runs the records of a journal file again through a handler. A first pass over the file makes a
 * ReplayPlan; the second reads record by record, follows the marks to know run and session, and
 * leaves out what the plan calls lost. Updates, and undos among them, wait in a ReplayHold until
 * an accept or cancel comes, then run just before it, each under its own session. A failure's text
 * gains the last record that ran and the number of updates dropped; a replay that ends well
 * returns a note, empty when the plan finds no unmarked records.
 */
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

// Hands one record to the handler after the wait for request memory; a failure is logged and
// passed on, naming the record.
void handOver(Journal& arJournal, Journal::HandlerI& arHandler, Wait4SpaceInputRequestCallback& arCallback,
              int aNumber, std::int64_t aPosition, std::uint32_t aLength, bool aNativeOrder, MessageBlockPtr aPayload) {
  std::ostringstream named;
  named << " The replay could not run the record at offset " << aPosition << " (" << nameOf(aNumber)
        << ") as its run did.";
  try {
    arCallback.wait4SpaceInputRequest(0);
    // The handler gets the block only here; when the wait above throws, aPayload still frees it.
    arHandler.onJournal(arJournal, aNativeOrder, aNumber, aPayload.release());
  } catch (tessera_utilities::AbstractException& e) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                "Failed to handle journal repair event=" << nameOf(aNumber) << " len=" << aLength << ". " << e.what()
                                                         << " Class " << e.getErrorClass() << " exception.");
    // Extended in place and rethrown, so the exception keeps its type; the handlers below have no
    // such message to extend and throw a JournalException instead.
    e.extendMessage(named.str());
    throw;
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                "Failed to handle journal repair event=" << nameOf(aNumber) << " len=" << aLength << ". " << e.what());
    TESSERA_THROW(JournalException, "C++ exception. " << e.what() << named.str());
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                "Failed to handle journal repair event=" << nameOf(aNumber) << " len=" << aLength << ".");
    TESSERA_THROW(JournalException, "Unknown exception." << named.str());
  }
}

// The last record a replay handed over, for the text of a failure.
struct Taken {
  // Negative until a record has run, which no offset in a file can be.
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

std::string Journal::repair(std::string const& arPath, HandlerI& arHandler, bool aSkipFailed,
                            std::uint64_t aAcceptLimit, std::uint64_t aCancelLimit,
                            Wait4SpaceInputRequestCallback& arCallback) {
  std::ifstream file(arPath, std::ios::binary | std::ios::in);
  // A journal that cannot be opened throws nothing and gives the same empty text as a replay with
  // nothing to note.
  if (!file.is_open()) return std::string();
  std::uint64_t accepts = 0;
  std::uint64_t cancels = 0;
  // The run (each start of the server begins one) and session of the records being read.
  std::uint64_t run = 0;
  std::uint32_t session = 0;
  // Set at a session's last mark but acted on at the next session or start mark, because the
  // records between the two still belong to the session.
  bool sessionEnds = false;
  // Sessions that send nothing more, let go of once no held update of theirs waits.
  std::vector<std::uint32_t> ended;
  Taken taken;
  std::string note;
  // Updates reach the branch only with the accept or cancel that takes them, each on its own session.
  ReplayHold held;
  auto const handle = [&](int aNumber, std::int64_t aPosition, std::uint32_t aLength, bool aNativeOrder,
                          MessageBlockPtr aPayload) {
    handOver(*this, arHandler, arCallback, aNumber, aPosition, aLength, aNativeOrder, std::move(aPayload));
    // Noted only after handOver returns: a record that throws is named by handOver itself, and the
    // failure text then gives the one before it as the last that ran.
    taken.mPosition = aPosition;
    taken.mNumber = aNumber;
  };
  auto const endSessions = [&] {
    // Held records still name their sessions, and handleHeld will switch the handler to them;
    // ending one earlier would bring it up again after its end. The wait is for the whole hold,
    // not for the records of one session.
    if (!held.empty()) return;
    for (std::uint32_t const gone : ended) arHandler.onSessionEnd(run, gone);
    ended.clear();
  };
  auto const handleHeld = [&] {
    if (held.empty()) return;
    held.release([&](ReplayHold::Record& arRecord) {
      // With updates of sessions 5 and 7 held and an accept of 7 just read, the handler sees
      // session 5, its update, session 7, its update, and then 7 once more for the accept. All
      // held records are of the current run, since a start mark empties the hold.
      arHandler.onSession(run, arRecord.mSession);
      handle(arRecord.mNumber, arRecord.mPosition, arRecord.mLength, arRecord.mNativeOrder,
             std::move(arRecord.mPayload));
    });
    // Back to the session being read, which the accept or cancel about to run belongs to.
    arHandler.onSession(run, session);
  };
  try {
    readHeader(file);
    std::streampos const first = file.tellg();
    ReplayPlan const plan(file);
    // The plan has read ahead on this stream. clear() must come before the seek, because seekg
    // does nothing on a stream whose failbit is set.
    file.clear();
    file.seekg(first);
    if (plan.getUnmarkedRecords() != 0) {
      std::ostringstream text;
      text << "The journal's first " << plan.getUnmarkedRecords()
           << " records were written by a release that marked no starts and no sessions: they were read back as"
              " one session of one run, so a commit that a kill cut short among them and the next start dropped"
              " is stored, and an undo's values are kept for all of them alike.";
      note = text.str();
    }
    RecordReader record(file);
    // The index counts marks and left-out records too, as every continue passes through the
    // increment; the plan is asked by this position, so a record must not be skipped without
    // counting it.
    for (std::uint64_t index = 0; record.readLength(); ++index) {
      if (!record.readHead()) TESSERA_THROW(JournalException, "Failed to read repair file.");
      // Checked before readPayload, so that no block is allocated for a length out of range.
      if (record.isCorrupt()) TESSERA_THROW(JournalException, "Repair file is corrupted.");
      if (!record.readPayload()) TESSERA_THROW(JournalException, "Failed to read repair file.");
      if (!record.readTrailer()) TESSERA_THROW(JournalException, "Failed to read repair file.");
      // The trailer repeats the length, so a difference shows that the record's end is not where
      // its length puts it.
      if (record.mTrailer != record.mLength) TESSERA_THROW(JournalException, "Repair file corrupted.");
      JournalMark mark{};
      // Marks end in this block and never reach the handler or the limits below. ACCEPT and
      // WITHDRAW change nothing in this pass.
      if (JournalMark::read(record.mNumber, record.mPayload.get(), mark)) {
        if (mark.mKind == JournalMark::START || mark.mKind == JournalMark::SESSION) {
          if (sessionEnds) ended.push_back(session);
          sessionEnds = false;
        }
        // A start of the server begins sessions anew; no accept of the new run takes what is held.
        if (mark.mKind == JournalMark::START) {
          // Dropped before the gap check, so a failure there does not count these updates in its
          // text.
          held.drop();
          // Emptied without onSessionEnd: these ids belong to the run before, and endSessions
          // would report them under the new run number.
          ended.clear();
          // If the start found change sets up to 120 and the records before it reach only 117, 3
          // are missing, and the replay stops instead of running on over the hole.
          if (ReplayPlan::Gap const* gap = plan.gapAt(index)) {
            TESSERA_THROW(JournalException, "The journal lacks " << gap->mStored - gap->mReached
                                                                 << " change sets before the start of the server at"
                                                                 << " offset " << record.mPosition
                                                                 << ": that start found change sets up to "
                                                                 << gap->mStored << " stored, the records before it"
                                                                 << " give them up to " << gap->mReached
                                                                 << " (the journal is not synced: a power cut loses"
                                                                 << " its last records).");
          }
          session = 0;
          // The first start makes this run 1; records ahead of any start are read as run 0, and as
          // session 0 until a session mark comes.
          arHandler.onSession(++run, session);
        }
        if (mark.mKind == JournalMark::SESSION) {
          // The session just left ends here when nothing is held, otherwise after the accept or
          // cancel that empties the hold.
          endSessions();
          session = static_cast<std::uint32_t>(mark.mValue);
          sessionEnds = plan.isLastSessionMark(index);
          arHandler.onSession(run, session);
        }
        continue;
      }
      // Asked before the ok flag, so a failed record that is also lost is left out and does not
      // stop the replay.
      if (plan.isLost(index, record.mNumber)) {
        TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_DEBUG,
                    "Left out journal repair event=" << nameOf(record.mNumber) << " at " << record.mPosition
                                                     << ": the run it comes from did not store it.");
        continue;
      }
      if (!record.mOk) {
        if (aSkipFailed) {
          TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                      "Skipping journal repair event=" << nameOf(record.mNumber) << " len=" << record.mLength << ".");
          continue;
        }
        // Run again, it may do what its run refused.
        TESSERA_THROW(JournalException, "The record at offset " << record.mPosition << " ("
                                                                << nameOf(record.mNumber)
                                                                << ") is of a request its run failed; journalRead"
                                                                << " with skipFailed leaves such records out.");
      }
      bool const takesUpdates = record.mNumber == tessera_session::ACCEPT_COMMIT_REQUEST ||
                                record.mNumber == tessera_session::CANCEL_COMMIT_REQUEST;
      // An undo among held updates runs in its place among them: the undo-value updates after it
      // take the values it keeps, those before it the values of the undos before.
      bool const heldUndo = record.mNumber == tessera_session::UNDO_REQUEST && !held.empty();
      // An undo with nothing held has no update to wait behind and runs at once in the other
      // branch.
      if (record.mNumber == tessera_session::UPDATE_CLUSTER_REQUEST || heldUndo) {
        if (!held.hold(record, session)) {
          TESSERA_THROW(JournalException, "Repair file holds more than "
                                              << ReplayHold::MOST_BYTES << " bytes of updates before their accept at"
                                              << " offset " << record.mPosition << "; no commit takes that much.");
        }
      } else {
        // The order matters: for the records update, undo, update, accept, the first three run
        // here in that order, and only then does the accept find them in the branch. A cancel is
        // led by its updates in the same way.
        if (takesUpdates) handleHeld();
        handle(record.mNumber, record.mPosition, record.mLength, record.mNativeOrder, std::move(record.mPayload));
        // Only after the record itself has run, since it may come from one of the sessions that
        // are ending.
        if (takesUpdates) endSessions();
      }
      // The count rises only for accepts, and the record has already run: a limit of 2 stops after
      // the second accept, and a limit of 0 still lets the first one through.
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
    // When a held record failed, it has already left the hold; the updates behind it are still
    // there and are counted here.
    e.extendMessage(taken.stoppedText(held.drop()));
    throw;
  }
  return note;
}

}  // namespace journal_management
