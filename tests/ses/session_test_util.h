// Byte helpers for tests of message bodies.
#ifndef TESTS_SES_SESSION_TEST_UTIL_H
#define TESTS_SES_SESSION_TEST_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

#include "com/common_data_buffer.h"

using Bytes = std::vector<unsigned char>;

// The unread bytes of a buffer, leaving it unchanged.
inline Bytes bytesOf(tessera_utilities::DataBuffer& arBuffer) {
  ACE_Message_Block& block = arBuffer.getMessageBlock();
  return Bytes(block.rd_ptr(), block.rd_ptr() + block.length());
}

// Replaces the old content: put appends, so the buffer is cleared first.
inline void fill(tessera_utilities::DataBuffer& arBuffer, Bytes const& arBytes) {
  arBuffer.clear();
  arBuffer.put(reinterpret_cast<char const*>(arBytes.data()), static_cast<unsigned int>(arBytes.size()));
}

// Low byte first whatever the host, so 250 becomes 250, 0, 0, 0. The tests compare this with
// BYTE_ORDER_NATIVE output and so expect a little-endian host.
inline Bytes u32Bytes(std::uint32_t aValue) {
  return Bytes{static_cast<unsigned char>(aValue), static_cast<unsigned char>(aValue >> 8),
               static_cast<unsigned char>(aValue >> 16), static_cast<unsigned char>(aValue >> 24)};
}

// The left side is a copy, so operands keep their bytes and sums can be chained.
inline Bytes operator+(Bytes aLeft, Bytes const& arRight) {
  aLeft.insert(aLeft.end(), arRight.begin(), arRight.end());
  return aLeft;
}

inline Bytes textBytes(std::string const& arText) { return Bytes(arText.begin(), arText.end()); }

#endif
