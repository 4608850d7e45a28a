// Feeds arbitrary bytes to the change-set decoder. The first input byte picks how the rest is
// offered: as a data form, as a stream form, or behind a valid header (so that the operation
// decoder is reached at once). Malformed input may throw the server's exceptions; it must never
// crash, read out of bounds or decode differently in the two directions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "com/common_cluster_change_set.h"
#include "com/common_exception.h"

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
  auto copy = arSet.clone();
  std::vector<ClusterChangeSetI::OperationValues> again = sForwards(*copy);
  sRequire(again.size() == ops.size());
  for (std::size_t i = 0; i < ops.size(); ++i) {
    sRequire(again[i].type == ops[i].type && again[i].resource == ops[i].resource && again[i].size == ops[i].size);
  }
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
