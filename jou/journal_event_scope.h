#ifndef TESSERA_JOU_JOURNAL_EVENT_SCOPE_H
#define TESSERA_JOU_JOURNAL_EVENT_SCOPE_H

namespace journal_management {

class Backend;
class Deferral;
class Transaction;

// What a journal event works with: the server behind the journal and the write transaction.
class EventScope {
public:
  EventScope(Backend& arBackend, Transaction& arTransaction) : mBackend(arBackend), mTransaction(arTransaction) {}

  Backend& getBackend() const { return mBackend; }
  Transaction& getTransaction() const { return mTransaction; }
  // Where live requests hand work that would hold up the request thread; null runs it in place.
  Deferral* getDeferral() const { return mpDeferral; }
  void setDeferral(Deferral* apDeferral) { mpDeferral = apDeferral; }

private:
  Deferral* mpDeferral = nullptr;
  Backend& mBackend;
  Transaction& mTransaction;
};

}  // namespace journal_management

#endif
