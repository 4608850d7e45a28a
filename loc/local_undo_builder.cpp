/*
 * Turns a range of committed change sets into one inverse per cluster and sends the inverses to
 * the client that asked. The addresses are collected first; construct then reads the records
 * forward and notes, per cluster and resource, what happened to statements and values. From these
 * notes each cluster writes its inverse, taking earlier values from the stored change sets or,
 * failing that, from the tail cluster. Addresses must arrive in ascending order, since the first
 * and the last operation are judged by arrival. A value file that is not kept ends the undo with
 * an exception before anything is sent.
 */
#include "loc/local_undo_builder.h"

#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "com/common_cluster_change_set.h"
#include "com/common_cluster_util.h"
#include "com/common_compressed_data.h"
#include "com/common_exception.h"
#include "com/common_external_value.h"
#include "com/common_file_util.h"
#include "loc/local_branch.h"
#include "loc/local_branch_impl.h"
#include "loc/local_dump_context.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"
#include "loc/local_undo_context.h"
#include "loc/local_undo_restore_points.h"
#include "loc/local_update_cache.h"
#include "ses/session_call_i.h"

namespace local_management {
namespace local_undo {

using tessera_cluster::ClusterChangeSetI;
using tessera_cluster::ClusterCode;
using tessera_utilities::File;
using tessera_utilities::Logger;

namespace {

// Checks that the operand count fits the type before undoCCS or checkCCS uses the operands. A
// statement has five: the resource, the relation and its cluster, the object and its cluster. A
// type not listed throws, which sGuarded turns into a log entry.
void sCheckCount(ClusterChangeSetI::OperationValues const& op) {
  switch (op.type) {
    case ClusterChangeSetI::ADD_STATEMENT:
    case ClusterChangeSetI::REMOVE_STATEMENT:
      TESSERA_ASSERT(5 == op.count);
      break;
    case ClusterChangeSetI::SET_VALUE:
      TESSERA_ASSERT(3 == op.count);
      break;
    case ClusterChangeSetI::MODIFY_VALUE:
      TESSERA_ASSERT(4 == op.count);
      break;
    case ClusterChangeSetI::CREATE_RESOURCE:
    case ClusterChangeSetI::DELETE_VALUE:
    case ClusterChangeSetI::SET_IMMUTABLE:
    case ClusterChangeSetI::UNDO_VALUE:
    case ClusterChangeSetI::SET_DELETED:
      TESSERA_ASSERT(1 == op.count);
      break;
    default:
      TESSERA_THROW(ThrowException, "Illegal operation type=" << op.type);
  }
}

// Runs one operation of a pass; a failure is logged with the pass's prefixes and passed over.
template <class F>
void sGuarded(char const* apFamily, char const* apOther, char const* apUnknown, F aDo) {
  // Only aDo is covered. A bad operation is lost alone and the caller's loop goes on with the next
  // one, while an error in loading the record or in getNextOperation ends the pass.
  try {
    aDo();
  } catch (tessera_utilities::AbstractException const& e) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, apFamily << e.getErrorClass() << " exception. " << e.what());
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, apOther << e.what());
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, apUnknown);
  }
}

}  // namespace

// A statement's operands.
struct StmKey {
  unsigned short mPredicate;
  ClusterCode mPredicateCluster;
  unsigned short mObject;
  ClusterCode mObjectCluster;
  // Compares all four fields in turn; with one left out, two different statements would share one
  // entry of the map. The subject is not part of the key because each Resource has its own map.
  bool operator<(StmKey const& arOther) const {
    if (mPredicate != arOther.mPredicate) return mPredicate < arOther.mPredicate;
    if (mPredicateCluster != arOther.mPredicateCluster) return mPredicateCluster < arOther.mPredicateCluster;
    if (mObject != arOther.mObject) return mObject < arOther.mObject;
    return mObjectCluster < arOther.mObjectCluster;
  }
};

// The first and the last operation of the range on one statement: added (1) or removed (2).
struct Stm {
  int mFirst;
  int mLast;
  // 1 added in the range, 2 removed in the range, 3 both (back where it was).
  int state() const { return mFirst == mLast ? mFirst : 3; }
};

// What is noted about one resource of a cluster. The first value operation of the range moves
// mValueState away from UNCHANGED; the CHECK states come from checkCCS and overwrite it. mValue is
// read for CHECK_SET only, and mCreated is the address of the record that created the resource, or
// 0.
struct Resource {
  enum ValueState { UNCHANGED = 0, SET = 1, DELETED = 2, MODIFIED = 3, CHECK_DELETED = 4, CHECK_SET = 5 };

  std::map<StmKey, Stm> mStms;
  int mValueState = UNCHANGED;
  std::string mValue;
  std::int64_t mCreated = 0;

  std::int64_t setCreatedCCSI(std::int64_t aAddress) {
    std::int64_t const previous = mCreated;
    if (0 != previous && previous != aAddress) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  "Setting created cluster change set index twice. First=" << previous << " second=" << aAddress
                                                                          << ". Using the second.");
    }
    mCreated = aAddress;
    return previous;
  }
};

// The earlier values of the resources an inverse must restore, found by walking back.
class ResourceValues : public ResourceValuesI {
public:
  struct Data {
    int mState = 0;  // 0 unresolved, 1 no value, 2 value, 3 external value
    std::string mValue;
    std::int64_t mExternal = 0;
  };

  explicit ResourceValues(std::int64_t aBegin) : mBegin(aBegin) {}

  // Asks for the earlier value of a resource: the entry starts in state 0, and asking twice
  // changes nothing. All resources must be added before the search, since done compares with the
  // number of entries.
  void add(unsigned short aResource) { mValues[aResource]; }
  bool empty() const { return mValues.empty(); }
  std::map<unsigned short, Data> const& values() const { return mValues; }

  bool done() const override { return mResolved >= mValues.size(); }
  std::int64_t getBeginClusterChangeSetIndex() const override { return mBegin; }
  // Before its creation a resource had no value, so this ends in the same state as a deletion.
  void newResource(unsigned short aResource) override { resolve(aResource, 1, nullptr, 0, 0); }
  void setValue(unsigned short aResource, signed char const* apData, std::uint32_t aSize) override {
    resolve(aResource, 2, apData, aSize, 0);
  }
  void deleteValue(unsigned short aResource) override { resolve(aResource, 1, nullptr, 0, 0); }
  void modifyValue(unsigned short aResource, std::int64_t aExternal) override {
    resolve(aResource, 3, nullptr, 0, aExternal);
  }

private:
  void resolve(unsigned short aResource, int aState, signed char const* apData, std::uint32_t aSize,
               std::int64_t aExternal) {
    auto const found = mValues.find(aResource);
    // The search goes backwards, so the first report on a resource is its latest value before the
    // range and further ones are older. Ignoring them also keeps mResolved from counting a
    // resource twice, which would make done true too early.
    if (found == mValues.end() || 0 != found->second.mState) return;
    found->second.mState = aState;
    if (nullptr != apData) found->second.mValue.assign(reinterpret_cast<char const*>(apData), aSize);
    found->second.mExternal = aExternal;
    ++mResolved;
  }

  std::int64_t mBegin;
  std::size_t mResolved = 0;
  std::map<unsigned short, Data> mValues;
};

// What the range did to one cluster.
class ClusterChange {
public:
  ClusterChange(ClusterCode const& arCode, std::int64_t aBegin) : mCode(arCode), mBegin(aBegin) {}

  void checkCCS(std::int64_t aAddress);
  void undoCCS(std::int64_t aAddress);
  // Writes the inverse; the external values it brings back are added to arRestores as
  // {resource, id of the file}. Throws when such a file is not kept.
  void addToCCS(BranchImpl& arBranch, tessera_cluster::ClusterChangeSet& arTarget,
                UndoRestores& arRestores);

  ClusterCode const mCode;
  // The address of the range's first record on this cluster, handed to the search for earlier
  // values. mLast is the latest record handled, 0 before the first.
  std::int64_t const mBegin;
  std::int64_t mLast = 0;

private:
  Resource& getOrCreate(unsigned short aResource) { return mResources[aResource]; }
  // The value file of aId brought back by the inverse; throws when it is not kept.
  void restoreExternal(tessera_cluster::ClusterChangeSet& arTarget, unsigned short aIndex, std::int64_t aId,
                       UndoRestores& arRestores);

  std::map<unsigned short, Resource> mResources;
};

// Reads a record linked between two handled records of the cluster. It is not reversed, but a
// value set here takes the place of an older one in the inverse. If the range sets a, this record
// sets b and the range then sets c, the inverse sets b.
void ClusterChange::checkCCS(std::int64_t aAddress) {
  ProxyT<ClusterChangeSetRecord> record(aAddress);
  std::unique_ptr<ClusterChangeSetI> changeSet = ClusterChangeSetRecord::loadClusterChangeSet(record);
  // In forward order, so that the last operation on a value decides it.
  ClusterChangeSetI::Operation op;
  for (changeSet->getNextOperation(op); ClusterChangeSetI::END != op.type; changeSet->getNextOperation(op)) {
    sGuarded("loc.CCSCheck class ", "loc.CCSCheck.getCCSReverse c++ exception. ",
             "loc.CCSCheck.getCCSReverse unknown exception.", [&] {
               sCheckCount(op);
               auto const found = mResources.find(op.resource);
               if (ClusterChangeSetI::SET_VALUE == op.type) {
                 // Leaves the lambda only, so the loop goes on with the next operation. A resource
                 // the range has not touched so far needs no value restored.
                 if (found == mResources.end()) return;
                 found->second.mValueState = Resource::CHECK_SET;
                 // Of 0 bytes: an empty value.
                 found->second.mValue.assign(reinterpret_cast<char const*>(op.data), nullptr == op.data ? 0 : op.size);
               } else if (ClusterChangeSetI::DELETE_VALUE == op.type && found != mResources.end()) {
                 found->second.mValueState = Resource::CHECK_DELETED;
               }
             });
  }
}

void ClusterChange::undoCCS(std::int64_t aAddress) {
  ProxyT<ClusterChangeSetRecord> record(aAddress);
  std::unique_ptr<ClusterChangeSetI> changeSet = ClusterChangeSetRecord::loadClusterChangeSet(record);
  ClusterChangeSetI::Operation op;
  for (changeSet->getNextOperation(op); ClusterChangeSetI::END != op.type; changeSet->getNextOperation(op)) {
    sGuarded("loc.undoCCS class ", "loc.undoCCS c++ exception. ", "loc.undoCCS unknown exception.", [&] {
      sCheckCount(op);
      switch (op.type) {
        case ClusterChangeSetI::CREATE_RESOURCE: {
          Resource& resource = getOrCreate(op.resource);
          // In mCreated, 0 means that the range did not create the resource, so an address of 0 is
          // not noted.
          if (0 != aAddress) resource.setCreatedCCSI(aAddress);
          break;
        }
        case ClusterChangeSetI::ADD_STATEMENT:
        case ClusterChangeSetI::REMOVE_STATEMENT: {
          bool const add = ClusterChangeSetI::ADD_STATEMENT == op.type;
          StmKey const key{op.relation, op.relationCluster, op.object, op.objectCluster};
          int const state = add ? 1 : 2;
          auto& stms = getOrCreate(op.resource).mStms;
          auto const found = stms.find(key);
          if (found == stms.end()) {
            stms[key] = Stm{state, state};
          } else {
            // The first and the last operation on a statement decide what the range did to it:
            // added, removed again and added once more is an addition.
            found->second.mLast = state;
          }
          break;
        }
        case ClusterChangeSetI::SET_VALUE:
        case ClusterChangeSetI::DELETE_VALUE:
        case ClusterChangeSetI::MODIFY_VALUE:
        case ClusterChangeSetI::UNDO_VALUE: {
          Resource& resource = getOrCreate(op.resource);
          // Only the first value operation is noted, as addToCCS needs to know that the value
          // changed, not how often. A state left by checkCCS stays as well, so the value found
          // there is not lost.
          if (Resource::UNCHANGED == resource.mValueState) {
            resource.mValueState = ClusterChangeSetI::SET_VALUE == op.type
                                       ? Resource::SET
                                       : (ClusterChangeSetI::DELETE_VALUE == op.type ? Resource::DELETED : Resource::MODIFIED);
          }
          break;
        }
        // SET_IMMUTABLE and SET_DELETED pass the count check but add nothing to the inverse.
        default:
          break;
      }
    });
  }
}

void ClusterChange::restoreExternal(tessera_cluster::ClusterChangeSet& arTarget, unsigned short aIndex,
                                    std::int64_t aId,
                                    UndoRestores& arRestores) {
  tessera_cluster::ResourceUID const resource = mCode.toRID(aIndex);
  // A value that cannot be brought back refuses the whole undo rather than answer half of it.
  if (0 == aId ||
      !File::exists(tessera_resource_file::Util::getFileName(resource, aId), File::ON_ERROR_REPORT)) {
    TESSERA_THROW(ExternalValueException,
                  "Undo not done: the value to bring back is not kept. resource=" << resource << " id=" << aId << ".");
  }
  // The inverse carries the id of the value file as 8 bytes in the machine's own byte order, not
  // the value itself. The check comes first, so a refusal adds neither an operation nor a restore
  // entry.
  signed char id[8];
  std::memcpy(id, &aId, 8);
  arTarget.modifyValue(aIndex, 0, 8, id);
  arRestores.emplace_back(resource, aId);
}

// Works in two steps. Statements, and values the notes already settle, are written at once; the
// other resources are gathered in one ResourceValues, so that a single search serves the whole
// cluster.
void ClusterChange::addToCCS(BranchImpl& arBranch, tessera_cluster::ClusterChangeSet& arTarget,
                             UndoRestores& arRestores) {
  ResourceValues values(mBegin);
  for (auto& entry : mResources) {
    unsigned short const index = entry.first;
    Resource const& resource = entry.second;
    for (auto const& stm : resource.mStms) {
      StmKey const& k = stm.first;
      // An addition is undone by a removal and the other way round. Removed and then added is
      // noted as first 2, last 1, which gives state 3, and the statement is left alone.
      if (1 == stm.second.state()) {
        arTarget.removeRelation(index, k.mPredicate, k.mPredicateCluster, k.mObject, k.mObjectCluster);
      } else if (2 == stm.second.state()) {
        arTarget.addRelation(index, k.mPredicate, k.mPredicateCluster, k.mObject, k.mObjectCluster);
      }
    }
    // Tested before mCreated, so a value found by checkCCS is written even for a resource the
    // range created.
    if (Resource::CHECK_SET == resource.mValueState) {
      arTarget.setValue(index, reinterpret_cast<signed char const*>(resource.mValue.data()),
                        static_cast<unsigned int>(resource.mValue.size()));
    } else if (Resource::UNCHANGED != resource.mValueState) {
      // A resource created in the range had no value before it, so its value is deleted without a
      // search.
      if (0 != resource.mCreated) {
        arTarget.deleteValue(index);
      } else {
        values.add(index);
      }
    }
  }
  if (values.empty()) return;
  // An incomplete search is only logged here; a resource still in state 0 is settled from the tail
  // below.
  if (!arBranch.getPreviousValuesByCCSI(values) && !values.done()) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Could not resolve all values. cluster=" << mCode);
  }
  std::unique_ptr<tessera_cluster::ClusterI> tail;
  // A flag of its own, because getClusterTailOnly can give null and is then not asked again for
  // each further resource.
  bool tailLoaded = false;
  for (auto const& entry : values.values()) {
    unsigned short const index = entry.first;
    ResourceValues::Data const& data = entry.second;
    switch (data.mState) {
      // A value of 0 bytes is still set, as an empty value; only state 1 deletes it.
      case 2:
        arTarget.setValue(index, reinterpret_cast<signed char const*>(data.mValue.data()),
                          static_cast<unsigned int>(data.mValue.size()));
        break;
      case 1:
        arTarget.deleteValue(index);
        break;
      case 3:
        restoreExternal(arTarget, index, data.mExternal, arRestores);
        break;
      default: {
        if (!tailLoaded) {
          tail.reset(arBranch.getClusterTailOnly(mCode));
          tailLoaded = true;
        }
        if (!tail) {
          TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                      "Internal error. Unresolved value for resource=" << index << " cluster=" << mCode);
          break;
        }
        signed char const* value = nullptr;
        unsigned int length = 0;
        bool has = false;
        // An ExternalValueException from here means that the value lies in a file, so its id is
        // restored instead. When restoreExternal throws the same type from inside the handler, it
        // is not caught again and ends the undo.
        try {
          has = tail->hasResource(index) && tail->getValue(index, value, length);
        } catch (tessera_utilities::ExternalValueException const&) {
          // The tail's value lives in its latest value file in the tail folder, a loaded one in its first.
          restoreExternal(arTarget, index, getStartValueId(mCode.toRID(index)), arRestores);
          break;
        }
        // A resource that the tail lacks, or holds without a value, had none before the range
        // either, so the inverse deletes it.
        if (has) {
          arTarget.setValue(index, value, length);
        } else {
          arTarget.deleteValue(index);
        }
      }
    }
  }
}

class UndoBuilder : public UndoBuilderI {
public:
  // aCount only reserves room; the addresses really appended decide what is undone.
  UndoBuilder(Branch& arBranch, std::uint64_t aCount, unsigned int aToken)
      : mrBranch(arBranch), mrImpl(arBranch.getImpl()), mToken(aToken) {
    mChangeSets.reserve(aCount);
  }

  void addChangeSetIndex(std::int64_t aAddress) override { mChangeSets.push_back(aAddress); }

  // The result is 0 in each case that returns, so a refused undo reaches the caller as an
  // exception.
  std::int32_t construct(tessera_utilities::ConsoleContext const& arContext) override {
    buildChangeSet(tessera_session::CallI::of(arContext), UndoRestorePoints::clientOf(arContext));
    return 0;
  }

private:
  // Finds or creates the notes for a cluster. aBegin counts only on the first call for a code,
  // which makes it the start of the range there. mIndex holds positions, so the third cluster gets
  // 2, and the unique pointers keep returned references valid while mClusters grows.
  ClusterChange& getClusterChange(ClusterCode const& arCode, std::int64_t aBegin) {
    auto const found = mIndex.find(arCode);
    if (found != mIndex.end()) return *mClusters[found->second];
    mIndex[arCode] = mClusters.size();
    mClusters.emplace_back(new ClusterChange(arCode, aBegin));
    return *mClusters.back();
  }

  void buildChangeSet(tessera_session::CallI* apClient, std::uint32_t aClient) {
    for (std::int64_t address : mChangeSets) {
      ProxyT<ChangeSetRecord> changeSet(address);
      for (std::uint32_t j = 0; j < changeSet->mCount; ++j) {
        std::int64_t const current = changeSet->getClusterChangeSetIndex(j);
        ClusterCode code;
        {
          // The record is held just long enough to copy its code; undoCCS opens it again itself.
          ProxyT<ClusterChangeSetRecord> record(current);
          code = record->mCode;
        }
        ClusterChange& change = getClusterChange(code, current);
        // The first record of a cluster has nothing before it to check. Later ones follow the
        // chain from the last handled record: with 10, 20 and 30 linked and only 10 and 30 in the
        // range, 20 goes to checkCCS before 30 is undone. The order matters, because checkCCS
        // looks only at resources noted so far.
        if (0 != change.mLast) {
          std::int64_t next = ProxyT<ClusterChangeSetRecord>(change.mLast)->mNext;
          while (0 != next && next != current) {
            change.checkCCS(next);
            next = ProxyT<ClusterChangeSetRecord>(next)->mNext;
          }
        }
        change.mLast = current;
        change.undoCCS(current);
      }
    }
    // Every inverse is built before anything is sent or recorded: a refused undo sends nothing.
    std::vector<std::string> images;
    UndoRestores restores;
    for (std::unique_ptr<ClusterChange> const& change : mClusters) {
      // Each touched cluster gets an image, even when its changes cancel out. Thus images and
      // mClusters keep the same positions, and the count sent below matches the calls.
      tessera_cluster::ClusterChangeSet inverse(change->mCode, 1);
      change->addToCCS(mrImpl, inverse, restores);
      tessera_fastlz::CompressedData* const image = ClusterChangeSetRecord::compressClusterChangeSet(inverse);
      // The bytes are copied because the image is released right after.
      images.emplace_back(image->getData(), image->getSize());
      image->release();
    }
    // The id the undo is likely to get; its commit restores the values under the id it really gets.
    std::int64_t const undoId = mrImpl.getUpdateCache().getLastStartedChangeSetId() + 1;
    // The values this client's commit of the inverse brings back, whatever other clients ask.
    mrImpl.getUpdateCache().getRestorePoints().keep(aClient, restores);
    // The restore points are kept before the first call goes out, so they are in place when the
    // client commits. The id and the count must be set before applied, which asserts the one and
    // sends the other.
    UndoContext context(apClient, mToken);
    context.setNumberOfClusterChangeSets(undoId, static_cast<std::uint32_t>(mClusters.size()));
    for (std::size_t k = 0; k < mClusters.size(); ++k) {
      context.applied(undoId, 0, static_cast<std::uint32_t>(k), mClusters[k]->mCode,
                      static_cast<std::uint32_t>(images[k].size()), images[k].data());
    }
    context.appliedEnd(1);
  }

  [[maybe_unused]] Branch& mrBranch;
  BranchImpl& mrImpl;
  std::vector<std::int64_t> mChangeSets;
  std::vector<std::unique_ptr<ClusterChange>> mClusters;
  std::unordered_map<ClusterCode, std::size_t, ClusterCode> mIndex;
  unsigned int mToken;
};

}  // namespace local_undo

std::unique_ptr<UndoBuilderI> UndoBuilderI::newUndoBuilder(Branch& arBranch, std::uint64_t aCount, unsigned int aToken) {
  return std::unique_ptr<UndoBuilderI>(new local_undo::UndoBuilder(arBranch, aCount, aToken));
}

}  // namespace local_management
