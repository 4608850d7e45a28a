// Histories of one external value (set, modify at an offset, cut, carry-over, undo, undo of an
// undo) written into a store the way a client writes them, with the value each step leaves.
#ifndef TESSERA_TESTS_LOC_VALUE_HISTORY_TEST_UTIL_H
#define TESSERA_TESTS_LOC_VALUE_HISTORY_TEST_UTIL_H

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "com/common_chunk_codec.h"
#include "com/common_console_context.h"
#include "com/common_external_value.h"
#include "engine_test_fixture.h"
#include "ses/session_call_i.h"
#include "ses/session_change_set_update_function.h"

namespace value_history {

using engine_test::Bytes;
using tessera_cluster::ClusterChangeSet;
using tessera_cluster::ClusterChangeSetI;
using tessera_cluster::ClusterCode;

// One step of a history. The undo steps name the steps whose change sets they undo.
struct Step {
  enum Kind { SET, MODIFY, CUT, CARRY_OVER, UNDO, ASK_UNDO };
  Kind mKind;
  std::size_t mSize = 0;            // SET: the length of the new value
  std::int64_t mOffset = 0;         // MODIFY, CUT
  std::string mData;                // MODIFY
  std::vector<std::size_t> mSteps;  // UNDO, ASK_UNDO: 0-based step numbers
};

inline Step set(std::size_t aSize) { return Step{Step::SET, aSize, 0, "", {}}; }
inline Step modify(std::int64_t aOffset, std::string const& arData) { return Step{Step::MODIFY, 0, aOffset, arData, {}}; }
inline Step cut(std::int64_t aOffset) { return Step{Step::CUT, 0, aOffset, "", {}}; }
inline Step carryOver() { return Step{Step::CARRY_OVER, 0, 0, "", {}}; }
inline Step undo(std::vector<std::size_t> aSteps) { return Step{Step::UNDO, 0, 0, "", std::move(aSteps)}; }
// An undo that is asked for and never committed.
inline Step askUndo(std::vector<std::size_t> aSteps) { return Step{Step::ASK_UNDO, 0, 0, "", std::move(aSteps)}; }

struct History {
  char const* mName;
  std::vector<Step> mSteps;
};

// The value that the n-th set writes: n + 1 in every byte but a running counter in every 97th.
inline std::string valueOf(std::size_t aSize, int aSeed) {
  std::string value(aSize, static_cast<char>('a' + aSeed));
  for (std::size_t i = 0; i < aSize; i += 97) value[i] = static_cast<char>(i / 97);
  return value;
}

// A client connection that keeps the cluster change sets sent to it.
class UndoClient : public tessera_utilities::I, public tessera_session::CallI {
public:
  void call(tessera_session::AbstractFunction& arFunction, unsigned int) override {
    auto const& f = dynamic_cast<tessera_session::ChangeSetUpdateFunction const&>(arFunction);
    if (0 != f.mChangeSetId) mImages.push_back(f.mData);
  }
  void reconnect(tessera_session::ReconnectEvent&) override {}
  std::vector<Bytes> mImages;
};

inline std::unique_ptr<ClusterChangeSetI> decodeImage(Bytes const& arImage) {
  std::int64_t* longs = nullptr;
  std::int32_t* ints = nullptr;
  char* bytes = nullptr;
  int nLongs = 0;
  int nInts = 0;
  int nBytes = 0;
  char const* source = reinterpret_cast<char const*>(arImage.data());
  std::uint32_t size = static_cast<std::uint32_t>(arImage.size());
  tessera_fastlz::FastLZ::decompress(source, size, longs, nLongs, ints, nInts, bytes, nBytes);
  delete[] longs;
  delete[] ints;
  return tessera_cluster::Factory::newClusterChangeSetFromData(reinterpret_cast<signed char*>(bytes),
                                                              static_cast<unsigned int>(nBytes));
}

// Writes a history's change sets into the store of an engine, one per step (none for an undo
// that comes back empty or is only asked for), and reads the value after each step.
class Writer {
public:
  Writer(engine_test::Engine& arEngine, ClusterCode const& arCode, unsigned short aResource)
      : mrEngine(arEngine), mCode(arCode), mResource(aResource) {}

  void run(History const& arHistory) {
    mrEngine.update(mCode, [this](ClusterChangeSet& arChangeSet) { arChangeSet.createResource(mResource); });
    commit();
    for (Step const& step : arHistory.mSteps) {
      apply(step);
      mIds.push_back(mLast);
      mValues.push_back(read());
    }
  }

  // The value as a client reads it; "<missing>" when it cannot be read.
  std::string read() { return readValue(mrEngine.branch(), mCode, mResource); }

  static std::string readValue(local_management::Branch& arBranch, ClusterCode const& arCode,
                               unsigned short aResource) {
    std::vector<signed char> bytes;
    std::int64_t size = -1;
    try {
      arBranch.getResourceSegment(arCode, aResource, 0, 0, bytes, size);
    } catch (tessera_utilities::AbstractException const&) {
      return "<missing>";
    }
    if (size < 0) return "<missing>";
    std::string value;
    while (value.size() < std::size_t(size)) {
      std::int64_t ignored = 0;
      arBranch.getResourceSegment(arCode, aResource, value.size(), 60000, bytes, ignored);
      if (bytes.empty() || ignored < 0) return "<unreadable>";
      value.append(reinterpret_cast<char const*>(bytes.data()), bytes.size());
    }
    return value;
  }

  // The id of the last committed change set after each step, and the value then.
  std::vector<std::int64_t> mIds;
  std::vector<std::string> mValues;
  std::int64_t mLast = 0;
  // The id of the first committed undo that could not bring its value back (its undo-value
  // operation failed in the store, and so in every replay of it); 0 when there is none.
  std::int64_t mFailedUndo = 0;

private:
  void commit() {
    mrEngine.accept();
    ++mLast;
    mrEngine.waitSaved(mLast);
  }

  void write(std::function<void(ClusterChangeSet&)> aWrite) {
    mrEngine.update(mCode, aWrite);
    commit();
  }

  void apply(Step const& arStep) {
    unsigned short const r = mResource;
    switch (arStep.mKind) {
      case Step::SET: {
        std::string const value = valueOf(arStep.mSize, mSets++);
        write([&](ClusterChangeSet& arChangeSet) {
          arChangeSet.modifyValue(r, 0, 0, nullptr);  // a new file cut to nothing
          for (std::size_t at = 0; at < value.size(); at += 60000) {
            std::size_t const length = std::min<std::size_t>(60000, value.size() - at);
            arChangeSet.modifyValue(r, at, static_cast<unsigned int>(length),
                                    reinterpret_cast<signed char const*>(value.data() + at));
          }
        });
        break;
      }
      case Step::MODIFY:
        write([&](ClusterChangeSet& arChangeSet) {
          arChangeSet.modifyValue(r, static_cast<unsigned long>(arStep.mOffset),
                                  static_cast<unsigned int>(arStep.mData.size()),
                                  reinterpret_cast<signed char const*>(arStep.mData.data()));
        });
        break;
      case Step::CUT:
        write([&](ClusterChangeSet& arChangeSet) {
          arChangeSet.modifyValue(r, static_cast<unsigned long>(arStep.mOffset), 0, nullptr);
        });
        break;
      case Step::CARRY_OVER:
        write([&](ClusterChangeSet& arChangeSet) {
          arChangeSet.modifyValue(r, static_cast<unsigned long>(tessera_resource_file::Util::CARRY_OVER_OFFSET), 0,
                                  nullptr);
        });
        break;
      case Step::UNDO:
      case Step::ASK_UNDO: {
        std::vector<std::int64_t> ids;
        for (std::size_t k : arStep.mSteps) ids.push_back(mIds.at(k));
        UndoClient client;
        tessera_utilities::ConsoleContext context(nullptr, &client);
        mrEngine.branch().undo(context, ids, 7);
        if (Step::UNDO == arStep.mKind && commitUndo(client.mImages) && 0 == mFailedUndo) {
          std::string const file =
              tessera_resource_file::Util::getHeadFileName(mCode.toRID(mResource), mLast);
          if (!tessera_utilities::File::exists(file, tessera_utilities::File::ON_ERROR_REPORT)) mFailedUndo = mLast;
        }
        break;
      }
    }
  }

  // Commits an inverse as a client does: a restored external value (an 8-byte id written at
  // offset 0) becomes an undo-value operation, every other operation is sent as it came. True
  // when values were restored so.
  bool commitUndo(std::vector<Bytes> const& arImages) {
    bool any = false;
    bool restores = false;
    for (Bytes const& image : arImages) {
      std::unique_ptr<ClusterChangeSetI> const inverse = decodeImage(image);
      ClusterChangeSet plain(inverse->getClusterCode(), 1);
      std::vector<unsigned short> undone;
      ClusterChangeSetI::Operation op;
      for (inverse->getNextOperation(op); ClusterChangeSetI::END != op.type; inverse->getNextOperation(op)) {
        switch (op.type) {
          case ClusterChangeSetI::MODIFY_VALUE:
            if (0 == op.offset && 8 == op.size) {
              undone.push_back(op.resource);
            } else {
              plain.modifyValue(op.resource, op.offset, op.size, op.data);
            }
            break;
          case ClusterChangeSetI::SET_VALUE:
            plain.setValue(op.resource, op.data, op.size);
            break;
          case ClusterChangeSetI::DELETE_VALUE:
            plain.deleteValue(op.resource);
            break;
          case ClusterChangeSetI::ADD_STATEMENT:
            plain.addRelation(op.resource, op.relation, op.relationCluster, op.object, op.objectCluster);
            break;
          case ClusterChangeSetI::REMOVE_STATEMENT:
            plain.removeRelation(op.resource, op.relation, op.relationCluster, op.object, op.objectCluster);
            break;
          default:
            break;
        }
      }
      if (sHasOperations(plain)) {
        mrEngine.branch().updateCommit(engine_test::UpdateCluster(engine_test::streamOf(plain)));
        any = true;
      }
      if (!undone.empty()) {
        mrEngine.branch().updateCommit(engine_test::UpdateCluster(undoStream(inverse->getClusterCode(), undone)));
        any = true;
        restores = true;
      }
    }
    if (any) commit();
    return restores;
  }

  static bool sHasOperations(ClusterChangeSetI const& arChangeSet) {
    ClusterChangeSetI::Operation op;
    arChangeSet.getNextOperation(op);
    return ClusterChangeSetI::END != op.type;
  }

  // The stream form of a version-2 change set of undo-value operations.
  static Bytes undoStream(ClusterCode const& arCode, std::vector<unsigned short> const& arResources) {
    ClusterChangeSet header(arCode, 2);
    header.setImmutable(false);
    Bytes stream = engine_test::streamOf(header);
    stream.resize(tessera_cluster::ClusterChangeSet::HEADER_SIZE);
    for (unsigned short resource : arResources) {
      stream.push_back(2);
      std::int32_t const index = resource;
      signed char bytes[4];
      std::memcpy(bytes, &index, 4);
      stream.insert(stream.end(), bytes, bytes + 4);
    }
    return stream;
  }

  engine_test::Engine& mrEngine;
  ClusterCode const mCode;
  unsigned short const mResource;
  int mSets = 0;
};

}  // namespace value_history

#endif
