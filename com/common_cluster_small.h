#ifndef TESSERA_COM_COMMON_CLUSTER_SMALL_H
#define TESSERA_COM_COMMON_CLUSTER_SMALL_H

#include <memory>

#include "com/common_cluster_util.h"

namespace tessera_cluster {

class ClusterSmallImpl;

class ClusterSmall : public ClusterI {
public:
  ClusterSmall(ClusterSupport const& arSupport, ClusterCode const& arCode);
  // Takes over the arrays once they pass the checks.
  ClusterSmall(ClusterSupport const& arSupport, long* apLongs, int aLongCount, int* apInts, int aIntCount,
     signed char* apBytes, int aByteCount);
  ~ClusterSmall() override;

  void check() const override;
  void getClusterDataTables(long const*& arLongs, int& arLongCount, int const*& arInts, int& arIntCount,
                            signed char const*& arBytes, int& arByteCount) const override;
  std::ostream& printDebugInfo(std::ostream& arStream, std::string const& arPrefix,
                               unsigned int aLevel) const override;
  std::ostream& printResource(std::ostream& arStream, long aReference) const override;
  std::ostream& printValue(std::ostream& arStream, long aResourceIndex) const override;

  void createResource(unsigned short aIndex) override;
  bool hasResource(unsigned short aIndex) const override;
  bool addRelation(unsigned short aSubject, unsigned short aPredicate, ClusterCode const& arPredicateCluster,
                   unsigned short aObject, ClusterCode const& arObjectCluster) override;
  bool removeRelation(unsigned short aSubject, unsigned short aPredicate, ClusterCode const& arPredicateCluster,
                      unsigned short aObject, ClusterCode const& arObjectCluster) override;
  bool hasValue(unsigned short aIndex, signed char const* apData, unsigned int aLength) const override;
  bool removeValue(unsigned short aIndex) override;
  void setValue(unsigned short aIndex, signed char const* apData, unsigned int aLength) override;
  void setValueEx(unsigned short aIndex) override;
  bool getValue(unsigned short aIndex, signed char const*& arData, unsigned int& arLength) const override;
  void compact() override;
  ClusterCode const& getClusterCode() const override;
  int getNumberOfResources() const override;
  std::int64_t getUsedSpace() const override;
  bool isEmpty() const override;
  bool getImmutable() const override;
  void setImmutable(bool aImmutable) override;
  bool getDeleted() const override;
  void setDeleted(bool aDeleted) override;
  void getDebugInfo(DebugInfo& arInfo) const override;

  ClusterSmallImpl& getImpl() const { return *mpClusterSmallImpl; }
  // The big cluster this one converted into, or null.
  ClusterI* getReplacement() const;

private:
  std::unique_ptr<ClusterSmallImpl> mpClusterSmallImpl;
};

}  // namespace tessera_cluster

#endif
