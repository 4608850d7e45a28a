#ifndef TESSERA_PAG_PAGE_RUNS_BEYOND_FRONTIER_H
#define TESSERA_PAG_PAGE_RUNS_BEYOND_FRONTIER_H

#include <cstdint>

namespace page_management {

// What a page table holds from a page on, read as runs that allocation added one behind the
// other after that page was the saved frontier. Allocation writes a run's start before its end
// marker, so a kill can leave the last run start without its marker: that allocation never
// returned, and its run is not taken.
struct RunsBeyondFrontier {
  // Some byte is one that no allocation from the frontier on writes.
  bool contradiction = false;
  // The first such page.
  std::uint32_t badPage = 0;
  // The frontier behind the runs: the end marker of the last whole run, or the start of the
  // unfinished one; the page scanned from when no run follows.
  std::uint32_t end = 0;
  // The byte at end is a run start without its end marker; it goes back to an end marker.
  bool unfinished = false;
};

// Scans the 65536 bytes of a page table from aFrom (whose byte was an end marker when the
// frontier was saved) on; runs end at aLastPage at the latest.
RunsBeyondFrontier scanRunsBeyondFrontier(std::uint8_t const* apTable, std::uint32_t aFrom, std::uint32_t aLastPage);

}  // namespace page_management

#endif
