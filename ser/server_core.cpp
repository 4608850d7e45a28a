#include "ser/server_core.h"

#include <memory>

#include "loc/local_manager.h"
#include "loc/local_record_kinds.h"
#include "pag/page_manager.h"

namespace server_namespace {

Core::Core(ConfigurationPage const& arPage) : mPage(arPage) {}

Core::~Core() {
  try {
    stop();
  } catch (...) {
  }
}

void Core::initialize() {
  tessera_utilities::ProxyT<Core> self(this);
  mpPage = new page_management::Manager(self, mPage);
  mpLocal = new local_management::Manager(self);
  mpLocal->initializeAllocators(self);
  mpPage->initialize();
  mpLocal->initialize();
}

void Core::stop() {
  // Every manager is deleted and the record kinds unbound even when a finalize step fails.
  std::unique_ptr<local_management::Manager> local(mpLocal);
  std::unique_ptr<page_management::Manager> page(mpPage);
  mpLocal = nullptr;
  mpPage = nullptr;
  struct Unbind {
    bool mBound;
    ~Unbind() {
      if (mBound) local_management::unbindRecordKinds();
    }
  } unbind{nullptr != page};
  if (local) {
    local->finalize();
    local.reset();
  }
  if (page) {
    page->finalize();
    page.reset();
  }
}

}  // namespace server_namespace
