/*
 * Puts the server's interface to the page store in front of a single Space, which does the actual
 * work. The constructor checks the configured sizes when a new database is due and then builds the
 * Space inside Impl; nearly all other calls are passed straight to it. The Space lives exactly as
 * long as Impl, so pointers and references obtained through the manager must not be used after its
 * destruction.
 */
#include "pag/page_manager.h"

#include "com/common_exception.h"
#include "pag/page_new_database_id.h"
#include "pag/page_space.h"
#include "pag/page_view_pool.h"
#include "ser/server_configuration_page.h"

namespace page_management {

struct Manager::Impl {
  Impl(Manager& arManager, server_namespace::ConfigurationPage const& arPage)
      : mrManager(arManager),
        mSpace(arManager, narrow(arPage.mFileSizeBits), narrow(arPage.mSwapSizeBits), narrow(arPage.mMapSizeBits),
               getNewDatabaseId()) {}

  // The configuration holds 32-bit values; those accepted by checkBits are at most 32 and so fit
  // in 8 bits.
  static std::int8_t narrow(std::int32_t aBits) { return static_cast<std::int8_t>(aBits); }

  Manager& mrManager;
  Space mSpace;
};

Manager::Manager(tessera_utilities::ProxyT<server_namespace::Core> const& arCore,
                 server_namespace::ConfigurationPage const& arPage)
    : ManagerBase(arCore) {
  // The check must precede the construction of Impl, which narrows the values and hands them to
  // the Space. For an existing database the configured sizes are not checked here.
  if (Space::checkIfOneTimeInitializationNeeded()) {
    ManagerInfo::checkBits(arPage.mFileSizeBits, arPage.mSwapSizeBits, arPage.mMapSizeBits);
  }
  mpImpl.reset(new Impl(*this, arPage));
}

Manager::~Manager() { mpImpl.reset(); }

ViewDescriptor Manager::allocate(std::uint32_t aSize) { return mpImpl->mSpace.allocate(aSize); }

// Static, so an address can be computed without a manager instance.
SpaceAddress Manager::descriptorToAddress(ViewDescriptor const& arDescriptor) {
  return Space::descriptorToAddress(arDescriptor);
}

char* Manager::reserveContainingViewAndReturnPointerToAddress(SpaceAddress aAddress, ViewDescriptor* apDescriptor,
                                                              std::uint64_t* apAvailable) {
  return mpImpl->mSpace.reserveContainingViewAndReturnPointerToAddress(aAddress, apDescriptor, apAvailable);
}

bool Manager::release(SpaceAddress aAddress) { return mpImpl->mSpace.release(aAddress); }

bool Manager::savePagingDataIfModified() { return mpImpl->mSpace.savePagingDataIfModified(); }

std::size_t Manager::syncFiles() { return mpImpl->mSpace.syncFiles(); }

ManagerInfo const& Manager::getManagerInfo() const { return mpImpl->mSpace.getManagerInfo(); }

bool Manager::oneTimeInitializationNeeded() const { return mpImpl->mSpace.isNewDatabase(); }

// Needs only the prefix from the configuration and no open Space, so it can be called before a
// manager exists.
void Manager::throwIfOldDatabase(server_namespace::ConfigurationPage const& arPage) {
  Space::throwIfOldDatabase(arPage.mPersistentPrefix);
}

bool Manager::corruptPages(SpaceAddress aAddress, std::uint32_t aLength, std::uint8_t aFill) {
  return mpImpl->mSpace.corruptPages(aAddress, aLength, aFill);
}

bool Manager::isLowOnMaps() const { return mpImpl->mSpace.getViewPool().isLowOnMaps(); }

bool Manager::isRecoveryMode() const { return mpImpl->mSpace.isRecoveryMode(); }

Space& Manager::getSpace() const { return mpImpl->mSpace; }

}  // namespace page_management
