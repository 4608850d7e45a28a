/*
 * Stores a path in a DataBuffer and compares paths place by place.
 */
#include "com/common_path.h"

#include "com/common_data_buffer.h"

namespace tessera_utilities {

void Path::serialize(DataBuffer& arBuffer) const { arBuffer.put(mIdentifiers); }

void Path::deserialize(DataBuffer& arBuffer) { arBuffer.get(mIdentifiers); }

std::uint32_t Path::serializedSize() const { return static_cast<std::uint32_t>(4 + 8 * mIdentifiers.size()); }

// A partial order only: {1, 5} and {2, 3, 4} are neither below the other, as 5 is not below 3. An
// empty path is below every non-empty one.
bool Path::operator<(Path const& arOther) const {
  if (mIdentifiers.size() >= arOther.mIdentifiers.size()) return false;
  for (std::size_t i = 0; i < mIdentifiers.size(); ++i) {
    if (!(mIdentifiers[i] < arOther.mIdentifiers[i])) return false;
  }
  return true;
}

}  // namespace tessera_utilities
