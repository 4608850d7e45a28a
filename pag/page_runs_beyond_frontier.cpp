#include "pag/page_runs_beyond_frontier.h"

#include "pag/page_manager_info.h"

namespace page_management {

namespace {
constexpr std::uint32_t TABLE_SIZE = 65536;  // one byte per page of a file
constexpr std::uint8_t RUN_START = ManagerInfo::RUN_START;
constexpr std::uint8_t END_MARKER = ManagerInfo::END_MARKER;

RunsBeyondFrontier contradictionAt(std::uint32_t aPage) {
  RunsBeyondFrontier result;
  result.contradiction = true;
  result.badPage = aPage;
  return result;
}

// The first page from aFrom on whose byte is not 0; TABLE_SIZE when none is.
std::uint32_t nextMarked(std::uint8_t const* apTable, std::uint32_t aFrom) {
  std::uint32_t page = aFrom;
  while (page < TABLE_SIZE && 0 == apTable[page]) {
    ++page;
  }
  return page;
}
}  // namespace

RunsBeyondFrontier scanRunsBeyondFrontier(std::uint8_t const* apTable, std::uint32_t aFrom, std::uint32_t aLastPage) {
  if (aFrom > aLastPage) {
    return contradictionAt(aFrom);
  }
  std::uint32_t current = aFrom;
  std::uint8_t value = apTable[current];
  if (RUN_START != value && END_MARKER != value) {
    return contradictionAt(current);
  }
  // Runs one behind the other: each run start's end marker is the next run's start.
  while (RUN_START == value) {
    std::uint32_t const next = nextMarked(apTable, current + 1);
    if (TABLE_SIZE == next) {
      if (current >= aLastPage) {
        return contradictionAt(current);
      }
      RunsBeyondFrontier result;
      result.end = current;
      result.unfinished = true;
      return result;
    }
    if (next > aLastPage) {
      return contradictionAt(next);
    }
    value = apTable[next];
    if (RUN_START != value && END_MARKER != value) {
      return contradictionAt(next);
    }
    current = next;
  }
  // Nothing is marked behind the last end marker.
  std::uint32_t const stray = nextMarked(apTable, current + 1);
  if (TABLE_SIZE != stray) {
    return contradictionAt(stray);
  }
  RunsBeyondFrontier result;
  result.end = current;
  return result;
}

}  // namespace page_management
