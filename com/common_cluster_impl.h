/*
 * Keeps the data of a cluster in one template and builds two variants of the relation and value
 * operations on it, one with small tables and one with large tables. Each table is reached through
 * its own owning pointer, while the resource count and the flags sit in extra words of the
 * resource table. The long, int and byte arrays are passed in, replaced and handed out together as
 * a set of three. Conversion goes one way, from small to big, so just the small variant has a
 * member for a successor.
 */
#ifndef TESSERA_COM_COMMON_CLUSTER_IMPL_H
#define TESSERA_COM_COMMON_CLUSTER_IMPL_H

// The content of a small or big cluster: header block, six tables, foreign map and the three arrays.

#include <memory>
#include <vector>

#include "com/common_cluster_foreign_table.h"
#include "com/common_cluster_resource_table.h"
#include "com/common_cluster_util.h"

namespace tessera_cluster {

class ClusterSmall;
class ClusterBig;

// RT and VT are the resource and value table types, the two that differ between small and big
// clusters; the other four tables have the same type in both.
template <class RT, class VT>
class ClusterTablesT {
public:
  // Empty cluster: every table owns 1000 zeroed elements.
  ClusterTablesT(ClusterSupport const& arSupport, long aType, ClusterCode const& arCode);
  // Cluster viewing its arrays; they are checked first and adopted only when the checks pass.
  ClusterTablesT(ClusterSupport const& arSupport, long aType, long* apLongs, int aLongCount, int* apInts,
                 int aIntCount, signed char* apBytes, int aByteCount);
  // Copying is disabled because a member-wise copy would leave two clusters holding the same raw
  // array pointers.
  ClusterTablesT(ClusterTablesT const&) = delete;
  ClusterTablesT& operator=(ClusterTablesT const&) = delete;
  ~ClusterTablesT();

  bool needToBuildDataTables() const;
  int getNumberOfResources() const { return mpResourceTable->getExtra(0); }
  // True when at least one bit of aFlag is set, not necessarily all of them: with flags 2, asking
  // for 6 gives true.
  bool getFlag(int aFlag) const { return (mpResourceTable->getExtra(2) & aFlag) != 0; }
  void setFlag(int aFlag, bool aOn) {
    int flags = mpResourceTable->getExtra(2);
    // Rewrites the whole word but changes just the bits in aFlag, so the other flags survive. With
    // flags 5, switching 4 off leaves 1, and switching 2 on gives 7.
    mpResourceTable->setExtra(2, aOn ? (flags | aFlag) : (flags & ~aFlag));
  }
  std::int64_t getUsedSpace() const;
  void fillTableBytes(DebugInfo& arInfo) const;
  // Frees the previous arrays and keeps new ones.
  void replaceArrays(long* apLongs, int aLongCount, int* apInts, int aIntCount, signed char* apBytes,
                     int aByteCount);
  // Keeps the arrays of a build that failed half-way, which some tables may view, until the next build.
  void keepFailedArrays(std::unique_ptr<long[]> apLongs, std::unique_ptr<int[]> apInts,
                        std::unique_ptr<signed char[]> apBytes);
  // Hands out the member pointers themselves without copying. A caller must not keep them across
  // replaceArrays, which frees the arrays behind them.
  void getArrays(long const*& arLongs, int& arLongCount, int const*& arInts, int& arIntCount,
                 signed char const*& arBytes, int& arByteCount) const {
    arLongs = mpLongs;
    arLongCount = mLongCount;
    arInts = mpInts;
    arIntCount = mIntCount;
    arBytes = mpBytes;
    arByteCount = mByteCount;
  }

  // Held by reference, so the support object must outlive the cluster.
  ClusterSupport const& mrSupport;
  long mType;
  ClusterCode mCode;
  // Declared before the tables, so it is still alive while they are destroyed; members go in
  // reverse order of declaration.
  int mHeader[INT_HEADER_SIZE];
  std::unique_ptr<RT> mpResourceTable;
  std::unique_ptr<PredicateTable> mpPredicateTable;
  std::unique_ptr<ObjectTable> mpObjectTable;
  std::unique_ptr<VT> mpValueTable;
  std::unique_ptr<ForeignTable> mpForeignTable;
  std::unique_ptr<CompleteTable> mpCompleteTable;
  // The three arrays are raw pointers with separate element counts, null and zero by default.
  // Pointer and count must change together, since nothing else records the length.
  long* mpLongs = nullptr;
  int mLongCount = 0;
  int* mpInts = nullptr;
  int mIntCount = 0;
  signed char* mpBytes = nullptr;
  int mByteCount = 0;
  // Vectors rather than single pointers, so arrays from several failed builds in a row can be held
  // side by side while tables still view older ones.
  std::vector<std::unique_ptr<long[]>> mFailedLongs;
  std::vector<std::unique_ptr<int[]>> mFailedInts;
  std::vector<std::unique_ptr<signed char[]>> mFailedBytes;
};

class ClusterSmallImpl : public ClusterTablesT<ResourceTableSmall, ValueTableSmall> {
public:
  ClusterSmallImpl(ClusterSupport const& arSupport, ClusterCode const& arCode, ClusterSmall* apHandle);
  ClusterSmallImpl(ClusterSupport const& arSupport, long* apLongs, int aLongCount, int* apInts, int aIntCount,
                   signed char* apBytes, int aByteCount, ClusterSmall* apHandle);
  // Defined out of line because destroying mpBig needs the full ClusterBig type, and this header
  // has just a forward declaration of it.
  ~ClusterSmallImpl();

  int getReferenceOrZero(ResourceUID const& arId);
  int getReferenceOrCreateIfForeign(ResourceUID const& arId);
  ResourceUID getResourceUIDByReference(int aReference) const;
  bool addRelation(unsigned short aSubject, unsigned short aPredicate, ClusterCode const& arPredicateCluster,
                   unsigned short aObject, ClusterCode const& arObjectCluster);
  // Takes no cluster codes, so predicate and object must already be expressed as single int
  // references, unlike in addRelation.
  bool addRelationInternal(unsigned short aSubject, int aPredicate, int aObject, int aType);
  bool removeRelation(unsigned short aSubject, unsigned short aPredicate, ClusterCode const& arPredicateCluster,
                      unsigned short aObject, ClusterCode const& arObjectCluster);
  bool removeRelationInternal(unsigned short aSubject, int aPredicate, int aObject, int aType);
  void createResource(unsigned short aIndex);
  // Resource indexes are dense and start at 1. With three resources, 1 to 3 are accepted, while 0
  // and 4 are refused.
  bool hasResource(unsigned short aIndex) const { return aIndex >= 1 && aIndex <= getNumberOfResources(); }
  void setValue(unsigned short aIndex, signed char const* apData, unsigned int aLength);
  void setValueEx(unsigned short aIndex);
  bool getValue(unsigned short aIndex, signed char const*& arData, unsigned int& arLength);
  bool hasValue(unsigned short aIndex, signed char const* apData, unsigned int aLength);
  bool removeValue(unsigned short aIndex);
  void buildDataTables();
  void getDebugInfo(DebugInfo& arInfo);
  std::ostream& printResourceDetails(std::ostream& arStream, long aReference);
  // Replays the content into a new big cluster, which then answers every call.
  void toBig();
  static void test();

  // Plain pointer, so destroying this member releases nothing, in contrast to the two owning
  // pointers below it.
  ClusterSmall* mpHandle;
  std::unique_ptr<ClusterMapSmall> mpMap;
  // Null until a big cluster has been put here, so it also tells which representation is active.
  std::unique_ptr<ClusterBig> mpBig;
};

// Works with full int references, including for the subject of the internal calls, because a big
// foreign reference uses the upper 16 bits too and would not fit an unsigned short.
class ClusterImpl : public ClusterTablesT<ResourceTable, ValueTable> {
public:
  ClusterImpl(ClusterSupport const& arSupport, ClusterCode const& arCode, ClusterBig* apHandle);
  ClusterImpl(ClusterSupport const& arSupport, long* apLongs, int aLongCount, int* apInts, int aIntCount,
              signed char* apBytes, int aByteCount, ClusterBig* apHandle);
  ~ClusterImpl();

  int getReferenceOrZero(unsigned short aIndex, ClusterCode const& arCode);
  int getReferenceOrCreateIfForeign(unsigned short aIndex, ClusterCode const& arCode);
  ClusterCode getClusterIdByResourceIndex(int aReference) const;
  bool addRelation(unsigned short aSubject, unsigned short aPredicate, ClusterCode const& arPredicateCluster,
                   unsigned short aObject, ClusterCode const& arObjectCluster);
  bool addRelationInternal(int aSubject, int aPredicate, int aObject, int aType);
  bool removeRelation(unsigned short aSubject, unsigned short aPredicate, ClusterCode const& arPredicateCluster,
                      unsigned short aObject, ClusterCode const& arObjectCluster);
  bool removeRelationInternal(int aSubject, int aPredicate, int aObject, int aType);
  void createResource(unsigned short aIndex);
  // Compares as int after promotion, so a count of 0 refuses every index.
  bool hasResource(unsigned short aIndex) const { return aIndex >= 1 && aIndex <= getNumberOfResources(); }
  void setValue(unsigned short aIndex, signed char const* apData, unsigned int aLength);
  void setValueEx(unsigned short aIndex);
  bool getValue(unsigned short aIndex, signed char const*& arData, unsigned int& arLength);
  bool hasValue(unsigned short aIndex, signed char const* apData, unsigned int aLength);
  bool removeValue(unsigned short aIndex);
  void buildDataTables();
  void getDebugInfo(DebugInfo& arInfo);
  std::ostream& printResourceDetails(std::ostream& arStream, long aReference);

  void check() const;
  void checkPredicateIndex(int aIndex) const;
  void checkDirectReference(int aReference) const;
  void checkObjectSetReference(int aReference) const;
  void checkForeingIndex(int aForeignIndex) const;
  void checkCompleteSetReference(int aReference) const;
  // These three forward to the value table, so any state kept between the calls lives there. They
  // can be const because a const unique_ptr still gives access to a non-const table.
  void checkValueInit() const { mpValueTable->checkValueInit(); }
  void checkValue(int aLength, int aIndex) const { mpValueTable->checkValue(aLength, aIndex); }
  void checkValueFini() const { mpValueTable->checkValueFini(); }

  ClusterBig* mpHandle;
  std::unique_ptr<ClusterMap> mpMap;
};

}  // namespace tessera_cluster

#endif
