// The byte form of a cluster change set as stored in a record or sent by a client: a FastLZ
// chunk image whose byte part holds the change set.
#ifndef LOC_LOCAL_STORED_BYTES_H
#define LOC_LOCAL_STORED_BYTES_H

#include <cstdint>
#include <vector>

namespace local_management {

// The byte part of the chunk image; empty when it has none. Throws when the image is damaged.
std::vector<signed char> unpackStoredBytes(char const* apStored, std::uint32_t aSize);

}  // namespace local_management

#endif
