#ifndef TESSERA_COM_COMMON_EXTERNAL_VALUE_H
#define TESSERA_COM_COMMON_EXTERNAL_VALUE_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "com/common_cluster_code.h"
#include "com/common_read_only_file.h"

namespace tessera_resource_file {

// A resource identifier and a change-set id, as read from a value file name.
struct Value {
  tessera_cluster::ResourceUID mResource;
  std::int64_t mId = 0;

  // True when the name, from aPosition on, reads as an identifier, one character and a decimal id.
  static bool parse(std::size_t aPosition, std::string const& arName, Value& arValue);
};

// Names of the value files and, per resource, the id of its latest file.
class Util {
public:
  static constexpr char const* PREFIX = "ExternalValue.";
  // Values from this offset on carry the latest file over unchanged.
  static constexpr std::int64_t CARRY_OVER_OFFSET = 0x3ffffffffffffffLL;

  static std::int64_t getLastId(tessera_cluster::ResourceUID const& arResource);
  // The id of the resource's latest file in the tail folder, 0 when it has none there.
  static std::int64_t getLastTailId(tessera_cluster::ResourceUID const& arResource);
  // The latest id becomes the larger of the two; returns it.
  static std::int64_t addChangeSetId(tessera_cluster::ResourceUID const& arResource, std::int64_t aId);

  static void getResourceFolder(std::ostream& arStream, std::string const& arFolder);
  static void getResourceNamePrefix(tessera_cluster::ResourceUID const& arResource, std::ostream& arStream);
  static void getResourceFileName(tessera_cluster::ResourceUID const& arResource, std::int64_t aId,
                                  std::ostream& arStream, std::string const& arFolder);
  // Uses the latest id and returns it; fails as missing with id 0 when there is none.
  static std::int64_t getResourceFileName4Head(tessera_cluster::ResourceUID const& arResource,
                                               std::ostream& arStream, std::string const& arFolder);
  [[noreturn]] static void doesNotExist(tessera_cluster::ResourceUID const& arResource, std::int64_t aId);

  // The file of an id: in the tail folder when the id lies below the tail's next change-set id.
  static std::string getFileName(tessera_cluster::ResourceUID const& arResource, std::int64_t aId);
  static std::string getHeadFileName(tessera_cluster::ResourceUID const& arResource, std::int64_t aId);

  // Forgets every table so that the next use scans the folders again.
  static void reset();
  // Moves the head-folder files of change sets from aNextId on into the head folder's set-aside
  // folder: they belong to change sets that were never stored, and their ids are given out again.
  // Forgets the tables and unsynced files of the store opened before. Returns how many files were
  // moved; throws ExternalValueException, after moving the others, when a file cannot be moved.
  // Nothing is synced: the caller syncs both folders before the ids are given out.
  static std::size_t dropUnsaved(std::int64_t aNextId);
  // Removes the head-folder file of aId, written for a change set whose update was withdrawn
  // before it was stored; the resource's latest file is the one before it again.
  static void withdraw(tessera_cluster::ResourceUID const& arResource, std::int64_t aId);
  // Removes every head-folder file of a change set from aFirstId on, as withdraw does: those of a
  // commit that failed before it was stored. Returns how many.
  static std::size_t withdrawFrom(std::int64_t aFirstId);
  // Reads of values leave out the files of change sets from aFirstId on: those of a commit that
  // failed after its change set was entered, which a restart may keep. Until reset().
  static void hideFrom(std::int64_t aFirstId);
};

// Writes, reads and undoes the value files of resources.
class ResourceFile {
public:
  // Returns the latest id before the call, 0 when the resource had none.
  static std::int64_t modifyResourceFile(std::int64_t aChangeSetId, tessera_cluster::ResourceUID const& arResource,
                                         signed char const* apData, std::uint32_t aLength, std::int64_t aOffset);
  // The same for a resource whose value its cluster holds itself: the bytes of a small value, none
  // when it has no value (deleted, or never set). The file of the change set starts anew from
  // those bytes, whatever value files the resource had, and the operation changes it: a cut and
  // a carry-over leave a file too, so that the value can be read.
  static std::int64_t modifyHeldValue(std::int64_t aChangeSetId, tessera_cluster::ResourceUID const& arResource,
                                      std::vector<signed char> const& arHeld, signed char const* apData,
                                      std::uint32_t aLength, std::int64_t aOffset);
  // Returns the latest id; arFileSize is -1 when the segment could not be read.
  static std::int64_t getResourceFileSegment(tessera_cluster::ResourceUID const& arResource, std::uint64_t aOffset,
                                             std::uint16_t aSize, std::vector<signed char>& arBytes,
                                             std::int64_t& arFileSize);
  // Brings back the value file of aRestoreId as the file of aChangeSetId, the id the undo's
  // commit got.
  static void undoResourceFile(tessera_cluster::ResourceUID const& arResource, std::int64_t aRestoreId,
                               std::int64_t aChangeSetId);

  // Moves the names of the files written since the last call, not yet synced, into arNames
  // (each once). The commit that needs them syncs them and their folder before it is stored.
  static void takeWritten(std::vector<std::string>& arNames);
  // A value that a load of dumped change sets brings for the next undo of the resource: that
  // undo copies the open, checked file to the value file of the change set that carries it out.
  static void undoAddLoadedValue(tessera_cluster::ResourceUID const& arResource,
                                 std::shared_ptr<tessera_utilities::ReadOnlyFile const> aSource);
  // Carries out an undo from a loaded value; false when none waits for the resource.
  static bool undoFromLoadedValue(tessera_cluster::ResourceUID const& arResource, std::int64_t aChangeSetId);
  static void undoDropLoadedValues();
};

}  // namespace tessera_resource_file

#endif
