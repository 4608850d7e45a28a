#ifndef TESSERA_LOC_LOCAL_DURABLE_H
#define TESSERA_LOC_LOCAL_DURABLE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace page_management {
class Manager;
}

namespace local_management {

// The file operations whose order decides what a commit leaves on stable storage. Each one is
// reported to an observer when one is set, so that the order can be checked.
class Durable {
public:
  enum Kind {
    CREATE_FILE,   // a new file was written
    SYNC_FILE,     // a file was synced
    WRITE_FILE,    // an existing file was overwritten in place, not synced
    REPLACE_FILE,  // a file was written under a temporary name and renamed over, not synced
    SYNC_FOLDER,   // a folder was synced
    SYNC_PAGES,    // the page files were synced
    STORED,        // a change set was entered in the index (value: its id)
    SAVED          // a change set counts as saved and may be answered (value: its id)
  };
  struct Event {
    Kind mKind;
    std::string mName;
    std::int64_t mValue;
  };
  typedef std::function<void(Event const&)> Observer;

  // Null ends the observation.
  static void setObserver(Observer aObserver);
  static void report(Kind aKind, std::string const& arName, std::int64_t aValue = 0);

  // Writes the bytes at the start of the file, creating it when missing, cuts it to aSize and syncs
  // it; false on failure. An existing file is overwritten, never emptied first.
  static bool createFile(std::string const& arName, char const* apData, std::size_t aSize);
  // Overwrites an existing file of exactly aSize bytes in place with one write; false, without
  // touching it, when the file is missing or has another size.
  static bool overwriteFile(std::string const& arName, char const* apData, std::size_t aSize);
  // Writes the bytes under the temporary name and renames it over the file; nothing is synced.
  static bool replaceFile(std::string const& arName, std::string const& arTemporary, char const* apData,
                          std::size_t aSize);
  // Syncs a file written before; throws UpdateException.
  static void syncFile(std::string const& arName);
  // Syncs the value files written since the last call and then, when there were any, the head
  // folder; returns how many. Throws UpdateException.
  static std::size_t syncValueFiles();
  // Syncs the folder, so that names created or renamed in it are kept; throws UpdateException.
  static void syncFolder(std::string const& arFolder);
  // Syncs the set-aside folder of arFolder, when there is one, and then arFolder, so that the
  // moves into it are kept: a power loss between the two leaves a moved file under both names,
  // never under neither. Throws UpdateException.
  static void syncSetAside(std::string const& arFolder);
  // The folder that holds the named file or folder ("." for a bare name).
  static std::string parentFolder(std::string const& arName);
  // Syncs every page file written through the views; throws on failure.
  static void syncPages(page_management::Manager& arPage);
};

}  // namespace local_management

#endif
