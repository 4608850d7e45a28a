#ifndef TESSERA_SES_SESSION_QUEUE_ROOM_H
#define TESSERA_SES_SESSION_QUEUE_ROOM_H

#include <cstdint>

#include "com/common_room.h"

namespace tessera_session {

// The memory budget of one direction of one connection. A block counts with its buffer size.
struct QueueRoom {
  static constexpr std::uint64_t LOW = 0x4000000;   // 64 MiB
  static constexpr std::uint64_t HIGH = 0x8000000;  // 128 MiB

  explicit QueueRoom(std::uint32_t aSessionId) : mSessionId(aSessionId), mRoom(LOW, HIGH) {}

  std::uint32_t mSessionId;
  tessera_utilities::Room mRoom;
};

}  // namespace tessera_session

#endif
