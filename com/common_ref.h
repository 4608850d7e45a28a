#ifndef TESSERA_COM_COMMON_REF_H
#define TESSERA_COM_COMMON_REF_H

#include <cstdint>

namespace tessera_utilities {

// A resource as an identifier within a cluster.
struct Ref {
  std::uint64_t id;
  std::uint64_t cluster;

  static Ref const Null;  // (0, 0)
  static Ref const Root;  // (1, 2)

  bool operator==(Ref const& arOther) const { return id == arOther.id && cluster == arOther.cluster; }
  bool operator!=(Ref const& arOther) const { return !(*this == arOther); }
};

}  // namespace tessera_utilities

#endif
