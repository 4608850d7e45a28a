#ifndef TESSERA_TESTS_LOC_LOAD_DUMPS_H
#define TESSERA_TESTS_LOC_LOAD_DUMPS_H

// Dumps to load, made by stores of their own, and what a store that loaded one holds.
//
// The revision: three clusters after three change sets, two of them with values of 40 KiB and
// more (value files). The change sets: a store that loaded the revision (its values then need an
// empty change set 1) and committed two change sets more, one of which changes a big value; the
// loaded clusters and their values lie beside the change sets.

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "com/common_console_context.h"
#include "com/common_exception.h"
#include "com/common_external_value.h"
#include "engine_test_fixture.h"

namespace load_dumps {

using engine_test::Bytes;
using engine_test::Engine;
using tessera_cluster::ClusterCode;

inline ClusterCode clusterOf(int aCluster) { return ClusterCode(0x7a, 0x20 + aCluster); }
constexpr int sClusters = 3;

inline std::string bigValue(int aSeed) {
  std::string value(std::size_t(40000 + 97 * aSeed), '\0');
  std::uint32_t state = std::uint32_t(aSeed) * 2654435761u + 1;
  for (char& byte : value) {
    state = state * 1664525u + 1013904223u;
    byte = char(state >> 24);
  }
  return value;
}

inline void setValue(tessera_cluster::ClusterChangeSet& arChangeSet, unsigned short aResource, std::string const& arValue) {
  arChangeSet.setValue(aResource, reinterpret_cast<signed char const*>(arValue.data()), unsigned(arValue.size()));
}

// Accepts and waits until the change set is saved; throws when it is not.
inline void commit(Engine& arStore, std::string const& arMetadata) {
  std::int64_t const next = arStore.branch().getLastSavedChangeSetId() + 1;
  arStore.accept(arMetadata);
  if (!Engine::waitFor([&arStore, next] { return arStore.branch().getLastSavedChangeSetId() >= next; })) {
    throw std::runtime_error("change set " + std::to_string(next) + " was not saved");
  }
}

// Commits the revision's change sets into an empty store.
inline void commitRevision(Engine& arStore) {
  arStore.update(clusterOf(0), [](tessera_cluster::ClusterChangeSet& arChangeSet) {
    ClusterCode const& code = arChangeSet.getClusterCode();
    arChangeSet.createResource(1);
    arChangeSet.createResource(2);
    arChangeSet.addRelation(1, 1, code, 2, code);
    setValue(arChangeSet, 1, "small zero");
    setValue(arChangeSet, 2, bigValue(1));
  });
  arStore.update(clusterOf(1), [](tessera_cluster::ClusterChangeSet& arChangeSet) {
    arChangeSet.createResource(1);
    setValue(arChangeSet, 1, bigValue(2));
  });
  commit(arStore, "revision 1");
  arStore.update(clusterOf(2), [](tessera_cluster::ClusterChangeSet& arChangeSet) {
    ClusterCode const& code = arChangeSet.getClusterCode();
    arChangeSet.createResource(1);
    arChangeSet.createResource(2);
    arChangeSet.addRelation(2, 1, code, 1, code);
    setValue(arChangeSet, 2, "small two");
  });
  commit(arStore, "revision 2");
  arStore.update(clusterOf(0), [](tessera_cluster::ClusterChangeSet& arChangeSet) { setValue(arChangeSet, 2, bigValue(3)); });
  commit(arStore, "revision 3");
}

// Commits the change sets that follow the loaded revision.
inline void commitAfterRevision(Engine& arStore) {
  arStore.update(clusterOf(1), [](tessera_cluster::ClusterChangeSet& arChangeSet) {
    arChangeSet.createResource(2);
    setValue(arChangeSet, 2, bigValue(4));
  });
  commit(arStore, "after 2");
  arStore.update(clusterOf(0), [](tessera_cluster::ClusterChangeSet& arChangeSet) { setValue(arChangeSet, 2, bigValue(5)); });
  commit(arStore, "after 3");
}

// A value as a client reads it; "<missing>" when it cannot be read.
inline std::string readValue(tessera_cluster::ClusterI const& arCluster, unsigned short aResource) {
  try {
    signed char const* data = nullptr;
    unsigned int length = 0;
    if (!arCluster.getValue(aResource, data, length)) return "<none>";
    return std::string(reinterpret_cast<char const*>(data), length);
  } catch (tessera_utilities::ExternalValueException const&) {
  }
  tessera_cluster::ResourceUID const resource = arCluster.getClusterCode().toRID(aResource);
  std::vector<signed char> bytes;
  std::int64_t size = -1;
  try {
    tessera_resource_file::ResourceFile::getResourceFileSegment(resource, 0, 0, bytes, size);
    if (size < 0) return "<missing>";
    std::string value;
    while (value.size() < std::size_t(size)) {
      std::size_t const part = std::min<std::size_t>(std::size_t(size) - value.size(), 60000);
      bytes.clear();
      tessera_resource_file::ResourceFile::getResourceFileSegment(resource, value.size(), std::uint16_t(part), bytes, size);
      if (bytes.size() != part) return "<missing>";
      value.append(reinterpret_cast<char const*>(bytes.data()), part);
    }
    return value;
  } catch (std::exception const&) {
    return "<missing>";
  }
}

// What the store holds: its change sets with their metadata and the clusters with every value, as
// clients read them. Short: a digest of the values behind a readable head.
inline std::string fingerprint(Engine& arStore) {
  std::ostringstream head;
  std::ostringstream body;
  std::int64_t const first = arStore.branch().getFirstSavedChangeSetId();
  std::int64_t const last = arStore.branch().getLastSavedChangeSetId();
  head << "change sets " << first << ".." << last << " [";
  for (std::int64_t id = first; id <= last; ++id) {
    Bytes metadata;
    arStore.branch().getChangeSetContext(tessera_utilities::ConsoleContext(nullptr, nullptr), id, metadata);
    head << (id == first ? "" : ",") << std::string(metadata.begin(), metadata.end());
  }
  head << "] resources";
  for (int c = 0; c < sClusters; ++c) {
    std::unique_ptr<tessera_cluster::ClusterI> cluster;
    try {
      cluster = arStore.readCluster(clusterOf(c));
    } catch (std::exception const& e) {
      head << " <" << e.what() << ">";
      continue;
    }
    if (!cluster) {
      head << " none";
      continue;
    }
    head << ' ' << cluster->getNumberOfResources();
    for (unsigned short r = 1; r <= 4; ++r) {
      if (!cluster->hasResource(r)) continue;
      std::string const value = readValue(*cluster, r);
      if ("<missing>" == value) head << " " << c << "." << r << value;
      body << c << '.' << r << '=' << value << ';';
    }
  }
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (char byte : body.str()) hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3ull;
  head << " values " << std::hex << hash;
  return head.str();
}

// The files of a folder, by name, with their contents.
inline std::map<std::string, std::string> filesOf(std::string const& arFolder) {
  std::map<std::string, std::string> files;
  DIR* folder = ::opendir(arFolder.c_str());
  if (nullptr == folder) return files;
  while (dirent* entry = ::readdir(folder)) {
    std::string const name = entry->d_name;
    if ("." == name || ".." == name) continue;
    struct stat status {};
    if (0 != ::stat((arFolder + "/" + name).c_str(), &status) || !S_ISREG(status.st_mode)) {
      files[name] = "<not a regular file>";
      continue;
    }
    std::ifstream in(arFolder + "/" + name, std::ios::binary);
    files[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ::closedir(folder);
  return files;
}

}  // namespace load_dumps

#endif
