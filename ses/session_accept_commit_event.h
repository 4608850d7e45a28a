#ifndef TESSERA_SES_SESSION_ACCEPT_COMMIT_EVENT_H
#define TESSERA_SES_SESSION_ACCEPT_COMMIT_EVENT_H

#include <cstdint>
#include <vector>

namespace tessera_session {

// What the storage engine reads of an AcceptCommit request: when it was received, the client's
// last change-set id (only logged) and the commit's metadata bytes.
class AcceptCommitEvent {
public:
  virtual ~AcceptCommitEvent() = default;
  virtual std::uint64_t getReceiveStamp() const = 0;
  virtual std::int64_t getLastChangeSetId() const = 0;
  virtual std::vector<signed char> const& getMetadata() const = 0;
};

}  // namespace tessera_session

#endif
