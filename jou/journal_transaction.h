#ifndef TESSERA_JOU_JOURNAL_TRANSACTION_H
#define TESSERA_JOU_JOURNAL_TRANSACTION_H

#include <cstdint>
#include <mutex>

#include "jou/journal_client_commits.h"
#include "ses/session_graph_server.h"

namespace journal_management {

// The server's one write transaction: the connection that asked last and the id it got.
class Transaction {
public:
  // Makes the requester the owner under a new id and returns the id.
  std::uint32_t begin(tessera_session::GraphServer* apRequester);
  // Ends the transaction, whoever owns it.
  void end();
  tessera_session::GraphServer* getOwner() const;
  std::uint32_t getId() const;
  // A client that owned the transaction is gone: the transaction ends, and true is returned, for
  // its pending commits are to be accepted. Any other client changes nothing.
  bool disconnect(unsigned int aSessionId, tessera_session::GraphServer const* apServer);
  // The client took over the session aEarlier by a Reconnect: a transaction that one owned is its.
  void tookOver(tessera_session::GraphServer* apClient, std::uint32_t aEarlier);
  ClientCommits& getClients() { return mClients; }

private:
  static std::uint32_t msTransactionId;

  tessera_session::GraphServer* mpOwner = nullptr;
  std::uint32_t mId = 0;
  mutable std::mutex mMutex;
  ClientCommits mClients;
};

}  // namespace journal_management

#endif
