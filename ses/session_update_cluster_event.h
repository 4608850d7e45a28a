#ifndef TESSERA_SES_SESSION_UPDATE_CLUSTER_EVENT_H
#define TESSERA_SES_SESSION_UPDATE_CLUSTER_EVENT_H

#include <cstdint>
#include <vector>

namespace tessera_session {

// What the storage engine reads of an UpdateCluster request: when it was received and the one
// cluster change set, in stream form, that it carries. The engine copies the bytes.
class UpdateClusterEvent {
public:
  virtual ~UpdateClusterEvent() = default;
  virtual std::uint64_t getReceiveStamp() const = 0;
  virtual std::vector<signed char> const& getChangeSet() const = 0;
};

}  // namespace tessera_session

#endif
