/*
 * Gives the page store tests a private working directory and helpers to open a store there and to
 * read or change its files from outside. Names are relative to the current directory, so a
 * ScopedDirectory must exist before the helpers are used.
 */
#ifndef TESSERA_TESTS_PAG_PAGE_TEST_DIRECTORY_H
#define TESSERA_TESTS_PAG_PAGE_TEST_DIRECTORY_H

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "com/common_constants.h"
#include "pag/page_manager.h"
#include "ser/server_configuration_page.h"

namespace page_test {

// Runs a test in a fresh working directory of its own and removes it afterwards.
class ScopedDirectory {
public:
  ScopedDirectory() : mOld(boost::filesystem::current_path()) {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/tessera-page-XXXXXX";
    char* pPath = ::mkdtemp(pattern);
    if (nullptr == pPath) {
      throw std::runtime_error("mkdtemp failed");
    }
    mPath = pPath;
    boost::filesystem::current_path(mPath);
  }
  ~ScopedDirectory() {
    boost::system::error_code error;
    // Leaves the directory before deleting it. The error_code overloads keep the destructor from
    // throwing on a file system error.
    boost::filesystem::current_path(mOld, error);
    boost::filesystem::remove_all(mPath, error);
  }
  std::string const& path() const { return mPath; }

private:
  boost::filesystem::path mOld;
  std::string mPath;
};

inline server_namespace::ConfigurationPage pageSection(int aFileSizeBits, int aSwapSizeBits, int aMapSizeBits) {
  server_namespace::ConfigurationPage page;
  page.mFileSizeBits = aFileSizeBits;
  page.mSwapSizeBits = aSwapSizeBits;
  page.mMapSizeBits = aMapSizeBits;
  return page;
}

// Sizes are powers of two: the defaults mean 1 GiB files, 256 MiB of mapped memory and 2048 slots.
// Errors from the constructor reach the caller.
inline std::unique_ptr<page_management::Manager> openManager(int aFileSizeBits = 30, int aSwapSizeBits = 28,
                                                             int aMapSizeBits = 11) {
  return std::unique_ptr<page_management::Manager>(new page_management::Manager(
      tessera_utilities::ProxyT<server_namespace::Core>(), pageSection(aFileSizeBits, aSwapSizeBits, aMapSizeBits)));
}

// A missing file gives an empty vector, not an error.
inline std::vector<unsigned char> readFile(std::string const& arName) {
  std::ifstream file(arName, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void patchFile(std::string const& arName, std::uint64_t aPosition, void const* apBytes, std::size_t aLength) {
  // Opening for both in and out keeps the other bytes and does not create a missing file.
  std::fstream file(arName, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(aPosition));
  file.write(static_cast<char const*>(apBytes), static_cast<std::streamsize>(aLength));
}

// Empties the file if it already exists.
inline void touch(std::string const& arName) { std::ofstream file(arName); }

inline std::string const PAGE_FILE_0 = "tessera.page0000.tessera";

}  // namespace page_test

#endif
