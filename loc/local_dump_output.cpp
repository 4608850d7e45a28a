#include "loc/local_dump_output.h"

#include <unistd.h>

#include <exception>

#include "com/common_exception.h"
#include "com/common_file_util.h"
#include "com/common_logger.h"
#include "loc/local_durable.h"

namespace local_management {

using tessera_utilities::File;
using tessera_utilities::Logger;

DumpOutput::DumpOutput(std::string const& arFolder) : mFolder(arFolder.empty() ? std::string(".") : arFolder) {}

DumpOutput::~DumpOutput() {
  if (mKept) return;
  try {
    removeFiles();
  } catch (std::exception const& e) {
    // The dump is answered as failed whatever is left; the log names the folder to clear.
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Failed to remove the files of a failed dump. folder=" << mFolder << " " << e.what());
  }
}

void DumpOutput::makeFolder() {
  if (File::makeFolder(mFolder)) mMadeFolder = true;
}

void DumpOutput::add(std::string const& arName) { mFiles.push_back(arName); }

void DumpOutput::keep() {
  try {
    for (std::string const& name : mFiles) Durable::syncFile(name);
    Durable::syncFolder(mFolder);
    if (mMadeFolder) Durable::syncFolder(Durable::parentFolder(mFolder));
  } catch (tessera_utilities::UpdateException const& e) {
    TESSERA_THROW(ThrowException, "The dump failed: " << e.what());
  }
  mKept = true;
}

void DumpOutput::removeFiles() {
  // A file that cannot be removed stays under a name that refuses the next dump into the folder.
  bool removed = false;
  for (std::string const& name : mFiles) removed = 0 == ::unlink(name.c_str()) || removed;
  mFiles.clear();
  // A power loss may bring a removed name back; the failed dump's answer said the folder holds
  // no dump, so the sync is only for tidiness and its failure changes nothing.
  if (removed) {
    try {
      Durable::syncFolder(mFolder);
    } catch (tessera_utilities::AbstractException const&) {
    }
  }
}

}  // namespace local_management
