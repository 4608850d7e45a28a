/*
 * Converts cluster codes, pairs of 64-bit halves, and resource identifiers, a code plus a 16-bit
 * index, to and from bytes, longs and text, and hashes them. The byte form is little-endian
 * whatever the host's byte order, so assign and toByte must stay mirror images. Identifiers build
 * on the code's conversions and add the index at the end. Text shows the halves in hexadecimal and
 * the index in decimal, and the stream operators leave the stream in decimal.
 */
#include "com/common_cluster_code.h"

#include <cstdint>
#include <istream>
#include <ostream>

#include "com/common_exception.h"
#include "com/common_logger.h"

namespace tessera_cluster {

// Constant-initialised, so they hold their values before any dynamic initialiser runs.
ClusterCode ClusterCode::Null(0, 0);
ClusterCode ClusterCode::Reserved(0, 1);
ClusterCode ClusterCode::Builtin(0, 2);
ResourceUID ResourceUID::Null;

namespace {

std::uint64_t sReadLittle64(unsigned char const* apBytes) {
  std::uint64_t value = 0;
  // Starts at the highest byte, so byte 0 ends up lowest: 01 02 followed by zeros gives 0x0201 =
  // 513.
  for (int i = 7; i >= 0; --i) {
    value = (value << 8) | apBytes[i];
  }
  return value;
}

void sWriteLittle64(std::uint64_t aValue, unsigned char* apBytes) {
  for (int i = 0; i < 8; ++i) {
    apBytes[i] = static_cast<unsigned char>(aValue >> (8 * i));
  }
}

// 32-bit fold of one half: its low word XOR its high word.
std::uint32_t sFold(long aHalf) {
  std::uint64_t bits = static_cast<std::uint64_t>(aHalf);
  return static_cast<std::uint32_t>(bits) ^ static_cast<std::uint32_t>(bits >> 32);
}

// Out-of-range indices are only logged; the identifier is built all the same.
void sCheck(ClusterCode const& arCode, short aIndex) {
  // Subtracting 1 and going unsigned tests both ends at once: 1 to 16383 pass, while 0 becomes
  // 65535 and negative indexes also land above the limit.
  if (static_cast<unsigned short>(aIndex - 1) > 16382) {
    TESSERA_LOG(tessera_utilities::Logger::PACKAGE_UTILITY, LM_TRACE,
                "Illegal resource index=" << aIndex << " cluster=" << arCode);
  }
}

}  // namespace

ClusterCode::ClusterCode(unsigned int aCount, long const* apWords) : mFirst(0), mSecond(0) {
  if (aCount < 2) {
    TESSERA_THROW(IllegalArgumentException,
                  "Too few longs for cluster code initialisation. Got " << aCount << " expected " << 2 << ".");
  }
  mFirst = apWords[0];
  mSecond = apWords[1];
}

ClusterCode::ClusterCode(unsigned int aCount, char const* apBytes) : mFirst(0), mSecond(0) {
  assign(aCount, apBytes);
}

ClusterCode::ClusterCode(std::vector<signed char> const& arBytes) : mFirst(0), mSecond(0) {
  // An empty vector gives the code (0, 0), whereas 1 to 15 bytes throw in assign.
  if (!arBytes.empty()) {
    assign(static_cast<unsigned int>(arBytes.size()), reinterpret_cast<char const*>(arBytes.data()));
  }
}

// Returns the bytes consumed, 16 even if aCount is larger. Too short an input throws before either
// half changes.
unsigned int ClusterCode::assign(unsigned int aCount, char const* apBytes) {
  if (aCount < 16) {
    TESSERA_THROW(IllegalArgumentException,
                  "Too few bytes for cluster code initialisation. Got " << aCount << " expected " << 16);
  }
  unsigned char const* p = reinterpret_cast<unsigned char const*>(apBytes);
  mFirst = static_cast<long>(sReadLittle64(p));
  mSecond = static_cast<long>(sReadLittle64(p + 8));
  return 16;
}

// The caller's buffer must have room for 16 bytes.
unsigned int ClusterCode::toByte(signed char* apBytes) const {
  unsigned char* p = reinterpret_cast<unsigned char*>(apBytes);
  sWriteLittle64(static_cast<std::uint64_t>(mFirst), p);
  sWriteLittle64(static_cast<std::uint64_t>(mSecond), p + 8);
  return 16;
}

void ClusterCode::toByteV(std::vector<signed char>& arBytes) const {
  arBytes.resize(16);
  toByte(arBytes.data());
}

void ClusterCode::toLong(long* apWords) const {
  apWords[0] = mFirst;
  apWords[1] = mSecond;
}

ResourceUID ClusterCode::toRID(int aIndex) const {
  // Keeps the low 16 bits before the range check, so 65541 becomes 5.
  short index = static_cast<short>(aIndex);
  sCheck(*this, index);
  return ResourceUID(*this, index);
}

int ClusterCode::getHashCode() const {
  // Unsigned arithmetic lets the sum wrap, where signed overflow would be undefined. The code (0,
  // 1) hashes to 0 + 1 + 16337 = 16338.
  std::uint32_t hash = 31u * sFold(mFirst) + sFold(mSecond) + 16337u;
  return static_cast<int>(hash);
}

std::ostream& operator<<(std::ostream& arStream, ClusterCode const& arCode) {
  arStream << std::hex << static_cast<unsigned long>(arCode.getFirst()) << '.'
           << static_cast<unsigned long>(arCode.getSecond()) << std::dec;
  return arStream;
}

namespace {

// Reads one hexadecimal half; the unsigned read lets ffffffffffffffff come back as -1.
bool sReadHalf(std::istream& arStream, long& arHalf) {
  unsigned long value = 0;
  // The switch back to decimal takes effect even when the read fails.
  arStream >> std::hex >> value >> std::dec;
  if (!arStream) {
    return false;
  }
  arHalf = static_cast<long>(value);
  return true;
}

}  // namespace

std::istream& operator>>(std::istream& arStream, ClusterCode& arCode) {
  long first = 0;
  long second = 0;
  char separator = 0;
  // The separator may be any character. arCode changes only once both halves are read; otherwise
  // the stream stays failed.
  if (sReadHalf(arStream, first) && (arStream >> separator) && sReadHalf(arStream, second)) {
    arCode.mFirst = first;
    arCode.mSecond = second;
  }
  return arStream;
}

// The count is not looked at: apWords must hold three longs, and the third is cut to its low 16
// bits.
ResourceUID::ResourceUID(unsigned int, long const* apWords)
    : mCode(apWords[0], apWords[1]), mIndex(static_cast<short>(static_cast<unsigned short>(apWords[2]))) {
  sCheck(mCode, mIndex);
}

ResourceUID::ResourceUID(unsigned int aCount, char const* apBytes) : mCode(), mIndex(0) {
  // Asks for 20 bytes, though only 18 are read: 16 for the code and 2 for the index.
  if (aCount < 20) {
    TESSERA_THROW(IllegalArgumentException,
                  "Too few bytes for cluster code initialisation. Got " << aCount << " expected " << 20);
  }
  mCode.assign(aCount, apBytes);
  unsigned char const* p = reinterpret_cast<unsigned char const*>(apBytes) + 16;
  mIndex = static_cast<short>(static_cast<unsigned short>(p[0] | (p[1] << 8)));
  sCheck(mCode, mIndex);
}

void ResourceUID::toLong(long* apWords) const {
  mCode.toLong(apWords);
  apWords[2] = mIndex;
}

int ResourceUID::getHashCode() const {
  // Code (0, 1) with index 5 gives 31 * 16338 + 5 = 506483.
  std::uint32_t hash = 31u * static_cast<std::uint32_t>(mCode.getHashCode()) +
                       static_cast<std::uint32_t>(static_cast<int>(mIndex));
  return static_cast<int>(hash);
}

std::ostream& operator<<(std::ostream& arStream, ResourceUID const& arId) {
  return arStream << arId.asCID() << '.' << std::dec << arId.getIndex();
}

std::istream& operator>>(std::istream& arStream, ResourceUID& arId) {
  ClusterCode code;
  char separator = 0;
  short index = 0;
  // An index that does not fit a short fails the read and leaves arId as it was.
  if ((arStream >> code) && (arStream >> separator) && (arStream >> std::dec >> index)) {
    arId.mCode = code;
    arId.mIndex = index;
  }
  return arStream;
}

ClusterInitializationObject::ClusterInitializationObject() {
  // The three constants differ once initialised, so equality means they still lack their values
  // and are set here; otherwise nothing happens.
  if (ClusterCode::Null == ClusterCode::Reserved || ClusterCode::Null == ClusterCode::Builtin) {
    ClusterCode::Null = ClusterCode(0, 0);
    ClusterCode::Reserved = ClusterCode(0, 1);
    ClusterCode::Builtin = ClusterCode(0, 2);
    ResourceUID::Null = ResourceUID();
  }
}

ClusterInitializationObject::~ClusterInitializationObject() {}

}  // namespace tessera_cluster
