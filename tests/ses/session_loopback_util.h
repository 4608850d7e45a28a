// A session manager on a free loopback port with a recording event handler, and a raw
// socket client that speaks frames byte by byte.
#ifndef TESTS_SES_SESSION_LOOPBACK_UTIL_H
#define TESTS_SES_SESSION_LOOPBACK_UTIL_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com/common_exception.h"
#include "ses/session_abstract_graph_server.h"
#include "ses/session_connection.h"
#include "ses/session_events.h"
#include "ses/session_manager.h"
#include "ses/session_message_header.h"

namespace session_test {

// How long a wait for a frame or a condition that is to come lasts by default: a deadline that a
// loaded machine (a large reply built beside builds and other tests) meets, not a speed goal.
constexpr int FRAME_WAIT_MS = 60000;

using Bytes = std::vector<unsigned char>;
using tessera_session::MessageHeader;

// Ends the program when its scope is not left in time, so that a stuck thread fails the
// test instead of hanging it.
class Watchdog {
public:
  Watchdog(std::chrono::seconds aLimit, std::string aWhat)
      : mWhat(std::move(aWhat)), mThread([this, aLimit] { watch(aLimit); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mFinished = true;
    }
    mDone.notify_all();
    mThread.join();
  }

private:
  void watch(std::chrono::seconds aLimit) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mDone.wait_for(lock, aLimit, [this] { return mFinished; })) {
      std::fprintf(stderr, "%s did not end within %lld seconds.\n", mWhat.c_str(), static_cast<long long>(aLimit.count()));
      std::fflush(stderr);
      std::_Exit(1);
    }
  }

  std::string const mWhat;
  std::mutex mMutex;
  std::condition_variable mDone;
  bool mFinished = false;
  std::thread mThread;
};

inline Bytes bodyOf(tessera_utilities::DataBuffer& arBuffer) {
  ACE_Message_Block& block = arBuffer.getMessageBlock();
  return Bytes(block.rd_ptr(), block.rd_ptr() + block.length());
}

inline Bytes frameBytes(std::uint32_t aAck, std::uint32_t aToken, std::uint32_t aNumber, Bytes const& arBody,
                        std::uint32_t aInflate = 0) {
  MessageHeader const header{aAck, aToken, aNumber, aInflate, static_cast<std::uint32_t>(arBody.size())};
  char raw[MessageHeader::SIZE];
  header.write(raw);
  Bytes frame;
  frame.reserve(MessageHeader::SIZE + arBody.size());
  for (char byte : raw) frame.push_back(static_cast<unsigned char>(byte));
  for (unsigned char byte : arBody) frame.push_back(byte);
  return frame;
}

// The request body a client sends for the event.
inline Bytes requestBody(tessera_session::AbstractEvent& arEvent) {
  return bodyOf(arEvent.serializeOther(tessera_utilities::BYTE_ORDER_NATIVE));
}

inline Bytes echoRequest(Bytes const& arData) {
  tessera_session::EchoEvent echo;
  echo.mData.assign(arData.begin(), arData.end());
  return requestBody(echo);
}

struct Frame {
  MessageHeader mHeader{};
  Bytes mBody;
};

// Reads a reply body as the client would.
template <class EVENT>
std::unique_ptr<EVENT> decodeReply(Frame const& arFrame) {
  std::unique_ptr<EVENT> event(new EVENT());
  tessera_utilities::DataBuffer buffer(static_cast<unsigned int>(arFrame.mBody.size()));
  if (!arFrame.mBody.empty()) {
    buffer.put(reinterpret_cast<char const*>(arFrame.mBody.data()), static_cast<unsigned int>(arFrame.mBody.size()));
  }
  event->deserializeOther(buffer);
  return event;
}

// A blocking client socket with timeouts.
class Client {
public:
  explicit Client(unsigned short aPort) {
    mSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(aPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(mSocket);
      mSocket = -1;
      throw std::runtime_error("connect failed");
    }
    int one = 1;
    ::setsockopt(mSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  ~Client() { close(); }
  Client(Client const&) = delete;
  Client& operator=(Client const&) = delete;

  void close() {
    if (mSocket >= 0) ::close(mSocket);
    mSocket = -1;
  }

  void sendBytes(Bytes const& arBytes) {
    std::size_t done = 0;
    while (done < arBytes.size()) {
      ssize_t const sent = ::send(mSocket, arBytes.data() + done, arBytes.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) throw std::runtime_error("send failed");
      done += std::size_t(sent);
    }
  }

  void send(std::uint32_t aToken, std::uint32_t aNumber, Bytes const& arBody) {
    sendBytes(frameBytes(mLastToken, aToken, aNumber, arBody));
  }

  // Reads exactly aCount bytes; false on end of stream, error or time-out.
  bool readExactly(unsigned char* apData, std::size_t aCount, int aTimeoutMs) {
    std::size_t done = 0;
    while (done < aCount) {
      pollfd descriptor{mSocket, POLLIN, 0};
      if (::poll(&descriptor, 1, aTimeoutMs) <= 0) return false;
      ssize_t const received = ::recv(mSocket, apData + done, aCount - done, 0);
      if (received <= 0) return false;
      done += std::size_t(received);
    }
    return true;
  }

  // The next frame; false when none came within the time.
  bool read(Frame& arFrame, int aTimeoutMs = FRAME_WAIT_MS) {
    unsigned char header[MessageHeader::SIZE];
    if (!readExactly(header, sizeof(header), aTimeoutMs)) return false;
    arFrame.mHeader = MessageHeader::read(reinterpret_cast<char const*>(header));
    arFrame.mBody.assign(arFrame.mHeader.mDeflateSize, 0);
    if (!arFrame.mBody.empty() && !readExactly(arFrame.mBody.data(), arFrame.mBody.size(), aTimeoutMs)) return false;
    mLastToken = arFrame.mHeader.mToken;
    return true;
  }

  Frame expectFrame(int aTimeoutMs = FRAME_WAIT_MS) {
    Frame frame;
    if (!read(frame, aTimeoutMs)) throw std::runtime_error("no frame");
    return frame;
  }

  // True when the server closed the connection within the time (remaining input is skipped).
  bool waitClosed(int aTimeoutMs) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
    unsigned char scratch[4096];
    while (std::chrono::steady_clock::now() < end) {
      pollfd descriptor{mSocket, POLLIN, 0};
      if (::poll(&descriptor, 1, 50) <= 0) continue;
      ssize_t const received = ::recv(mSocket, scratch, sizeof(scratch), 0);
      if (received <= 0) return true;
    }
    return false;
  }

  std::uint32_t mLastToken = 0;
  int mSocket = -1;
};

// What the handlers of all sessions saw.
struct Record {
  std::mutex mMutex;
  std::vector<unsigned int> mNumbers;
  std::vector<std::uint64_t> mStamps;
  std::vector<unsigned int> mDisconnected;
  std::atomic<int> mExceptions{0};
  std::atomic<int> mHandlers{0};
  std::atomic<int> mClosedEvents{0};
  std::atomic<int> mBlockMs{0};  // how long each request is held up
  std::atomic<bool> mHoldSinks{false};  // Sink requests wait while this is set

  std::vector<unsigned int> numbers() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mNumbers;
  }
  std::vector<unsigned int> disconnected() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDisconnected;
  }
};

template <class EVENT>
std::unique_ptr<EVENT> decodeRequest(unsigned int aNumber, ACE_Message_Block const& arPayload) {
  std::unique_ptr<EVENT> event(new EVENT());
  tessera_utilities::DataBuffer buffer(static_cast<unsigned int>(arPayload.length()));
  if (arPayload.length() > 0) buffer.put(arPayload.rd_ptr(), static_cast<unsigned int>(arPayload.length()));
  event->deserialize(aNumber, buffer);
  return event;
}

// Answers like a small journal would, on the In thread: Echo echoes, OpenClientSession and
// CloseClientSession report the session id, Reconnect takes over the lost session's output,
// Execute fails with error class 21, NullRequest fails with a plain standard exception.
class Handler : public tessera_session::GraphServerEventHandler {
public:
  explicit Handler(Record& arRecord) : mRecord(arRecord) { ++mRecord.mHandlers; }
  ~Handler() override { --mRecord.mHandlers; }

  void onDisconnect(tessera_session::GraphServer& arSession) override {
    std::lock_guard<std::mutex> lock(mRecord.mMutex);
    mRecord.mDisconnected.push_back(arSession.getId());
  }
  void onException(tessera_session::GraphServer&, tessera_session::ExceptionFunction&) override {
    ++mRecord.mExceptions;
  }
  void onEvent(tessera_session::GraphServer& arSession, std::uint64_t aStamp, unsigned int aToken, unsigned int aNumber,
               ACE_Message_Block const& arPayload, tessera_utilities::ByteOrder) override {
    using namespace tessera_session;
    {
      std::lock_guard<std::mutex> lock(mRecord.mMutex);
      mRecord.mNumbers.push_back(aNumber);
      mRecord.mStamps.push_back(aStamp);
    }
    if (mRecord.mBlockMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(mRecord.mBlockMs.load()));
    while (aNumber == tessera_session::SINK_REQUEST && mRecord.mHoldSinks) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    switch (aNumber) {
      case ECHO_REQUEST: {
        auto echo = decodeRequest<EchoEvent>(aNumber, arPayload);
        echo->setToken(aToken);
        arSession.sendReply(*echo);
        break;
      }
      case OPEN_CLIENT_SESSION_REQUEST: {
        auto open = decodeRequest<OpenClientSessionEvent>(aNumber, arPayload);
        open->mSessionId = arSession.getId();
        open->setToken(aToken);
        arSession.sendReply(*open);
        break;
      }
      case CLOSE_CLIENT_SESSION_REQUEST: {
        auto close = decodeRequest<CloseClientSessionEvent>(aNumber, arPayload);
        close->mSessionId = arSession.getId();
        close->setToken(aToken);
        arSession.sendReply(*close);
        break;
      }
      case RECONNECT_REQUEST: {
        auto reconnect = decodeRequest<ReconnectEvent>(aNumber, arPayload);
        reconnect->setToken(aToken);
        arSession.reconnect(*reconnect);
        arSession.sendReply(*reconnect);
        break;
      }
      case EXECUTE_REQUEST:
        TESSERA_THROW(JournalException, "The journal refused the request.");
      case NULL_REQUEST:
        throw std::runtime_error("plain failure");
      default:
        break;
    }
  }

private:
  Record& mRecord;
};

class HandlerFactory : public tessera_session::Factory {
public:
  explicit HandlerFactory(Record& arRecord) : mRecord(arRecord) {}
  tessera_session::GraphServerEventHandler* newEventHandler(tessera_session::GraphServerEventHandler*) override {
    return new Handler(mRecord);
  }

private:
  Record& mRecord;
};

class CloseCounter : public tessera_session::SessionManager::Listener {
public:
  explicit CloseCounter(Record& arRecord) : mRecord(arRecord) {}
  void closeConnectionEvent() override { ++mRecord.mClosedEvents; }

private:
  Record& mRecord;
};

// A started session manager listening on a free 127.0.0.1 port.
class TestServer {
public:
  TestServer() : mFactory(mRecord), mCounter(mRecord), mpManager(tessera_session::SessionManager::newSessionManager()) {
    mpManager->setFactory(&mFactory);
    mpManager->setListener(&mCounter);
    mpManager->start();
    std::string const host = "127.0.0.1";
    mPort = mpManager->acceptStart(0, &host);
  }
  ~TestServer() { shutdown(); }

  void shutdown() {
    if (!mpManager) return;
    mpManager->stop();
    mpManager->finalize();
    mpManager.reset();
  }

  tessera_session::SessionManager& manager() { return *mpManager; }

  // The session with the id, or null.
  tessera_session::Connection* session(unsigned int aId) {
    struct Find : tessera_session::SessionManager::Loop {
      unsigned int mId;
      tessera_session::Connection* mpFound = nullptr;
      bool visit(tessera_session::Connection& arSession) override {
        if (arSession.getId() != mId) return false;
        mpFound = &arSession;
        return true;
      }
    } find;
    find.mId = aId;
    mpManager->loopSessions(find);
    return find.mpFound;
  }

  // Polls the condition for up to aTimeoutMs.
  template <class F>
  static bool eventually(F aCondition, int aTimeoutMs = FRAME_WAIT_MS) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      if (aCondition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return aCondition();
  }

  Record mRecord;
  HandlerFactory mFactory;
  CloseCounter mCounter;
  std::unique_ptr<tessera_session::SessionManager> mpManager;
  unsigned short mPort = 0;
};

// Opens a client session and returns the id the server gave it.
inline unsigned int openSession(Client& arClient, std::uint32_t aToken) {
  tessera_session::OpenClientSessionEvent open;
  arClient.send(aToken, tessera_session::OPEN_CLIENT_SESSION_REQUEST, requestBody(open));
  Frame const reply = arClient.expectFrame();
  return decodeReply<tessera_session::OpenClientSessionEvent>(reply)->mSessionId;
}

}  // namespace session_test

#endif
