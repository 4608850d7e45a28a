#ifndef TESSERA_JOU_JOURNAL_MANAGER_H
#define TESSERA_JOU_JOURNAL_MANAGER_H

#include <ace/Message_Block.h>

#include <cstdint>
#include <memory>
#include <string>

#include "com/common_data_buffer.h"
#include "jou/journal_manager_impl.h"
#include "ser/server_manager_base.h"
#include "ses/session_graph_server.h"

namespace journal_management {

class Backend;

// The single entry through which the server executes client requests: each becomes a journal
// event, executed in arrival order on the journal thread and appended to the journal file.
class Manager : public server_namespace::ManagerBase {
public:
  // aMode is journal_reportFileMode; arFileName the live journal file.
  Manager(tessera_utilities::ProxyT<server_namespace::Core> const& arCore, Backend& arBackend, std::uint32_t aMode,
          std::string const& arFileName);
  ~Manager() override;

  // Opens the journal file and starts the journal thread.
  void initialize() override;
  void finalize() override;

  // Queues one request; an unknown number throws before anything is queued. The payload is the
  // plain request body, after the session layer inflated a compressed frame: it is decoded and
  // journaled as given.
  void onEvent(tessera_session::GraphServer& arRequester, std::uint64_t aStamp, unsigned int aToken,
               unsigned int aNumber, ACE_Message_Block const& arPayload, tessera_utilities::ByteOrder aOrder);
  // The same for a frame's payload as it arrived: FastLZ-compressed when aInflateSize is not 0.
  // A compressed request is inflated first, so it is executed and journaled as its plain body; a
  // payload that does not inflate to aInflateSize bytes throws and queues nothing.
  void onEvent(tessera_session::GraphServer& arRequester, std::uint64_t aStamp, unsigned int aToken,
               unsigned int aNumber, ACE_Message_Block const& arPayload, std::uint32_t aInflateSize,
               tessera_utilities::ByteOrder aOrder);
  // The client's session ended for good; handled on the journal thread behind its requests.
  void onDisconnect(unsigned int aSessionId, tessera_session::GraphServer* apRequester);
  // Lets the journal thread end after the request in hand, then stores and journals the updates
  // that no accept has taken.
  void stopJournaling();
  void doIfEmpty(DoIfEmptyCallback& arCallback);

  // Replays a journal file; the live journal itself is refused. Updates the file leaves without
  // an accept are accepted at its end. A replay that fails drops the updates no accept of it took,
  // and answers once the commits it took are stored, naming the last record it ran and the last
  // stored change set.
  // Returns what the caller should be told of a replay that may differ from its run, or empty.
  virtual std::string readFromJournal(std::string& arPath, bool aSkipFailed);
  virtual void analyzeFromJournal(std::string& arJournalPath, std::string& arReportPath);

  ManagerImpl* getImpl() const { return mpImpl.get(); }

private:
  ManagerImpl& impl() const;

  Backend& mBackend;
  std::uint32_t mMode;
  std::string mFileName;
  std::unique_ptr<ManagerImpl> mpImpl;
};

}  // namespace journal_management

#endif
