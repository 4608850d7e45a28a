#ifndef TESSERA_JOU_JOURNAL_EVENT_SCOPE_H
#define TESSERA_JOU_JOURNAL_EVENT_SCOPE_H

namespace journal_management {

class Backend;
class Journal;
class Transaction;

// What a journal event works with: the server behind the journal and the write transaction.
class EventScope {
public:
  EventScope(Backend& arBackend, Transaction& arTransaction) : mBackend(arBackend), mTransaction(arTransaction) {}

  Backend& getBackend() const { return mBackend; }
  Transaction& getTransaction() const { return mTransaction; }
  // The live journal, for a request that writes its record before it is done; null for none.
  Journal* getJournal() const { return mpJournal; }
  void setJournal(Journal* apJournal) { mpJournal = apJournal; }

private:
  Backend& mBackend;
  Transaction& mTransaction;
  Journal* mpJournal = nullptr;
};

}  // namespace journal_management

#endif
