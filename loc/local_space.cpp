/*
 * Counts the bytes a cluster task holds, makes callers wait while too many are in use, and orders
 * the task's clusters by last use. The byte figures share one mutex, and release wakes the threads
 * in wait4Space through a condition variable. The ring of clusters has no lock of its own, so its
 * callers must serialise touch and popLeastRecent.
 */
#include "loc/local_space.h"

#include <chrono>

#include "com/common_exception.h"
#include "loc/local_cluster_task_data.h"
#include "loc/local_update_cache.h"

namespace local_management {

using tessera_utilities::Logger;

void Space::add(std::uint64_t aBytes) {
  std::lock_guard<std::mutex> lock(mMutex);
  mUsed += aBytes;
  if (mUsed > mMax) mMax = mUsed;
}

void Space::release(std::uint64_t aBytes) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (aBytes > mUsed) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  "Used memory count not correct. used=" << mUsed << " decrement=" << aBytes);
      mUsed = 0;
    } else {
      mUsed -= aBytes;
    }
  }
  // The lock is already given back, so a woken thread can take it at once. In another task state
  // nobody is notified, and a waiter may see the new figure only at its next time-out.
  if (ClusterTaskData::RUNNING == mrTaskState) mCondition.notify_all();
}

bool Space::isHigh() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mHigh < mUsed;
}

void Space::wait4Space() const {
  std::unique_lock<std::mutex> lock(mMutex);
  // Waiting starts above the high limit but ends only below the low one. With low 60 and high 100,
  // a use of 100 passes, 101 waits, and the wait goes on at 60 and ends at 59.
  if (mUsed <= mHigh) return;
  ++mWaitCount;
  while (mUsed >= mLow) {
    if (std::cv_status::timeout ==
        mCondition.wait_for(lock, std::chrono::milliseconds(UpdateCache::getTimeOutWait()))) {
      ++mTimeCount;
      if (mUsed < mLow) {
        TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Space::wait4space: timeout with event.");
      } else {
        TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Space::wait4space: timeout.");
      }
    }
  }
}

std::uint64_t Space::getHigh() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mHigh;
}

std::uint64_t Space::getUsed() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mUsed;
}

std::uint64_t Space::getMax() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mMax;
}

std::uint64_t Space::getWaitCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mWaitCount;
}

std::uint64_t Space::getTimeCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mTimeCount;
}

void Space::setHigh(std::uint64_t aHigh) {
  std::lock_guard<std::mutex> lock(mMutex);
  mHigh = aHigh;
}

void Space::print(std::ostream& arStream) const {
  std::lock_guard<std::mutex> lock(mMutex);
  arStream << " used=" << mUsed << " max=" << mMax << " low limit=" << mLow << " high limit=" << mHigh
           << " wait count=" << mWaitCount << " time count=" << mTimeCount;
}

ClusterPriority::~ClusterPriority() {
  for (auto& entry : mNodes) delete entry.second;
}

// Takes the node out of the ring only. Its entry in mNodes and its memory stay, so touch can link
// it again and popLeastRecent must erase and delete it.
void ClusterPriority::unlink(Cluster* apNode) {
  if (apNode->mpNext == apNode) {
    mpMostRecent = nullptr;
  } else {
    apNode->mpPrevious->mpNext = apNode->mpNext;
    apNode->mpNext->mpPrevious = apNode->mpPrevious;
    if (mpMostRecent == apNode) mpMostRecent = apNode->mpPrevious;
  }
  apNode->mpNext = apNode->mpPrevious = nullptr;
}

void ClusterPriority::touch(tessera_cluster::ClusterCode const& arCode) {
  Cluster*& node = mNodes[arCode];
  if (nullptr == node) {
    node = new Cluster();
    node->mCode = arCode;
  } else if (node == mpMostRecent) {
    return;
  } else {
    unlink(node);
  }
  if (nullptr == mpMostRecent) {
    node->mpNext = node->mpPrevious = node;
  } else {
    // The node after mpMostRecent is the least recent one, so the new node goes between the two.
    // With A, B, C and C last, touching A gives B, C, A, and B is popped next.
    node->mpPrevious = mpMostRecent;
    node->mpNext = mpMostRecent->mpNext;
    mpMostRecent->mpNext->mpPrevious = node;
    mpMostRecent->mpNext = node;
  }
  mpMostRecent = node;
}

bool ClusterPriority::popLeastRecent(tessera_cluster::ClusterCode& arCode) {
  if (nullptr == mpMostRecent) return false;
  Cluster* const least = mpMostRecent->mpNext;
  unlink(least);
  arCode = least->mCode;
  mNodes.erase(least->mCode);
  delete least;
  return true;
}

}  // namespace local_management
