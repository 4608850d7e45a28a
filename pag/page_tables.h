#ifndef TESSERA_PAG_PAGE_TABLES_H
#define TESSERA_PAG_PAGE_TABLES_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace page_management {

class File;

// The page tables (page 0) of the page files, each mapped on its own when it is needed and
// outside the map slots, so that no number of page files can use the slots up and finding the
// view of an address never waits for a slot. File 0's table stays mapped; of the others at most
// a fixed number stay mapped, the least recently used is given back first. The caller holds the
// space lock.
class PageTables {
public:
  static constexpr std::size_t DEFAULT_LIMIT = 16;

  explicit PageTables(std::size_t aLimit = DEFAULT_LIMIT);
  ~PageTables();
  PageTables(PageTables const&) = delete;
  PageTables& operator=(PageTables const&) = delete;

  // The mapped page table of a file; valid until the next call for another file.
  std::uint8_t* get(File& arFile);
  // Notes that a table was written, so that the next save flushes it.
  void markDirty(std::uint16_t aFileId);

  // What a save has to flush: the written tables that are mapped, kept mapped until endSync,
  // and the files whose written tables were given back since the last save.
  struct Sync {
    std::vector<std::pair<std::uint8_t*, std::size_t>> tables;
    std::vector<File*> files;
  };
  Sync beginSync();
  void endSync(Sync const& arSync);
  // Flushes what beginSync collected; needs no lock.
  static void flush(Sync const& arSync);
  // Gives every table back (after flushing the written ones).
  void clear();

  std::size_t getMappedCount() const { return mEntries.size(); }

private:
  struct Entry {
    File* pFile = nullptr;
    std::uint8_t* pTable = nullptr;
    std::uint64_t lastUse = 0;
    bool dirty = false;
    int syncing = 0;
  };

  // Unmaps a table; a written one is flushed first when aSync, else its file is left to the next save.
  void giveBack(Entry& arEntry, bool aSync);
  void giveBackLeastRecentlyUsed();

  std::size_t const mLimit;
  std::unordered_map<std::uint16_t, Entry> mEntries;
  std::unordered_map<std::uint16_t, File*> mWrittenFiles;
  std::uint64_t mClock;
};

}  // namespace page_management

#endif
