#ifndef TESSERA_PAG_PAGE_MAP_H
#define TESSERA_PAG_PAGE_MAP_H

#include <ace/Mem_Map.h>
#include <ace/Recursive_Thread_Mutex.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace page_management {

class View;

// One map slot: holds at most one mapped view and counts its reservations.
class Map {
public:
  static char* const NOT_MAPPED;
  // Bytes mapped by all slots together, and slots that hold a mapping.
  static std::atomic<std::uint64_t> msUsedMemory;
  static std::atomic<std::uint32_t> msUsedMaps;

  Map();
  ~Map();
  Map(Map const&) = delete;
  Map& operator=(Map const&) = delete;

  // Maps the view when nothing is mapped yet; the file grows to the view's end.
  void map(View& arView);
  // Maps and counts one reservation; returns the first byte. A pinned reservation is one the
  // page store keeps for good.
  char* reserve(View& arView, bool aPin = false);
  // Drops one reservation; true when none is left.
  bool release(View& arView);
  std::uint32_t write(View& arView, char const* apSource, std::uint32_t aLength, std::uint32_t aPosition);
  std::uint32_t read(View& arView, char* apDestination, std::uint32_t aLength, std::uint32_t aPosition);
  // Flushes the whole mapping synchronously; failures are logged.
  void sync(View& arView);
  // Flushes whatever is mapped; errors are ignored.
  void syncIfMapped();

  bool isReserved() const;
  // Reserved, and only by reservations that are kept for good.
  bool isHeldForGood() const;
  // Counts a passing reservation on a mapped slot so that it stays mapped while it is flushed
  // outside every lock; null (and nothing counted) when the slot holds no mapping.
  char* reserveForSync(View& arView, std::size_t& arSize);
  std::uint32_t getReservationCount() const;
  bool isMapped() const;
  std::size_t getMappedSize() const;

  View* getView() const { return mpView; }
  void setView(View* apView);

  // Unmaps when no reservation is open; true when nothing is mapped afterwards.
  bool unmapIfFree(std::uint64_t* apUsedMemory);
  // Unmaps whatever the reservations; returns the mapped bytes afterwards.
  std::uint64_t unmapAnyway();

  void printDebugInfo(std::string const& arLabel) const;

  ACE_Recursive_Thread_Mutex& getMutex() const { return mMutex; }

private:
  void unmapLocked();

  View* mpView;
  ACE_Mem_Map mMem;
  mutable ACE_Recursive_Thread_Mutex mMutex;
  std::uint32_t mReserved;
  std::uint32_t mPinned;
};

}  // namespace page_management

#endif
