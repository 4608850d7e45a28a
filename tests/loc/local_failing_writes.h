#ifndef TESSERA_TESTS_LOC_LOCAL_FAILING_WRITES_H
#define TESSERA_TESTS_LOC_LOCAL_FAILING_WRITES_H

// Calls on files that fail as on a full or failing disk, for the files whose paths hold a given
// text. The program is linked with -Wl,--wrap= for pwrite, pread, mkdtemp, mmap, fdatasync and
// ftruncate, so that those calls of the store's code pass through here; the code itself is
// unchanged. Only one program may include this header: it defines the wrappers.

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>

extern "C" {
ssize_t __real_pwrite(int aHandle, void const* apData, size_t aSize, off_t aOffset);
char* __real_mkdtemp(char* apTemplate);
void* __real_mmap(void* apAddress, size_t aLength, int aProtection, int aFlags, int aHandle, off_t aOffset);
int __real_fdatasync(int aHandle);
int __real_ftruncate(int aHandle, off_t aLength);
ssize_t __real_pread(int aHandle, void* apData, size_t aSize, off_t aOffset);
}

namespace failing_writes {

class Writes {
public:
  enum Call { NONE, PWRITE, MKDTEMP, MMAP, FDATASYNC, FTRUNCATE, PREAD };

  static Writes& get() {
    static Writes sWrites;
    return sWrites;
  }

  // From now on the call fails with aError for every path that holds arText, from the aFrom-th
  // such call on (1: the first); NONE disarms.
  void fail(Call aCall, std::string const& arText, int aError, long aFrom = 1) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCall = aCall;
    mText = arText;
    mError = aError;
    mFrom = aFrom;
    mSeen = 0;
    mFailed = 0;
  }
  // The calls failed since the last fail().
  long failed() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFailed;
  }

  bool armed(Call aCall) {
    std::lock_guard<std::mutex> lock(mMutex);
    return aCall == mCall;
  }
  bool fails(Call aCall, std::string const& arPath) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (aCall != mCall || std::string::npos == arPath.find(mText) || ++mSeen < mFrom) return false;
    ++mFailed;
    errno = mError;
    return true;
  }

  static std::string pathOf(int aHandle) {
    char link[PATH_MAX] = {};
    ssize_t const size = ::readlink(("/proc/self/fd/" + std::to_string(aHandle)).c_str(), link, sizeof(link) - 1);
    return size > 0 ? std::string(link, std::size_t(size)) : std::string();
  }

private:
  std::mutex mMutex;
  Call mCall = NONE;
  std::string mText;
  int mError = 0;
  long mFrom = 1;
  long mSeen = 0;
  long mFailed = 0;
};

}  // namespace failing_writes

extern "C" {
ssize_t __wrap_pwrite(int aHandle, void const* apData, size_t aSize, off_t aOffset) {
  failing_writes::Writes& writes = failing_writes::Writes::get();
  if (writes.armed(failing_writes::Writes::PWRITE) &&
      writes.fails(failing_writes::Writes::PWRITE, failing_writes::Writes::pathOf(aHandle))) {
    return -1;
  }
  return __real_pwrite(aHandle, apData, aSize, aOffset);
}
void* __wrap_mmap(void* apAddress, size_t aLength, int aProtection, int aFlags, int aHandle, off_t aOffset) {
  failing_writes::Writes& writes = failing_writes::Writes::get();
  if (aHandle >= 0 && writes.armed(failing_writes::Writes::MMAP) &&
      writes.fails(failing_writes::Writes::MMAP, failing_writes::Writes::pathOf(aHandle))) {
    return MAP_FAILED;
  }
  return __real_mmap(apAddress, aLength, aProtection, aFlags, aHandle, aOffset);
}
int __wrap_fdatasync(int aHandle) {
  failing_writes::Writes& writes = failing_writes::Writes::get();
  if (writes.armed(failing_writes::Writes::FDATASYNC) &&
      writes.fails(failing_writes::Writes::FDATASYNC, failing_writes::Writes::pathOf(aHandle))) {
    return -1;
  }
  return __real_fdatasync(aHandle);
}
int __wrap_ftruncate(int aHandle, off_t aLength) {
  failing_writes::Writes& writes = failing_writes::Writes::get();
  if (writes.armed(failing_writes::Writes::FTRUNCATE) &&
      writes.fails(failing_writes::Writes::FTRUNCATE, failing_writes::Writes::pathOf(aHandle))) {
    return -1;
  }
  return __real_ftruncate(aHandle, aLength);
}
ssize_t __wrap_pread(int aHandle, void* apData, size_t aSize, off_t aOffset) {
  failing_writes::Writes& writes = failing_writes::Writes::get();
  if (writes.armed(failing_writes::Writes::PREAD) &&
      writes.fails(failing_writes::Writes::PREAD, failing_writes::Writes::pathOf(aHandle))) {
    return -1;
  }
  return __real_pread(aHandle, apData, aSize, aOffset);
}
char* __wrap_mkdtemp(char* apTemplate) {
  if (failing_writes::Writes::get().fails(failing_writes::Writes::MKDTEMP, apTemplate)) return nullptr;
  return __real_mkdtemp(apTemplate);
}
}

#endif
