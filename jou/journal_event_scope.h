#ifndef TESSERA_JOU_JOURNAL_EVENT_SCOPE_H
#define TESSERA_JOU_JOURNAL_EVENT_SCOPE_H

namespace journal_management {

class Backend;
class Deferral;
class Journal;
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
  // The live journal, for a request that writes its record before it is done; null for none.
  Journal* getJournal() const { return mpJournal; }
  void setJournal(Journal* apJournal) { mpJournal = apJournal; }

private:
  Deferral* mpDeferral = nullptr;
  Backend& mBackend;
  Transaction& mTransaction;
  Journal* mpJournal = nullptr;
};

}  // namespace journal_management

#endif
