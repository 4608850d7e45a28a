// A fresh temporary directory that becomes the working directory for the
// lifetime of the object (for units that write files there).
#ifndef TESTS_SOURCE_SCRATCH_DIRECTORY_H
#define TESTS_SOURCE_SCRATCH_DIRECTORY_H

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

class ScratchDirectory {
 public:
  ScratchDirectory() {
    char pattern[] = "/tmp/tessera_unit_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made != nullptr) mPath = made;
    char previous[4096];
    if (getcwd(previous, sizeof previous) != nullptr) mPrevious = previous;
    if (!mPath.empty() && chdir(mPath.c_str()) != 0) mPath.clear();
  }
  ~ScratchDirectory() {
    if (!mPrevious.empty() && chdir(mPrevious.c_str()) != 0) return;
    std::error_code ignored;
    if (!mPath.empty()) std::filesystem::remove_all(mPath, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  bool ready() const { return !mPath.empty(); }
  const std::string& path() const { return mPath; }

 private:
  std::string mPath;
  std::string mPrevious;
};

#endif
