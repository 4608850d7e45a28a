#ifndef TESSERA_PAG_PAGE_MANAGER_H
#define TESSERA_PAG_PAGE_MANAGER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pag/page_manager_info.h"
#include "pag/page_view_descriptor.h"
#include "ser/server_manager_base.h"

namespace server_namespace {
class ConfigurationPage;
}

namespace page_management {

class Space;

// The page store as the rest of the server sees it; owns the space.
class Manager : public server_namespace::ManagerBase {
public:
  // Opens or creates the database with the sizes of the page section (used only on creation).
  Manager(tessera_utilities::ProxyT<server_namespace::Core> const& arCore,
          server_namespace::ConfigurationPage const& arPage);
  ~Manager() override;

  ViewDescriptor allocate(std::uint32_t aSize);
  static SpaceAddress descriptorToAddress(ViewDescriptor const& arDescriptor);
  // With apAvailable, also the number of bytes from the address to the end of what is mapped.
  char* reserveContainingViewAndReturnPointerToAddress(SpaceAddress aAddress, ViewDescriptor* apDescriptor,
                                                       std::uint64_t* apAvailable = nullptr);
  // True when the view is then unreserved; false in recovery mode.
  bool release(SpaceAddress aAddress);
  bool savePagingDataIfModified();
  // Puts every page written through the views on stable storage; the number of files synced.
  std::size_t syncFiles();
  ManagerInfo const& getManagerInfo() const;
  bool oneTimeInitializationNeeded() const;
  static void throwIfOldDatabase(server_namespace::ConfigurationPage const& arPage);
  bool corruptPages(SpaceAddress aAddress, std::uint32_t aLength, std::uint8_t aFill);
  bool isLowOnMaps() const;
  bool isRecoveryMode() const;
  void testInternal() {}

  Space& getSpace() const;

private:
  struct Impl;
  std::unique_ptr<Impl> mpImpl;
};

}  // namespace page_management

#endif
