#ifndef TESSERA_SER_SERVER_CORE_H
#define TESSERA_SER_SERVER_CORE_H

#include <memory>

#include "com/common_proxy.h"
#include "ser/server_configuration_page.h"
#include "ser/server_core_handle.h"

namespace page_management {
class Manager;
}
namespace local_management {
class Manager;
}

namespace server_namespace {

// The server core: creates, initialises and stops the managers and hands them to each other.
// Hold it through a counted handle and call stop() before the last handle goes.
class Core : public tessera_utilities::ProxyRealT<Core> {
public:
  explicit Core(ConfigurationPage const& arPage);
  ~Core() override;

  // Creates the page store and the local manager, binds the record kinds and initialises both.
  void initialize();
  // Finalises and deletes the managers: local first, page last.
  void stop();

  page_management::Manager* getPageManager() const { return mpPage; }
  local_management::Manager* getLocalManager() const { return mpLocal; }
  ConfigurationPage const& getConfigurationPage() const { return mPage; }

private:
  ConfigurationPage mPage;
  page_management::Manager* mpPage = nullptr;
  local_management::Manager* mpLocal = nullptr;
};

}  // namespace server_namespace

#endif
