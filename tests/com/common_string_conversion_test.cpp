/*
 * Pins down how text is parsed into numbers and how ids, values and triplets are printed. Parsing
 * is lenient in the C manner: a prefix selects the base, trailing text is ignored, and text
 * without digits gives 0. Only the 16-bit conversion is shown to throw, when the number is too
 * big.
 */
#include "com/common_string_conversion.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "com/common_exception.h"

using namespace tessera_utilities;

TEST(StringConversionTest, Numbers) {
  EXPECT_EQ(65535, str2ui2("65535"));
  EXPECT_EQ(16, str2ui2("0x10"));
  try {
    str2ui2("65536");
    FAIL();
  } catch (ThrowException const& e) {
    EXPECT_STREQ("Too big number for short 65536", e.what());
  }
  try {
    // The range has to be checked on the wide number: 4294967376 is 2^32 + 80, and after a cut to
    // 32 bits it would pass as 80.
    str2ui2("4294967376");  // 80 when cut to 32 bits
    FAIL();
  } catch (ThrowException const& e) {
    EXPECT_STREQ("Too big number for short 4294967376", e.what());
  }
  EXPECT_EQ(0, str2i4("abc"));
  EXPECT_EQ(-12, str2i4("-12xyz"));
  // A leading 0 means octal, so "010" is 8, just as "0x10" above is 16.
  EXPECT_EQ(8, str2i4("010"));
  EXPECT_EQ(-1, str2i4("4294967295"));
  EXPECT_EQ(-5, str2i8("-5"));
  EXPECT_EQ(4294967295u, str2ui4("0xFFFFFFFF"));
  EXPECT_EQ(0xFFFFFFFFFFFFFFFFULL, str2ui8("18446744073709551615"));
  EXPECT_EQ(0x1000u, str2ptr("0x1000"));
}

TEST(StringConversionTest, Bools) {
  // The text is read as a number and anything but 0 is true. The word "true" has no digits, so it
  // is false.
  EXPECT_FALSE(str2b("0"));
  EXPECT_TRUE(str2b("1"));
  EXPECT_TRUE(str2b("2"));
  EXPECT_TRUE(str2b("  1"));
  EXPECT_FALSE(str2b("abc"));
  EXPECT_FALSE(str2b("true"));
}

TEST(StringConversionTest, PrintedForms) {
  EXPECT_EQ("1.2", ref2str(Ref::Root));
  EXPECT_EQ("0.0", ref2str(Ref::Null));
  EXPECT_EQ("3.14159", d2str(3.14159265));
  EXPECT_EQ("1e+20", d2str(1e20));
  EXPECT_EQ("18446744073709551615", id2str(18446744073709551615UL));
  EXPECT_EQ("7", ui2str(7));
  EXPECT_EQ("v=none", value2str(""));
  // The first byte selects the type and is not part of the length: three bytes give length=2.
  EXPECT_EQ("v=int,length=2", value2str(std::string("\x02xy")));
  EXPECT_EQ("v=void,length=0", value2str(std::string("\x0f")));
  // The explicit size is needed because the text starts with a zero byte, which would otherwise
  // end it.
  EXPECT_EQ("v=boolean,length=1", value2str(std::string("\x00\x01", 2)));
}

TEST(StringConversionTest, TripletPrintedForm) {
  // triplet2str accepts any type that has these six getters.
  struct T {
    std::uint64_t getSubjectId() const { return 1; }
    std::uint64_t getSubjectCluster() const { return 2; }
    std::uint64_t getPredicateId() const { return 3; }
    std::uint64_t getPredicateCluster() const { return 4; }
    std::uint64_t getObjectId() const { return 5; }
    std::uint64_t getObjectCluster() const { return 6; }
  };
  EXPECT_EQ("s=1.2,p=3.4,o=5.6", triplet2str(T()));
}

TEST(StringConversionTest, VersionStrings) {
  struct Case {
    char const* mText;
    bool mOk;
    int mMajor;
    int mMinor;
  } cases[] = {{"24.1", true, 24, 1}, {"24,1", false, -1, -1}, {"24.", false, -1, -1}, {"x", false, -1, -1}};
  for (auto const& c : cases) {
    // The outputs stay at -1 on failure, even for "24.", where the major number is readable.
    int major = -1, minor = -1;
    EXPECT_EQ(c.mOk, versionString2number(c.mText, major, minor)) << c.mText;
    EXPECT_EQ(c.mMajor, major) << c.mText;
    EXPECT_EQ(c.mMinor, minor) << c.mText;
  }
}

TEST(StringConversionTest, LibraryPathIsExtended) {
  ::unsetenv("LD_LIBRARY_PATH");
  // The steps build on each other through the environment of the process: an empty path creates no
  // variable, the first path sets it, and later ones are appended after a colon.
  SetupDynamicLibraryPath("");
  EXPECT_EQ(nullptr, std::getenv("LD_LIBRARY_PATH"));
  SetupDynamicLibraryPath("/a");
  EXPECT_STREQ("/a", std::getenv("LD_LIBRARY_PATH"));
  SetupDynamicLibraryPath("/b");
  EXPECT_STREQ("/a:/b", std::getenv("LD_LIBRARY_PATH"));
}
