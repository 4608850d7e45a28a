#ifndef TESSERA_LOC_LOCAL_MANAGER_H
#define TESSERA_LOC_LOCAL_MANAGER_H

#include <cstdint>
#include <memory>
#include <string>

#include "com/common_proxy.h"
#include "ser/server_manager_base.h"

namespace local_management {

class Branch;
class ManagerImpl;

// The manager of the local storage engine: binds the record kinds, opens or creates the root
// record, owns the branch and keeps the status values of the root record.
class Manager : public server_namespace::ManagerBase {
public:
  // The legacy identifier file read once on a new database.
  static std::string const NEXT_ID_FILE;

  explicit Manager(tessera_utilities::ProxyT<server_namespace::Core> const& arCore);
  ~Manager() override;

  void initialize() override;
  void finalize() override;
  virtual void initializeAllocators(tessera_utilities::ProxyT<server_namespace::Core> aCore);
  virtual void saveCritical();
  virtual void wait4SpaceInputRequest(long);

  tessera_utilities::ProxyT<Branch> getBranchPtr() const;
  bool oneTimeInitializationNeeded() const;
  // The first of aCount new resource ids.
  std::uint64_t reserveIds(std::uint64_t aCount);
  // The ids aFirst.. of the last reservation of aCount are free again, unless others were
  // reserved since.
  void giveBackIds(std::uint64_t aFirst, std::uint64_t aCount);

  int getExitStatus() const;
  void setExitStatus(int aStatus);
  bool getUpdateStatus() const;
  void setUpdateStatus(bool aStatus);
  long getCommitStatus() const;
  void setCommitStatus(long aStatus);
  long getTransactionStatus() const;
  void setTransactionStatus(long aStatus);

  // The number of cluster tasks of branches made from now on; 0 means one per processor.
  static void setTaskCount(std::uint32_t aCount);
  // What the journal's last start mark says the store held (-1: no journal or no mark); set
  // before initialize, which refuses an existing store that holds fewer change sets.
  void setJournalStartMark(std::int64_t aLastStored) { mJournalStartMark = aLastStored; }

private:
  ManagerImpl& impl() const;

  std::unique_ptr<ManagerImpl> mpImpl;
  std::int64_t mJournalStartMark = -1;
};

}  // namespace local_management

#endif
