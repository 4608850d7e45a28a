// Histories of one big resource value kept in external value files: a table of cases, the value
// each change set leaves, and a runner that commits the steps on an engine and reads the value
// back after each of them. Shared by the tests that read the values after rebuilds and dumps.
#ifndef TESSERA_TESTS_LOC_VALUE_HISTORY_H
#define TESSERA_TESTS_LOC_VALUE_HISTORY_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "com/common_cluster_change_set.h"
#include "com/common_constants.h"
#include "com/common_external_value.h"
#include "com/common_file_util.h"
#include "engine_test_fixture.h"
#include "loc/local_cluster_files.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_response_cache.h"
#include "ses/session_call_i.h"
#include "ses/session_functions.h"

namespace value_history {

using engine_test::Bytes;
using tessera_cluster::ClusterChangeSetI;
using tessera_cluster::ClusterCode;

enum Kind {
  SET,       // the value becomes mData, set as a client sets it (below 32 KiB it lives in the cluster)
  DELETE,    // the value deleted
  MODIFY,    // mData written at mOffset
  CUT,       // the value cut at mOffset
  CARRY,     // the value carried over unchanged to the change set
  UNDO,      // change sets mFirst to mLast undone: the inverse asked for and committed
  ASK_UNDO,  // the undo of mFirst to mLast asked for and never committed
  SNAPSHOT,  // the cluster's image kept aside; no change set
  RESTART,   // a stop and a start with the files as they are
  REBUILD    // a stop that leaves the image removed (or the kept one back) and a value file of a change
             // set never stored, then a start; the next read of the cluster rebuilds it
};

struct Step {
  Kind mKind;
  std::int64_t mOffset = 0;
  std::string mData;
  std::int64_t mFirst = 0;
  std::int64_t mLast = 0;
  // UNDO: another client commits mData at mOffset between the request and the commit.
  bool mInterleave = false;
  // UNDO: the inverse is committed as sent, followed by the undo-value operations, instead of
  // with its value markers replaced by them.
  bool mAsSent = false;
  // Nothing is read after this step: the next step is the first to meet the cluster.
  bool mUnread = false;
  // SET: the same change set sets this value first.
  std::string mBefore{};
};

struct Case {
  std::string mName;
  std::vector<Step> mSteps;
};

inline void PrintTo(Case const& arCase, std::ostream* apStream) { *apStream << arCase.mName; }

// n bytes that differ from those of another seed at every position.
inline std::string bytes(std::size_t aSize, int aSeed) {
  std::string out(aSize, '\0');
  for (std::size_t i = 0; i < aSize; ++i) out[i] = static_cast<char>((i * 7 + std::size_t(aSeed) * 31 + i / 251) % 251 + 1);
  return out;
}

inline Step set(std::string aData) { return Step{SET, 0, std::move(aData)}; }
// Two values set by one change set, the second one kept.
inline Step setTwice(std::string aFirst, std::string aSecond) {
  Step step{SET, 0, std::move(aSecond)};
  step.mBefore = std::move(aFirst);
  return step;
}
inline Step del() { return Step{DELETE, 0, ""}; }
inline Step modify(std::int64_t aOffset, std::string aData) { return Step{MODIFY, aOffset, std::move(aData)}; }
inline Step cut(std::int64_t aOffset) { return Step{CUT, aOffset, ""}; }
inline Step carry() { return Step{CARRY, 0, ""}; }
inline Step undo(std::int64_t aFirst, std::int64_t aLast) { return Step{UNDO, 0, "", aFirst, aLast}; }
inline Step undoAsSent(std::int64_t aId) { return Step{UNDO, 0, "", aId, aId, false, true}; }
// The undo of aId, with another client's commit of aData at aOffset before it.
inline Step undoAfterOther(std::int64_t aId, std::int64_t aOffset, std::string aData) {
  return Step{UNDO, aOffset, std::move(aData), aId, aId, true};
}
inline Step askUndo(std::int64_t aId) { return Step{ASK_UNDO, 0, "", aId, aId}; }
inline Step snapshot() { return Step{SNAPSHOT, 0, ""}; }
inline Step restart() { return Step{RESTART, 0, ""}; }
inline Step rebuild() { return Step{REBUILD, 0, ""}; }
// A rebuild that the next step is the first to read.
inline Step rebuildUnread() {
  Step step{REBUILD, 0, ""};
  step.mUnread = true;
  return step;
}

inline std::string const V1 = bytes(100000, 1);
inline std::string const V2 = bytes(70000, 2);
inline std::string const V3 = bytes(40000, 3);
// At the size from which a value lives in a value file, and just below it.
inline std::string const AT = bytes(32768, 6);
inline std::string const BELOW = bytes(32767, 7);

// The table. Change set ids count from 1 in a new store; every case's first change set sets V1.
inline std::vector<Case> const& cases() {
  static std::vector<Case> const table = {
      {"set", {set(V1), set(V2), rebuild(), set(V3)}},
      {"modify at an offset", {set(V1), modify(100, "X"), modify(99990, bytes(50, 4)), rebuild(), modify(5, "Y")}},
      {"modify past the end", {set(V3), modify(50000, "Z"), rebuild()}},
      {"cut", {set(V1), cut(40000), rebuild(), cut(0), modify(0, "again")}},
      {"carry over", {set(V1), set(V2), carry(), modify(100, "X"), rebuild(), undo(3, 3), rebuild()}},
      {"carry over undone", {set(V1), set(V2), carry(), undo(3, 3), rebuild()}},
      {"undo", {set(V1), set(V2), undo(2, 2), rebuild(), modify(100, "X")}},
      {"undo as sent", {set(V1), modify(10, "abc"), undoAsSent(2), rebuild()}},
      {"undo of a range", {set(V1), set(V2), cut(30000), modify(5, "X"), undo(2, 4), rebuild()}},
      // An undo that is asked for and not committed changes nothing, before or after a rebuild.
      {"undo asked, not committed",
       {set(V1), set(V2), undo(2, 2), modify(100, "X"), rebuildUnread(), askUndo(4), modify(200, "Y"), rebuild()}},
      {"undo asked after a rebuild",
       {set(V1), set(V2), undo(2, 2), modify(100, "X"), rebuildUnread(), undo(4, 4), rebuildUnread(), askUndo(5)}},
      {"undo asked before a rebuild", {set(V1), set(V2), askUndo(2), rebuild(), modify(3, "Q")}},
      {"undo of an undo", {set(V1), set(V2), undo(2, 2), undo(3, 3), rebuild(), undo(4, 4), rebuild()}},
      {"undo of a modify after an undo", {set(V1), set(V2), undo(2, 2), modify(100, "X"), undo(4, 4), rebuild()}},
      // Another client's commit takes the id the undo was asked for with.
      {"undo after another commit", {set(V1), set(V2), undoAfterOther(2, 10, "XYZ"), rebuild(), undo(4, 4), rebuild()}},
      {"undo of the other commit", {set(V1), set(V2), undoAfterOther(2, 10, "XYZ"), undo(3, 3), rebuild()}},
      {"set a smaller big value over a larger one", {set(V1), set(V2), set(AT), rebuild(), modify(40000, "X")}},
      {"set twice in one change set", {set(V1), setTwice(V2, AT), rebuild(), setTwice(AT, V3), rebuild()}},
      {"at the threshold",
       {set(V1), set(AT), restart(), rebuild(), set(BELOW), restart(), rebuild(), set(AT), restart(), rebuild()}},
      {"external to internal and back",
       {set(V1), set("small"), restart(), rebuild(), set(V3), restart(), rebuild(), set(BELOW), set(AT), restart(),
        set(V2), rebuild()}},
      {"undo back to an internal value", {set(V1), set(BELOW), set(AT), undo(3, 3), rebuild(), undo(2, 4), rebuild()}},
      {"undo of an internal value", {set(V1), set(BELOW), undo(2, 2), rebuild(), set("small"), undo(4, 4), rebuild()}},
      {"rebuild from an old image",
       {set(V1), snapshot(), set(V2), undo(2, 2), carry(), modify(7, "X"), rebuild(), undo(5, 5), rebuild()}},
      {"modify across the end, undone", {set(V1), set(V3), modify(39900, bytes(200, 8)), undo(3, 3), rebuild()}},
      {"cut undone", {set(V1), cut(35000), undo(2, 2), rebuild()}},
      {"cut then grown", {set(V1), cut(40000), modify(60000, bytes(100, 9)), rebuild()}},
      {"undone value carried over", {set(V1), modify(100, "X"), undo(2, 2), carry(), modify(200, "Y"), rebuild()}},
      {"carry over undone, then modified", {set(V1), modify(100, "X"), carry(), undo(3, 3), modify(200, "Y"), rebuild()}},
      {"two undos", {set(V1), set(V2), undo(2, 2), set(V3), modify(100, "X"), undo(4, 5), rebuild()}},
      {"written again from nothing", {set(V1), cut(0), modify(0, V2), modify(100, "X"), undo(4, 4), rebuild()}},
      // A modification starts from the value the resource holds, not from an older value file.
      {"small, then modified", {set(V1), set("small"), modify(2, "XY"), rebuild(), modify(10, "Z"), rebuild()}},
      {"deleted, then modified", {set(V1), del(), modify(2, "XY"), rebuild(), modify(0, "Q")}},
      {"small, then cut", {set(V1), set("small"), cut(3), rebuild(), cut(1)}},
      {"small, then carried over", {set(V1), set("small"), carry(), rebuild(), modify(0, "S")}},
      {"deleted, then cut and carried over", {set(V1), del(), cut(0), carry(), modify(1, "Q"), rebuild()}},
      {"modify of a small value undone", {set(V1), set("small"), modify(2, "XY"), undo(3, 3), rebuild(), modify(1, "Q")}},
      {"modify of a deleted value undone", {set(V1), del(), modify(2, "XY"), undo(3, 3), rebuild(), modify(0, "Q")}},
      {"small and its modify undone", {set(V1), set("small"), modify(2, "XY"), undo(2, 3), rebuild()}},
  };
  return table;
}

inline std::string modified(std::string aValue, std::int64_t aOffset, std::string const& arData) {
  std::size_t const offset = static_cast<std::size_t>(aOffset);
  if (aValue.size() < offset + arData.size()) aValue.resize(offset + arData.size(), '\0');
  std::copy(arData.begin(), arData.end(), aValue.begin() + static_cast<std::ptrdiff_t>(offset));
  return aValue;
}

// The value after every change set of the case, by id (0: before the first).
inline std::vector<std::string> values(Case const& arCase) {
  std::vector<std::string> out(1);
  for (Step const& step : arCase.mSteps) {
    std::string const now = out.back();
    switch (step.mKind) {
      case SET:
        out.push_back(step.mData);
        break;
      case DELETE:
        out.push_back("");
        break;
      case MODIFY:
        out.push_back(modified(now, step.mOffset, step.mData));
        break;
      case CUT:
        out.push_back(now.substr(0, std::min<std::size_t>(now.size(), std::size_t(step.mOffset))));
        break;
      case CARRY:
        out.push_back(now);
        break;
      case UNDO:
        if (step.mInterleave) out.push_back(modified(now, step.mOffset, step.mData));
        out.push_back(out[std::size_t(step.mFirst) - 1]);
        break;
      default:
        break;
    }
  }
  return out;
}

inline std::string expected(Case const& arCase) { return values(arCase).back(); }

// The calls of an undo, as a client gets them.
class UndoClient : public tessera_utilities::I, public tessera_session::CallI {
public:
  void call(tessera_session::AbstractFunction& arFunction, unsigned int) override {
    auto const& f = dynamic_cast<tessera_session::ChangeSetUpdateFunction const&>(arFunction);
    if (!f.mData.empty()) mImages.push_back(f.mData);
    mIds.push_back(f.mChangeSetId);
  }
  void reconnect(tessera_session::ReconnectEvent&) override {}
  std::vector<Bytes> mImages;
  std::vector<std::int64_t> mIds;
};

// The stream form of a version-2 change set of undo-value operations.
inline Bytes undoValues(ClusterCode const& arCode, std::vector<unsigned short> const& arResources) {
  Bytes out(20);
  std::uint32_t const version = 2;
  std::memcpy(out.data(), &version, 4);
  arCode.toByte(out.data() + 4);
  for (unsigned short resource : arResources) {
    out.push_back(2);
    std::int32_t const index = resource;
    signed char raw[4];
    std::memcpy(raw, &index, 4);
    out.insert(out.end(), raw, raw + 4);
  }
  return out;
}

// Commits the steps of a case on an engine whose store is new, and checks the value after each.
class Runner {
public:
  static constexpr unsigned short RESOURCE = 1;

  Runner(engine_test::Engine& arEngine, ClusterCode const& arCode) : mrEngine(arEngine), mCode(arCode) {}

  // Runs every step; the value is checked after each one. False when a check failed.
  bool run(Case const& arCase) {
    std::vector<std::string> const expect = values(arCase);
    std::size_t step = 0;
    for (Step const& s : arCase.mSteps) {
      ++step;
      SCOPED_TRACE(arCase.mName + ", step " + std::to_string(step));
      if (!apply(s)) return false;
      if (s.mUnread) continue;
      std::int64_t const id = mrEngine.branch().getLastSavedChangeSetId();
      if (id < 0 || std::size_t(id) >= expect.size()) {
        ADD_FAILURE() << "change set " << id << " is not in the history";
        return false;
      }
      if (!check(expect[std::size_t(id)])) return false;
    }
    return true;
  }

  // The value of the resource as a client reads it: from the cluster, or in segments of its value
  // file when the cluster says it lives there.
  std::string read() {
    std::unique_ptr<tessera_cluster::ClusterI> const cluster = mrEngine.readCluster(mCode);
    EXPECT_NE(nullptr, cluster);
    if (nullptr == cluster) return "";
    try {
      signed char const* data = nullptr;
      unsigned int length = 0;
      if (!cluster->hasResource(RESOURCE) || !cluster->getValue(RESOURCE, data, length)) return "";
      return std::string(reinterpret_cast<char const*>(data), length);
    } catch (tessera_utilities::ExternalValueException const&) {
    }
    return readFile();
  }

  // The value as its value file holds it, read in segments.
  std::string readFile() {
    local_management::UpdateCache& cache = mrEngine.impl().getUpdateCache();
    std::vector<signed char> part;
    std::int64_t size = -1;
    cache.getResourceSegment(mCode, RESOURCE, 0, 0, part, size);
    std::string out;
    while (size >= 0 && out.size() < std::size_t(size)) {
      std::int64_t now = -1;
      cache.getResourceSegment(mCode, RESOURCE, out.size(), 65535, part, now);
      if (now != size || part.empty()) {
        ADD_FAILURE() << "segment read failed at " << out.size() << " of " << size;
        break;
      }
      out.append(reinterpret_cast<char const*>(part.data()), part.size());
    }
    return out;
  }

  // The value read after the cluster, as a client reads it, matches; no value file names a change
  // set that was not stored.
  bool check(std::string const& arExpected) {
    loadCluster();
    std::string const value = read();
    EXPECT_EQ(arExpected.size(), value.size());
    bool const same = arExpected == value;
    if (!same) {
      std::size_t at = 0;
      while (at < value.size() && at < arExpected.size() && value[at] == arExpected[at]) ++at;
      ADD_FAILURE() << "the value differs from byte " << at;
    }
    std::int64_t const last = mrEngine.branch().getLastSavedChangeSetId();
    std::vector<std::string> names;
    tessera_utilities::File::getFilesPrefix(tessera_utilities::Constants::CLUSTER_FOLDER_HEAD,
                                            tessera_resource_file::Util::PREFIX, names);
    std::size_t const prefix = std::string(tessera_resource_file::Util::PREFIX).size();
    for (std::string const& name : names) {
      tessera_resource_file::Value parsed;
      if (tessera_resource_file::Value::parse(prefix, name, parsed)) {
        EXPECT_LE(parsed.mId, last) << name << " names a change set that was not stored";
      }
    }
    return same && !::testing::Test::HasFailure();
  }

  // One step; false when it could not be carried out.
  bool apply(Step const& arStep) {
    switch (arStep.mKind) {
      case SET:
      case DELETE:
      case MODIFY:
      case CUT:
      case CARRY:
        commit([this, &arStep](tessera_cluster::ClusterChangeSet& arChangeSet) { write(arChangeSet, arStep); });
        return true;
      case UNDO:
      case ASK_UNDO:
        return undo(arStep);
      case SNAPSHOT:
        loadCluster();  // writes the image back
        mSnapshot = readFile(dataFile());
        EXPECT_FALSE(mSnapshot.empty());
        return !mSnapshot.empty();
      case RESTART:
        mrEngine.restart();
        return true;
      case REBUILD:
        rebuild();
        return true;
    }
    return false;
  }

  // Stops the engine and starts it again with the cluster's image removed (or the kept one back)
  // and a value file of a change set that was never stored; the next read of the cluster
  // rebuilds it from the stored change sets.
  void rebuild() {
    std::int64_t const next = mrEngine.branch().getLastSavedChangeSetId() + 1;
    mrEngine.stop();
    std::string const data = dataFile();
    tessera_utilities::File::deleteFile(data, tessera_utilities::File::ON_ERROR_REPORT);
    if (!mSnapshot.empty()) std::ofstream(data, std::ios::binary).write(mSnapshot.data(), std::streamsize(mSnapshot.size()));
    std::string const stale = tessera_resource_file::Util::getHeadFileName(mCode.toRID(RESOURCE), next);
    std::ofstream(stale, std::ios::binary) << "a value of a change set that was never stored";
    mrEngine.start();
  }

  // Reads the cluster as a client does: a lagging image is brought up and written back.
  void loadCluster() {
    local_management::ResponseBuffer const* cluster = mrEngine.impl().getUpdateCache().getClusterRawResponse(mCode);
    EXPECT_NE(nullptr, cluster);
    if (nullptr != cluster) cluster->done();
  }

  std::string dataFile() const { return local_management::ClusterFileNames::getDataFile(mCode, false); }

private:
  static std::string readFile(std::string const& arName) {
    std::ifstream in(arName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static void modifyValue(tessera_cluster::ClusterChangeSet& arChangeSet, std::int64_t aOffset,
                          std::string const& arData) {
    if (arData.empty()) {
      arChangeSet.modifyValue(RESOURCE, static_cast<unsigned long>(aOffset), 0, nullptr);
      return;
    }
    for (std::size_t at = 0; at < arData.size(); at += 60000) {
      std::size_t const size = std::min<std::size_t>(60000, arData.size() - at);
      arChangeSet.modifyValue(RESOURCE, static_cast<unsigned long>(aOffset) + at, static_cast<unsigned int>(size),
                              reinterpret_cast<signed char const*>(arData.data() + at));
    }
  }

  static void setValue(tessera_cluster::ClusterChangeSet& arChangeSet, std::string const& arData) {
    arChangeSet.setValue(RESOURCE, reinterpret_cast<signed char const*>(arData.data()),
                         static_cast<unsigned int>(arData.size()));
  }

  void write(tessera_cluster::ClusterChangeSet& arChangeSet, Step const& arStep) {
    if (!mCreated) {
      arChangeSet.createResource(RESOURCE);
      mCreated = true;
    }
    switch (arStep.mKind) {
      case SET:
        if (!arStep.mBefore.empty()) setValue(arChangeSet, arStep.mBefore);
        setValue(arChangeSet, arStep.mData);
        break;
      case DELETE:
        arChangeSet.deleteValue(RESOURCE);
        break;
      case MODIFY:
        modifyValue(arChangeSet, arStep.mOffset, arStep.mData);
        break;
      case CUT:
        modifyValue(arChangeSet, arStep.mOffset, "");
        break;
      case CARRY:
        modifyValue(arChangeSet, tessera_resource_file::Util::CARRY_OVER_OFFSET, "");
        break;
      default:
        break;
    }
  }

  void commit(std::function<void(tessera_cluster::ClusterChangeSet&)> aWrite) {
    std::int64_t const id = mrEngine.branch().getLastSavedChangeSetId() + 1;
    mrEngine.update(mCode, aWrite);
    mrEngine.accept();
    mrEngine.waitSaved(id);
  }

  bool undo(Step const& arStep) {
    UndoClient client;
    tessera_utilities::ConsoleContext context(nullptr, &client);
    std::vector<std::int64_t> ids;
    for (std::int64_t id = arStep.mFirst; id <= arStep.mLast; ++id) ids.push_back(id);
    mrEngine.branch().undo(context, ids, 7);
    EXPECT_EQ(1u, client.mImages.size());
    if (client.mImages.size() != 1) return false;
    if (ASK_UNDO == arStep.mKind) return true;
    if (arStep.mInterleave) {
      commit([&arStep](tessera_cluster::ClusterChangeSet& arChangeSet) {
        modifyValue(arChangeSet, arStep.mOffset, arStep.mData);
      });
    }
    // The inverse as a client commits it: its value markers become undo-value operations.
    std::unique_ptr<ClusterChangeSetI> inverse = engine_test::changeSetOfImage(client.mImages.front());
    tessera_cluster::ClusterChangeSet rest(inverse->getClusterCode(), 1);
    std::vector<unsigned short> undone;
    bool others = false;
    ClusterChangeSetI::Operation op;
    for (inverse->getNextOperation(op); ClusterChangeSetI::END != op.type; inverse->getNextOperation(op)) {
      switch (op.type) {
        case ClusterChangeSetI::MODIFY_VALUE:
          undone.push_back(op.resource);
          break;
        case ClusterChangeSetI::SET_VALUE:
          rest.setValue(op.resource, op.data, op.size);
          others = true;
          break;
        case ClusterChangeSetI::DELETE_VALUE:
          rest.deleteValue(op.resource);
          others = true;
          break;
        default:
          ADD_FAILURE() << "unexpected operation " << op.type << " in the inverse";
          return false;
      }
    }
    std::int64_t const id = mrEngine.branch().getLastSavedChangeSetId() + 1;
    if (arStep.mAsSent) {
      mrEngine.branch().updateCommit(engine_test::UpdateCluster(engine_test::streamOf(*inverse)));
    } else if (others) {
      mrEngine.branch().updateCommit(engine_test::UpdateCluster(engine_test::streamOf(rest)));
    }
    if (!undone.empty()) mrEngine.branch().updateCommit(engine_test::UpdateCluster(undoValues(mCode, undone)));
    mrEngine.accept();
    mrEngine.waitSaved(id);
    return true;
  }

  engine_test::Engine& mrEngine;
  ClusterCode const mCode;
  bool mCreated = false;
  std::string mSnapshot;
};

}  // namespace value_history

#endif
