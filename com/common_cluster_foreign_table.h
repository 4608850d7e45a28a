#ifndef TESSERA_COM_COMMON_CLUSTER_FOREIGN_TABLE_H
#define TESSERA_COM_COMMON_CLUSTER_FOREIGN_TABLE_H

// Foreign entries (code, code, resource index) and the maps that find them.

#include <memory>
#include <unordered_map>

#include "com/common_cluster_code.h"
#include "com/common_cluster_table.h"

namespace tessera_cluster {

class ForeignTable : public Table<long> {
public:
  using Table<long>::Table;
  using Table<long>::checkIndexAndGetRealIndex;
  ~ForeignTable() override = default;

  using ClusterCodeMap = std::unordered_map<ClusterCode, int, ClusterCode>;
  using ResourceUIDMap = std::unordered_map<ResourceUID, int, ResourceUID>;

  int checkIndexAndGetRealIndex(int aForeignIndex) const;
  int copyTable(long* apTarget, int aCapacity, int aPosition) const;
  // Appends an entry; its foreign index.
  int appendEntry(ClusterCode const& arCode, int aResourceIndex);
  int getNumberOfEntries() const { return getExtra(0); }
  ClusterCode getCode(int aForeignIndex) const;
  int getResourceIndex(int aForeignIndex) const;

  ClusterCodeMap* getHashMap() const;
  ResourceUIDMap* getHashMap2() const;
};

// Small clusters: one entry per foreign resource.
class ClusterMapSmall {
public:
  explicit ClusterMapSmall(ForeignTable& arTable) : mrTable(arTable) {}
  int getForeignReferenceOrZero(ResourceUID const& arId);
  int getForeignReferenceOrCreateByResourceIndex(ResourceUID const& arId);

private:
  void build();
  ForeignTable& mrTable;
  std::unique_ptr<ForeignTable::ResourceUIDMap> mpMap;
};

// Big clusters: one entry per foreign cluster.
class ClusterMap {
public:
  explicit ClusterMap(ForeignTable& arTable) : mrTable(arTable) {}
  bool check(unsigned short aResourceIndex, ClusterCode const& arCode, bool aAllowZero);
  // The foreign index of a cluster, or 0.
  int find(ClusterCode const& arCode);
  // Appends an entry for a new foreign cluster; its foreign index.
  int create(ClusterCode const& arCode, unsigned short aResourceIndex);

private:
  void build();
  ForeignTable& mrTable;
  std::unique_ptr<ForeignTable::ClusterCodeMap> mpMap;
};

// Checks on a long array before a cluster is made from it.
class ClusterBase {
public:
  static bool isBig(int aLongCount, long const* apLongs);
  static ClusterCode getClusterCode(int aLongCount, long const* apLongs);
  static ClusterCode const& checkClusterCode(ClusterCode const& arCode);
};

}  // namespace tessera_cluster

#endif
