/*
 * Keeps a task's events in arrival order behind one mutex, with a running count of queued accepts
 * so that asking for one needs no scan. Events leave from the front, or those of one cluster are
 * pulled out ahead of the rest. Each path that adds or removes events adjusts the count under the
 * same lock.
 */
#include "loc/local_update_event.h"

namespace local_management {

std::ostream& operator<<(std::ostream& arStream, UpdateEvent const& arEvent) {
  // The cast prints the payload's address; a signed char pointer would be streamed as text up to a
  // zero byte.
  return arStream << arEvent.stamp << " thread=" << arEvent.threadId << " bytes=" << static_cast<void*>(arEvent.bytes)
                  << " size=" << arEvent.size << " commit id=" << arEvent.commitId << " block type=" << arEvent.blockType
                  << " event type=" << arEvent.eventType << " cluster=" << arEvent.clusterCode
                  << " metadata=" << arEvent.metadata;
}

namespace {
bool isAccept(UpdateEvent const& arEvent) {
  return UpdateEvent::ACCEPT_COMMIT == arEvent.eventType || UpdateEvent::ACCEPT_ALL == arEvent.eventType;
}
}  // namespace

void Updates::addUpdateEvent(UpdateEvent const& arEvent) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mDisposed) return;
  mEvents.push_back(arEvent);
  if (isAccept(arEvent)) ++mAccepts;
}

bool Updates::getUpdateEvent(UpdateEvent& arEvent) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mDisposed || mEvents.empty()) return false;
  arEvent = mEvents.front();
  mEvents.pop_front();
  if (isAccept(arEvent)) --mAccepts;
  return true;
}

void Updates::getUpdateEvents(tessera_cluster::ClusterCode const& arCode, std::vector<UpdateEvent>& arEvents) {
  arEvents.clear();
  std::lock_guard<std::mutex> lock(mMutex);
  if (mDisposed) return;
  for (auto it = mEvents.begin(); it != mEvents.end();) {
    if (it->clusterCode == arCode) {
      if (isAccept(*it)) --mAccepts;
      arEvents.push_back(*it);
      // Erasing invalidates the iterator, so the scan goes on from the one returned.
      it = mEvents.erase(it);
    } else {
      ++it;
    }
  }
}

bool Updates::isEmpty() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mDisposed || mEvents.empty();
}

bool Updates::changesCluster(tessera_cluster::ClusterCode const& arCode) const {
  std::lock_guard<std::mutex> lock(mMutex);
  for (UpdateEvent const& event : mEvents) {
    // A withdrawal names sessions, not clusters, so it counts for whichever cluster is asked
    // about.
    if (UpdateEvent::WITHDRAW == event.eventType) return true;
    if (UpdateEvent::UPDATE == event.eventType && event.clusterCode == arCode) return true;
  }
  return false;
}

bool Updates::holdsAccept() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return !mDisposed && 0 != mAccepts;
}

void Updates::dispose(std::uint32_t aTaskIndex) {
  std::lock_guard<std::mutex> lock(mMutex);
  mDisposed = true;
  for (UpdateEvent const& event : mEvents) {
    // Copies of an update in several queues share one payload pointer, so only the matching index
    // frees it: with threadId 2, dispose(2) deletes the bytes and dispose(0) just drops its copy.
    if (UpdateEvent::UPDATE == event.eventType && event.threadId == aTaskIndex) delete[] event.bytes;
  }
  mEvents.clear();
  mAccepts = 0;
}

}  // namespace local_management
