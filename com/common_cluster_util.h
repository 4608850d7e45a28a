/*
 * Defines the abstract contract through which callers build, query, change and print a cluster
 * without knowing its storage form. Resources are named by 16-bit indexes within their cluster; a
 * predicate or object may lie elsewhere and therefore comes with a ClusterCode, while a subject is
 * always local. Stored sets are walked by visitor objects that the caller supplies. The helpers at
 * the end classify complete statements and give the bits for the cluster's two state flags.
 */
#ifndef TESSERA_COM_COMMON_CLUSTER_UTIL_H
#define TESSERA_COM_COMMON_CLUSTER_UTIL_H

// The cluster interface that the rest of the server sees, its factory and its statistics record.

#include <cstdint>
#include <ostream>
#include <string>

#include "com/common_cluster_code.h"
#include "com/common_int_set.h"

namespace tessera_cluster {

// Implemented by the owner of a cluster; no cluster calls into it.
class ClusterSupport {};

// Statistics of one cluster. Fields 0-24 and 32 are added to, 25-31 assigned.
struct DebugInfo {
  // The counters start at zero, so a default-constructed record is ready to be added to.
  std::uint64_t resources = 0;
  std::uint64_t emptyResources = 0;
  std::uint64_t completeSetResources = 0;
  std::uint64_t completeSingleResources = 0;
  std::uint64_t completeArraySets = 0;
  std::uint64_t completeArrayUsedBytes = 0;
  std::uint64_t completeArrayAllocatedBytes = 0;
  std::uint64_t completeHashSets = 0;
  std::uint64_t completeHashUsedBytes = 0;
  std::uint64_t completeHashAllocatedBytes = 0;
  std::uint64_t valueResources = 0;
  std::uint64_t valueBytes = 0;
  std::uint64_t predicateArraySets = 0;
  std::uint64_t predicateArrayUsedBytes = 0;
  std::uint64_t predicateArrayAllocatedBytes = 0;
  std::uint64_t predicateHashSets = 0;
  std::uint64_t predicateHashUsedBytes = 0;
  std::uint64_t predicateHashAllocatedBytes = 0;
  std::uint64_t directObjects = 0;
  std::uint64_t objectArraySets = 0;
  std::uint64_t objectArrayUsedBytes = 0;
  std::uint64_t objectArrayAllocatedBytes = 0;
  std::uint64_t objectHashSets = 0;
  std::uint64_t objectHashUsedBytes = 0;
  std::uint64_t objectHashAllocatedBytes = 0;
  std::uint64_t fixedBytes = 0;
  std::uint64_t resourceTableBytes = 0;
  std::uint64_t predicateTableBytes = 0;
  std::uint64_t objectTableBytes = 0;
  std::uint64_t valueTableBytes = 0;
  std::uint64_t foreignTableBytes = 0;
  std::uint64_t completeTableBytes = 0;
  std::uint64_t foreignReferences = 0;
};

std::ostream& operator<<(std::ostream& arStream, DebugInfo const& arInfo);

// The read-only part of the interface: its operations are const and serve checking, export and
// printing.
class ClusterUtilityI {
public:
  // Virtual, so that a cluster obtained from make can be deleted through either interface.
  virtual ~ClusterUtilityI() = default;
  virtual void check() const = 0;
  // Yields the same three kinds of array that the second make accepts. The pointers are const,
  // whereas make takes over writable arrays, so a new cluster needs copies allocated with array
  // new.
  virtual void getClusterDataTables(long const*& arLongs, int& arLongCount, int const*& arInts, int& arIntCount,
                                    signed char const*& arBytes, int& arByteCount) const = 0;
  virtual std::ostream& printDebugInfo(std::ostream& arStream, std::string const& arPrefix,
                                       unsigned int aLevel) const = 0;
  virtual std::ostream& printResource(std::ostream& arStream, long aReference) const = 0;
  virtual std::ostream& printValue(std::ostream& arStream, long aResourceIndex) const = 0;
};

class ClusterI : public ClusterUtilityI {
public:
  // Called once per predicate pair of a predicate set; answering true stops the walk.
  class PredicateProcedureI {
  public:
    // aValue is not necessarily an object reference; visitors hand it to
    // ObjectTable::foreachObject, which reports the objects behind it.
    virtual bool execute(ClusterI* apCluster, int aPredicate, int aValue) = 0;

  protected:
    // Protected and not virtual: a visitor cannot be deleted through this interface. Visitors are
    // typically locals that live only for one walk, as in the conversion to big.
    ~PredicateProcedureI() = default;
  };
  // Lets a visitor name both procedure interfaces through ClusterI and implement both, with the
  // predicate step starting the object step. The namespace is spelled out because the alias has
  // the same name as the template.
  template <class C>
  using ObjectProcedureI = tessera_cluster::ObjectProcedureI<C>;

  // A new, empty small cluster.
  static ClusterI* make(ClusterSupport const& arSupport, ClusterCode const& arCode);
  // A cluster made from its three arrays, which it takes over (allocated with array new).
  static ClusterI* make(ClusterSupport const& arSupport, long* apLongs, int aLongCount, int* apInts, int aIntCount,
                        signed char* apBytes, int aByteCount);

  // The conversion from small to big numbers resources from 1 and calls this before it adds
  // anything to the resource.
  virtual void createResource(unsigned short aIndex) = 0;
  virtual bool hasResource(unsigned short aIndex) const = 0;
  // The index and the code of a predicate or object belong together; the same index under another
  // code is a different resource.
  virtual bool addRelation(unsigned short aSubject, unsigned short aPredicate, ClusterCode const& arPredicateCluster,
                           unsigned short aObject, ClusterCode const& arObjectCluster) = 0;
  virtual bool removeRelation(unsigned short aSubject, unsigned short aPredicate,
                              ClusterCode const& arPredicateCluster, unsigned short aObject,
                              ClusterCode const& arObjectCluster) = 0;
  virtual bool hasValue(unsigned short aIndex, signed char const* apData, unsigned int aLength) const = 0;
  virtual bool removeValue(unsigned short aIndex) = 0;
  virtual void setValue(unsigned short aIndex, signed char const* apData, unsigned int aLength) = 0;
  // Marks the value as external and so takes no data; the conversion uses it where the small table
  // holds SMALL_VALUE_EXTERNAL.
  virtual void setValueEx(unsigned short aIndex) = 0;
  virtual bool getValue(unsigned short aIndex, signed char const*& arData, unsigned int& arLength) const = 0;
  virtual void compact() = 0;
  virtual ClusterCode const& getClusterCode() const = 0;
  virtual int getNumberOfResources() const = 0;
  virtual std::int64_t getUsedSpace() const = 0;
  virtual bool isEmpty() const = 0;
  virtual bool getImmutable() const = 0;
  virtual void setImmutable(bool aImmutable) = 0;
  virtual bool getDeleted() const = 0;
  virtual void setDeleted(bool aDeleted) = 0;
  virtual void getDebugInfo(DebugInfo& arInfo) const = 0;
};

// Complete statements: predicate 1, 2 or 3 of the built-in cluster.
inline int completeTypeOf(unsigned short aPredicate, ClusterCode const& arPredicateCluster) {
  // Answers the predicate itself, or 0 for an ordinary statement: built-in predicate 2 gives 2,
  // while built-in predicate 4, or predicate 2 of another cluster, gives 0. As a type is never 0,
  // a small cluster can pack it above a 16-bit object reference and still tell the result from a
  // plain set index.
  return (arPredicateCluster == ClusterCode::Builtin && aPredicate >= 1 && aPredicate <= 3) ? aPredicate : 0;
}

// Separate bits, so both states fit in one word: immutable and deleted together make 3.
constexpr int CLUSTER_FLAG_IMMUTABLE = 1;
constexpr int CLUSTER_FLAG_DELETED = 2;

}  // namespace tessera_cluster

#endif
