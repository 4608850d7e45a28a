#ifndef TESSERA_LOC_LOCAL_UNDO_RESTORE_POINTS_H
#define TESSERA_LOC_LOCAL_UNDO_RESTORE_POINTS_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "com/common_cluster_code.h"
#include "com/common_console_context.h"

namespace local_management {

// A value an undo brings back: the resource and the id of the value file that holds it.
using UndoRestore = std::pair<tessera_cluster::ResourceUID, std::int64_t>;
using UndoRestores = std::vector<UndoRestore>;

// The values that undos asked by clients bring back, kept per client (its session id; 0 for
// requests without a session, as in a journal replay) until the client commits the inverse or
// its session ends. No client's undo touches another's. When two undos of one client bring back
// different values of a resource, neither is kept for it, as its undo-value operation cannot say
// which inverse it belongs to: the client asks for the undo again.
class UndoRestorePoints {
public:
  // The session id of the context's requester, 0 when it has none.
  static std::uint32_t clientOf(tessera_utilities::ConsoleContext const& arContext);

  void keep(std::uint32_t aClient, UndoRestores const& arRestores);
  // Takes the client's restore points of the resources, each once, for a commit of undo-value
  // operations. Takes none and throws UpdateException when one is missing or its value file is
  // gone.
  std::shared_ptr<UndoRestores const> take(std::uint32_t aClient,
                                           std::vector<tessera_cluster::ResourceUID> const& arResources);
  // The client's session has ended.
  void forget(std::uint32_t aClient);

private:
  std::mutex mMutex;
  std::map<std::uint32_t, std::unordered_map<tessera_cluster::ResourceUID, std::int64_t, tessera_cluster::ResourceUID>>
      mClients;
};

}  // namespace local_management

#endif
