// A new database whose creation fails at a mapping of its page files, or at growing one for a
// mapping (failing_calls.h), is finished by the next start, which then keeps commits as any
// store does.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "engine_test_fixture.h"
#include "failing_calls.h"
#include "load_dumps.h"

namespace {

using failing_calls::Kind;
using namespace load_dumps;

// The exit status of a first start in the folder whose calls of the kind on page files fail from
// the aFrom-th on: the error class of the failure, 0 when the start went through.
int firstStartStatus(std::string const& arFolder, Kind aKind, int aError, long aFrom) {
  pid_t const child = ::fork();
  if (0 == child) {
    ::alarm(120);
    if (0 != ::chdir(arFolder.c_str())) ::_exit(100);
    tessera_resource_file::Util::reset();
    failing_calls::failNth(aKind, aFrom, aError, true, "tessera.page");
    engine_test::Engine store;
    try {
      store.start(20);
    } catch (tessera_utilities::AbstractException const& e) {
      ::_exit(e.getErrorClass());
    }
    failing_calls::disarm();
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
  struct Case {
    char const* mName;
    Kind mKind;
    int mError;
  };
  for (Case const& kind : {Case{"mmap", Kind::MMAP, ENOMEM}, Case{"ftruncate", Kind::TRUNCATE, ENOSPC}}) {
    long from = 1;
    for (; from < 50; ++from) {
      SCOPED_TRACE(std::string(kind.mName) + " from " + std::to_string(from));
      std::string const folder = directory.path() + "/" + kind.mName + std::to_string(from);
      ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
      int const status = firstStartStatus(folder, kind.mKind, kind.mError, from);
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
