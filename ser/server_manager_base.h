#ifndef TESSERA_SER_SERVER_MANAGER_BASE_H
#define TESSERA_SER_SERVER_MANAGER_BASE_H

#include "ser/server_core_handle.h"

namespace server_namespace {

class Core;
class TestConfiguration;

// Holds a counted reference to the server core and gives it back when destroyed.
class CoreBase {
public:
  explicit CoreBase(tessera_utilities::ProxyT<Core> const& arCore);
  virtual ~CoreBase();

  tessera_utilities::ProxyT<Core> const& getCore() const { return mCore; }

protected:
  tessera_utilities::ProxyT<Core> mCore;
};

// Base of the storage managers that the core creates, initialises and finalises.
class ManagerBase : public CoreBase {
public:
  explicit ManagerBase(tessera_utilities::ProxyT<Core> const& arCore) : CoreBase(arCore) {}
  ~ManagerBase() override;

  virtual void initialize() {}
  virtual void finalize() {}
  virtual void test(TestConfiguration const&) {}
};

}  // namespace server_namespace

#endif
