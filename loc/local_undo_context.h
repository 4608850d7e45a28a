#ifndef TESSERA_LOC_LOCAL_UNDO_CONTEXT_H
#define TESSERA_LOC_LOCAL_UNDO_CONTEXT_H

#include <cstdint>

#include "com/common_cluster_code.h"

namespace tessera_session {
class CallI;
}

namespace local_management {

// Receives stored or built cluster change sets, one change set at a time.
class UndoContextI {
public:
  virtual void setNumberOfClusterChangeSets(std::int64_t aChangeSetId, std::uint32_t aCount) = 0;
  virtual void applied(std::int64_t aChangeSetId, std::uint32_t aChangeSetIndex, std::uint32_t aClusterChangeSetIndex,
                       tessera_cluster::ClusterCode const& arCode, std::uint32_t aSize, char const* apData) = 0;
  virtual void appliedEnd(std::int32_t aCount) = 0;
  virtual ~UndoContextI() = default;
};

// Reports earlier values of resources, read backwards through stored cluster change sets.
class ResourceValuesI {
public:
  virtual bool done() const = 0;
  virtual std::int64_t getBeginClusterChangeSetIndex() const = 0;
  virtual void newResource(unsigned short aResource) = 0;
  virtual void setValue(unsigned short aResource, signed char const* apData, std::uint32_t aSize) = 0;
  virtual void deleteValue(unsigned short aResource) = 0;
  virtual void modifyValue(unsigned short aResource, std::int64_t aExternalValueId) = 0;

protected:
  ~ResourceValuesI() = default;
};

// Sends stored change sets to the requesting client as change-set update calls; sends nothing
// when there is no client.
class ChangeSetContext : public UndoContextI {
public:
  ChangeSetContext(tessera_session::CallI* apClient, unsigned int aToken) : mpClient(apClient), mToken(aToken) {}

  void setNumberOfClusterChangeSets(std::int64_t aChangeSetId, std::uint32_t aCount) override {
    mCS = aChangeSetId;
    mCount = aCount;
  }
  void applied(std::int64_t aChangeSetId, std::uint32_t aChangeSetIndex, std::uint32_t aClusterChangeSetIndex,
               tessera_cluster::ClusterCode const& arCode, std::uint32_t aSize, char const* apData) override;
  void appliedEnd(std::int32_t aCount) override;
  // From now on a call is made only when the output of all sessions has room for it; one that
  // is not made leaves what it needs in needed().
  void setMayWait(bool aMayWait) { mMayWait = aMayWait; }
  // What the last call needed and did not get; 0 when it was made.
  std::uint64_t needed() const { return mNeeded; }

protected:
  bool mMayWait = false;
  std::uint64_t mNeeded = 0;
  std::int64_t mCS = 0;
  std::uint32_t mCount = 0;
  tessera_session::CallI* mpClient;
  unsigned int mToken;
};

// The same for an undo: one change set at position 0, ended by one end call with count 1.
class UndoContext : public ChangeSetContext {
public:
  using ChangeSetContext::ChangeSetContext;
  void applied(std::int64_t aChangeSetId, std::uint32_t aChangeSetIndex, std::uint32_t aClusterChangeSetIndex,
               tessera_cluster::ClusterCode const& arCode, std::uint32_t aSize, char const* apData) override;
  void appliedEnd(std::int32_t aCount) override;
};

}  // namespace local_management

#endif
