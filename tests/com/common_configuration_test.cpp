/*
 * Checks how a text file of key=value lines becomes a map from each key to a list of values. The
 * fixture writes the text to a file in the working directory, reads it into a new configuration
 * and removes the file after the test. Lookups differ for a missing key: the pointer form gives
 * null, the vector form empties its argument, size gives 0 and at throws.
 */
#include "com/common_configuration.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "com/common_exception.h"

using namespace tessera_utilities;

namespace {

class ConfigurationTest : public ::testing::Test {
protected:
  std::string mFile = "configuration_test.config";
  void TearDown() override { std::remove(mFile.c_str()); }
  Configuration readText(std::string const& arText) {
    // The temporary stream is destroyed at the semicolon, which flushes and closes the file before
    // read opens it.
    std::ofstream(mFile) << arText;
    Configuration configuration;
    configuration.read(mFile);
    return configuration;
  }
};

}  // namespace

TEST_F(ConfigurationTest, KeysAndValuesAreTakenAsTheyAre) {
  Configuration c = readText(
      "common_port=8080\n"
      "#common_port=1\n"
      " common_other=2\n"
      "common_spaced = 8080\n"
      "x=\n"
      "y\n"
      "noequals\n"
      "\n"
      "common_expr=a=b=c\n"
      "common_cr=v\r\n"
      "9digit=1\n");
  ASSERT_NE(nullptr, c.find("common_port"));
  EXPECT_EQ("8080", *c.find("common_port"));
  EXPECT_EQ(1u, c.size("common_port"));
  EXPECT_EQ(nullptr, c.find("common_other"));
  EXPECT_EQ(nullptr, c.find(" common_other"));
  EXPECT_EQ(nullptr, c.find("common_spaced"));
  ASSERT_NE(nullptr, c.find("common_spaced "));
  EXPECT_EQ(" 8080", *c.find("common_spaced "));
  ASSERT_NE(nullptr, c.find("x"));
  EXPECT_EQ("", *c.find("x"));
  EXPECT_EQ(0u, c.size("y"));
  EXPECT_EQ(0u, c.size("noequals"));
  EXPECT_EQ("a=b=c", *c.find("common_expr"));
  EXPECT_EQ("v\r", *c.find("common_cr"));
  EXPECT_EQ(nullptr, c.find("9digit"));
  // The five are common_port, common_spaced with its trailing blank, x, common_expr and common_cr.
  // Lines that start with a blank, a digit or #, and lines without an equals sign, add nothing.
  EXPECT_EQ(5u, c.getMap().size());
}

TEST_F(ConfigurationTest, RepeatedKeysKeepEveryValueInOrder) {
  Configuration c = readText("common_logLevels=trace\ncommon_port=1\ncommon_logLevels=debug\n");
  std::vector<std::string> values{"stale"};
  c.find("common_logLevels", values);
  EXPECT_EQ((std::vector<std::string>{"trace", "debug"}), values);
  EXPECT_EQ("trace", *c.find("common_logLevels"));
  EXPECT_EQ("debug", c.at("common_logLevels", 1));
  c.find("absent", values);
  EXPECT_TRUE(values.empty());
}

TEST_F(ConfigurationTest, SecondFileAddsToTheSameMap) {
  Configuration c = readText("a=1\n");
  // Opening the file again truncates it, so the value 1 can only come from the map filled by the
  // first read.
  std::ofstream(mFile) << "a=2\nb=3\n";
  c.read(mFile);
  EXPECT_EQ(2u, c.size("a"));
  EXPECT_EQ("3", c.at("b", 0));
}

TEST_F(ConfigurationTest, Failures) {
  Configuration c = readText("a=1\n");
  try {
    c.at("missing", 0);
    FAIL();
  } catch (ThrowException const& e) {
    EXPECT_STREQ("Key does not exist.", e.what());
  }
  // The key exists but holds one value, so index 1 is already past the end.
  EXPECT_THROW(c.at("a", 1), ThrowException);
  Configuration none;
  try {
    none.read("no_such_dir/none.config");
    FAIL();
  } catch (ThrowException const& e) {
    EXPECT_STREQ("Could not open file no_such_dir/none.config", e.what());
  }
}
