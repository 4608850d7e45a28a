#ifndef TESSERA_TESTS_COM_CHUNK_IMAGE_TEST_UTIL_H
#define TESSERA_TESTS_COM_CHUNK_IMAGE_TEST_UTIL_H

// Helpers for the tests of the two chunk codecs (FastLZ and LZO), which read and write
// the same three-array image.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "com/common_chunk_limit.h"
#include "com/common_exception.h"

namespace chunk_image_test {

using Bytes = std::vector<char>;

inline Bytes u32(std::uint32_t aValue) {
  Bytes b(4);
  std::memcpy(b.data(), &aValue, 4);
  return b;
}

inline Bytes concat(std::initializer_list<Bytes> aParts) {
  Bytes b;
  for (const Bytes& p : aParts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// The three arrays a reader hands back, deleted with the struct.
struct Arrays {
  std::int64_t* longs = nullptr;
  int longCount = -1;
  std::int32_t* ints = nullptr;
  int intCount = -1;
  char* bytes = nullptr;
  int byteCount = -1;
  ~Arrays() {
    delete[] longs;
    delete[] ints;
    delete[] bytes;
  }
};

// Reads one image with Codec::decompress; the cursor must have moved by what was read.
// Returns the bytes left.
template <class Codec>
std::uint32_t read(Bytes const& arImage, Arrays& arArrays,
                   std::uint64_t aLimit = tessera_utilities::DecodeLimit::get()) {
  char const* cursor = arImage.data();
  std::uint32_t left = std::uint32_t(arImage.size());
  Codec::decompress(cursor, left, arArrays.longs, arArrays.longCount, arArrays.ints, arArrays.intCount,
                    arArrays.bytes, arArrays.byteCount, aLimit);
  EXPECT_EQ(cursor, arImage.data() + (arImage.size() - left));
  return left;
}

// The message of the exception a read of the image throws; a failed read must leave all
// three arrays null.
template <class Codec>
std::string failureOf(Bytes const& arImage, std::uint64_t aLimit = tessera_utilities::DecodeLimit::get()) {
  Arrays arrays;
  try {
    read<Codec>(arImage, arrays, aLimit);
  } catch (tessera_utilities::AbstractException const& e) {
    EXPECT_EQ(arrays.longs, nullptr);
    EXPECT_EQ(arrays.ints, nullptr);
    EXPECT_EQ(arrays.bytes, nullptr);
    return e.what();
  }
  return "no failure";
}

}  // namespace chunk_image_test

#endif
