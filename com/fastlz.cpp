#include "com/fastlz.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace tessera_fastlz {

namespace {

constexpr uint32_t sMaxLiteralRun = 32;
constexpr uint32_t sMaxLevel1Distance = 8192;
constexpr uint32_t sMaxLevel2NearDistance = 8191;
constexpr uint32_t sMaxLevel2Distance = 8192 + 65535;
constexpr uint32_t sMaxLevel1Match = 264;
constexpr uint32_t sMinMatch = 3;
constexpr uint32_t sMinFarMatch = 5;  // a shorter escaped match would not save anything
// The last bytes of the input always go out as literals (see sCompress).
constexpr uint32_t sLiteralTail = 12;
constexpr int sHashLog = 14;
constexpr uint32_t sHashSize = 1u << sHashLog;

inline uint32_t sRead32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint64_t sRead64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void sCopy8(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 8); }
inline void sCopy16(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 16); }

// The first three of four bytes read as one word.
inline uint32_t sLow24(uint32_t aWord) {
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
    return aWord & 0xFFFFFF;
  } else {
    return aWord >> 8;
  }
}

inline uint32_t sRead24(const uint8_t* p) { return sLow24(sRead32(p)); }

inline uint32_t sHash(uint32_t aSequence) {
  return (aSequence * 2654435761u) >> (32 - sHashLog);
}

// Length of the common run of a and b, at most aLimit bytes.
inline uint32_t sMatchLength(const uint8_t* a, const uint8_t* b, uint32_t aLimit) {
  uint32_t n = 0;
  while (n + 8 <= aLimit) {
    uint64_t x = sRead64(a + n) ^ sRead64(b + n);
    if (x != 0) {
      if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        return n + uint32_t(__builtin_ctzll(x) >> 3);
      } else {
        return n + uint32_t(__builtin_clzll(x) >> 3);
      }
    }
    n += 8;
  }
  while (n < aLimit && a[n] == b[n]) {
    ++n;
  }
  return n;
}

// Literal runs in front of a match. The caller guarantees that at least 15 more block
// bytes follow the run (the match and the literal tail), so a run may be copied in whole
// 16-byte pieces: the bytes written past it lie inside the block and are overwritten.
uint8_t* sEmitLiterals(const uint8_t* aSource, uint32_t aCount, uint8_t* op) {
  while (aCount >= sMaxLiteralRun) {
    *op++ = uint8_t(sMaxLiteralRun - 1);
    sCopy16(op, aSource);
    sCopy16(op + 16, aSource + 16);
    op += sMaxLiteralRun;
    aSource += sMaxLiteralRun;
    aCount -= sMaxLiteralRun;
  }
  if (aCount > 0) {
    *op++ = uint8_t(aCount - 1);
    sCopy16(op, aSource);
    if (aCount > 16) {
      sCopy16(op + 16, aSource + 16);
    }
    op += aCount;
  }
  return op;
}

// The literals that end a block, written exactly. The shorter piece goes first so that
// the block's last instruction is a run of min(aCount, 32) bytes.
uint8_t* sEmitTail(const uint8_t* aSource, uint32_t aCount, uint8_t* op) {
  uint32_t first = aCount % sMaxLiteralRun;
  if (first > 0) {
    *op++ = uint8_t(first - 1);
    std::memcpy(op, aSource, first);
    op += first;
    aSource += first;
    aCount -= first;
  }
  while (aCount > 0) {
    *op++ = uint8_t(sMaxLiteralRun - 1);
    std::memcpy(op, aSource, sMaxLiteralRun);
    op += sMaxLiteralRun;
    aSource += sMaxLiteralRun;
    aCount -= sMaxLiteralRun;
  }
  return op;
}

// One level-1 match instruction: 3 <= aLength <= 264, 1 <= aDistance <= 8192.
inline uint8_t* sEmitLevel1Match(uint32_t aLength, uint32_t aDistance, uint8_t* op) {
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

inline uint8_t* sEmitLevel1(uint32_t aLength, uint32_t aDistance, uint8_t* op) {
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
inline uint8_t* sEmitLevel2(uint32_t aLength, uint32_t aDistance, uint8_t* op) {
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
//
// A block never ends with a match: no match covers any of the input's last 12 bytes, so
// the last instruction is a literal run (control byte 000xxxxx) carrying at least those
// 12 bytes, or the whole input when it is shorter. Decoders that look ahead past a
// match, in particular past the two extra distance bytes of a level-2 match with the
// escape H = 31, d = 255, then always find the bytes they expect.
template <int Level>
int sCompress(const uint8_t* in, uint32_t aLength, uint8_t* out) {
  constexpr uint32_t maxDistance = Level == 1 ? sMaxLevel1Distance : sMaxLevel2Distance;
  uint8_t* op = out;
  uint32_t anchor = 0;
  if (aLength > sLiteralTail + sMinMatch + 1) {
    // Matches end at or before matchEnd; a search needs four readable bytes.
    const uint32_t matchEnd = aLength - sLiteralTail;
    const uint32_t lastSearch = matchEnd - sMinMatch;
    std::vector<uint32_t> table(sHashSize, 0);  // a stale or empty slot fails the byte check
    uint32_t ip = 1;                                 // the first byte is always a literal
    while (ip <= lastSearch) {
      uint32_t sequence = sRead24(in + ip);
      uint32_t h = sHash(sequence);
      uint32_t ref = table[h];
      table[h] = ip;
      uint32_t distance = ip - ref;
      if (distance > maxDistance || sRead24(in + ref) != sequence) {
        ++ip;
        continue;
      }
      uint32_t length = sMinMatch + sMatchLength(in + ref + sMinMatch, in + ip + sMinMatch,
                                                 matchEnd - ip - sMinMatch);
      if (Level == 2 && distance > sMaxLevel2NearDistance && length < sMinFarMatch) {
        ++ip;
        continue;
      }
      op = sEmitLiterals(in + anchor, ip - anchor, op);
      op = Level == 1 ? sEmitLevel1(length, distance, op) : sEmitLevel2(length, distance, op);
      ip += length;
      anchor = ip;
      // Remember the positions just before the next search point.
      table[sHash(sRead24(in + ip - 2))] = ip - 2;
      table[sHash(sRead24(in + ip - 1))] = ip - 1;
    }
  }
  op = sEmitTail(in + anchor, aLength - anchor, op);
  if (Level == 2) {
    out[0] |= uint8_t(1 << 5);
  }
  return int(op - out);
}

// Copies a match of aLength bytes from aDistance back when at least aLength + 16 bytes
// of room remain at dst; it may write up to 15 bytes past the match.
inline void sCopyMatchFast(uint8_t* dst, uint32_t aDistance, uint32_t aLength) {
  const uint8_t* ref = dst - aDistance;
  if (aDistance >= 8) {
    // Each piece reads only bytes that are already in place.
    sCopy8(dst, ref);
    if (aLength > 8) {
      uint8_t* end = dst + aLength;
      dst += 8;
      ref += 8;
      if (aDistance >= 16) {
        do {
          sCopy16(dst, ref);
          dst += 16;
          ref += 16;
        } while (dst < end);
      } else {
        do {
          sCopy8(dst, ref);
          dst += 8;
          ref += 8;
        } while (dst < end);
      }
    }
    return;
  }
  if (aDistance == 1) {
    std::memset(dst, *ref, aLength);
    return;
  }
  // A short period: lay down the first eight bytes one by one, then copy eight at a
  // time from the nearest whole number of periods at least eight bytes back.
  uint8_t* end = dst + aLength;
  for (int i = 0; i < 8; ++i) {
    dst[i] = ref[i];
  }
  uint32_t step = aDistance * ((8 + aDistance - 1) / aDistance);  // 8 to 14
  dst += 8;
  ref = dst - step;
  while (dst < end) {
    sCopy8(dst, ref);
    dst += 8;
    ref += 8;
  }
}

template <int Level>
int sDecompress(const uint8_t* in, uint32_t aLength, uint8_t* out, uint32_t aMaxOut) {
  const uint8_t* ip = in + 1;
  const uint8_t* const inEnd = in + aLength;
  uint8_t* op = out;
  uint8_t* const outEnd = out + aMaxOut;
  uint32_t control = in[0] & 31;
  for (;;) {
    if (control < 32) {
      uint32_t run = control + 1;
      if (inEnd - ip >= 32 && outEnd - op >= 32) {
        sCopy16(op, ip);
        sCopy16(op + 16, ip + 16);
      } else {
        if (uint32_t(inEnd - ip) < run || uint32_t(outEnd - op) < run) {
          return 0;
        }
        std::memcpy(op, ip, run);
      }
      ip += run;
      op += run;
      if (ip >= inEnd) {
        break;
      }
      // Almost always a match follows a literal run; testing it here keeps the test
      // at the loop's head for the less regular case after a match.
      control = *ip++;
      if (control < 32) {
        continue;
      }
    }
    uint32_t length = (control >> 5) + 2;
    uint32_t distance = (control & 31) << 8;
    if (length == 9) {
      if (Level == 1) {
        if (ip >= inEnd) {
          return 0;
        }
        length += *ip++;
      } else {
        uint32_t code;
        do {
          if (ip >= inEnd) {
            return 0;
          }
          code = *ip++;
          length += code;
          if (length > aMaxOut) {
            return 0;
          }
        } while (code == 255);
      }
    }
    if (ip >= inEnd) {
      return 0;
    }
    distance += *ip++;
    if (Level == 2 && distance == (31u << 8) + 255) {
      if (inEnd - ip < 2) {
        return 0;
      }
      distance = ((uint32_t(ip[0]) << 8) | ip[1]) + 8191;
      ip += 2;
    }
    distance += 1;
    if (distance > uint32_t(op - out) || length > uint32_t(outEnd - op)) {
      return 0;
    }
    if (uint32_t(outEnd - op) - length >= 16) {
      sCopyMatchFast(op, distance, length);
    } else {
      // Near the end of the output: byte by byte, which also repeats overlapping sources.
      const uint8_t* ref = op - distance;
      for (uint32_t i = 0; i < length; ++i) {
        op[i] = ref[i];
      }
    }
    op += length;
    if (ip >= inEnd) {
      break;
    }
    control = *ip++;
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
  const uint8_t* in = static_cast<const uint8_t*>(input);
  uint8_t* out = static_cast<uint8_t*>(output);
  return level == 1 ? sCompress<1>(in, uint32_t(length), out) : sCompress<2>(in, uint32_t(length), out);
}

int fastlz_decompress(const void* input, int length, void* output, int maxout) {
  if (input == nullptr || output == nullptr || length <= 0 || maxout <= 0) {
    return 0;
  }
  const uint8_t* in = static_cast<const uint8_t*>(input);
  uint8_t* out = static_cast<uint8_t*>(output);
  switch (in[0] >> 5) {
    case 0:
      return sDecompress<1>(in, uint32_t(length), out, uint32_t(maxout));
    case 1:
      return sDecompress<2>(in, uint32_t(length), out, uint32_t(maxout));
    default:
      return 0;
  }
}

} // namespace tessera_fastlz
