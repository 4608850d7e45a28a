#ifndef TESSERA_COM_COMMON_PATH_H
#define TESSERA_COM_COMMON_PATH_H

#include <cstdint>
#include <vector>

namespace tessera_utilities {

class DataBuffer;

// A sequence of 64-bit identifiers with its own buffer encoding.
class Path {
public:
  Path() = default;
  ~Path() = default;

  void serialize(DataBuffer& arBuffer) const;
  void deserialize(DataBuffer& arBuffer);
  // Count plus identifiers: 4 + 8 * size.
  std::uint32_t serializedSize() const;

  // True when this path is shorter and every identifier is below the other's at the same place.
  bool operator<(Path const& arOther) const;
  bool operator==(Path const& arOther) const { return mIdentifiers == arOther.mIdentifiers; }

  std::vector<std::uint64_t>& getIdentifiers() { return mIdentifiers; }
  std::vector<std::uint64_t> const& getIdentifiers() const { return mIdentifiers; }

private:
  std::vector<std::uint64_t> mIdentifiers;
};

}  // namespace tessera_utilities

#endif
