#include "loc/local_space.h"

#include "com/common_exception.h"

namespace local_management {

using tessera_utilities::Logger;

void Space::add(std::uint64_t aBytes) {
  mUsed += aBytes;
  if (mUsed > mMax) mMax = mUsed;
}

void Space::release(std::uint64_t aBytes) {
  if (aBytes > mUsed) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Used memory count not correct. used=" << mUsed << " decrement=" << aBytes);
    mUsed = 0;
    return;
  }
  mUsed -= aBytes;
}

void Space::print(std::ostream& arStream) const {
  arStream << " used=" << mUsed << " max=" << mMax << " low limit=" << mLow << " high limit=" << mHigh
           << " wait count=" << 0 << " time count=" << 0;
}

ClusterPriority::~ClusterPriority() {
  for (auto& entry : mNodes) delete entry.second;
}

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
