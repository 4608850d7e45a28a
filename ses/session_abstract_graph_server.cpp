/*
 * Dispatches each message of a session by its number. handleInput asks route how the number is
 * served: a failure reply to a server call goes to the waiting function or the event handler, an
 * unlisted number is answered with an exception, and the rest reach the handler's onEvent. What a
 * handler throws is turned into an ExceptionEvent sent under the token of the request.
 */
#include "ses/session_abstract_graph_server.h"

#include <exception>
#include <string>

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "ses/session_events.h"

namespace tessera_session {

using tessera_utilities::Logger;

// A new request number must be listed here, or handleInput rejects it before the handler sees it.
AbstractGraphServer::Route AbstractGraphServer::route(unsigned int aNumber) {
  switch (aNumber) {
    case AAA_REQUEST:
    case ASK_TRANSACTION_REQUEST:
    case CANCEL_COMMIT_REQUEST:
    case ECHO_REQUEST:
    case END_TRANSACTION_REQUEST:
    case EXCEPTION_REQUEST:
    case EXECUTE_REQUEST:
    case GET_CHANGE_SET_CONTEXT_REQUEST:
    case GET_CHANGE_SET_DATA_REQUEST:
    case GET_CHANGE_SETS_REQUEST:
    case GET_CLUSTER_NEW_REQUEST:
    case GET_REFRESH_REQUEST:
    case GET_RESOURCE_SEGMENT_REQUEST:
    case GET_SERVER_INFO_REQUEST:
    case RESERVE_IDS_REQUEST:
    case UNDO_REQUEST:
    case NULL_REQUEST:
    case GET_REFRESH2_REQUEST:
    case GET_CLUSTER_CHANGES_REQUEST:
    case GET_SERVER_INFO2_REQUEST:
    case LIST_CLUSTERS_REQUEST:
      return ROUTE_HANDLER;
    // On success handleInput itself answers these with a NullEvent; for ROUTE_HANDLER numbers it
    // sends nothing unless the handler throws.
    case ACCEPT_COMMIT_REQUEST:
    case SINK_REQUEST:
    case UPDATE_CLUSTER_REQUEST:
      return ROUTE_HANDLER_NULL_REPLY;
    // These run between onEventInternalBefore and onEventInternalAfter.
    case CLOSE_CLIENT_SESSION_REQUEST:
    case OPEN_CLIENT_SESSION_REQUEST:
    case RECONNECT_REQUEST:
      return ROUTE_SESSION_CONTROL;
    case EXCEPTION_RESPONSE:
      return ROUTE_CALL_REPLY;
    default:
      return ROUTE_UNEXPECTED;
  }
}

void AbstractGraphServer::handleInput(std::uint64_t aStamp, MessageHeader const& arHeader,
                                      ACE_Message_Block const&, tessera_utilities::DataBuffer& arBuffer) {
  unsigned int const number = arHeader.mNumber;
  unsigned int const token = arHeader.mToken;
  Route const how = route(number);
  if (how == ROUTE_CALL_REPLY) {
    AbstractFunction* const waiting = getResponseForToken(token);
    ExceptionFunction reply;
    try {
      reply.deserialize(EXCEPTION_RESPONSE, arBuffer);
    } catch (std::exception const& e) {
      // A failure reply that does not hold its fields is reported with what could be read;
      // the connection goes on.
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR,
                  "Session " << getId() << ". Unreadable ExceptionResponse, token=" << token << ": " << e.what());
    }
    // With no function waiting for the token, the failure goes to onException, or is dropped when
    // there is no event handler either.
    if (waiting != nullptr) {
      waiting->setExceptionText(reply.mText);
      waiting->deserialize(EXCEPTION_RESPONSE, arBuffer);
      waiting->gotResponse();
      if (waiting->getReturnHandler() != nullptr) {
        GraphServerReturnHandler none;
        dynamicMethodInvocation(*this, *waiting, none);
      }
    } else if (GraphServerEventHandler* handler = getEventHandler()) {
      handler->onException(*this, reply);
    }
    return;
  }
  // Returns before the event handler is looked up; the token ties the answer to the message that
  // caused it.
  if (how == ROUTE_UNEXPECTED) {
    std::string const text = "Unexpected message number. number= " + std::to_string(number);
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, text);
    ExceptionEvent reply(RECONNECT_REQUEST, 0, text);
    sendMessage(token, reply);
    return;
  }
  // Filled in the catch clauses but sent after them, so an exception from sendMessage leaves
  // handleInput instead of producing a second reply.
  std::unique_ptr<ExceptionEvent> failure;
  try {
    GraphServerEventHandler* const handler = getEventHandler();
    // Thrown inside the try, so a session without a handler answers with a failure rather than
    // calling through null.
    if (handler == nullptr) TESSERA_THROW(ThrowException, "Session " << getId() << ". No event handler.");
    if (how == ROUTE_SESSION_CONTROL) onEventInternalBefore(number);
    // The handler gets the payload decoded: a compressed request reaches it inflated, so that
    // what the journal keeps and replays is the request itself.
    handler->onEvent(*this, aStamp, token, number, arBuffer.getMessageBlock(), arBuffer.getOrder());
    // Reached only when onEvent returned normally; a throw goes straight to the catch clauses.
    if (how == ROUTE_SESSION_CONTROL) onEventInternalAfter(number);
  } catch (tessera_utilities::AbstractException const& e) {
    failure.reset(new ExceptionEvent(number, e.getErrorClass(), e.what()));
  } catch (std::exception const& e) {
    // Error class 0 goes with exceptions that carry no class of their own.
    failure.reset(new ExceptionEvent(number, 0, e.what()));
  } catch (...) {
    failure.reset(new ExceptionEvent(number, 0, "Unknown exception.\n"));
  }
  // A failure takes the place of the null reply, so at most one of the two is sent for a request.
  if (failure) {
    sendMessage(token, *failure);
  } else if (how == ROUTE_HANDLER_NULL_REPLY) {
    NullEvent empty;
    sendMessage(token, empty);
  }
}

// Only logs, and uses none of its arguments; handleInput comes here when the waiting function has
// a return handler.
void AbstractGraphServer::dynamicMethodInvocation(GraphServer&, AbstractFunction&, GraphServerReturnHandler&) {
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR, "Wrong function type to dynamicMethodInvocation.");
}

}  // namespace tessera_session
