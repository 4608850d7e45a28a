#ifndef TESSERA_TESTS_LOC_LOCAL_POWER_LOSS_FILES_H
#define TESSERA_TESTS_LOC_LOCAL_POWER_LOSS_FILES_H

// What a power loss leaves of a folder tree: the state that the completed syncs of a process
// cover. The program is linked with -Wl,--wrap=fsync,--wrap=fdatasync,--wrap=msync, so every sync
// the store's code makes passes through here; the code itself is unchanged.
//
// While recording, each completed sync of a file in the tree copies the file, under its inode, to
// a shadow folder (an msync copies the synced range into the copy), and each completed sync of a
// folder writes the folder's names and their inodes. A power loss is then the rebuilt tree: each
// name of a folder's last synced listing, with the inode's last synced bytes (none when it was
// never synced). Names created, renamed or removed after the last sync of their folder are undone,
// and so is every write after the last sync of its file, unless the rebuild is asked to let a
// random subset of those writes' 4 KiB blocks reach the disk. The recording process holds each
// listed inode open, so that its number is not given to another file while it matters.
//
// Only one program may include this header: it defines the wrappers.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <new>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern "C" {
int __real_fsync(int aHandle);
int __real_fdatasync(int aHandle);
int __real_msync(void* apAddress, std::size_t aLength, int aFlags);
}

namespace power_loss {

class Files {
public:
  static Files& get() {
    static Files sFiles;
    return sFiles;
  }

  // Syncs return at once without doing anything: for filling a store fast.
  void skipSyncs(bool aSkip) { mSkip = aSkip; }

  // Starts recording the tree at aRoot into the empty folder aShadow (both absolute): everything in
  // the tree counts as synced now.
  void record(std::string const& arRoot, std::string const& arShadow) {
    std::lock_guard<std::mutex> lock(mMutex);
    forget();
    struct rlimit limit;
    if (0 == ::getrlimit(RLIMIT_NOFILE, &limit)) {
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    mRoot = arRoot;
    mShadow = arShadow;
    baseline("");
    mRecording = true;
  }

  // Ends the recording; syncs pass through again.
  void stop() {
    std::lock_guard<std::mutex> lock(mMutex);
    forget();
  }

  // The files of the tree whose relative names begin with one of the prefixes and of which a power
  // loss now would lose bytes or the name, each with the reason.
  std::vector<std::string> exposed(std::vector<std::string> const& arPrefixes) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> result;
    exposed("", arPrefixes, result);
    return result;
  }

  // The completed syncs of each file and folder (relative names) since the recording began.
  std::map<std::string, long> completed() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCompleted;
  }

  // From now on, the aCount-th sync of a file or folder in the tree does not complete: the process
  // is killed as it begins, after setting *apCut to 1. Zero disarms.
  void cutAt(long aCount, std::atomic<int>* apCut) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSyncs = 0;
    mCutAt = aCount;
    mpCut = apCut;
  }
  // Syncs of files whose names (in the tree) begin with the prefix, made one right after another
  // until endTogether (as one pass over the page files), complete together or not at all: a cut
  // that falls among them moves to the first sync after them. Empty lets every sync be cut.
  void keepTogether(std::string const& arPrefix) {
    std::lock_guard<std::mutex> lock(mMutex);
    mTogether = arPrefix;
  }
  void endTogether() {
    std::lock_guard<std::mutex> lock(mMutex);
    mOpen = false;
  }
  // The syncs of the tree begun since the last cutAt.
  long syncs() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSyncs;
  }

  // Replaces the tree at aRoot with what a power loss leaves of it, as recorded in aShadow, and
  // empties aShadow. With apBlocks, each 4 KiB block of a synced name whose bytes were written
  // after its file's last sync reaches the disk too when the generator says so (one chance in two):
  // the disk may have written any of them before the power went.
  template <class Random = std::mt19937>
  static void rebuild(std::string const& arRoot, std::string const& arShadow, Random* apBlocks = nullptr) {
    BlockReaches reaches;
    if (nullptr != apBlocks) reaches = [apBlocks](std::string const&) { return 0 != ((*apBlocks)() & 1); };
    rebuildWith(arRoot, arShadow, reaches);
  }
  // The same, where every block written after its file's last sync reaches the disk when
  // arFileReaches says so for the file's name in the tree, and none of the others does.
  static void rebuildWhere(std::string const& arRoot, std::string const& arShadow,
                           std::function<bool(std::string const&)> const& arFileReaches) {
    rebuildWith(arRoot, arShadow, arFileReaches);
  }

  int sync(int aHandle, bool aData) {
    if (mSkip) return 0;
    std::string relative;
    struct stat info;
    bool const observed = mRecording && 0 == ::fstat(aHandle, &info) && inTree(aHandle, relative);
    if (observed) begin(relative);
    // The copy is what survives: the disk itself need not be waited for.
    int const result = observed ? 0 : aData ? __real_fdatasync(aHandle) : __real_fsync(aHandle);
    if (observed && 0 == result) {
      std::lock_guard<std::mutex> lock(mMutex);
      if (S_ISDIR(info.st_mode)) {
        writeListing(relative);
      } else if (S_ISREG(info.st_mode)) {
        copyFile(aHandle, info);
      }
      ++mCompleted[relative];
    }
    return result;
  }

  int syncMemory(void* apAddress, std::size_t aLength, int aFlags) {
    if (mSkip) return 0;
    Mapping mapping;
    bool const observed = mRecording && 0 != (aFlags & MS_SYNC) && findMapping(apAddress, mapping);
    if (observed) begin(mapping.mPath.substr(mRoot.size() + 1));
    int const result = observed ? 0 : __real_msync(apAddress, aLength, aFlags);
    if (observed && 0 == result) {
      std::lock_guard<std::mutex> lock(mMutex);
      copyRange(mapping, static_cast<char const*>(apAddress), aLength);
      ++mCompleted[mapping.mPath.substr(mRoot.size() + 1)];
    }
    return result;
  }

private:
  struct Mapping {
    std::uintptr_t mStart = 0;
    std::uint64_t mOffset = 0;
    ino_t mInode = 0;
    std::string mPath;
  };

  static void run(std::string const& arCommand) {
    if (0 != std::system(arCommand.c_str())) throw std::runtime_error("failed: " + arCommand);
  }
  static void make(std::string const& arFolder) {
    if (0 != ::mkdir(arFolder.c_str(), 0755) && EEXIST != errno) throw std::runtime_error("mkdir " + arFolder);
  }
  static std::string join(std::string const& arFolder, std::string const& arName) {
    return arFolder.empty() ? arName : arFolder + "/" + arName;
  }
  static std::string listingName(std::string const& arShadow, std::string const& arRelative) {
    std::string name = arShadow + "/folder.";
    for (char c : arRelative) name += '/' == c ? std::string("%") : std::string(1, c);
    return name;
  }
  static std::string contentName(std::string const& arShadow, ino_t aInode) {
    return arShadow + "/inode." + std::to_string(static_cast<unsigned long long>(aInode));
  }
  static std::string linkOf(int aHandle) {
    char buffer[4096];
    std::string const link = "/proc/self/fd/" + std::to_string(aHandle);
    ssize_t const length = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
    return length > 0 ? std::string(buffer, std::size_t(length)) : std::string();
  }
  static bool writeAll(int aHandle, char const* apData, std::size_t aSize, off_t aAt) {
    while (aSize > 0) {
      ssize_t const written = ::pwrite(aHandle, apData, aSize, aAt);
      if (written <= 0) return false;
      apData += written;
      aSize -= std::size_t(written);
      aAt += written;
    }
    return true;
  }
  static std::string readAll(int aHandle) {
    std::string bytes;
    char buffer[1 << 16];
    for (off_t at = 0;;) {
      ssize_t const got = ::pread(aHandle, buffer, sizeof(buffer), at);
      if (got <= 0) break;
      bytes.append(buffer, std::size_t(got));
      at += got;
    }
    return bytes;
  }
  // Writes under a temporary name and renames: a kill leaves the old copy or the new one.
  void writeContent(ino_t aInode, std::string const& arBytes) {
    std::string const temporary = mShadow + "/new";
    int const handle = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (handle < 0 || !writeAll(handle, arBytes.data(), arBytes.size(), 0)) std::abort();
    ::close(handle);
    if (0 != std::rename(temporary.c_str(), contentName(mShadow, aInode).c_str())) std::abort();
  }

  bool inTree(int aHandle, std::string& arRelative) const {
    std::string const path = linkOf(aHandle);
    if (path == mRoot) {
      arRelative.clear();
      return true;
    }
    if (0 != path.compare(0, mRoot.size() + 1, mRoot + "/")) return false;
    arRelative = path.substr(mRoot.size() + 1);
    return true;
  }

  void begin(std::string const& arRelative) {
    std::lock_guard<std::mutex> lock(mMutex);
    bool const member = !mTogether.empty() && 0 == arRelative.compare(0, mTogether.size(), mTogether);
    bool const joins = member && mOpen;
    mOpen = member;
    if (++mSyncs >= mCutAt && 0 != mCutAt && !joins) {
      if (nullptr != mpCut) mpCut->store(1);
      ::kill(::getpid(), SIGKILL);
    }
  }

  // Keeps the inode from being freed and its number reused while the recording may name it.
  void hold(ino_t aInode, std::string const& arPath) {
    if (mHeld.count(aInode) > 0) return;
    int const handle = ::open(arPath.c_str(), O_PATH | O_CLOEXEC);
    if (handle >= 0) mHeld[aInode] = handle;
  }
  // Lets go of the inodes no listing names and no name reaches any more.
  void release() {
    std::set<ino_t> named;
    for (auto const& listing : mListings) named.insert(listing.second.begin(), listing.second.end());
    for (auto it = mHeld.begin(); it != mHeld.end();) {
      struct stat info;
      if (0 == named.count(it->first) && 0 == ::fstat(it->second, &info) && 0 == info.st_nlink) {
        ::close(it->second);
        std::remove(contentName(mShadow, it->first).c_str());
        it = mHeld.erase(it);
      } else {
        ++it;
      }
    }
  }

  void copyFile(int aHandle, struct stat const& arInfo) {
    std::string const self = "/proc/self/fd/" + std::to_string(aHandle);
    int const reader = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0) std::abort();
    writeContent(arInfo.st_ino, readAll(reader));
    ::close(reader);
    hold(arInfo.st_ino, self);
  }

  void copyRange(Mapping const& arMapping, char const* apAddress, std::size_t aLength) {
    std::string const name = contentName(mShadow, arMapping.mInode);
    int const handle = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (handle < 0) std::abort();
    off_t const at = off_t(arMapping.mOffset + (reinterpret_cast<std::uintptr_t>(apAddress) - arMapping.mStart));
    // One write: a kill leaves the range written or not.
    if (!writeAll(handle, apAddress, aLength, at)) std::abort();
    struct stat file, copy;
    if (0 == ::stat(arMapping.mPath.c_str(), &file) && 0 == ::fstat(handle, &copy) && file.st_size > copy.st_size) {
      if (0 != ::ftruncate(handle, file.st_size)) std::abort();
    }
    ::close(handle);
    hold(arMapping.mInode, arMapping.mPath);
  }

  bool findMapping(void* apAddress, Mapping& arMapping) const {
    std::uintptr_t const address = reinterpret_cast<std::uintptr_t>(apAddress);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      std::istringstream fields(line);
      std::string range, permissions, offset, device;
      unsigned long long inode = 0;
      fields >> range >> permissions >> offset >> device >> inode;
      std::size_t const dash = range.find('-');
      std::uintptr_t const start = std::stoull(range.substr(0, dash), nullptr, 16);
      std::uintptr_t const end = std::stoull(range.substr(dash + 1), nullptr, 16);
      if (address < start || address >= end) continue;
      std::string path;
      std::getline(fields >> std::ws, path);
      if (0 != path.compare(0, mRoot.size() + 1, mRoot + "/")) return false;
      arMapping.mStart = start;
      arMapping.mOffset = std::stoull(offset, nullptr, 16);
      arMapping.mInode = ino_t(inode);
      arMapping.mPath = path;
      return true;
    }
    return false;
  }

  // Calls aVisit(name, path, lstat) for each entry of the folder but . and ..
  template <class Visit>
  static void forEachEntry(std::string const& arFolder, Visit aVisit) {
    DIR* pFolder = ::opendir(arFolder.c_str());
    if (nullptr == pFolder) std::abort();
    while (dirent* pEntry = ::readdir(pFolder)) {
      std::string const name = pEntry->d_name;
      if ("." == name || ".." == name) continue;
      std::string const path = arFolder + "/" + name;
      struct stat info;
      if (0 == ::lstat(path.c_str(), &info)) aVisit(name, path, info);
    }
    ::closedir(pFolder);
  }

  // The folder's names as they are now, each with its kind and inode.
  void writeListing(std::string const& arRelative) {
    std::ostringstream listing;
    std::set<ino_t>& named = mListings[arRelative];
    named.clear();
    forEachEntry(join(mRoot, arRelative), [&](std::string const& arName, std::string const& arPath,
                                              struct stat const& arInfo) {
      if (S_ISDIR(arInfo.st_mode)) {
        listing << "d " << arName << '\n';
      } else if (S_ISREG(arInfo.st_mode)) {
        listing << "f " << static_cast<unsigned long long>(arInfo.st_ino) << ' ' << arName << '\n';
        named.insert(arInfo.st_ino);
        hold(arInfo.st_ino, arPath);
      }
    });
    std::string const temporary = mShadow + "/new";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << listing.str();
      if (!out.flush()) std::abort();
    }
    if (0 != std::rename(temporary.c_str(), listingName(mShadow, arRelative).c_str())) std::abort();
    release();
  }

  void baseline(std::string const& arRelative) {
    writeListing(arRelative);
    std::vector<std::string> folders;
    forEachEntry(join(mRoot, arRelative), [&](std::string const& arName, std::string const& arPath,
                                              struct stat const& arInfo) {
      if (S_ISDIR(arInfo.st_mode)) {
        folders.push_back(join(arRelative, arName));
      } else if (S_ISREG(arInfo.st_mode)) {
        int const handle = ::open(arPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (handle < 0) std::abort();
        copyFile(handle, arInfo);
        ::close(handle);
      }
    });
    for (std::string const& sub : folders) baseline(sub);
  }

  void forget() {
    mRecording = false;
    for (auto const& held : mHeld) ::close(held.second);
    mHeld.clear();
    mListings.clear();
    mCompleted.clear();
    mSyncs = 0;
    mCutAt = 0;
    mpCut = nullptr;
    mOpen = false;
  }

  void exposed(std::string const& arRelative, std::vector<std::string> const& arPrefixes,
               std::vector<std::string>& arResult) {
    std::string const folder = join(mRoot, arRelative);
    DIR* pFolder = ::opendir(folder.c_str());
    if (nullptr == pFolder) return;
    std::vector<std::string> folders;
    while (dirent* pEntry = ::readdir(pFolder)) {
      std::string const name = pEntry->d_name;
      if ("." == name || ".." == name) continue;
      std::string const relative = join(arRelative, name);
      struct stat info;
      if (0 != ::lstat(join(mRoot, relative).c_str(), &info)) continue;
      if (S_ISDIR(info.st_mode)) {
        folders.push_back(relative);
        continue;
      }
      bool wanted = false;
      for (std::string const& prefix : arPrefixes) wanted = wanted || 0 == relative.compare(0, prefix.size(), prefix);
      if (!S_ISREG(info.st_mode) || !wanted) continue;
      if (0 == mListings[arRelative].count(info.st_ino)) {
        arResult.push_back(relative + ": name not synced");
        continue;
      }
      int const handle = ::open(join(mRoot, relative).c_str(), O_RDONLY | O_CLOEXEC);
      int const copy = ::open(contentName(mShadow, info.st_ino).c_str(), O_RDONLY | O_CLOEXEC);
      std::string const now = handle >= 0 ? readAll(handle) : std::string();
      std::string const synced = copy >= 0 ? readAll(copy) : std::string();
      if (handle >= 0) ::close(handle);
      if (copy >= 0) ::close(copy);
      if (now != synced) arResult.push_back(relative + ": bytes not synced");
    }
    ::closedir(pFolder);
    for (std::string const& sub : folders) exposed(sub, arPrefixes, arResult);
  }

  static std::string readFile(std::string const& arPath) {
    std::ifstream in(arPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The synced bytes, with those 4 KiB blocks of the current bytes that aReaches picks. A block
  // past the synced end that reaches the disk lengthens the file; a gap before it reads as zeros.
  static std::string mixBlocks(std::string aSynced, std::string const& arCurrent,
                               std::function<bool()> const& arReaches) {
    std::size_t const BLOCK = 4096;
    for (std::size_t at = 0; at < arCurrent.size(); at += BLOCK) {
      std::size_t const length = std::min(BLOCK, arCurrent.size() - at);
      bool const differs = at + length > aSynced.size() || 0 != aSynced.compare(at, length, arCurrent, at, length);
      if (!differs || !arReaches()) continue;
      if (aSynced.size() < at + length) aSynced.resize(at + length, '\0');
      aSynced.replace(at, length, arCurrent, at, length);
    }
    return aSynced;
  }

  // Whether a block of the named file written after its last sync reaches the disk.
  typedef std::function<bool(std::string const&)> BlockReaches;

  static void rebuildWith(std::string const& arRoot, std::string const& arShadow, BlockReaches const& arReaches) {
    std::string const current = arRoot + ".current";
    run("rm -rf '" + current + "' && mv '" + arRoot + "' '" + current + "'");
    make(arRoot);
    rebuildFolder(arRoot, arShadow, "", current, arReaches);
    run("rm -rf '" + current + "' '" + arShadow + "'");
    make(arShadow);
  }

  static void rebuildFolder(std::string const& arRoot, std::string const& arShadow, std::string const& arRelative,
                            std::string const& arCurrent, BlockReaches const& arReaches) {
    std::ifstream listing(listingName(arShadow, arRelative), std::ios::binary);
    std::string kind;
    while (listing >> kind) {
      if ("d" == kind) {
        std::string name;
        std::getline(listing >> std::ws, name);
        make(join(arRoot, join(arRelative, name)));
        rebuildFolder(arRoot, arShadow, join(arRelative, name), arCurrent, arReaches);
      } else {
        unsigned long long inode = 0;
        std::string name;
        listing >> inode;
        std::getline(listing >> std::ws, name);
        std::string bytes = readFile(contentName(arShadow, ino_t(inode)));
        // The blocks written since the sync belong to the same inode, still under that name.
        std::string const now = join(arCurrent, join(arRelative, name));
        struct stat info;
        if (arReaches && 0 == ::stat(now.c_str(), &info) && ino_t(inode) == info.st_ino) {
          std::string const relative = join(arRelative, name);
          bytes = mixBlocks(std::move(bytes), readFile(now), [&arReaches, &relative] { return arReaches(relative); });
        }
        std::ofstream out(join(arRoot, join(arRelative, name)), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out.flush()) throw std::runtime_error("rebuild " + name);
      }
    }
  }

  std::mutex mMutex;
  std::atomic<bool> mSkip{false};
  std::atomic<bool> mRecording{false};
  std::string mRoot;
  std::string mShadow;
  long mSyncs = 0;
  long mCutAt = 0;
  std::string mTogether;
  bool mOpen = false;  // the last sync began a group that completes together
  std::atomic<int>* mpCut = nullptr;
  std::map<ino_t, int> mHeld;
  std::map<std::string, std::set<ino_t>> mListings;
  std::map<std::string, long> mCompleted;
};

// A T in memory that this process shares with the children it forks later; null when it cannot
// be mapped. Given back with releaseShared.
template <class T>
T* newShared() {
  void* memory = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return MAP_FAILED == memory ? nullptr : new (memory) T();
}

template <class T>
void releaseShared(T* apShared) {
  if (apShared != nullptr) ::munmap(apShared, sizeof(T));
}

// The path with every link resolved; empty when it cannot be.
inline std::string resolvedPath(std::string const& arPath) {
  char* real = ::realpath(arPath.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string const resolved = real;
  std::free(real);
  return resolved;
}

}  // namespace power_loss

extern "C" {
int __wrap_fsync(int aHandle) { return power_loss::Files::get().sync(aHandle, false); }
int __wrap_fdatasync(int aHandle) { return power_loss::Files::get().sync(aHandle, true); }
int __wrap_msync(void* apAddress, std::size_t aLength, int aFlags) {
  return power_loss::Files::get().syncMemory(apAddress, aLength, aFlags);
}
}

#endif
