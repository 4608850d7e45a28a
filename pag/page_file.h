#ifndef TESSERA_PAG_PAGE_FILE_H
#define TESSERA_PAG_PAGE_FILE_H

#include <ace/Recursive_Thread_Mutex.h>
#include <ace/os_include/os_fcntl.h>

#include <cstdint>
#include <string>

#include "pag/page_view_descriptor.h"

namespace page_management {

class Space;

// One open page file; its descriptor is guarded against a concurrent close.
class File {
public:
  // Opens the page file of the id; with aCreate a new, empty file replaces whatever has the name.
  File(Space& arSpace, std::uint16_t aFileId, bool aCreate = false);
  ~File();
  File(File const&) = delete;
  File& operator=(File const&) = delete;

  void open(bool aCreate = false);
  void close();

  std::uint16_t getFileId() const { return mFileId; }
  ACE_HANDLE getHandle() const { return mHandle; }
  ACE_Recursive_Thread_Mutex& getMutex() { return mMutex; }
  std::string getName() const;

private:
  [[maybe_unused]] Space& mrSpace;
  std::uint16_t mFileId;
  ACE_HANDLE mHandle;
  bool mClosing;
  ACE_Recursive_Thread_Mutex mMutex;
};

}  // namespace page_management

#endif
