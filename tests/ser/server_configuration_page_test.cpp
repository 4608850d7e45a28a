/*
 * Feeds short configuration texts through a temporary file and compares what the page and test
 * sections take from them and write to the log. readLines yields the parsed Configuration, from
 * which a section's parse picks its own keys, and logged collects the section's log text. The last
 * test shows that a manager base with a null core handle can be built and run through its steps,
 * and fails only when the handle is used.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "com/common_configuration.h"
#include "ser/server_configuration_page.h"
#include "ser/server_manager_base.h"
#include "ser/server_test_configuration.h"

namespace {

tessera_utilities::Configuration readLines(std::string const& arText) {
  // A writable array, since mkstemp puts the name it chose in place of the X characters.
  char name[] = "/tmp/tessera-config-XXXXXX";
  int const handle = ::mkstemp(name);
  ::close(handle);
  // The unnamed stream is closed at the end of this statement, so the text is on file before read
  // opens it.
  std::ofstream(name) << arText;
  tessera_utilities::Configuration configuration;
  configuration.read(name);
  std::remove(name);
  return configuration;
}

std::string logged(server_namespace::ConfigurationI const& arSection) {
  std::ostringstream stream;
  arSection.log(stream);
  return stream.str();
}

TEST(ConfigurationPage, DefaultsAndLogLinesOfAnEmptyFile) {
  tessera_utilities::Configuration configuration = readLines("# nothing\n");
  server_namespace::ConfigurationPage page;
  page.parse(configuration);
  EXPECT_EQ(30, page.mFileSizeBits);
  EXPECT_EQ(11, page.mMapSizeBits);
  EXPECT_EQ(28, page.mSwapSizeBits);
  EXPECT_EQ("<this parameter is obsolete>", page.mPersistentPrefix);
  EXPECT_EQ("page_fileSizeBits=30\npage_mapSizeBits=11\npage_swapSizeBits=28\n", logged(page));
}

TEST(ConfigurationPage, GivenValuesAndObsoleteKeys) {
  // Numbers take their base from the prefix: 0x14 is 20 and 010 is 8. Of the two page_fileSizeBits
  // lines the first counts, so 31 has no effect.
  tessera_utilities::Configuration configuration = readLines(
      "page_fileSizeBits=0x14\npage_mapSizeBits=010\npage_swapSizeBits=24\npage_fileSizeBits=31\n"
      "page_persistentPrefix=old.\npage_granularityBits=16\n");
  server_namespace::ConfigurationPage page;
  page.parse(configuration);
  EXPECT_EQ(20, page.mFileSizeBits);
  EXPECT_EQ(8, page.mMapSizeBits);
  EXPECT_EQ(24, page.mSwapSizeBits);
  EXPECT_EQ("old.", page.mPersistentPrefix);
  // The two dots are the one that ends the value "old." and the one that begins the note.
  EXPECT_EQ(
      "page_persistentPrefix=old.. This parameter is obsolete and is not used any more.\n"
      "page_fileSizeBits=20\n"
      "page_granularityBits=16. This parameter is obsolete and is not used any more.\n"
      "page_mapSizeBits=8\npage_swapSizeBits=24\n",
      logged(page));
}

TEST(TestConfiguration, DefaultsAndValues) {
  tessera_utilities::Configuration configuration =
      readLines("test_off=0\ntest_page_fileCountBits=300\ntest_local_runUpdating=-2\n");
  server_namespace::TestConfiguration test;
  test.parse(configuration);
  EXPECT_EQ(0u, test.mOff);
  EXPECT_EQ(1u, test.mNumberOfLoops);
  // 300 does not fit into 8 bits and is cut without an error, to 300 - 256 = 44.
  EXPECT_EQ(static_cast<std::int8_t>(300), test.mPageFileCountBits);
  EXPECT_EQ(-2, test.mLocalRunUpdating);
  EXPECT_EQ("", logged(test));
}

TEST(ManagerBase, NullCoreHandleFailsOnAccess) {
  // Neither the constructor nor initialize, test and finalize touch the core; the exception comes
  // from the handle's arrow operator.
  server_namespace::ManagerBase base{tessera_utilities::ProxyT<server_namespace::Core>()};
  EXPECT_TRUE(base.getCore().isNull());
  base.initialize();
  base.test(server_namespace::TestConfiguration());
  base.finalize();
  EXPECT_THROW(base.getCore().operator->(), tessera_utilities::ThrowException);
}

}  // namespace
