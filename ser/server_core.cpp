#include "ser/server_core.h"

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
  if (nullptr != mpLocal) {
    local_management::Manager* const local = mpLocal;
    mpLocal = nullptr;
    local->finalize();
    delete local;
  }
  if (nullptr != mpPage) {
    page_management::Manager* const page = mpPage;
    mpPage = nullptr;
    page->finalize();
    delete page;
    local_management::unbindRecordKinds();
  }
}

}  // namespace server_namespace
