#ifndef TESSERA_TESTS_FAILING_CALLS_FAILING_CALLS_H
#define TESSERA_TESTS_FAILING_CALLS_FAILING_CALLS_H

// Makes one call of the C library fail, as a failing or full disk would. A program linked with
// the library tessera_failing_calls has open, write, pwrite, read, pread, fsync, fdatasync, msync,
// rename, ftruncate, posix_fallocate, mmap and mkdtemp pass through here (its own code and every
// shared library it uses); the library tessera_failing_calls_preload does the same for any
// process started with LD_PRELOAD naming it, armed by the environment variable
// TESSERA_FAILING_CALL:
//
//   TESSERA_FAILING_CALL=<kind>:<nth>:<errno>[:always][:<part of the file name>]
//
// with kind one of open, write, sync, msync, rename, truncate, fallocate, mmap, read, pwrite,
// mkdtemp, and errno a number or EIO / ENOSPC. Calls that do not fail do what they always do.
// With TESSERA_FAILING_CALL_FROM=<file name> as well, calls count only from the moment that file
// exists: a test creates it to make a call fail inside one step of a running server.

#include <cstddef>
#include <string>

namespace failing_calls {

enum class Kind {
  OPEN,       // open, open64, openat, creat
  WRITE,      // write, pwrite, pwrite64
  SYNC,       // fsync, fdatasync
  MSYNC,      // msync
  RENAME,     // rename, renameat
  TRUNCATE,   // ftruncate, truncate
  FALLOCATE,  // posix_fallocate, fallocate
  MMAP,       // mmap of a file
  READ,       // read, pread, pread64
  PWRITE,     // pwrite, pwrite64 only; they count as WRITE calls as well
  MKDTEMP,    // mkdtemp, named by its template
  COUNT
};

// From now on the aNth call of the kind (1: the next one) fails with aError, and so does every
// later one of the kind when aAlways. Only calls on files whose name holds arNamePart count when
// it is not empty (an msync counts with the file its mapping was made of). Arming again starts
// the count again; other kinds stay armed.
void failNth(Kind aKind, long aNth, int aError, bool aAlways = false, std::string const& arNamePart = std::string());
// No call fails any more.
void disarm();
// The calls of the kind seen since it was last armed (all of them when never armed), and how
// many of them were made to fail.
long calls(Kind aKind);
long failed(Kind aKind);
// The kind's name as TESSERA_FAILING_CALL takes it.
char const* name(Kind aKind);

}  // namespace failing_calls

#endif
