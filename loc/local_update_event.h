#ifndef TESSERA_LOC_LOCAL_UPDATE_EVENT_H
#define TESSERA_LOC_LOCAL_UPDATE_EVENT_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <vector>

#include "com/common_cluster_code.h"
#include "loc/local_undo_restore_points.h"

namespace local_management {

class ResourceNeeds;

// One queued event of the update pipeline, copied by value into the task queues.
struct UpdateEvent {
  // WITHDRAW takes the updates of the clients out of the open commit, and each task answers
  // which other clients' updates no longer apply without them; with metadata 1 it only drops
  // the open commit, which no update is left in, unanswered.
  // CHECK_APPLY asks the owner whether the cluster, as the events before leave it, takes an update.
  enum Type : std::int32_t {
    UPDATE = 0,
    ACCEPT_COMMIT = 1,
    GET_CLUSTER = 2,
    GET_COMMIT = 3,
    ACCEPT_ALL = 4,
    CHECK_APPLY = 5,
    WITHDRAW = 6
  };
  static constexpr std::uint32_t ALL_TASKS = 0xFFFFFFFFu;

  std::uint64_t stamp = 0;
  std::uint32_t size = 0;
  signed char* bytes = nullptr;  // array new; owned by the task that applies the update
  tessera_cluster::ClusterCode clusterCode;
  std::int32_t blockType = 0;
  std::int32_t eventType = UPDATE;
  std::uint32_t threadId = ALL_TASKS;
  std::uint32_t commitId = ALL_TASKS;
  std::int64_t metadata = 0;
  // The session that sent an update (0 for none).
  std::uint32_t client = 0;
  // The sessions whose updates WITHDRAW takes out.
  std::shared_ptr<std::set<std::uint32_t> const> clients;
  // The values the update's undo-value operations bring back, taken when it was queued.
  std::shared_ptr<UndoRestores const> restores;
  // What the update that CHECK_APPLY asks about needs of the cluster.
  std::shared_ptr<ResourceNeeds const> needs;
};

std::ostream& operator<<(std::ostream& arStream, UpdateEvent const& arEvent);

// One task's first-in first-out event queue.
class Updates {
public:
  void addUpdateEvent(UpdateEvent const& arEvent);
  // Moves the first event into arEvent; false when the queue is empty or disposed.
  bool getUpdateEvent(UpdateEvent& arEvent);
  // Moves every queued event of the cluster, in order, into arEvents.
  void getUpdateEvents(tessera_cluster::ClusterCode const& arCode, std::vector<UpdateEvent>& arEvents);
  bool isEmpty() const;
  // Whether a queued event changes what a read of the cluster gives: an update of it or a
  // withdrawal.
  bool changesCluster(tessera_cluster::ClusterCode const& arCode) const;
  // Whether an accept is queued: the task takes the events after it once that commit is stored.
  bool holdsAccept() const;
  // Later appends and fetches do nothing; queued payloads are freed.
  void dispose(std::uint32_t aTaskIndex);

private:
  mutable std::mutex mMutex;
  bool mDisposed = false;
  std::deque<UpdateEvent> mEvents;
  // How many of them are accepts.
  std::size_t mAccepts = 0;
};

}  // namespace local_management

#endif
