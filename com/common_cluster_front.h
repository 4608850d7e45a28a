/*
 * Joins the abstract cluster interface to a content object that it owns. Derived classes pass the
 * content in and may override getReplacement to divert calls. The method bodies are in the source
 * file, which compiles them for two content classes, so code that includes this header links
 * against those.
 */
#ifndef TESSERA_COM_COMMON_CLUSTER_FRONT_H
#define TESSERA_COM_COMMON_CLUSTER_FRONT_H

#include <memory>

#include "com/common_cluster_util.h"

namespace tessera_cluster {

// The cluster interface over one content class (ClusterImpl or ClusterSmallImpl). A
// cluster that has a replacement passes every call on to it.
template <class Impl>
class ClusterFront : public ClusterI {
public:
  ~ClusterFront() override;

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

  // Gives write access even from a const cluster. It does not look at getReplacement, so a caller
  // that may hold a converted cluster has to ask for the replacement first.
  Impl& getImpl() const { return *mpImpl; }
  // The cluster that took over this one's content, or null.
  virtual ClusterI* getReplacement() const { return nullptr; }

protected:
  // Takes ownership of apImpl, which must come from new and must not be null, as the methods use
  // it unchecked.
  explicit ClusterFront(Impl* apImpl) : mpImpl(apImpl) {}

  std::unique_ptr<Impl> mpImpl;
};

// Declaring them is enough here, because the header uses Impl through a pointer or a reference.
class ClusterImpl;
class ClusterSmallImpl;
// Keeps other sources from instantiating the members, whose bodies they cannot see.
extern template class ClusterFront<ClusterImpl>;
extern template class ClusterFront<ClusterSmallImpl>;

}  // namespace tessera_cluster

#endif
