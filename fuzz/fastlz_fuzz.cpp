// Feeds arbitrary bytes to the FastLZ decoder. The first two input bytes pick the size of
// the output area, the rest is the block. Block and output area are allocated to their
// exact sizes, so the sanitizer catches any read past the block or write past maxout.
// The result must equal that of a plain byte-by-byte reading of the format. Whatever
// decodes must encode again, at both levels, into blocks that end with a literal run and
// decode to the same bytes. The raw input is also encoded and decoded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "com/fastlz.h"

namespace {

void sRequire(bool aCondition) {
  if (!aCondition) {
    std::abort();
  }
}

std::unique_ptr<uint8_t[]> sExactCopy(const uint8_t* aData, size_t aSize) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[aSize ? aSize : 1]);
  if (aSize > 0) {
    std::memcpy(copy.get(), aData, aSize);
  }
  return copy;
}

// The format read the simplest way: one byte at a time, every bound checked.
size_t sPlainDecode(const uint8_t* aBlock, size_t aSize, uint8_t* aOut, size_t aMaxOut) {
  if (aSize == 0 || aMaxOut == 0) {
    return 0;
  }
  int level = (aBlock[0] >> 5) + 1;
  if (level > 2) {
    return 0;
  }
  size_t ip = 1;
  size_t op = 0;
  uint32_t control = aBlock[0] & 31;
  for (;;) {
    if (control < 32) {
      size_t run = control + 1;
      if (run > aSize - ip || run > aMaxOut - op) {
        return 0;
      }
      for (size_t i = 0; i < run; ++i) {
        aOut[op++] = aBlock[ip++];
      }
    } else {
      size_t length = (control >> 5) + 2;
      if ((control >> 5) == 7) {
        uint32_t code;
        do {
          if (ip >= aSize) {
            return 0;
          }
          code = aBlock[ip++];
          length += code;
        } while (level == 2 && code == 255);
      }
      if (ip >= aSize) {
        return 0;
      }
      uint32_t low = aBlock[ip++];
      size_t distance = ((control & 31) << 8) + low + 1;
      if (level == 2 && (control & 31) == 31 && low == 255) {
        if (aSize - ip < 2) {
          return 0;
        }
        distance = ((size_t(aBlock[ip]) << 8) | aBlock[ip + 1]) + 8192;
        ip += 2;
      }
      if (distance > op || length > aMaxOut - op) {
        return 0;
      }
      for (size_t i = 0; i < length; ++i, ++op) {
        aOut[op] = aOut[op - distance];
      }
    }
    if (ip >= aSize) {
      return op;
    }
    control = aBlock[ip++];
  }
}

// The control byte of the last instruction of a well-formed block, and the length of
// that instruction's literal run (0 for a match).
uint32_t sLastLiteralRun(const uint8_t* aBlock, size_t aSize) {
  int level = (aBlock[0] >> 5) + 1;
  size_t ip = 1;
  uint32_t control = aBlock[0] & 31;
  uint32_t lastRun = 0;
  for (;;) {
    if (control < 32) {
      lastRun = control + 1;
      ip += lastRun;
    } else {
      lastRun = 0;
      if ((control >> 5) == 7) {
        if (level == 1) {
          ++ip;
        } else {
          while (ip < aSize && aBlock[ip++] == 255) {
          }
        }
      }
      sRequire(ip < aSize);
      bool escaped = level == 2 && (control & 31) == 31 && aBlock[ip] == 255;
      ip += escaped ? 3 : 1;
    }
    sRequire(ip <= aSize);
    if (ip == aSize) {
      return lastRun;
    }
    control = aBlock[ip++];
  }
}

// Encodes at the given level (0: by size) into an area of exactly the documented size
// and decodes into an area of exactly the input's size.
void sRoundTrip(int aLevel, const uint8_t* aData, size_t aSize) {
  if (aSize == 0 || aSize > (1u << 20)) {
    return;
  }
  size_t bound = std::max<size_t>(66, aSize + aSize / 20 + 1);
  std::unique_ptr<uint8_t[]> block(new uint8_t[bound]);
  int n = aLevel == 0 ? tessera_fastlz::fastlz_compress(aData, int(aSize), block.get())
                      : tessera_fastlz::fastlz_compress_level(aLevel, aData, int(aSize), block.get());
  sRequire(n > 0 && size_t(n) <= aSize + (aSize + 31) / 32);
  sRequire(sLastLiteralRun(block.get(), size_t(n)) >= std::min<size_t>(12, aSize));
  std::unique_ptr<uint8_t[]> exactBlock = sExactCopy(block.get(), size_t(n));
  std::unique_ptr<uint8_t[]> out(new uint8_t[aSize]);
  int m = tessera_fastlz::fastlz_decompress(exactBlock.get(), n, out.get(), int(aSize));
  sRequire(m == int(aSize));
  sRequire(std::memcmp(out.get(), aData, aSize) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 3) {
    return 0;
  }
  // Output areas from 1 byte to 256 KiB.
  size_t maxout = 1 + ((size_t(aData[0]) | (size_t(aData[1]) << 8)) << 2);
  size_t length = aSize - 2;
  std::unique_ptr<uint8_t[]> block = sExactCopy(aData + 2, length);
  std::unique_ptr<uint8_t[]> out(new uint8_t[maxout]);
  int n = tessera_fastlz::fastlz_decompress(block.get(), int(length), out.get(), int(maxout));
  sRequire(n >= 0 && size_t(n) <= maxout);
  std::unique_ptr<uint8_t[]> plain(new uint8_t[maxout]);
  size_t m = sPlainDecode(block.get(), length, plain.get(), maxout);
  sRequire(m == size_t(n));
  sRequire(n == 0 || std::memcmp(out.get(), plain.get(), size_t(n)) == 0);
  if (n > 0) {
    sRoundTrip(1, out.get(), size_t(n));
    sRoundTrip(2, out.get(), size_t(n));
  }
  sRoundTrip(0, aData, aSize);
  return 0;
}
