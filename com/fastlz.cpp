#include "com/fastlz.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace tessera_fastlz {

namespace {

constexpr int sMaxLiteralRun = 32;
constexpr uint32_t sMaxLevel1Distance = 8192;
constexpr uint32_t sMaxLevel2NearDistance = 8191;
constexpr uint32_t sMaxLevel2Distance = 8192 + 65535;
constexpr uint32_t sMaxLevel1Match = 264;
constexpr uint32_t sMinMatch = 3;
constexpr uint32_t sMinFarMatch = 5;  // a shorter escaped match would not save anything
constexpr int sHashLog = 14;
constexpr uint32_t sHashSize = 1u << sHashLog;

inline uint32_t sRead24(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}

inline uint32_t sHash(uint32_t aSequence) {
  return (aSequence * 2654435761u) >> (32 - sHashLog);
}

// Length of the common run of a and b, at most aLimit bytes.
inline uint32_t sMatchLength(const uint8_t* a, const uint8_t* b, uint32_t aLimit) {
  uint32_t n = 0;
  while (n + 8 <= aLimit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) {
      return n + uint32_t(__builtin_ctzll(x ^ y) >> 3);
    }
    n += 8;
  }
  while (n < aLimit && a[n] == b[n]) {
    ++n;
  }
  return n;
}

uint8_t* sEmitLiterals(const uint8_t* aSource, uint32_t aCount, uint8_t* op) {
  while (aCount > 0) {
    uint32_t run = aCount < uint32_t(sMaxLiteralRun) ? aCount : uint32_t(sMaxLiteralRun);
    *op++ = uint8_t(run - 1);
    std::memcpy(op, aSource, run);
    op += run;
    aSource += run;
    aCount -= run;
  }
  return op;
}

// One level-1 match instruction: 3 <= aLength <= 264, 1 <= aDistance <= 8192.
uint8_t* sEmitLevel1Match(uint32_t aLength, uint32_t aDistance, uint8_t* op) {
  uint32_t d = aDistance - 1;
  if (aLength < 9) {
    *op++ = uint8_t(((aLength - 2) << 5) | (d >> 8));
  } else {
    *op++ = uint8_t((7 << 5) | (d >> 8));
    *op++ = uint8_t(aLength - 9);
  }
  *op++ = uint8_t(d & 255);
  return op;
}

uint8_t* sEmitLevel1(uint32_t aLength, uint32_t aDistance, uint8_t* op) {
  // Longer matches become several matches with the same distance; none shorter than 3.
  while (aLength > sMaxLevel1Match) {
    uint32_t part = sMaxLevel1Match;
    if (aLength - part < sMinMatch) {
      part = aLength - sMinMatch;
    }
    op = sEmitLevel1Match(part, aDistance, op);
    aLength -= part;
  }
  return sEmitLevel1Match(aLength, aDistance, op);
}

// One level-2 match instruction: aLength >= 3, 1 <= aDistance <= 73727.
uint8_t* sEmitLevel2(uint32_t aLength, uint32_t aDistance, uint8_t* op) {
  bool far = aDistance > sMaxLevel2NearDistance;
  uint32_t d = far ? (31u << 8) | 255u : aDistance - 1;
  if (aLength < 9) {
    *op++ = uint8_t(((aLength - 2) << 5) | (d >> 8));
  } else {
    *op++ = uint8_t((7 << 5) | (d >> 8));
    uint32_t rest = aLength - 9;
    while (rest >= 255) {
      *op++ = 255;
      rest -= 255;
    }
    *op++ = uint8_t(rest);
  }
  *op++ = uint8_t(d & 255);
  if (far) {
    uint32_t f = aDistance - 8192;
    *op++ = uint8_t(f >> 8);
    *op++ = uint8_t(f & 255);
  }
  return op;
}

// Greedy LZ77 over a hash of three bytes.
int sCompress(int aLevel, const uint8_t* in, uint32_t aLength, uint8_t* out) {
  if (aLength == 0) {
    return 0;
  }
  uint8_t* op = out;
  const uint32_t maxDistance = aLevel == 1 ? sMaxLevel1Distance : sMaxLevel2Distance;
  uint32_t anchor = 0;
  uint32_t ip = 1;  // the first byte is always a literal
  if (aLength >= sMinMatch + 1) {
    // Positions are stored plus one; 0 marks an empty slot.
    std::vector<uint32_t> table(sHashSize, 0);
    table[sHash(sRead24(in))] = 1;
    const uint32_t last = aLength - sMinMatch;  // last position where three bytes remain
    while (ip <= last) {
      uint32_t sequence = sRead24(in + ip);
      uint32_t h = sHash(sequence);
      uint32_t candidate = table[h];
      table[h] = ip + 1;
      if (candidate != 0) {
        uint32_t ref = candidate - 1;
        uint32_t distance = ip - ref;
        if (distance <= maxDistance && sRead24(in + ref) == sequence) {
          uint32_t length = sMinMatch + sMatchLength(in + ref + sMinMatch, in + ip + sMinMatch,
                                                     aLength - ip - sMinMatch);
          if (aLevel == 1 || distance <= sMaxLevel2NearDistance || length >= sMinFarMatch) {
            op = sEmitLiterals(in + anchor, ip - anchor, op);
            op = aLevel == 1 ? sEmitLevel1(length, distance, op) : sEmitLevel2(length, distance, op);
            ip += length;
            anchor = ip;
            // Remember the positions just before the next search point.
            for (uint32_t p = ip - 2; p < ip && p <= last; ++p) {
              table[sHash(sRead24(in + p))] = p + 1;
            }
            continue;
          }
        }
      }
      ++ip;
    }
  }
  op = sEmitLiterals(in + anchor, aLength - anchor, op);
  if (aLevel == 2) {
    out[0] |= uint8_t(1 << 5);
  }
  return int(op - out);
}

} // namespace

int fastlz_compress(const void* input, int length, void* output) {
  return fastlz_compress_level(length < 65536 ? 1 : 2, input, length, output);
}

int fastlz_compress_level(int level, const void* input, int length, void* output) {
  if ((level != 1 && level != 2) || length <= 0 || input == nullptr || output == nullptr) {
    return 0;
  }
  return sCompress(level, static_cast<const uint8_t*>(input), uint32_t(length),
                   static_cast<uint8_t*>(output));
}

int fastlz_decompress(const void* input, int length, void* output, int maxout) {
  if (input == nullptr || output == nullptr || length <= 0 || maxout <= 0) {
    return 0;
  }
  const uint8_t* in = static_cast<const uint8_t*>(input);
  uint8_t* out = static_cast<uint8_t*>(output);
  const uint64_t inLength = uint64_t(length);
  const uint64_t outLimit = uint64_t(maxout);
  const int level = (in[0] >> 5) + 1;
  if (level != 1 && level != 2) {
    return 0;
  }
  uint64_t ip = 1;
  uint64_t op = 0;
  uint32_t control = in[0] & 31;
  for (;;) {
    if (control < 32) {
      uint64_t run = control + 1;
      if (run > inLength - ip || run > outLimit - op) {
        return 0;
      }
      std::memcpy(out + op, in + ip, run);
      ip += run;
      op += run;
    } else {
      uint64_t matchLength = (control >> 5) + 2;
      uint32_t high = control & 31;
      if ((control >> 5) == 7) {
        if (level == 1) {
          if (ip >= inLength) {
            return 0;
          }
          matchLength += in[ip++];
        } else {
          uint8_t code;
          do {
            if (ip >= inLength) {
              return 0;
            }
            code = in[ip++];
            matchLength += code;
            if (matchLength > outLimit) {
              return 0;
            }
          } while (code == 255);
        }
      }
      if (ip >= inLength) {
        return 0;
      }
      uint32_t low = in[ip++];
      uint64_t distance;
      if (level == 2 && high == 31 && low == 255) {
        if (inLength - ip < 2) {
          return 0;
        }
        distance = ((uint64_t(in[ip]) << 8) | in[ip + 1]) + 8192;
        ip += 2;
      } else {
        distance = (uint64_t(high) << 8) + low + 1;
      }
      if (distance > op || matchLength > outLimit - op) {
        return 0;
      }
      const uint8_t* ref = out + op - distance;
      uint8_t* dst = out + op;
      if (distance >= matchLength) {
        std::memcpy(dst, ref, matchLength);
      } else {
        // Overlapping source: byte by byte, so a distance of 1 repeats the last byte.
        for (uint64_t i = 0; i < matchLength; ++i) {
          dst[i] = ref[i];
        }
      }
      op += matchLength;
    }
    if (ip >= inLength) {
      break;
    }
    control = in[ip++];
  }
  return int(op);
}

} // namespace tessera_fastlz
