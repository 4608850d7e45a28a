#ifndef TESSERA_LOC_LOCAL_DUMP_OUTPUT_H
#define TESSERA_LOC_LOCAL_DUMP_OUTPUT_H

#include <string>
#include <vector>

namespace local_management {

// The files one dump writes into its folder. keep() syncs each of them and then the folder (and
// the folder's parent when the dump made the folder), so that an answered dump is on the disk
// whole. A dump that fails before keep() leaves none of its files: nothing half written may be
// taken for a dump.
class DumpOutput {
public:
  explicit DumpOutput(std::string const& arFolder);
  DumpOutput(DumpOutput const&) = delete;
  DumpOutput& operator=(DumpOutput const&) = delete;
  ~DumpOutput();

  std::string const& getFolder() const { return mFolder; }
  // Makes the folder when it is missing.
  void makeFolder();
  // The file is the dump's from now on, also when writing it fails.
  void add(std::string const& arName);
  // Syncs the files, then the folder; throws ThrowException, and the files go, when one fails.
  void keep();

private:
  void removeFiles();

  std::string mFolder;
  bool mMadeFolder = false;
  bool mKept = false;
  std::vector<std::string> mFiles;
};

}  // namespace local_management

#endif
