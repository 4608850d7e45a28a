#include "pag/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "com/common_constants.h"
#include "com/common_exception.h"
#include "pag/page_locks.h"
#include "pag/page_space.h"

namespace page_management {

File::File(Space& arSpace, std::uint16_t aFileId, bool aCreate)
    : mrSpace(arSpace), mFileId(aFileId), mHandle(ACE_INVALID_HANDLE), mClosing(false) {
  open(aCreate);
}

File::~File() {
  mClosing = true;
  try {
    close();
  } catch (...) {
  }
}

std::string File::getName() const { return Space::getFileName(mFileId, tessera_utilities::Constants::TESSERA_PREFIX); }

void File::open(bool aCreate) {
  MutexGuard guard(mMutex);
  std::string const name = getName();
  if (ACE_INVALID_HANDLE != mHandle) {
    TESSERA_THROW(ThrowException, "File already open, file=" << name);
  }
  // Only allocation creates page files; an id taken from stored data never does.
  if (!aCreate) {
    int const handle = ::open(name.c_str(), O_RDWR);
    if (-1 == handle) {
      TESSERA_THROW(ThrowException, "Could not open file=" << name);
    }
    mHandle = handle;
    return;
  }
  // A file that allocation starts is new: what a run that was never saved left under the name goes.
  int const handle = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (-1 == handle) {
    TESSERA_THROW(ThrowException, "Could not create file=" << name);
  }
  mHandle = handle;
  // The new name must survive a power loss as well as the pages later synced into the file.
  std::string::size_type const slash = name.rfind('/');
  std::string const folder = std::string::npos == slash ? std::string(".") : name.substr(0, slash + 1);
  int const folderHandle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool const synced = -1 != folderHandle && 0 == ::fsync(folderHandle);
  if (-1 != folderHandle) ::close(folderHandle);
  if (!synced) {
    TESSERA_THROW(ThrowException, "Could not sync the folder of file=" << name);
  }
}

void File::close() {
  MutexGuard guard(mMutex);
  if (ACE_INVALID_HANDLE != mHandle) {
    ::close(mHandle);
    mHandle = ACE_INVALID_HANDLE;
  }
}

}  // namespace page_management
