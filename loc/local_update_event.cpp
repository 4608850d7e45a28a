#include "loc/local_update_event.h"

namespace local_management {

std::ostream& operator<<(std::ostream& arStream, UpdateEvent const& arEvent) {
  return arStream << arEvent.stamp << " thread=" << arEvent.threadId << " bytes=" << static_cast<void*>(arEvent.bytes)
                  << " size=" << arEvent.size << " commit id=" << arEvent.commitId << " block type=" << arEvent.blockType
                  << " event type=" << arEvent.eventType << " cluster=" << arEvent.clusterCode
                  << " metadata=" << arEvent.metadata;
}

void Updates::addUpdateEvent(UpdateEvent const& arEvent) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mDisposed) mEvents.push_back(arEvent);
}

bool Updates::getUpdateEvent(UpdateEvent& arEvent) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mDisposed || mEvents.empty()) return false;
  arEvent = mEvents.front();
  mEvents.pop_front();
  return true;
}

void Updates::getUpdateEvents(tessera_cluster::ClusterCode const& arCode, std::vector<UpdateEvent>& arEvents) {
  arEvents.clear();
  std::lock_guard<std::mutex> lock(mMutex);
  if (mDisposed) return;
  for (auto it = mEvents.begin(); it != mEvents.end();) {
    if (it->clusterCode == arCode) {
      arEvents.push_back(*it);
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
    if (UpdateEvent::WITHDRAW == event.eventType) return true;
    if (UpdateEvent::UPDATE == event.eventType && event.clusterCode == arCode) return true;
  }
  return false;
}

void Updates::dispose(std::uint32_t aTaskIndex) {
  std::lock_guard<std::mutex> lock(mMutex);
  mDisposed = true;
  for (UpdateEvent const& event : mEvents) {
    if (UpdateEvent::UPDATE == event.eventType && event.threadId == aTaskIndex) delete[] event.bytes;
  }
  mEvents.clear();
}

}  // namespace local_management
