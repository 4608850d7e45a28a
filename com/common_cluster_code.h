/*
 * Gives clusters and their resources fixed-size names that can be compared, hashed and streamed. A
 * ClusterCode is a pair of longs; a ResourceUID adds a short index to one, and toRID leads from
 * the first to the second. Both define operator() to return a hash, so each can serve as the
 * hasher of an unordered_map keyed by itself. The fixed codes are non-const statics, which lets
 * ClusterInitializationObject fill them at start-up.
 */
#ifndef TESSERA_COM_COMMON_CLUSTER_CODE_H
#define TESSERA_COM_COMMON_CLUSTER_CODE_H

#include <cstddef>
#include <iosfwd>
#include <type_traits>
#include <vector>

namespace tessera_cluster {

// Declared early because toRID returns a ResourceUID, whose own definition needs a complete
// ClusterCode for its member.
class ResourceUID;

// 128-bit name of a cluster: two signed 64-bit halves, compared and printed in order.
class ClusterCode {
public:
  static ClusterCode Null;      // (0, 0)
  static ClusterCode Reserved;  // (0, 1)
  static ClusterCode Builtin;   // (0, 2)

  constexpr ClusterCode() : mFirst(0), mSecond(0) {}
  ClusterCode(ClusterCode const&) = default;
  ClusterCode& operator=(ClusterCode const&) = default;

  // From the two halves. A template so that literal zeros do not collide with the pointer forms.
  template <typename A, typename B,
            typename = std::enable_if_t<std::is_integral<A>::value && std::is_integral<B>::value>>
  constexpr ClusterCode(A aFirst, B aSecond)
      : mFirst(static_cast<long>(aFirst)), mSecond(static_cast<long>(aSecond)) {}

  ClusterCode(unsigned int aCount, long const* apWords);
  ClusterCode(unsigned int aCount, char const* apBytes);
  explicit ClusterCode(std::vector<signed char> const& arBytes);

  // Reads the 16-byte form; returns 16.
  unsigned int assign(unsigned int aCount, char const* apBytes);

  unsigned int toByte(signed char* apBytes) const;
  void toByteV(std::vector<signed char>& arBytes) const;
  void toLong(long* apWords) const;
  ResourceUID toRID(int aIndex) const;

  int getHashCode() const;
  // The cast to unsigned int keeps a negative hash from being sign-extended: -1 becomes 4294967295
  // rather than the largest 64-bit value.
  std::size_t operator()(ClusterCode const& arCode) const {
    return static_cast<unsigned int>(arCode.getHashCode());
  }

  bool operator==(ClusterCode const& arOther) const {
    return mFirst == arOther.mFirst && mSecond == arOther.mSecond;
  }
  bool operator!=(ClusterCode const& arOther) const { return !(*this == arOther); }
  // Signed order, first half before second: (-1, 9) sorts before (0, 0), and (0, 1) before (0, 2).
  bool operator<(ClusterCode const& arOther) const {
    return mFirst < arOther.mFirst || (mFirst == arOther.mFirst && mSecond < arOther.mSecond);
  }
  bool operator>(ClusterCode const& arOther) const { return arOther < *this; }

  // False just for (0, 0), (0, 1) and (0, 2). The unsigned cast makes a negative second half
  // large, so (0, -1) is legal while (0, 2) is not.
  static bool isLegal(ClusterCode const& arCode) {
    return arCode.mFirst != 0 || static_cast<unsigned long>(arCode.mSecond) > 2;
  }
  static constexpr unsigned int getLengthInBytes() { return 16; }

  long getFirst() const { return mFirst; }
  long getSecond() const { return mSecond; }

  friend std::istream& operator>>(std::istream& arStream, ClusterCode& arCode);

private:
  // Each half must be 8 bytes wide for the 16 of getLengthInBytes to hold.
  long mFirst;
  long mSecond;
};

// A resource: the code of its cluster and its index in that cluster (valid 1 to 16383).
class ResourceUID {
public:
  static ResourceUID Null;

  constexpr ResourceUID() : mCode(), mIndex(0) {}
  // No index check: toRID and the filling constructors do that.
  constexpr ResourceUID(ClusterCode const& arCode, short aIndex) : mCode(arCode), mIndex(aIndex) {}
  ResourceUID(unsigned int aCount, long const* apWords);
  ResourceUID(unsigned int aCount, char const* apBytes);

  // Refers into this object, so the result must not outlive it.
  ClusterCode const& asCID() const { return mCode; }
  short getIndex() const { return mIndex; }

  void toLong(long* apWords) const;
  int getHashCode() const;
  std::size_t operator()(ResourceUID const& arId) const {
    return static_cast<unsigned int>(arId.getHashCode());
  }

  bool operator==(ResourceUID const& arOther) const {
    return mCode == arOther.mCode && mIndex == arOther.mIndex;
  }
  bool operator!=(ResourceUID const& arOther) const { return !(*this == arOther); }
  bool operator<(ResourceUID const& arOther) const {
    return mCode < arOther.mCode || (mCode == arOther.mCode && mIndex < arOther.mIndex);
  }
  bool operator>(ResourceUID const& arOther) const { return arOther < *this; }

  static constexpr unsigned int getLengthInBytes() { return 20; }

  friend std::istream& operator>>(std::istream& arStream, ResourceUID& arId);

private:
  ClusterCode mCode;
  short mIndex;
};

std::ostream& operator<<(std::ostream& arStream, ClusterCode const& arCode);
std::istream& operator>>(std::istream& arStream, ClusterCode& arCode);
std::ostream& operator<<(std::ostream& arStream, ResourceUID const& arId);
std::istream& operator>>(std::istream& arStream, ResourceUID& arId);

// Start-up guard: sets the fixed codes if they are not set yet.
class ClusterInitializationObject {
public:
  ClusterInitializationObject();
  ~ClusterInitializationObject();
};

}  // namespace tessera_cluster

#endif
