#include "com/fastlz.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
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
constexpr uint32_t sClosingLiterals = 12;
// Hash tables of 2^10 to 2^14 entries, by input size: a small input need not clear a
// large table.
constexpr int sMinHashLog = 10;
constexpr int sMaxHashLog = 14;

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

inline uint32_t sHash(uint32_t aSequence, int aShift) {
  return (aSequence * 2654435761u) >> aShift;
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

// Literal runs in front of a match. At least 15 more block bytes follow the run (the
// match and the closing literals), so a run may be copied in whole 16-byte pieces: the
// bytes written past it lie inside the block and are overwritten.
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

// The closing literals of a block, written exactly. The shorter piece goes first so that
// the block's last instruction is a run of min(aCount, 32) bytes.
uint8_t* sEmitClosingLiterals(const uint8_t* aSource, uint32_t aCount, uint8_t* op) {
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

// Greedy LZ77 over a hash of three bytes. Only search points enter the hash table, the
// positions inside a match do not: that keeps the loop short and costs little ratio.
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
  if (aLength > sClosingLiterals + sMinMatch + 1) {
    // Matches end at or before matchEnd; a search needs four readable bytes.
    const uint32_t matchEnd = aLength - sClosingLiterals;
    const uint32_t lastSearch = matchEnd - sMinMatch;
    int hashLog = sMinHashLog;
    while (hashLog < sMaxHashLog && (1u << hashLog) < aLength) {
      ++hashLog;
    }
    const int shift = 32 - hashLog;
    // Level 2 keeps positions modulo 2^16: a table half the size stays in the first-level
    // cache. A distance read from it may stand for one 2^16 longer; both are checked. A
    // stale or empty slot fails the byte check.
    using Slot = typename std::conditional<Level == 1, uint32_t, uint16_t>::type;
    std::vector<Slot> table(size_t(1) << hashLog, 0);
    uint32_t ip = 1;                                 // the first byte is always a literal
    while (ip <= lastSearch) {
      uint32_t sequence = sRead24(in + ip);
      uint32_t h = sHash(sequence, shift);
      uint32_t distance = Slot(ip - table[h]);
      uint32_t ref = ip - distance;
      table[h] = Slot(ip);
      // distance - 1 wraps for 0, a slot exactly 2^16 positions old.
      if (distance - 1 >= maxDistance || sRead24(in + ref) != sequence) {
        // At level 2 a short distance may stand for one 2^16 longer.
        if (Level == 1 || distance > maxDistance - 65536 || ip < distance + 65536 ||
            sRead24(in + ref - 65536) != sequence) {
          ++ip;
          continue;
        }
        distance += 65536;
        ref -= 65536;
      }
      uint32_t length = sMinMatch + sMatchLength(in + ref + sMinMatch, in + ip + sMinMatch,
                                                 matchEnd - ip - sMinMatch);
      if (Level == 2 && distance > sMaxLevel2NearDistance && length < sMinFarMatch) {
        ++ip;
        continue;
      }
      // Grow the match backwards over pending literals (never over the first byte).
      uint32_t start = ip;
      const uint32_t lowest = anchor > 0 ? anchor : 1;
      while (start > lowest && start - distance > 0 && in[start - 1] == in[start - 1 - distance]) {
        --start;
        ++length;
      }
      if (length <= sMinMatch + 1 && anchor < start) {
        // Between literals a match of three or four bytes saves at most one byte, as the
        // literals after it need a control byte of their own. It is taken only when
        // another match follows right after it; otherwise the search goes on at the
        // next byte, which often finds a longer match.
        uint32_t next = start + length;
        bool pays = false;
        if (next <= lastSearch) {
          uint32_t nextSequence = sRead24(in + next);
          uint32_t nextRef = next - Slot(next - table[sHash(nextSequence, shift)]);
          pays = next - nextRef - 1 < maxDistance && sRead24(in + nextRef) == nextSequence;
        }
        if (!pays) {
          ++ip;
          continue;
        }
      }
      op = sEmitLiterals(in + anchor, start - anchor, op);
      op = Level == 1 ? sEmitLevel1(length, distance, op) : sEmitLevel2(length, distance, op);
      ip = start + length;
      anchor = ip;
    }
  }
  op = sEmitClosingLiterals(in + anchor, aLength - anchor, op);
  if (Level == 2) {
    out[0] |= uint8_t(1 << 5);
  }
  return int(op - out);
}

constexpr bool sLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline uint64_t sRotateRight(uint64_t aValue, uint32_t aBits) {
  return (aValue >> aBits) | (aValue << ((64 - aBits) & 63));
}

// The tail after a literal run of aRun bytes at aSource (eight readable bytes there and
// before its end).
inline uint64_t sTailAfterLiterals(uint64_t aTail, const uint8_t* aSource, uint32_t aRun) {
  if (aRun < 8) {
    return (aTail >> (8 * aRun)) | (sRead64(aSource) << (64 - 8 * aRun));
  }
  return sRead64(aSource + aRun - 8);
}

// Copies a match of aLength bytes from aDistance back when at least aLength + 16 bytes
// of room remain at dst; it may write up to 15 bytes past the match.
inline void sCopyMatchFast(uint8_t* dst, uint32_t aDistance, uint32_t aLength) {
  const uint8_t* ref = dst - aDistance;
  if (__builtin_expect(aDistance >= 16, 1)) {
    // Short matches read eight bytes: a wider load more often spans several recent
    // stores, which the processor cannot forward.
    sCopy8(dst, ref);
    if (aLength <= 8) {
      return;
    }
    sCopy8(dst + 8, ref + 8);
    if (__builtin_expect(aLength > 16, 0)) {
      uint8_t* end = dst + aLength;
      do {
        dst += 16;
        ref += 16;
        sCopy16(dst, ref);
      } while (dst + 16 < end);
    }
    return;
  }
  if (aDistance >= 8) {
    // One piece at a time: each reads only bytes already in place.
    sCopy8(dst, ref);
    if (aLength > 8) {
      uint8_t* end = dst + aLength;
      do {
        dst += 8;
        ref += 8;
        sCopy8(dst, ref);
      } while (dst + 8 < end);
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

// A match eight bytes back, as in arrays of 64-bit values, repeats the tail word:
// written from the register it does not wait on the bytes just stored. Returns the
// new tail.
inline uint64_t sCopyTailMatch(uint8_t* dst, uint32_t aLength, uint64_t aTail) {
  uint8_t* end = dst + aLength;
  do {
    std::memcpy(dst, &aTail, 8);
    dst += 8;
  } while (dst < end);
  return sRotateRight(aTail, 8 * (aLength & 7));
}

template <int Level>
int sDecompress(const uint8_t* in, uint32_t aLength, uint8_t* out, uint32_t aMaxOut) {
  const uint8_t* ip = in + 1;
  const uint8_t* const inEnd = in + aLength;
  uint8_t* op = out;
  uint8_t* const outEnd = out + aMaxOut;
  // While this much input and room remain, an instruction needs no bounds checks: a
  // literal run reads and writes at most 32 bytes; a match reads at most 4 bytes after
  // its control byte (level-2 lengths of 264 and more go the careful way) and writes at
  // most 264 bytes plus 16 of slack; the next control byte is then still inside.
  constexpr uint32_t inSlack = 64;
  constexpr uint32_t outSlack = 320;
  const uint8_t* const inFast = aLength > inSlack ? inEnd - inSlack : in;
  uint8_t* const outFast = aMaxOut > outSlack ? outEnd - outSlack : out;
  // The last eight output bytes while tailValid; kept only through literal runs and
  // matches eight bytes back, which then need no load of the output.
  uint64_t tail = 0;
  bool tailValid = false;
  uint32_t control = in[0] & 31;
fast:
  while (ip < inFast && op < outFast) {
    if (control < 32) {
      uint32_t run = control + 1;
      sCopy16(op, ip);
      sCopy16(op + 16, ip + 16);
      if (tailValid) {
        tail = sTailAfterLiterals(tail, ip, run);
      }
      ip += run;
      op += run;
      // A match almost always follows a literal run; this test has its own place so
      // that it predicts well, apart from the one after a match.
      control = *ip++;
      if (__builtin_expect(control < 32, 0)) {
        continue;
      }
    }
    uint32_t length = (control >> 5) + 2;
    uint32_t distance = (control & 31) << 8;
    if (length == 9) {
      if (Level == 2 && *ip == 255) {
        goto match;  // a length of 264 or more
      }
      length += *ip++;
    }
    // The escape is told by the control byte first, which is known early.
    if (Level == 2 && (control & 31) == 31 && *ip == 255) {
      distance = ((uint32_t(ip[1]) << 8) | ip[2]) + 8192;
      ip += 3;
    } else {
      distance += *ip++ + 1;
    }
    if (distance > uint32_t(op - out)) {
      return 0;
    }
    if (sLittleEndian && distance == 8) {
      if (!tailValid) {
        tail = sRead64(op - 8);
        tailValid = true;
      }
      tail = sCopyTailMatch(op, length, tail);
    } else {
      sCopyMatchFast(op, distance, length);
      tailValid = false;
    }
    op += length;
    control = *ip++;
  }
  // Near either end, or a long level-2 match: instructions checked against both ends,
  // back to the fast loop as soon as there is room again.
  tailValid = false;
  if (control >= 32) {
    goto match;
  }
literal: {
  uint32_t run = control + 1;
  if (uint32_t(inEnd - ip) < run || uint32_t(outEnd - op) < run) {
    return 0;
  }
  std::memcpy(op, ip, run);
  ip += run;
  op += run;
  if (ip >= inEnd) {
    return int(op - out);
  }
  control = *ip++;
  if (ip < inFast && op < outFast) {
    goto fast;
  }
  if (control < 32) {
    goto literal;
  }
}
match: {
  tailValid = false;
  uint32_t length = (control >> 5) + 2;
  uint32_t distance = (control & 31) << 8;
  if (length == 9) {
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
    } while (Level == 2 && code == 255);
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
    return int(op - out);
  }
  control = *ip++;
  if (ip < inFast && op < outFast) {
    goto fast;
  }
  if (control < 32) {
    goto literal;
  }
  goto match;
}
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
