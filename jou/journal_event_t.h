#ifndef TESSERA_JOU_JOURNAL_EVENT_T_H
#define TESSERA_JOU_JOURNAL_EVENT_T_H

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "jou/journal_event.h"
#include "jou/journal_stat.h"

namespace journal_management {

// The flow every request type shares; a final class only adds the handler of its message X.
template <class Base, class X>
class EventT : public Base {
public:
  using Message = X;

  void handleRequest(bool aLive) override {
    X* pEvent = dynamic_cast<X*>(this->mpEvent.get());
    TESSERA_ASSERT(0 != pEvent);
    try {
      // A body that does not decode is answered like a failed handler, so that a waiting
      // client is not left without a reply.
      pEvent->deserializeFromRaw();
      handleRequest(aLive, *pEvent);
    } catch (tessera_utilities::AbstractException const& e) {
      this->sendExceptionReply(e);
      throw;
    } catch (std::exception const& e) {
      this->sendExceptionReply(e);
      throw;
    } catch (...) {
      this->sendExceptionReply(std::string("Unknown exception."));
      throw;
    }
    if (!aLive) return;
    // The handler handed its work on: the reply goes once that is done.
    if (this->isDeferred()) return;
    // The handler stopped for want of output room: it runs again, and replies then.
    if (this->mWaitsForOutput) return;
    if (pEvent->hasResponse()) this->replyAfterRecord(*pEvent);
  }

protected:
  virtual void handleRequest(bool aLive, X& arMessage) = 0;

  void analyze(bool aOk, Stat& arStat) override {
    X* pEvent = dynamic_cast<X*>(this->mpEvent.get());
    TESSERA_ASSERT(0 != pEvent);
    pEvent->deserializeFromRaw();
    arStat.addRequest(*this, aOk);
  }

  tessera_session::AbstractEvent* newSessionEvent() const override { return new X(); }
};

}  // namespace journal_management

#endif
