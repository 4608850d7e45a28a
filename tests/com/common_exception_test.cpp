/*
 * Checks the exception classes through their common base: the class number, the fatal flag, the
 * message text and the errno each object holds. A table test builds one object of each listed
 * class and compares it with a fixed number, so a renumbered class shows up here. The later tests
 * go through the throwing and asserting macros and catch what they raise. The assertion test also
 * starts the logger on a file of its own and reads that file back after shutting the logger down.
 */
#include "com/common_exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace tessera_utilities;

namespace {

// The fatal flag comes from isFatalClass for the concrete type, so the table test checks that
// trait along with the class number. The object is deleted through the base pointer, which needs a
// virtual destructor there.
template <class E>
std::unique_ptr<AbstractException> sMake(std::string const& aMessage) {
  return std::unique_ptr<AbstractException>(new E(aMessage, isFatalClass<E>()));
}

struct ClassCase {
  // Owning the object makes a case movable but not copyable, which is why the table is filled with
  // push_back of temporaries and not from an initializer list.
  std::unique_ptr<AbstractException> mpException;
  int mClass;
};

std::string sReadFile(std::string const& aName) {
  // A file that can't be opened gives an empty string, so a later search in it finds nothing.
  std::ifstream in(aName);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(ExceptionTest, EveryClassAnswersItsNumber) {
  std::vector<ClassCase> cases;
  cases.push_back({sMake<Exception>("x"), 1});
  cases.push_back({sMake<CallException>("x"), 2});
  cases.push_back({sMake<IllegalArgumentException>("x"), 5});
  cases.push_back({sMake<IllegalClusterException>("x"), 7});
  cases.push_back({sMake<ParseException>("x"), 8});
  cases.push_back({sMake<CppException>("x"), 12});
  cases.push_back({sMake<UnknownException>("x"), 13});
  cases.push_back({sMake<ThrowException>("x"), 14});
  cases.push_back({sMake<AssertException>("x"), 15});
  cases.push_back({sMake<ConnectionException>("x"), 18});
  cases.push_back({sMake<NoSuchFileException>("x"), 20});
  cases.push_back({sMake<JournalException>("x"), 21});
  cases.push_back({sMake<OutOfSpaceException>("x"), 22});
  cases.push_back({sMake<ExternalValueException>("x"), 23});
  cases.push_back({sMake<ExitException>("x"), 27});
  cases.push_back({sMake<ExitReadPIdException>("x"), 28});
  cases.push_back({sMake<ExitReadStatusException>("x"), 29});
  cases.push_back({sMake<ExitStatusValueException>("x"), 30});
  cases.push_back({sMake<UpdateException>("x"), 31});
  cases.push_back({sMake<DatabaseVersionException>("x"), 32});
  cases.push_back({sMake<DatabaseCorruptedException>("x"), 33});
  cases.push_back({sMake<ExitReadPortException>("x"), 34});
  cases.push_back({sMake<ExitGuardOpenException>("x"), 35});
  cases.push_back({sMake<ExitGuardOpenWriteException>("x"), 36});
  cases.push_back({sMake<ExitGuardWritePidException>("x"), 37});
  cases.push_back({sMake<ExitGuardWritePortException>("x"), 38});
  cases.push_back({sMake<LastCommitNotCleanException>("x"), 39});
  cases.push_back({sMake<TerminatedException>("x"), 40});
  cases.push_back({sMake<ExitGuardWriteStatusException>("x"), 41});
  cases.push_back({sMake<EndReadStatusException>("x"), 42});
  cases.push_back({sMake<EndStatusValueException>("x"), 43});
  cases.push_back({sMake<ExitGuardReadVersionException>("x"), 44});
  cases.push_back({sMake<ExitGuardValueVersionException>("x"), 45});
  cases.push_back({sMake<ExitGuardWriteVersionException>("x"), 46});
  cases.push_back({sMake<ListenPortException>("x"), 47});
  cases.push_back({sMake<JournalVersionException>("x"), 48});
  cases.push_back({sMake<TailFileException>("x"), 49});
  // A new class needs its own row and a higher count here; a mismatch ends the test before the
  // loop.
  ASSERT_EQ(37u, cases.size());
  for (auto const& c : cases) {
    EXPECT_EQ(c.mClass, c.mpException->getErrorClass());
    // Only 31, UpdateException, is expected to be fatal: 31 gives true, its neighbour 32 gives
    // false.
    EXPECT_EQ(c.mClass == 31, c.mpException->isFatal()) << c.mClass;
  }
}

TEST(ExceptionTest, WhatReturnsTheMessageUnchanged) {
  ThrowException empty("", false);
  EXPECT_STREQ("", empty.what());
  ThrowException text("two\nlines ", false);
  EXPECT_STREQ("two\nlines ", text.what());
}

TEST(ExceptionTest, CopyKeepsTheSourceErrno) {
  errno = ENOENT;
  ThrowException source("m", false);
  // A copy that read errno afresh would now hold EACCES instead of ENOENT.
  errno = EACCES;
  ThrowException copy(source);
  EXPECT_EQ(ENOENT, source.getErrno());
  EXPECT_EQ(ENOENT, copy.getErrno());
  EXPECT_STREQ("m", copy.what());
}

TEST(ExceptionTest, ThrowMacroLogsThenThrowsWithFatalOnlyForUpdate) {
  try {
    TESSERA_THROW(ThrowException, "Illegal size=" << 7);
    FAIL();
  } catch (AbstractException const& e) {
    EXPECT_EQ(14, e.getErrorClass());
    EXPECT_STREQ("Illegal size=7", e.what());
    EXPECT_FALSE(e.isFatal());
  }
  try {
    // The qualified name checks that the macro accepts more than a bare class name.
    TESSERA_THROW(tessera_utilities::UpdateException, "bad update");
    FAIL();
  } catch (AbstractException const& e) {
    EXPECT_EQ(31, e.getErrorClass());
    EXPECT_TRUE(e.isFatal());
  }
}

TEST(ExceptionTest, FailedAssertionLogsAndThrowsConditionText) {
  std::string const file = "exception_test.log";
  std::remove(file.c_str());
  Logger::initialize(0, 0, file, Logger::MODE_TRUNCATE, "");
  // The variable's name is part of the expected texts below, because the assertion reports its
  // condition as written; renaming it means changing both.
  void* mpOutputStream = nullptr;
  try {
    TESSERA_ASSERT(0 != mpOutputStream);
    FAIL();
  } catch (AssertException const& e) {
    EXPECT_EQ(15, e.getErrorClass());
    EXPECT_STREQ("0 != mpOutputStream does not hold.", e.what());
  }
  // Finalizing writes out the queued records, so it has to come before the file is read.
  Logger::finalize();
  std::string const log = sReadFile(file);
  EXPECT_NE(std::string::npos, log.find("common_exception_test.cpp@"));
  EXPECT_NE(std::string::npos, log.find(": 0 != mpOutputStream does not hold.\n"));
  std::remove(file.c_str());
}

TEST(ExceptionTest, PassingAssertionDoesNothing) { EXPECT_NO_THROW(TESSERA_ASSERT(1 + 1 == 2)); }
