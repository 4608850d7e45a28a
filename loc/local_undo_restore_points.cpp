/*
 * Keeps, per client, the value file that each resource goes back to when an undo is committed.
 * Values come in through keep and leave through take, which hands them over as one list, or
 * through forget; mMutex guards the shared map in all three. clientOf gives the number under which
 * a requester's values are filed. A client's entry is dropped once it holds no value.
 */
#include "loc/local_undo_restore_points.h"

#include <string>

#include "com/common_exception.h"
#include "com/common_external_value.h"
#include "com/common_file_util.h"
#include "ses/session_graph_server.h"

namespace local_management {

using tessera_cluster::ResourceUID;
using tessera_utilities::File;

std::uint32_t UndoRestorePoints::clientOf(tessera_utilities::ConsoleContext const& arContext) {
  // The cast gives null both for a context without a requester and for a requester that is not a
  // session.
  auto const* const session = dynamic_cast<tessera_session::Session const*>(arContext.getRequester());
  return nullptr != session ? session->getId() : 0;
}

void UndoRestorePoints::keep(std::uint32_t aClient, UndoRestores const& arRestores) {
  if (arRestores.empty()) return;
  std::lock_guard<std::mutex> lock(mMutex);
  auto& points = mClients[aClient];
  for (UndoRestore const& restore : arRestores) {
    auto const found = points.find(restore.first);
    if (found == points.end()) {
      points.emplace(restore.first, restore.second);
    } else if (found->second != restore.second) {
      // Two undos of the session bring back different values: an undo-value operation cannot
      // tell which one it commits, so neither is kept until the undo is asked again.
      points.erase(found);
    }
  }
  // The lookup above creates the entry of a new client, and a clash can remove its last value, so
  // an empty map can be left here.
  if (points.empty()) mClients.erase(aClient);
}

std::shared_ptr<UndoRestores const> UndoRestorePoints::take(std::uint32_t aClient,
                                                            std::vector<ResourceUID> const& arResources) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto const client = mClients.find(aClient);
  std::shared_ptr<UndoRestores> taken(new UndoRestores());
  // A restore point serves one undo-value operation: a second one of the resource finds none.
  std::unordered_map<ResourceUID, std::int64_t, ResourceUID> left;
  // The loop works on a copy, so a throw leaves the client's values as they were. With values kept
  // for A and B and a request for A and C, A leaves the copy, C throws, and mClients still holds A
  // and B.
  if (client != mClients.end()) left = client->second;
  for (ResourceUID const& resource : arResources) {
    auto const found = left.find(resource);
    if (found == left.end()) {
      TESSERA_THROW(UndoRefusedException,
                    "Undo refused: this session has no value to bring back for resource="
                        << resource
                        << ". The undo was asked on another session or before a restart, or its inverse is already"
                           " committed. Nothing of this update is applied; ask for the undo again.");
    }
    std::string const name = tessera_resource_file::Util::getFileName(resource, found->second);
    if (!File::exists(name, File::ON_ERROR_REPORT)) {
      TESSERA_THROW(UndoRefusedException, "Undo refused: the value to bring back is not kept. resource="
                                         << resource << " file=" << name << ". Nothing of this update is applied.");
    }
    taken->emplace_back(resource, found->second);
    left.erase(found);
  }
  if (client != mClients.end()) {
    if (left.empty()) {
      mClients.erase(client);
    } else {
      client->second.swap(left);
    }
  }
  return taken;
}

void UndoRestorePoints::forget(std::uint32_t aClient) {
  std::lock_guard<std::mutex> lock(mMutex);
  mClients.erase(aClient);
}

}  // namespace local_management
