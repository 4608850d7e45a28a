// The wrappers replace the C library's functions by name: the program's own definitions come
// first when symbols are looked up, and a preloaded library's come before the C library's.
#undef _FORTIFY_SOURCE

#include "failing_calls.h"
#include "delayed_calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace failing_calls {

namespace {

// What failNth was asked for, kept together with the counts made since. The counts sit in the same
// object so that arming again, which replaces the whole arm, sets them back to 0.
struct Arm {
  long mNth = 0;
  int mError = 0;
  bool mAlways = false;
  std::string mPart;
  // Counts just the calls that match mPart, whether or not they are then made to fail.
  long mCalls = 0;
  long mFailed = 0;
};

constexpr int sKinds = static_cast<int>(Kind::COUNT);

// Only touched under sMutex; a kind's bit in sArmed says whether its arm is set.
std::recursive_mutex& mutex() {
  // Recursive because decide holds it while it asks for the file name, and the name lookup of
  // decideMemory locks it again. It is made on first use, so a wrapper that runs before this
  // file's globals are set up finds it, and never deleted, so calls during process exit still can
  // lock it.
  static std::recursive_mutex* spMutex = new std::recursive_mutex;
  return *spMutex;
}
Arm sArms[sKinds];
std::atomic<unsigned> sArmed(0);
// Calls seen while their kind had no arm. Atomic, because decide counts them without taking the
// lock.
std::atomic<long> sUnarmedCalls[sKinds];
// File mappings by start: their length and file name, for msyncs counted by name.
std::map<std::uintptr_t, std::pair<std::size_t, std::string>>& mappings() {
  static auto* spMappings = new std::map<std::uintptr_t, std::pair<std::size_t, std::string>>;
  return *spMappings;
}
// Turned on by failNth when an msync arm names a file, and left on from then. A mapping made
// earlier is not recorded, so its msyncs have an empty name and do not count for such an arm.
std::atomic<bool> sTrackMappings(false);
// Set by TESSERA_FAILING_CALL_FROM: calls count for the arms only once a file of this name exists.
std::string& startFile() {
  static std::string* spName = new std::string;
  return *spName;
}
std::atomic<bool> sStarted(true);

// False until the start file exists; it is looked for again at each call until then.
bool started() {
  // Goes from false to true once and stays there, so removing the start file later does not stop
  // the counting. The check uses access, which is not wrapped here, so it cannot lead back into
  // decide.
  if (sStarted.load()) return true;
  if (0 != ::access(startFile().c_str(), F_OK)) return false;
  sStarted = true;
  return true;
}

template <class Function>
Function real(char const* apName) {
  // RTLD_NEXT searches the libraries after the one holding this code. A plain lookup by name could
  // find the wrapper itself, which would then call itself without end.
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, apName));
}

// Reads the link that Linux keeps for each open handle, which gives the absolute path. readlink
// adds no end mark, so the string is cut by the returned length. A handle that is not open gives
// an empty name, which no name part matches.
std::string nameOf(int aHandle) {
  char link[64];
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", aHandle);
  char target[4096];
  ssize_t const length = ::readlink(link, target, sizeof(target) - 1);
  return length > 0 ? std::string(target, std::size_t(length)) : std::string();
}

// The error the call is to fail with, 0 when it is to pass. aName gives the file's name, asked
// only when the arm names a part of it.
template <class Name>
int decide(Kind aKind, Name const& aName) {
  int const kind = static_cast<int>(aKind);
  // The common way out: without an arm there is no lock and no name lookup. It also covers calls
  // made before sArms is constructed, because no bit is set by then.
  if (0 == (sArmed.load() & (1u << kind))) {
    ++sUnarmedCalls[kind];
    return 0;
  }
  // Calls before the start file exists are left out of both counts, so the nth call is numbered
  // from the first one that sees the file.
  if (!started()) return 0;
  std::lock_guard<std::recursive_mutex> lock(mutex());
  Arm& arm = sArms[kind];
  // Must come before the count, so that calls on other files do not use up the number the arm
  // waits for.
  if (!arm.mPart.empty() && std::string::npos == aName().find(arm.mPart)) return 0;
  ++arm.mCalls;
  // With mNth 2, call 1 passes because 1 < 2, and call 2 fails. Call 3 passes when mAlways is
  // false, and fails when it is true.
  if (arm.mCalls < arm.mNth || (arm.mCalls > arm.mNth && !arm.mAlways)) return 0;
  ++arm.mFailed;
  return arm.mError;
}

int decidePath(Kind aKind, char const* apPath) {
  // A null path becomes an empty name, since a std::string cannot be built from null. The path is
  // matched as the caller wrote it: a relative one is not made absolute, unlike the names nameOf
  // gives for handles.
  return decide(aKind, [apPath] { return std::string(nullptr != apPath ? apPath : ""); });
}

int decideHandle(Kind aKind, int aHandle) {
  return decide(aKind, [aHandle] { return nameOf(aHandle); });
}

// Both kinds count the call; it fails when either fails it.
int decidePositionedWrite(int aHandle) {
  // Both are asked before either answer is used, so the WRITE count moves on even when PWRITE
  // already fails the call. When both fail it, the error of PWRITE is the one reported.
  int const positioned = decideHandle(Kind::PWRITE, aHandle);
  int const any = decideHandle(Kind::WRITE, aHandle);
  return 0 != positioned ? positioned : any;
}

int decideMemory(Kind aKind, void const* apAddress) {
  return decide(aKind, [apAddress] {
    std::lock_guard<std::recursive_mutex> lock(mutex());
    std::uintptr_t const address = reinterpret_cast<std::uintptr_t>(apAddress);
    // Finds the last mapping that starts at or below the address. With a mapping at 0x1000 of
    // length 0x2000, address 0x1800 steps back to it and lies below its end 0x3000, so its name is
    // returned; address 0x3000 lies past it and gives an empty name.
    auto found = mappings().upper_bound(address);
    if (found == mappings().begin()) return std::string();
    --found;
    return address < found->first + found->second.first ? found->second.second : std::string();
  });
}

int errorOf(char const* apText) {
  if (0 == std::strcmp(apText, "EIO")) return EIO;
  if (0 == std::strcmp(apText, "ENOSPC")) return ENOSPC;
  // Other text is read as a decimal number, so the remaining errno values are given by number.
  return std::atoi(apText);
}

// TESSERA_FAILING_CALL=<kind>:<nth>:<errno>[:always][:<part of the file name>]
void armFromEnvironment() {
  char const* const from = std::getenv("TESSERA_FAILING_CALL_FROM");
  if (nullptr != from && 0 != *from) {
    startFile() = from;
    // Set before any arm, so that no call is counted between the arming and the start file's
    // appearance.
    sStarted = false;
  }
  char const* const setting = std::getenv("TESSERA_FAILING_CALL");
  if (nullptr == setting || 0 == *setting) return;
  std::string fields[5];
  int count = 0;
  // Splits at the first four colons; later ones belong to the last field. The end of the text
  // closes the field being read, so count is the number of fields: "write:3:EIO:always" gives 4
  // and "open:1:EIO" gives 3.
  for (char const* p = setting; count < 5; ++p) {
    if (0 == *p) {
      ++count;
      break;
    }
    if (':' == *p && count < 4) {
      ++count;
    } else {
      fields[count] += *p;
    }
  }
  bool const always = count > 3 && "always" == fields[3];
  // The fourth field is either the word always or the name part itself. When neither was given it
  // is empty, and calls on every file count.
  std::string const part = always ? fields[4] : fields[3];
  for (int k = 0; k < sKinds; ++k) {
    // A kind that matches none of the names arms nothing, and the process runs as if the variable
    // were not set.
    if (fields[0] == name(static_cast<Kind>(k))) {
      failNth(static_cast<Kind>(k), std::atol(fields[1].c_str()), errorOf(fields[2].c_str()), always, part);
    }
  }
}

// Made after the arms above, in the order of this file.
struct EnvironmentArm {
  // Were this to run before sArms is constructed, that construction would wipe the arm just set
  // from the environment.
  EnvironmentArm() { armFromEnvironment(); }
} sEnvironmentArm;

}  // namespace

void failNth(Kind aKind, long aNth, int aError, bool aAlways, std::string const& arNamePart) {
  int const kind = static_cast<int>(aKind);
  std::lock_guard<std::recursive_mutex> lock(mutex());
  sArms[kind] = Arm{aNth, aError, aAlways, arNamePart, 0, 0};
  if (Kind::MSYNC == aKind && !arNamePart.empty()) sTrackMappings = true;
  // Adds one bit and leaves the others, so arms of other kinds keep their counts.
  sArmed |= 1u << kind;
}

void disarm() {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  // Clears just the bits. The arms stay as they are, so failed still answers for the last arming,
  // while calls turns to the count of unarmed calls; read calls before disarming.
  sArmed = 0;
}

long calls(Kind aKind) {
  int const kind = static_cast<int>(aKind);
  std::lock_guard<std::recursive_mutex> lock(mutex());
  return 0 != (sArmed.load() & (1u << kind)) ? sArms[kind].mCalls : sUnarmedCalls[kind].load();
}

long failed(Kind aKind) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  return sArms[static_cast<int>(aKind)].mFailed;
}

char const* name(Kind aKind) {
  // Indexed by the value of Kind, so the order must follow the enum. A new kind needs its name
  // here: a missing last entry would be a null pointer, which armFromEnvironment compares with a
  // string.
  static char const* const sNames[sKinds] = {"open",      "write", "sync", "msync",  "rename",  "truncate",
                                             "fallocate", "mmap",  "read", "pwrite", "mkdtemp"};
  return sNames[static_cast<int>(aKind)];
}

}  // namespace failing_calls

using failing_calls::Kind;

namespace {

mode_t modeOf(int aFlags, va_list aArguments) {
  return 0 != (aFlags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(aArguments, int)) : 0;
}

template <class Result>
Result failWith(int aError, Result aResult) {
  errno = aError;
  return aResult;
}

void noteMapping(void* apAddress, std::size_t aLength, int aHandle) {
  if (!failing_calls::sTrackMappings.load() || MAP_FAILED == apAddress) return;
  // The name is taken now because a program may close the handle while the mapping lives on, and
  // msync gets just an address. A new mapping at the same start replaces the old entry.
  std::string const name = failing_calls::nameOf(aHandle);
  std::lock_guard<std::recursive_mutex> lock(failing_calls::mutex());
  failing_calls::mappings()[reinterpret_cast<std::uintptr_t>(apAddress)] = std::make_pair(aLength, name);
}

}  // namespace

extern "C" {

int open(char const* apPath, int aFlags, ...) {
  va_list arguments;
  va_start(arguments, aFlags);
  mode_t const mode = modeOf(aFlags, arguments);
  va_end(arguments);
  if (int const error = failing_calls::decidePath(Kind::OPEN, apPath)) return failWith(error, -1);
  // Looked up once, at the first call that passes, and kept for later ones.
  static auto const sReal = failing_calls::real<int (*)(char const*, int, ...)>("open");
  // The mode is 0 when the flags did not ask for one; the C library ignores it then.
  return sReal(apPath, aFlags, mode);
}

int open64(char const* apPath, int aFlags, ...) {
  va_list arguments;
  va_start(arguments, aFlags);
  mode_t const mode = modeOf(aFlags, arguments);
  va_end(arguments);
  if (int const error = failing_calls::decidePath(Kind::OPEN, apPath)) return failWith(error, -1);
  static auto const sReal = failing_calls::real<int (*)(char const*, int, ...)>("open64");
  return sReal(apPath, aFlags, mode);
}

int openat(int aFolder, char const* apPath, int aFlags, ...) {
  va_list arguments;
  va_start(arguments, aFlags);
  mode_t const mode = modeOf(aFlags, arguments);
  va_end(arguments);
  if (int const error = failing_calls::decidePath(Kind::OPEN, apPath)) return failWith(error, -1);
  static auto const sReal = failing_calls::real<int (*)(int, char const*, int, ...)>("openat");
  return sReal(aFolder, apPath, aFlags, mode);
}

// Goes through open, so it is decided and counted there, once.
int creat(char const* apPath, mode_t aMode) { return open(apPath, O_CREAT | O_WRONLY | O_TRUNC, aMode); }

ssize_t write(int aHandle, void const* apData, size_t aSize) {
  // The wait comes before the decision, so a held call is counted after the gate has let it go,
  // and an arm set in the meantime applies to it.
  failing_calls::holdAtGate(Kind::WRITE, aHandle);
  if (int const error = failing_calls::decideHandle(Kind::WRITE, aHandle)) return failWith<ssize_t>(error, -1);
  static auto const sReal = failing_calls::real<ssize_t (*)(int, void const*, size_t)>("write");
  return sReal(aHandle, apData, aSize);
}

ssize_t pwrite(int aHandle, void const* apData, size_t aSize, off_t aOffset) {
  // The gate is asked for PWRITE alone, while the decision below counts the call under PWRITE and
  // WRITE.
  failing_calls::holdAtGate(Kind::PWRITE, aHandle);
  if (int const error = failing_calls::decidePositionedWrite(aHandle)) return failWith<ssize_t>(error, -1);
  static auto const sReal = failing_calls::real<ssize_t (*)(int, void const*, size_t, off_t)>("pwrite");
  return sReal(aHandle, apData, aSize, aOffset);
}

ssize_t pwrite64(int aHandle, void const* apData, size_t aSize, off64_t aOffset) {
  failing_calls::holdAtGate(Kind::PWRITE, aHandle);
  if (int const error = failing_calls::decidePositionedWrite(aHandle)) return failWith<ssize_t>(error, -1);
  static auto const sReal = failing_calls::real<ssize_t (*)(int, void const*, size_t, off64_t)>("pwrite64");
  return sReal(aHandle, apData, aSize, aOffset);
}

ssize_t read(int aHandle, void* apData, size_t aSize) {
  if (int const error = failing_calls::decideHandle(Kind::READ, aHandle)) return failWith<ssize_t>(error, -1);
  static auto const sReal = failing_calls::real<ssize_t (*)(int, void*, size_t)>("read");
  return sReal(aHandle, apData, aSize);
}

ssize_t pread(int aHandle, void* apData, size_t aSize, off_t aOffset) {
  if (int const error = failing_calls::decideHandle(Kind::READ, aHandle)) return failWith<ssize_t>(error, -1);
  static auto const sReal = failing_calls::real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return sReal(aHandle, apData, aSize, aOffset);
}

ssize_t pread64(int aHandle, void* apData, size_t aSize, off64_t aOffset) {
  if (int const error = failing_calls::decideHandle(Kind::READ, aHandle)) return failWith<ssize_t>(error, -1);
  static auto const sReal = failing_calls::real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  return sReal(aHandle, apData, aSize, aOffset);
}

int fsync(int aHandle) {
  // fsync and fdatasync share one kind, so a program that mixes them has them numbered in one row.
  failing_calls::holdAtGate(Kind::SYNC, aHandle);
  if (int const error = failing_calls::decideHandle(Kind::SYNC, aHandle)) return failWith(error, -1);
  static auto const sReal = failing_calls::real<int (*)(int)>("fsync");
  return sReal(aHandle);
}

int fdatasync(int aHandle) {
  failing_calls::holdAtGate(Kind::SYNC, aHandle);
  if (int const error = failing_calls::decideHandle(Kind::SYNC, aHandle)) return failWith(error, -1);
  static auto const sReal = failing_calls::real<int (*)(int)>("fdatasync");
  return sReal(aHandle);
}

int msync(void* apAddress, size_t aLength, int aFlags) {
  if (int const error = failing_calls::decideMemory(Kind::MSYNC, apAddress)) return failWith(error, -1);
  static auto const sReal = failing_calls::real<int (*)(void*, size_t, int)>("msync");
  return sReal(apAddress, aLength, aFlags);
}

int rename(char const* apFrom, char const* apTo) {
  if (int const error = failing_calls::decide(Kind::RENAME, [apFrom, apTo] {
        // Joins both paths, so a name part can match the old or the new name: renaming /d/a.tmp to
        // /d/b matches "a.tmp" as well as "/d/b". The line break keeps a part from matching across
        // the join.
        return std::string(apFrom) + "\n" + apTo;
      })) {
    return failWith(error, -1);
  }
  static auto const sReal = failing_calls::real<int (*)(char const*, char const*)>("rename");
  return sReal(apFrom, apTo);
}

int ftruncate(int aHandle, off_t aLength) {
  if (int const error = failing_calls::decideHandle(Kind::TRUNCATE, aHandle)) return failWith(error, -1);
  static auto const sReal = failing_calls::real<int (*)(int, off_t)>("ftruncate");
  return sReal(aHandle, aLength);
}

int ftruncate64(int aHandle, off64_t aLength) {
  if (int const error = failing_calls::decideHandle(Kind::TRUNCATE, aHandle)) return failWith(error, -1);
  static auto const sReal = failing_calls::real<int (*)(int, off64_t)>("ftruncate64");
  return sReal(aHandle, aLength);
}

int truncate(char const* apPath, off_t aLength) {
  if (int const error = failing_calls::decidePath(Kind::TRUNCATE, apPath)) return failWith(error, -1);
  static auto const sReal = failing_calls::real<int (*)(char const*, off_t)>("truncate");
  return sReal(apPath, aLength);
}

// Returns the error rather than setting errno.
int posix_fallocate(int aHandle, off_t aOffset, off_t aLength) {
  if (int const error = failing_calls::decideHandle(Kind::FALLOCATE, aHandle)) return error;
  static auto const sReal = failing_calls::real<int (*)(int, off_t, off_t)>("posix_fallocate");
  return sReal(aHandle, aOffset, aLength);
}

int posix_fallocate64(int aHandle, off64_t aOffset, off64_t aLength) {
  if (int const error = failing_calls::decideHandle(Kind::FALLOCATE, aHandle)) return error;
  static auto const sReal = failing_calls::real<int (*)(int, off64_t, off64_t)>("posix_fallocate64");
  return sReal(aHandle, aOffset, aLength);
}

int fallocate(int aHandle, int aMode, off_t aOffset, off_t aLength) {
  // Unlike posix_fallocate, this one reports through errno and -1.
  if (int const error = failing_calls::decideHandle(Kind::FALLOCATE, aHandle)) return failWith(error, -1);
  static auto const sReal = failing_calls::real<int (*)(int, int, off_t, off_t)>("fallocate");
  return sReal(aHandle, aMode, aOffset, aLength);
}

void* mmap(void* apAddress, size_t aLength, int aProtection, int aFlags, int aHandle, off_t aOffset) {
  static auto const sReal = failing_calls::real<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
  // Memory without a file has no name to match and is no disk access, so it passes uncounted.
  if (0 != (aFlags & MAP_ANONYMOUS) || aHandle < 0) return sReal(apAddress, aLength, aProtection, aFlags, aHandle, aOffset);
  if (int const error = failing_calls::decideHandle(Kind::MMAP, aHandle)) return failWith(error, MAP_FAILED);
  void* const result = sReal(apAddress, aLength, aProtection, aFlags, aHandle, aOffset);
  // Noted after the real call, since the start address is known just then.
  noteMapping(result, aLength, aHandle);
  return result;
}

void* mmap64(void* apAddress, size_t aLength, int aProtection, int aFlags, int aHandle, off64_t aOffset) {
  // Ends in mmap, which decides, counts and notes the mapping once.
  return mmap(apAddress, aLength, aProtection, aFlags, aHandle, static_cast<off_t>(aOffset));
}

char* mkdtemp(char* apTemplate) {
  // The name is the template as passed in, with its closing X characters, because the folder's
  // final name does not exist yet.
  if (int const error = failing_calls::decidePath(Kind::MKDTEMP, apTemplate)) return failWith<char*>(error, nullptr);
  static auto const sReal = failing_calls::real<char* (*)(char*)>("mkdtemp");
  return sReal(apTemplate);
}

}  // extern "C"
