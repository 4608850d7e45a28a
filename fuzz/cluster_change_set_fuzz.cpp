// Feeds arbitrary bytes to the change-set decoder. The first input byte picks how the rest is
// offered: as a data form, as a stream form, or behind a valid header (so that the operation
// decoder is reached at once). Malformed input may throw the server's exceptions; it must never
// crash, read out of bounds or decode differently in the two directions. A change set that
// iterates to its end without an error must be writable again: written operation by operation
// into a new change set, it reads back as the same operations.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "com/common_cluster_change_set.h"
#include "com/common_exception.h"

using tessera_cluster::ClusterChangeSet;
using tessera_cluster::ClusterChangeSetI;
using tessera_cluster::ClusterCode;
using tessera_cluster::Factory;

namespace {

void sRequire(bool aCondition) {
  if (!aCondition) {
    std::abort();
  }
}

std::vector<ClusterChangeSetI::OperationValues> sForwards(ClusterChangeSetI const& arSet) {
  std::vector<ClusterChangeSetI::OperationValues> ops;
  ClusterChangeSetI::Operation op;
  for (arSet.getNextOperation(op); op.type != ClusterChangeSetI::END; arSet.getNextOperation(op)) {
    sRequire(op.type >= 1 && op.type <= 9);
    if (op.type == ClusterChangeSetI::SET_VALUE || op.type == ClusterChangeSetI::MODIFY_VALUE) {
      // Touch every value byte: the sanitizer catches a pointer outside the block.
      volatile unsigned char sum = 0;
      for (unsigned int i = 0; i < op.size; ++i) {
        sum = static_cast<unsigned char>(sum + op.data[i]);
      }
    }
    ops.push_back(op);
  }
  return ops;
}

bool sSame(ClusterChangeSetI::OperationValues const& a, ClusterChangeSetI::OperationValues const& b) {
  return a.type == b.type && a.resource == b.resource && a.relation == b.relation &&
         a.relationCluster == b.relationCluster && a.object == b.object && a.objectCluster == b.objectCluster &&
         a.offset == b.offset && a.size == b.size && a.data == b.data;
}

// A decoded operation with its value bytes copied out.
struct Decoded {
  ClusterChangeSetI::OperationValues values;
  std::vector<signed char> bytes;
};

std::vector<Decoded> sCopied(std::vector<ClusterChangeSetI::OperationValues> const& arOps) {
  std::vector<Decoded> copies;
  for (ClusterChangeSetI::OperationValues const& op : arOps) {
    Decoded d{op, {}};
    if (op.type == ClusterChangeSetI::SET_VALUE || op.type == ClusterChangeSetI::MODIFY_VALUE) {
      d.bytes.assign(op.data, op.data + op.size);
    }
    d.values.data = nullptr;
    copies.push_back(std::move(d));
  }
  return copies;
}

// Null stands for the change set's own cluster.
ClusterCode sNormal(ClusterCode const& arCode, ClusterCode const& arOwn) {
  return arCode == ClusterCode::Null ? arOwn : arCode;
}

// Equal operations; flags compare as true or false when aExactFlags is not set.
bool sEquivalent(Decoded const& a, ClusterChangeSetI::OperationValues const& b, ClusterCode const& arOwn,
                 bool aExactFlags) {
  ClusterChangeSetI::OperationValues const& v = a.values;
  if (v.type != b.type) return false;
  switch (v.type) {
    case ClusterChangeSetI::ADD_STATEMENT:
    case ClusterChangeSetI::REMOVE_STATEMENT:
      return v.resource == b.resource && v.relation == b.relation && v.object == b.object &&
             sNormal(v.relationCluster, arOwn) == sNormal(b.relationCluster, arOwn) &&
             sNormal(v.objectCluster, arOwn) == sNormal(b.objectCluster, arOwn);
    case ClusterChangeSetI::MODIFY_VALUE:
      if (v.offset != b.offset) return false;
      // fall through
    case ClusterChangeSetI::SET_VALUE:
      return v.resource == b.resource && v.size == b.size &&
             (v.size == 0 || std::memcmp(a.bytes.data(), b.data, v.size) == 0);
    case ClusterChangeSetI::SET_IMMUTABLE:
    case ClusterChangeSetI::SET_DELETED:
      return aExactFlags ? v.size == b.size : (v.size != 0) == (b.size != 0);
    default:
      return v.resource == b.resource;
  }
}

void sRequireEquivalent(std::vector<Decoded> const& arOps, ClusterChangeSetI const& arSet, bool aExactFlags) {
  std::vector<ClusterChangeSetI::OperationValues> again = sForwards(arSet);
  sRequire(again.size() == arOps.size());
  for (std::size_t i = 0; i < arOps.size(); ++i) {
    sRequire(sEquivalent(arOps[i], again[i], arSet.getClusterCode(), aExactFlags));
  }
}

// Writes the operations again with the writing operations of a new change set.
void sRewrite(ClusterChangeSetI const& arSet, std::vector<Decoded> const& arOps) {
  ClusterChangeSet set(arSet.getClusterCode(), arSet.getVersion());
  bool undo = false;
  for (Decoded const& d : arOps) {
    ClusterChangeSetI::OperationValues const& v = d.values;
    switch (v.type) {
      case ClusterChangeSetI::CREATE_RESOURCE:
        set.createResource(v.resource);
        break;
      case ClusterChangeSetI::ADD_STATEMENT:
        set.addRelation(v.resource, v.relation, v.relationCluster, v.object, v.objectCluster);
        break;
      case ClusterChangeSetI::REMOVE_STATEMENT:
        set.removeRelation(v.resource, v.relation, v.relationCluster, v.object, v.objectCluster);
        break;
      case ClusterChangeSetI::SET_VALUE:
        // The short or long set-value form whatever the size (setValue splits long values).
        set.setValueSmall(v.resource, d.bytes.data(), v.size);
        break;
      case ClusterChangeSetI::DELETE_VALUE:
        set.deleteValue(v.resource);
        break;
      case ClusterChangeSetI::MODIFY_VALUE:
        set.modifyValue(v.resource, v.offset, v.size, d.bytes.data());
        break;
      case ClusterChangeSetI::SET_IMMUTABLE:
        set.setImmutable(v.size != 0);
        break;
      case ClusterChangeSetI::SET_DELETED:
        set.setDeleted(v.size != 0);
        break;
      case ClusterChangeSetI::UNDO_VALUE:
        undo = true;  // no writing operation: checked through the bytes below
        break;
      default:
        sRequire(false);
    }
  }
  if (!undo) {
    sRequireEquivalent(arOps, set, false);
    auto copy = set.clone();
    sRequireEquivalent(arOps, *copy, false);
  }
  if (arSet.getVersion() == 2) {
    // The version-2 operations as bytes, flags unchanged.
    std::vector<signed char> stream(20);
    unsigned int const version = 2;
    std::memcpy(stream.data(), &version, 4);
    arSet.getClusterCode().toByte(stream.data() + 4);
    for (Decoded const& d : arOps) {
      ClusterChangeSetI::OperationValues const& v = d.values;
      if (v.type == ClusterChangeSetI::UNDO_VALUE) {
        stream.push_back(2);
        int const index = v.resource;
        signed char raw[4];
        std::memcpy(raw, &index, 4);
        stream.insert(stream.end(), raw, raw + 4);
      } else {
        stream.push_back(v.type == ClusterChangeSetI::SET_IMMUTABLE ? 1 : 3);
        stream.push_back(static_cast<signed char>(v.size));
      }
    }
    signed char* bytes = new signed char[stream.size()];
    std::memcpy(bytes, stream.data(), stream.size());
    auto parsed = Factory::newClusterChangeSetFromStream(bytes, static_cast<unsigned int>(stream.size()));
    sRequireEquivalent(arOps, *parsed, true);
  }
}

void sExercise(ClusterChangeSetI const& arSet) {
  std::vector<ClusterChangeSetI::OperationValues> ops;
  try {
    ops = sForwards(arSet);
  } catch (tessera_utilities::AbstractException const&) {
    return;
  }
  // Backwards gives the same operations in reverse.
  ClusterChangeSetI::Operation op;
  std::size_t n = ops.size();
  for (arSet.getPreviousOperation(op); op.type != ClusterChangeSetI::END; arSet.getPreviousOperation(op)) {
    sRequire(n > 0 && sSame(op, ops[n - 1]));
    --n;
  }
  sRequire(n == 0);

  std::ostringstream out;
  arSet.printClusterChangeSet(arSet, out, "");

  // The data form reads back to the same operations.
  std::vector<Decoded> const copies = sCopied(ops);
  auto copy = arSet.clone();
  sRequireEquivalent(copies, *copy, true);

  sRewrite(arSet, copies);
}

// Exactly the input's size, so that reading one byte past it is caught.
signed char* sCopy(std::vector<unsigned char> const& arBytes) {
  signed char* copy = new signed char[arBytes.size()];
  if (!arBytes.empty()) {
    std::memcpy(copy, arBytes.data(), arBytes.size());
  }
  return copy;
}

}  // namespace

// An undefined-behaviour report ends the run like a crash instead of scrolling past.
extern "C" char const* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* apData, size_t aSize) {
  if (aSize == 0 || aSize > (1u << 20)) {
    return 0;
  }
  unsigned char const mode = apData[0] % 6;
  std::vector<unsigned char> bytes;
  if (mode >= 2) {
    // A valid header of version 1 or 2 on code (0x1a, 0x2b).
    unsigned int const version = (mode % 2) + 1;
    bytes = {static_cast<unsigned char>(version), 0, 0, 0, 0x1a, 0, 0, 0, 0, 0, 0, 0, 0x2b, 0, 0, 0, 0, 0, 0, 0};
  }
  bytes.insert(bytes.end(), apData + 1, apData + aSize);
  unsigned int const size = static_cast<unsigned int>(bytes.size());

  try {
    ClusterCode code;
    tessera_cluster::ClusterChangeSet::parseHeader(size, reinterpret_cast<char const*>(bytes.data()), code, nullptr);
  } catch (tessera_utilities::AbstractException const&) {
  }

  // Modes 0, 2, 3: data form; 1, 4, 5: stream form.
  bool const dataForm = mode == 0 || mode == 2 || mode == 3;
  std::unique_ptr<ClusterChangeSetI> set;
  try {
    set = dataForm ? Factory::newClusterChangeSetFromData(sCopy(bytes), size)
                   : Factory::newClusterChangeSetFromStream(sCopy(bytes), size);
  } catch (tessera_utilities::AbstractException const&) {
    return 0;
  }
  sExercise(*set);
  return 0;
}
