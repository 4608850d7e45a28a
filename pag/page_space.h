#ifndef TESSERA_PAG_PAGE_SPACE_H
#define TESSERA_PAG_PAGE_SPACE_H

#include <ace/Recursive_Thread_Mutex.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "pag/page_critical_data.h"
#include "pag/page_manager_info.h"
#include "pag/page_view_descriptor.h"

namespace tessera_utilities {
class Sha1;
}

namespace page_management {

class CorruptAllocator;
class File;
class Manager;
class PageTables;
class ViewPool;

// The paged space over numbered page files: allocation of page runs, addresses and views.
class Space {
public:
  // Opens the database in the working directory, or creates it with the given sizes and id.
  Space(Manager& arManager, std::int8_t aFileSizeBits, std::int8_t aSwapSizeBits, std::int8_t aMapSizeBits,
        std::string const& arNewDatabaseId);
  ~Space();
  Space(Space const&) = delete;
  Space& operator=(Space const&) = delete;

  static std::string getFileName(std::uint16_t aFileId, std::string const& arPrefix);
  // True when page file 0 cannot be opened for reading.
  static bool checkIfOneTimeInitializationNeeded();
  // Refuses a directory that holds remnants of an older layout when a new database would be made.
  static void throwIfOldDatabase(std::string const& arPersistentPrefix);

  // The open file of a descriptor's id, opened on first use. Ids beyond the allocation frontier
  // are refused, and no file is created here: page files are created only by allocation.
  File& getFile(ViewDescriptor const& arDescriptor);
  ViewDescriptor allocate(std::uint32_t aSize);
  void allocatePages(ViewDescriptor const& arDescriptor);
  std::uint16_t getClosestAllocatedViewId(ViewDescriptor const& arDescriptor, std::uint32_t& arSize);
  ViewDescriptor addressToDescriptor(SpaceAddress aAddress, std::uint32_t* apOffset);
  static SpaceAddress descriptorToAddress(ViewDescriptor const& arDescriptor);

  char* reserve(ViewDescriptor const& arDescriptor);
  bool release(ViewDescriptor const& arDescriptor);
  bool release(SpaceAddress aAddress);
  void release(ViewDescriptor const&, bool) {}
  // With apAvailable, also the number of bytes from the address to the end of what is mapped.
  char* reserveContainingViewAndReturnPointerToAddress(SpaceAddress aAddress, ViewDescriptor* apDescriptor,
                                                       std::uint64_t* apAvailable = nullptr);

  void read(ViewDescriptor const& arDescriptor, char* apDestination, std::uint32_t aLength, std::uint32_t aPosition);
  void write(ViewDescriptor const& arDescriptor, char const* apSource, std::uint32_t aLength,
             std::uint32_t aPosition);
  void writeToDisk(ViewDescriptor const& arDescriptor, char const* apSource, std::uint32_t aLength,
                   std::uint32_t aPosition);

  void checkCriticalData();
  void checksumPagingData(tessera_utilities::Sha1& arSha1);
  // Refuses paging data that does not match the page tables, except where the tables only hold
  // runs allocated after it was saved (a kill between two saves): those are taken over.
  void checkPagingData();
  // A database whose creation stopped before anything was allocated counts as new.
  void takeOverUnfinishedCreation();
  // Writes the paging data when its digest changed, after flushing every page table and view it
  // covers. Only the digest is taken under the space lock; the flushing holds no lock that
  // record access needs.
  bool savePagingDataIfModified();
  // Writes every page of every open page file that was changed through a view to stable storage
  // (fdatasync of each file); returns the number of files synced.
  std::size_t syncFiles();

  // Overwrites aLength bytes at an address with a fill byte, inside one view.
  bool corruptPages(SpaceAddress aAddress, std::uint32_t aLength, std::uint8_t aFill);

  // Releases the page tables and drops every mapping; the files stay open until destruction.
  void finalize();
  bool isFinalized() const { return mFinalized; }
  bool isRecoveryMode() const { return nullptr != mpRecovery; }
  bool isNewDatabase() const { return mNewDatabase; }
  // True when this start took over the first run of page file 0, behind the paging data of a
  // database just created: its creation stopped before the run's first bytes were written.
  bool tookOverFirstRun() const { return mTookOverFirstRun; }

  ManagerInfo const& getManagerInfo() const { return *mpInfo; }
  PagingData const& getPagingData() const { return mPaging; }
  ViewPool& getViewPool() const { return *mpPool; }
  ACE_Recursive_Thread_Mutex& getMutex() { return mMutex; }

private:
  // The mapped page table of a file; valid while the space lock is held.
  std::uint8_t* reachPageTable(std::uint16_t aFileId);
  // The open file of an id; aCreate only when allocation starts the file.
  File& openFile(std::uint16_t aFileId, bool aCreate);
  // Takes the disk space of a run before anything is written into it through a mapping: a full
  // disk then fails the allocation instead of the first write into the run (SIGBUS).
  void reserveDisk(ViewDescriptor const& arRun);
  void openNewDatabase(std::int8_t aFileSizeBits, std::int8_t aSwapSizeBits, std::int8_t aMapSizeBits,
                       std::string const& arNewDatabaseId);
  // Writes page file 0 of a new database under a temporary name and renames it into place.
  static void writeNewPageFileZero(CriticalData const& arCritical);
  void openExistingDatabase();
  // What is wrong with a stored frontier that names pages or files the database does not have;
  // empty when nothing is.
  std::string checkFrontier();
  // What is wrong with page files up to the frontier that are shorter than the saved allocation
  // says (each run's disk is taken when it is allocated, before the paging data that names it is
  // saved): a file cut after the fact. Only sizes are read; nothing is grown. With aTables, the
  // page tables are trusted (their digest passed) and every saved run must lie inside its file.
  std::string checkFileSizes(bool aTables);
  // Where the last run that the allocation holds in a page file ends: the frontier in its file,
  // else the end of the last run its page table marks.
  std::uint64_t allocatedEnd(std::uint16_t aFileId);
  // The paging digest over the page tables as they were when the frontier was saved, had
  // allocation gone on after the save: the frontier's run start back to an end marker, nothing
  // marked behind it.
  void checksumPagingDataAsSaved(tessera_utilities::Sha1& arSha1);
  // Moves the frontier over the runs that allocation added after the paging data was saved, in
  // the frontier's file and in the page files it started, and saves the paging data when it
  // moved. What contradicts such runs is returned as a fault text, and nothing changes then.
  std::string takeOverRunsBeyondFrontier();
  // Writes the 28 bytes of the paging data in one call, so that a kill leaves the old or the
  // new ones, and flushes them.
  void writePagingData(PagingData const& arPaging);
  void enterRecoveryMode();

  Manager& mrManager;
  std::unordered_map<std::uint16_t, std::unique_ptr<File>> mFiles;
  ACE_Recursive_Thread_Mutex mMutex;
  // One paging-data save at a time, so that an older digest never overwrites a newer one.
  ACE_Recursive_Thread_Mutex mSaveMutex;
  std::unique_ptr<PageTables> mpTables;
  PagingData mPaging;
  std::unique_ptr<CriticalData> mpCritical;
  std::unique_ptr<ManagerInfo> mpInfo;
  ViewPool* mpPool;
  std::unique_ptr<CorruptAllocator> mpRecovery;
  bool mFinalized;
  bool mNewDatabase;
  bool mTookOverFirstRun = false;
};

}  // namespace page_management

#endif
