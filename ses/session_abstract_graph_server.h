#ifndef TESSERA_SES_SESSION_ABSTRACT_GRAPH_SERVER_H
#define TESSERA_SES_SESSION_ABSTRACT_GRAPH_SERVER_H

#include <ace/Message_Block.h>

#include <atomic>
#include <cstdint>

#include "ses/session_connection.h"
#include "ses/session_graph_server.h"

namespace tessera_session {

class ExceptionFunction;

// What the server does with the messages of one session.
class GraphServerEventHandler {
public:
  virtual ~GraphServerEventHandler() = default;
  // The session stopped waiting for a reconnect: its server-side state can go.
  virtual void onDisconnect(GraphServer& arSession) = 0;
  // The client answered a server call with a failure.
  virtual void onException(GraphServer& arSession, ExceptionFunction& arFunction) = 0;
  // A request; the payload block is read from behind the header and is released when this
  // returns, so whatever is kept must be copied.
  virtual void onEvent(GraphServer& arSession, std::uint64_t aStamp, unsigned int aToken, unsigned int aNumber,
                       ACE_Message_Block const& arPayload, tessera_utilities::ByteOrder aOrder) = 0;
};

class GraphServerReturnHandler {
public:
  virtual ~GraphServerReturnHandler() = default;
};

// A connection that dispatches its messages by number to an event handler.
class AbstractGraphServer : public GraphServer, public Connection {
public:
  explicit AbstractGraphServer(SessionManagerImpl* apManager) : Connection(apManager) {}

  void call(AbstractFunction& arFunction, unsigned int aToken) override { callImpl(arFunction, nullptr, aToken); }
  bool callIfRoom(AbstractFunction& arFunction, unsigned int aToken, std::uint64_t& arNeeded) override {
    return callIfRoomImpl(arFunction, aToken, arNeeded);
  }
  void reconnect(ReconnectEvent& arEvent) override { reconnectImpl(arEvent); }

  void handleInput(std::uint64_t aStamp, MessageHeader const& arHeader, ACE_Message_Block const& arBlock,
                   tessera_utilities::DataBuffer& arBuffer) override;
  void dynamicMethodInvocation(GraphServer& arSession, AbstractFunction& arFunction,
                               GraphServerReturnHandler& arHandler);

  // How a message number is served.
  enum Route { ROUTE_HANDLER, ROUTE_HANDLER_NULL_REPLY, ROUTE_SESSION_CONTROL, ROUTE_CALL_REPLY, ROUTE_UNEXPECTED };
  static Route route(unsigned int aNumber);

  using Connection::handleInput;

protected:
  virtual GraphServerEventHandler* getEventHandler() const = 0;
};

// The server's session object: a graph server connection with the handler made for it.
template <class BASE, class HANDLER, class RETURN_HANDLER>
class ServerT : public BASE {
public:
  // Takes ownership of the handler.
  ServerT(SessionManagerImpl* apManager, HANDLER* apHandler) : BASE(apManager), mpHandler(apHandler) {}
  ~ServerT() override {
    try {
      this->finalize(nullptr);
    } catch (...) {
      // a destructor must not throw
    }
    TESSERA_LOG(tessera_utilities::Logger::PACKAGE_SESSION, LM_TRACE, "Session " << this->getId() << ". Deleted.");
    delete mpHandler;
  }

  // The session ends for good, closed or given up after its wait for a reconnect: its handler
  // hears of the end once.
  void endWaiting() {
    if (mpHandler == nullptr || mEndDelivered.exchange(true)) return;
    mpHandler->onDisconnect(*this);
    TESSERA_LOG(tessera_utilities::Logger::PACKAGE_SESSION, LM_TRACE,
                "Session " << this->getId() << ". Disconnect event delivered.");
  }

  void handleDisconnect() override {
    TESSERA_LOG(tessera_utilities::Logger::PACKAGE_SESSION, LM_TRACE,
                "Session " << this->getId() << ". Disconnect event received.");
    endWaiting();
  }

protected:
  HANDLER* getEventHandler() const override { return mpHandler; }
  void onEndWaiting() override { endWaiting(); }

private:
  HANDLER* mpHandler;
  std::atomic<bool> mEndDelivered{false};
};

using Server = ServerT<AbstractGraphServer, GraphServerEventHandler, GraphServerReturnHandler>;

}  // namespace tessera_session

#endif
