// A new database whose creation fails at a mapping of its page files, or at growing one for a
// mapping (local_failing_writes.h), is finished by the next start, which then keeps commits as any
// store does.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "engine_test_fixture.h"
#include "load_dumps.h"
#include "local_failing_writes.h"

namespace {

using failing_writes::Writes;
using namespace load_dumps;

// The exit status of a first start in the folder whose calls of the kind on page files fail from
// the aFrom-th on: the error class of the failure, 0 when the start went through.
int firstStartStatus(std::string const& arFolder, Writes::Call aCall, int aError, long aFrom) {
  pid_t const child = ::fork();
  if (0 == child) {
    ::alarm(120);
    if (0 != ::chdir(arFolder.c_str())) ::_exit(100);
    tessera_resource_file::Util::reset();
    Writes::get().fail(aCall, "tessera.page", aError, aFrom);
    engine_test::Engine store;
    try {
      store.start(20);
    } catch (tessera_utilities::AbstractException const& e) {
      ::_exit(e.getErrorClass());
    }
    Writes::get().fail(Writes::NONE, "", 0);
    store.stop();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(FailedCreation, ACreationStoppedByAFailedMappingIsFinishedByTheNextStart) {
  local_management::UpdateCache::setTimeOutWait(500);
  page_test::ScopedDirectory directory;
  struct Kind {
    char const* mName;
    Writes::Call mCall;
    int mError;
  };
  for (Kind const& kind : {Kind{"mmap", Writes::MMAP, ENOMEM}, Kind{"ftruncate", Writes::FTRUNCATE, ENOSPC}}) {
    long from = 1;
    for (; from < 50; ++from) {
      SCOPED_TRACE(std::string(kind.mName) + " from " + std::to_string(from));
      std::string const folder = directory.path() + "/" + kind.mName + std::to_string(from);
      ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
      int const status = firstStartStatus(folder, kind.mCall, kind.mError, from);
      if (0 == status) break;
      EXPECT_EQ(tessera_utilities::ThrowException::ERROR_CLASS, status);
      ASSERT_EQ(0, ::chdir(folder.c_str()));
      tessera_resource_file::Util::reset();
      engine_test::Engine store;
      ASSERT_NO_THROW(store.start(20));
      commitRevision(store);
      std::string const held = fingerprint(store);
      store.stop();
      tessera_resource_file::Util::reset();
      store.start(20);
      EXPECT_EQ(held, fingerprint(store));
      store.stop();
      ASSERT_EQ(0, ::chdir(directory.path().c_str()));
    }
    // At least the first call failed the creation.
    EXPECT_LT(1, from) << kind.mName;
  }
}

}  // namespace
