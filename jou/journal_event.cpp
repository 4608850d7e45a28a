/*
 * Takes a request from its bytes to its answer. newEvent() builds it, turn() tells whether it may
 * run now, handle() runs it, and the finish writes its record and then sends the answers that were
 * kept back for it. The finish has two halves: takeRecordWork() packs the write into a function
 * that no longer needs the event, and finishRecorded() acts on the failure text that function
 * returned, where empty means written. defer() moves slow work off the request thread and
 * resumeRequest() goes on from there. Room counts, the hold on the store's saves and the hold on
 * the session are each given back once, at the latest by the destructor.
 */
#include "jou/journal_event.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "com/common_room.h"
#include "jou/journal_backend.h"
#include "jou/journal_events.h"
#include "jou/journal_file.h"
#include "jou/journal_record_reader.h"
#include "jou/journal_replay_session.h"
#include "jou/journal_stat.h"
#include "ses/session_input_memory.h"
#include "ses/session_message_text.h"
#include "ses/session_output_budget.h"

namespace journal_management {

using tessera_utilities::Logger;
using tessera_utilities::Room;

namespace {
char const* requestName(tessera_session::AbstractEvent const& arMessage) {
  return tessera_session::MessageText::get(arMessage.getRequestNumber());
}

// The request's stamp and token are copied so that the requester can match the failure to what it
// sent. Without a requester, as when a journal is read back, nothing is sent.
void sendException(tessera_session::GraphServer* apRequester, tessera_session::AbstractEvent const* apMessage,
                   int aErrorClass, std::string const& arText) {
  if (apRequester == nullptr || apMessage == nullptr) return;
  tessera_session::ExceptionEvent reply(apMessage->getRequestNumber(), aErrorClass, arText);
  reply.setStamp(apMessage->getStamp());
  reply.setToken(apMessage->getToken());
  apRequester->sendReply(reply);
}
}  // namespace

// Throws the exception in hand again to sort it by type, so it may only be called while one is
// being handled; elsewhere the bare throw ends the process. An error of class 7 with the text
// "full" gives "Class 7 exception. full", and a type it does not know gives an empty text.
std::string Event::currentFailureText() {
  try {
    throw;
  } catch (tessera_utilities::AbstractException const& e) {
    std::ostringstream text;
    text << "Class " << e.getErrorClass() << " exception. " << e.what();
    return text.str();
  } catch (std::exception const& e) {
    return std::string("C++ exception. ") + e.what();
  } catch (...) {
    return std::string();
  }
}

// The other two forms build on this one. An unknown number throws, and each failure is logged and
// thrown on, so a caller does not have to test for null.
std::unique_ptr<Event> Event::newEvent(EventScope& arScope, unsigned int aNumber) {
  try {
    std::unique_ptr<Event> event = makeJournalEvent(aNumber);
    if (!event) TESSERA_THROW(ThrowException, "Unexpected request. number=" << aNumber);
    if (aNumber == tessera_session::SINK_REQUEST) {
      TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_TRACE,
                  "Remote method " << tessera_session::MessageText::get(aNumber) << " called.");
    }
    // Set after the event is made, so an event's constructor cannot use the scope yet.
    event->mpScope = &arScope;
    return event;
  } catch (tessera_utilities::AbstractException const& e) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                "Failed to create event. Class " << e.getErrorClass() << " exception. " << e.what());
    throw;
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "Failed to create event. C++ exception. " << e.what());
    throw;
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "Failed to create event. number=" << aNumber);
    throw;
  }
}

std::unique_ptr<Event> Event::newEvent(EventScope& arScope, tessera_session::GraphServer& arRequester,
                                       std::uint64_t aStamp, unsigned int aToken, unsigned int aNumber,
                                       ACE_Message_Block const& arPayload, tessera_utilities::ByteOrder aOrder) {
  std::unique_ptr<Event> event = newEvent(arScope, aNumber);
  event->initialize(arRequester, aStamp, aToken, arPayload, aOrder);
  return event;
}

// Builds an event from a payload with no client behind it: mpGraphServer stays null, so replies
// are skipped and defer() runs its work in place. The payload is owned from the first line, so it
// is freed when the number is unknown and newEvent() throws.
std::unique_ptr<Event> Event::newEvent(EventScope& arScope, unsigned int aNumber, bool aNativeOrder,
                                       ACE_Message_Block* apPayload, std::uint64_t aStamp) {
  MessageBlockPtr payload(apPayload);
  std::unique_ptr<Event> event = newEvent(arScope, aNumber);
  event->mStamp = aStamp;
  event->reserve(payload ? payload->capacity() : DEFAULT_RESERVED_SIZE);
  event->mpEvent.reset(event->newSessionEvent());
  tessera_session::AbstractEvent& message = *event->mpEvent;
  message.setReceivedNumber(message.getRequestNumber());
  message.setWaitingForResponse(false);
  message.setRawData(payload.release());
  // 0 stands for the native order and 1 for the other one.
  message.setByteOrder(static_cast<tessera_utilities::ByteOrder>(aNativeOrder ? 0 : 1));
  return event;
}

// The size is kept because the destructor has to release the same amount. mReserved is set last:
// if the room's reserve() throws, nothing is released later.
void Event::reserve(std::uint64_t aSize) {
  mReservedSize = aSize;
  Room::msRequestRoom.reserve(aSize);
  mReserved = true;
}

// May be called once for an event: the assertions hold it to one reservation, one session and one
// message. The room is reserved before the payload is copied and counts the block's capacity, not
// the bytes used.
Event* Event::initialize(tessera_session::GraphServer& arRequester, std::uint64_t aStamp, unsigned int aToken,
                         ACE_Message_Block const& arPayload, tessera_utilities::ByteOrder aOrder) {
  TESSERA_ASSERT(!mReserved);
  mStamp = aStamp;
  reserve(arPayload.capacity());
  TESSERA_ASSERT(0 == mpGraphServer);
  mpGraphServer = &arRequester;
  // The session stays until this event, which may still reply, is gone.
  arRequester.holdSession();
  TESSERA_ASSERT(0 == mpEvent);
  mpEvent.reset(newSessionEvent());
  tessera_session::AbstractEvent& message = *mpEvent;
  message.setStamp(aStamp);
  message.setToken(aToken);
  message.setWaitingForResponse(false);
  message.setReceivedNumber(message.getRequestNumber());
  MessageBlockPtr copy;
  if (tessera_session::InputMemory::isShared(arPayload)) {
    // Received input memory: kept without a copy, and counted until the journal lets it go.
    copy.reset(arPayload.duplicate());
  } else {
    // Only the unread bytes are copied: a block with a capacity of 4096 and 100 bytes left to read
    // becomes one of 100. Moving wr_ptr() afterwards is what makes the copy report that length.
    std::size_t const length = arPayload.length();
    copy.reset(new ACE_Message_Block(length));
    if (length != 0) std::memcpy(copy->wr_ptr(), arPayload.rd_ptr(), length);
    copy->wr_ptr(length);
  }
  message.setRawData(copy.release());
  message.setByteOrder(aOrder);
  TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_TRACE,
              "Journal event initialized. stamp=" << aStamp << " event=" << requestName(message));
  return this;
}

// Runs the request and finishes it in one go. A live failure ends here, because the requester is
// told of it; in a read-back the same failure is thrown on after the finish.
void Event::handle(Journal& arJournal, bool aLive) {
  if (!mpEvent) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "Null event skipped.");
    return;
  }
  try {
    // A debug kind read back is run only if the journal keeps all kinds; otherwise it is finished
    // without being run.
    if (aLive || !isDebug() || arJournal.isAllKinds()) handleRequest(aLive);
  } catch (...) {
    std::string const failure = currentFailureText();
    handleFinish(arJournal, false, &failure);
    // A read-back stops at the first record it cannot run as its run did; its reader withdraws
    // what it sent of the commit in hand.
    if (aLive) return;
    throw;
  }
  // A live request whose record failed was already refused by the finish, so only a read-back has
  // to throw.
  if (!handleFinish(arJournal, true, nullptr) && !aLive) TESSERA_THROW(JournalException, mRecordFailure);
}

// For a request that is not run at all. The answer has to be set before the finish, which sends
// what is due and then drops the message.
void Event::refuseWithoutRecord(Journal& arJournal, std::string const& arFailure) {
  std::string const text = "Refused: the journal cannot write its record. " + arFailure;
  failureReply(tessera_utilities::UpdateException::ERROR_CLASS, text);
  handleFinish(arJournal, false, &text);
}

// The order matters: the message is freed before its memory counts go back, so that they do not
// fall below what is still held, and the session is let go last because it may not outlive that.
Event::~Event() {
  releaseSaves();
  mpEvent.reset();
  if (mAsideSize != 0) tessera_session::OutputBudget::instance().releaseReads(mAsideSize);
  if (mReserved) Room::msRequestRoom.release(mReservedSize);
  if (mpGraphServer != nullptr) mpGraphServer->releaseSession();
}

// Repeated calls count as one hold. The flag is set after the backend's call, so a throw leaves
// nothing to release.
void Event::holdSaves() {
  if (mHoldsSaves) return;
  backend().holdSaves();
  mHoldsSaves = true;
}

// The flag is cleared first, so a release that fails is logged and not tried again. The destructor
// calls this too, which is why a failure must not leave it as a throw.
void Event::releaseSaves() {
  if (!mHoldsSaves) return;
  mHoldsSaves = false;
  try {
    backend().releaseSaves();
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "The store's commits were not let go on. " << e.what());
  }
}

// Copies or takes all the write needs now, on the caller's thread; the function returned uses no
// member, so it may run on the writer's thread. It is meant to run once, since its first run gives
// the payload away. aRecord asks for the request's own record, aMarks for a mark for each
// withdrawn session.
Event::RecordWork Event::recordWork(Journal& arJournal, bool aRecord, bool aMarks) {
  std::shared_ptr<MessageBlockPtr> payload;
  Journal::Origin origin;
  std::uint64_t stamp = 0;
  bool native = true;
  int number = 0;
  if (aRecord) {
    tessera_session::AbstractEvent& message = *mpEvent;
    // Shared because a std::function may be copied and its copies must not each own the block. A
    // null outer pointer means no record at all, while an empty inner one means a record without
    // data.
    payload = std::make_shared<MessageBlockPtr>(message.takeRawData());
    // A Null request has no fields: whatever a client sent with it is not kept, and never reads
    // as one of the journal's own marks.
    if (message.getRequestNumber() == tessera_session::NULL_REQUEST) payload->reset();
    origin.mSession = getSessionId();
    origin.mChangeSet = mChangeSet;
    stamp = message.getStamp();
    native = message.getByteOrder() == tessera_utilities::BYTE_ORDER_NATIVE;
    number = static_cast<int>(message.getRequestNumber());
  }
  std::set<std::uint32_t> const withdrawn = aMarks ? mWithdrawn : std::set<std::uint32_t>();
  Journal* const journal = &arJournal;
  // The store's hold on saves goes with the write, and is let go as soon as it is done: what the
  // store waits for (an update behind the accept waits for the accept's commit) never waits for
  // the request thread.
  struct SavesHold {
    Backend* mpBackend;
    // The exchange lets one caller through, so the backend is released once, though both the end
    // of the write and the destructor call release(). If the function is dropped without being
    // run, its last copy lets the hold go.
    std::atomic<bool> mHeld{true};
    explicit SavesHold(Backend* apBackend) : mpBackend(apBackend) {}
    ~SavesHold() { release(); }
    void release() {
      if (!mHeld.exchange(false)) return;
      try {
        mpBackend->releaseSaves();
      } catch (std::exception const& e) {
        TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "The store's commits were not let go on. " << e.what());
      }
    }
  };
  std::shared_ptr<SavesHold> hold;
  if (mHoldsSaves) {
    // The hold passes from the event to the function, so the event's own releaseSaves() does
    // nothing from here on.
    mHoldsSaves = false;
    hold = std::make_shared<SavesHold>(&backend());
  }
  return [=]() -> std::string {
    std::string failure;
    try {
      // The record goes before the marks. When it fails the marks are skipped, and a mark that
      // fails leaves those after it unwritten.
      if (payload) journal->save(origin, stamp, true, native, number, payload->release());
      for (std::uint32_t const session : withdrawn) journal->markWithdrawn(session);
    } catch (std::exception const& e) {
      failure = e.what();
    } catch (...) {
      failure = "Unknown failure of the journal.";
    }
    // Once the journal's failure (if any) stopped the store, which then drops what it held.
    if (hold) hold->release();
    return failure;
  };
}

// The journal's failure comes back as the text arWork returns; the catches here are for a
// hand-over that fails itself. Capturing locals by reference works only because the deferral waits
// for the write.
std::string Event::writeInOrder(RecordWork const& arWork) {
  Deferral* const deferral = mpScope != nullptr ? mpScope->getDeferral() : nullptr;
  if (deferral == nullptr) return arWork();
  std::string failure;
  try {
    deferral->writeInOrder([&failure, &arWork] { failure = arWork(); });
  } catch (std::exception const& e) {
    return e.what();
  } catch (...) {
    return "Unknown failure of the journal.";
  }
  return failure;
}

// For a request whose next step must not come before its record. The write runs on the RECORDS
// worker and aThen follows on the request thread, if the record was written. Without a journal or
// a message, or when it was recorded before, aThen runs at once.
void Event::recordBefore(std::function<void()> aThen) {
  Journal* const journal = mpScope->getJournal();
  if (journal == nullptr || !mpEvent || mRecorded) {
    if (aThen) aThen();
    return;
  }
  // Set before the write, so that the finish does not write the same request a second time.
  mRecorded = true;
  RecordWork const work = recordWork(*journal, true, false);
  defer(
      Deferral::Worker::RECORDS, [this, work] { mRecordFailure = writeInOrder(work); },
      [this, then = std::move(aThen)] {
        releaseSaves();
        if (!mRecordFailure.empty()) {
          mKeptOnFailure = false;
          // The throw keeps aThen from running; after deferred work, resumeRequest() turns it into
          // the failure answer.
          TESSERA_THROW(UpdateException, "Refused: the journal could not write its record; nothing of it is kept. "
                                             << mRecordFailure);
        }
        if (then) then();
      });
}

// Turns a request that ran well into a refused one, because its record is missing.
void Event::refuseUnrecorded(std::string const& arFailure) {
  // Nothing of it stays: the journal's failure stopped the store, which keeps no update and
  // stores no change set from here on; the ids it reserved and the values its undo kept go back.
  tessera_session::AbstractEvent* const message = mpEvent.get();
  try {
    if (auto* const reserve = dynamic_cast<tessera_session::ReserveIdsEvent*>(message)) {
      backend().giveBackIds(reserve->mFirstId, reserve->mCount);
    } else if (dynamic_cast<tessera_session::UndoEvent*>(message) != nullptr) {
      backend().forgetClient(getSessionId());
    }
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "What a refused request did was not all given back. " << e.what());
  }
  // Kinds that are answered at once already have their reply, which cannot be taken back. For the
  // others the good reply is dropped, and a failure already due keeps its own text.
  if (!answersAfterRecord()) return;
  mReplyDue = false;
  if (!mFailureDue) {
    mFailureDue = true;
    mFailureClass = tessera_utilities::UpdateException::ERROR_CLASS;
    mFailureText = "Refused: the journal could not write its record; nothing of it is kept. " + arFailure;
  }
}

bool Event::handleFinish(Journal& arJournal, bool aOk, std::string const* apFailure) {
  RecordWork const work = takeRecordWork(arJournal, aOk, apFailure);
  return finishRecorded(work ? writeInOrder(work) : std::string());
}

// Decides what is to be written; an empty function means nothing. aOk is kept because
// finishRecorded() needs it after the write, when the caller may be another one.
Event::RecordWork Event::takeRecordWork(Journal& arJournal, bool aOk, std::string const* apFailure) {
  mFinishOk = aOk;
  if (!mpEvent) return RecordWork();
  if (apFailure != nullptr) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, requestName(*mpEvent) << " failed. " << *apFailure);
  }
  // Its record could not be written before: nothing more is.
  if (mRecorded && !mRecordFailure.empty()) return RecordWork();
  // A refused request keeps nothing, not even its record: a replay gives what the run did.
  // The kinds answered at once are no longer written once the journal failed.
  bool const record = !mRecorded && (aOk || mKeptOnFailure) && !mNothingKept &&
                      (!isDebug() || (arJournal.isAllKinds() && arJournal.getFailure().empty()));
  // A request that keeps no record can still have withdrawn others: refused, with sessions 4 and 9
  // in mWithdrawn, it writes two marks and no record.
  if (!record && mWithdrawn.empty()) return RecordWork();
  return recordWork(arJournal, record, true);
}

// An empty arFailure does not clear an earlier failure, so one from recordBefore() still makes
// this return false. The message is dropped at the end, which marks the event as finished: a
// second call finds none and returns true.
bool Event::finishRecorded(std::string const& arFailure) {
  mDeferred = false;
  if (!mpEvent) {
    releaseSaves();
    return true;
  }
  if (!arFailure.empty()) mRecordFailure = arFailure;
  bool const saved = mRecordFailure.empty();
  // The store goes on with the commits it holds once the record is written, or drops them once
  // the journal's failure stopped it.
  releaseSaves();
  if (!saved) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, requestName(*mpEvent) << " not journaled. " << mRecordFailure);
    // A request that failed by itself already has its failure answer, so only one that ran well is
    // turned into a refusal.
    if (mFinishOk) refuseUnrecorded(mRecordFailure);
  }
  // Has to come before the reset, as both kinds of answer are made from the message.
  sendDueReplies();
  mpEvent.reset();
  return saved;
}

void Event::sendDueReplies() {
  if (mReplyDue) {
    mReplyDue = false;
    if (mpEvent) reply(*mpEvent);
  }
  if (mFailureDue) {
    mFailureDue = false;
    sendException(mpGraphServer, mpEvent.get(), mFailureClass, mFailureText);
  }
}

void Event::replyAfterRecord(tessera_session::AbstractEvent& arMessage) {
  if (!answersAfterRecord()) {
    reply(arMessage);
    return;
  }
  // Only the flag is kept, and sendDueReplies() later sends *mpEvent, so arMessage has to be the
  // event's own message.
  mReplyDue = true;
}

// Failures are logged and not thrown on, so one bad record does not stop the caller from going
// through the rest.
void Event::analyze(Journal&, bool aOk, Stat& arStat) {
  if (!mpEvent) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "Empty event skipped. ok=" << (aOk ? 1 : 0));
    return;
  }
  try {
    analyze(aOk, arStat);
  } catch (tessera_utilities::AbstractException const& e) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                "jou.analyze: Class " << e.getErrorClass() << " exception. " << e.what());
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "jou.analyze: C++ exception. " << e.what());
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "jou.analyze: Unknown exception. ok=" << (aOk ? 1 : 0));
  }
}

// The live session comes first, then the one of the replay; 0 means that there is neither.
std::uint32_t Event::getSessionId() const {
  if (mpGraphServer != nullptr) return mpGraphServer->getId();
  return mpReplaySession != nullptr ? mpReplaySession->getId() : 0;
}

tessera_utilities::ConsoleContext Event::sessionContext(bool aLive) const {
  if (aLive) return requesterContext();
  return tessera_utilities::ConsoleContext(nullptr, mpReplaySession);
}

tessera_session::GraphServer* Event::getServer() const {
  TESSERA_ASSERT(0 != mpGraphServer);
  return mpGraphServer;
}

// Tells whether the request may run now. The reach is looked at first, so a read whose session is
// gone is dropped and does not wait for output room that no one will use. Other requests are not
// dropped here, since their effect counts without a reader.
Event::Turn Event::turn() const {
  if (mpGraphServer == nullptr) return Turn::RUN;
  if (isRead()) {
    tessera_session::Session::Reach const reach = mpGraphServer->reach();
    if (reach == tessera_session::Session::Reach::GONE) return Turn::DROP;
    // It runs once the session is taken up again, or is dropped once it can no longer be.
    if (reach == tessera_session::Session::Reach::AWAY) return Turn::PASS;
  }
  if (mpGraphServer->isOutputHeld()) return Turn::WAIT;
  if (waitsForCommit()) return Turn::WAIT;
  if (isRead()) {
    // The larger of what the last try lacked and the kind's own hint: 5000 and 2000 ask for room
    // for 5000. When both are 0 the room is not tested.
    std::uint64_t const needed = std::max(mOutputNeeded, replySizeHint());
    if (needed != 0 && !mpGraphServer->hasOutputRoom(needed)) return Turn::WAIT;
  }
  return Turn::RUN;
}

// Moves a waiting read to the session that took over its own. It follows the chain, say from A to
// B to C, up to the first connected session, or to the last one if none is.
void Event::followTakeOver(std::vector<tessera_session::GraphServer*>& arLeft) {
  if (mpGraphServer == nullptr || !isRead()) return;
  tessera_session::GraphServer* taker = mpGraphServer;
  while (taker->reach() != tessera_session::Session::Reach::CONNECTED) {
    auto* const next = dynamic_cast<tessera_session::GraphServer*>(taker->takenOverBy());
    if (next == nullptr) break;
    taker = next;
  }
  if (taker == mpGraphServer) return;
  // The new session is held before the event points to it. The hold on the old one is not released
  // here: it goes along in arLeft, and whoever takes that list has to release it.
  taker->holdSession();
  arLeft.push_back(mpGraphServer);
  mpGraphServer = taker;
}

// Makes the request ready to run again after its reply found no room. mOutputNeeded is left as it
// is, so turn() waits until that much is free.
void Event::rewind() {
  mWaitsForOutput = false;
  if (!mpEvent) return;
  // A fresh message with only the request: what the run decoded and built goes.
  tessera_session::AbstractEvent& old = *mpEvent;
  std::unique_ptr<tessera_session::AbstractEvent> fresh(newSessionEvent());
  fresh->setStamp(old.getStamp());
  fresh->setToken(old.getToken());
  fresh->setWaitingForResponse(false);
  fresh->setReceivedNumber(fresh->getRequestNumber());
  fresh->setByteOrder(old.getByteOrder());
  fresh->setRawData(old.takeRawData());
  mpEvent = std::move(fresh);
}

// Moves the memory count of a waiting request from the input side to the output budget, once per
// event. The destructor releases what mAsideSize says.
void Event::setAside() {
  if (mAside) return;
  mAside = true;
  ACE_Message_Block const* const request = mpEvent ? mpEvent->getRawData() : nullptr;
  if (request == nullptr) return;
  // Counted there before it goes here.
  std::uint64_t const charge = tessera_session::InputMemory::charge(*request);
  if (charge == 0) return;
  tessera_session::OutputBudget::instance().keepReads(charge);
  mAsideSize = charge;
  std::uint64_t const given = tessera_session::InputMemory::giveBackCharge(*request);
  // The input side may give back less than was counted: with 8000 kept and 6000 given back, 2000
  // are released and mAsideSize becomes 6000.
  if (given < charge) {
    tessera_session::OutputBudget::instance().releaseReads(charge - given);
    mAsideSize = given;
  }
}

void Event::reply(tessera_session::AbstractEvent& arMessage) {
  // A request that can run again sends only if there is room; if not, it notes the size needed and
  // mWaitsForOutput, and the reply is built anew after rewind(). Others cannot be repeated, so
  // their reply is sent without that test.
  if (mpGraphServer != nullptr && canRunAgain()) {
    std::uint64_t needed = 0;
    if (!mpGraphServer->sendReplyIfRoom(arMessage, needed)) {
      mOutputNeeded = needed;
      mWaitsForOutput = true;
    }
  } else if (mpGraphServer != nullptr) {
    mpGraphServer->sendReply(arMessage);
  } else {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "Skipping reply because no connection object.");
  }
}

// Without a deferral or a requester both steps run here, one after the other, and a throw goes
// straight to the caller. Otherwise this returns before the work is done, so the caller must not
// rely on its result.
void Event::defer(Deferral::Worker aWorker, std::function<void()> aWork, std::function<void()> aThen) {
  Deferral* const deferral = mpScope != nullptr ? mpScope->getDeferral() : nullptr;
  if (deferral == nullptr || mpGraphServer == nullptr) {
    aWork();
    if (aThen) aThen();
    return;
  }
  // Both are set before the hand-over, so resumeRequest() finds them however soon the work ends.
  mThen = std::move(aThen);
  mDeferred = true;
  deferral->defer(*this, aWorker, std::move(aWork));
}

void Event::resumeRequest(std::exception_ptr aError) {
  mDeferred = false;
  // Moved out first because the step may call defer() again and set a new mThen, which must not be
  // overwritten afterwards. The assignment is needed as a moved-from function is not sure to be
  // empty.
  std::function<void()> const then = std::move(mThen);
  mThen = nullptr;
  try {
    // The worker's failure is thrown here so that it is answered like a failure of the second
    // step. Each is thrown on after the answer, so the caller knows to finish the request as
    // failed.
    if (aError) std::rethrow_exception(aError);
    if (then) then();
  } catch (tessera_utilities::AbstractException const& e) {
    sendExceptionReply(e);
    throw;
  } catch (std::exception const& e) {
    sendExceptionReply(e);
    throw;
  } catch (...) {
    sendExceptionReply(std::string("Unknown exception."));
    throw;
  }
  if (mpEvent && mpEvent->hasResponse()) replyAfterRecord(*mpEvent);
}

void Event::sendExceptionReply(tessera_utilities::AbstractException const& arError) {
  failureReply(arError.getErrorClass(), arError.what());
}

void Event::sendExceptionReply(std::exception const& arError) {
  failureReply(tessera_utilities::CppException::ERROR_CLASS, arError.what());
}

void Event::sendExceptionReply(std::string const& arText) {
  failureReply(tessera_utilities::UnknownException::ERROR_CLASS, arText);
}

// When the answer waits for the record, only its class and text are kept, and a later failure
// replaces an earlier one. Without a requester or a message there is no one to tell or nothing to
// answer, and it returns.
void Event::failureReply(int aErrorClass, std::string const& arText) {
  if (mpGraphServer == nullptr || !mpEvent) return;
  if (!answersAfterRecord()) {
    sendException(mpGraphServer, mpEvent.get(), aErrorClass, arText);
    return;
  }
  mFailureDue = true;
  mFailureClass = aErrorClass;
  mFailureText = arText;
}

// Once the message is gone only the event's own stamp is left to show. Before that the text reads
// like "session=3 token=7 stamp=12 request=" and the name, without the session if there is no
// requester.
std::string Event::toString(char const* apPrefix) const {
  std::ostringstream text;
  if (apPrefix != nullptr) text << apPrefix;
  if (!mpEvent) {
    text << "event=null stamp=" << mStamp;
    return text.str();
  }
  if (mpGraphServer != nullptr) text << "session=" << mpGraphServer->getId() << " ";
  text << "token=" << mpEvent->getToken() << " stamp=" << mpEvent->getStamp() << " request=" << requestName(*mpEvent);
  return text.str();
}

}  // namespace journal_management
