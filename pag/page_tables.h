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
  // Notes that a table was written, so that it is flushed before it is given back.
  void markDirty(std::uint16_t aFileId);
  // The written tables that are mapped, kept mapped until endSync; the caller flushes them
  // without the space lock. The given-back ones were flushed then.
  std::vector<std::pair<std::uint8_t*, std::size_t>> beginSync();
  void endSync(std::vector<std::pair<std::uint8_t*, std::size_t>> const& arTables);
  // Gives every table back (after flushing the written ones).
  void clear();

  std::size_t getMappedCount() const { return mEntries.size(); }

private:
  struct Entry {
    std::uint8_t* pTable = nullptr;
    std::uint64_t lastUse = 0;
    bool dirty = false;
    int syncing = 0;
  };

  void giveBack(std::uint16_t aFileId, Entry& arEntry);
  void giveBackLeastRecentlyUsed();

  std::size_t const mLimit;
  std::unordered_map<std::uint16_t, Entry> mEntries;
  std::uint64_t mClock;
};

}  // namespace page_management

#endif
