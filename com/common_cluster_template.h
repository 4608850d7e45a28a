#ifndef TESSERA_COM_COMMON_CLUSTER_TEMPLATE_H
#define TESSERA_COM_COMMON_CLUSTER_TEMPLATE_H

// Procedures that walk predicate and object sets: collecting statements, statistics, replay.

#include <set>
#include <vector>

#include "com/common_cluster_predicate_table.h"
#include "com/common_cluster_util.h"

namespace tessera_cluster {

class ClusterBig;
class ClusterSmallImpl;

// Logs a failed visit of one predicate pair; the walk goes on.
void logFailedStatements(char const* apFile, unsigned long aLine, char const* apSuffix, int aPredicate, int aValue);

// Collects the first three statements of a predicate set.
template <class S>
class GetStatementsT : public ClusterI::PredicateProcedureI, public ClusterI::ObjectProcedureI<int> {
public:
  explicit GetStatementsT(ObjectTable& arObjects) : mrObjects(arObjects) {}
  bool execute(ClusterI* /*apCluster*/, int aPredicate, int aValue) override {
    try {
      int predicate = aPredicate;
      mrObjects.foreachObject(aValue, *this, &predicate);
    } catch (tessera_utilities::AbstractException const&) {
      logFailedStatements(__FILE__, __LINE__, nullptr, aPredicate, aValue);
      return false;
    }
    return mStatements.size() > 2;
  }
  bool execute(int* apContext, int aObject) override {
    TESSERA_CLUSTER_ASSERT(0 != apContext, "0 != pRef");
    mStatements.push_back(S{*apContext, aObject});
    return mStatements.size() > 2;
  }
  std::vector<S>& getStatements() { return mStatements; }

private:
  ObjectTable& mrObjects;
  std::vector<S> mStatements;
};
using GetStatements = GetStatementsT<Statement>;
using GetStatementsSmall = GetStatementsT<StatementSmall>;

// Collects the distinct foreign (negative) references of predicate sets.
class GetForeignSet : public ClusterI::PredicateProcedureI, public ClusterI::ObjectProcedureI<int> {
public:
  explicit GetForeignSet(ObjectTable& arObjects) : mrObjects(arObjects) {}
  bool execute(ClusterI* apCluster, int aPredicate, int aValue) override;
  bool execute(int* apContext, int aObject) override;
  std::set<int> const& getSet() const { return mSet; }

private:
  ObjectTable& mrObjects;
  std::set<int> mSet;
};

// Adds the object-set figures of a predicate set to a statistics record.
class GetDebugInfo : public ClusterI::PredicateProcedureI {
public:
  GetDebugInfo(DebugInfo& arInfo, ObjectTable& arObjects) : mrInfo(arInfo), mrObjects(arObjects) {}
  bool execute(ClusterI* apCluster, int aPredicate, int aValue) override;

private:
  DebugInfo& mrInfo;
  ObjectTable& mrObjects;
};

// Replays the statements of a small predicate set into a big cluster.
class ToBigStatements : public ClusterI::PredicateProcedureI, public ClusterI::ObjectProcedureI<int> {
public:
  ToBigStatements(ClusterBig& arBig, ClusterSmallImpl& arSmall, ObjectTable& arObjects, int aSubject)
      : mrBig(arBig), mrSmall(arSmall), mrObjects(arObjects), mSubject(aSubject) {}
  bool execute(ClusterI* apCluster, int aPredicate, int aValue) override;
  bool execute(int* apContext, int aObject) override;

private:
  ClusterBig& mrBig;
  ClusterSmallImpl& mrSmall;
  ObjectTable& mrObjects;
  int mSubject;
};

// Replays the entries of a small complete set into a big cluster.
class ToBigStatementsComplete : public ClusterI::ObjectProcedureI<int> {
public:
  ToBigStatementsComplete(ClusterBig& arBig, ClusterSmallImpl& arSmall, int aSubject)
      : mrBig(arBig), mrSmall(arSmall), mBuiltin(ClusterCode::Builtin), mSubject(aSubject) {}
  bool execute(int* apContext, int aEntry) override;

private:
  ClusterBig& mrBig;
  ClusterSmallImpl& mrSmall;
  ClusterCode mBuiltin;
  int mSubject;
};

}  // namespace tessera_cluster

#endif
