/*
 * Out-of-line destructors, which give the vtables of both bases a single home.
 */
#include "ser/server_manager_base.h"

namespace server_namespace {

CoreBase::CoreBase(tessera_utilities::ProxyT<Core> const& arCore) : mCore(arCore) {}

CoreBase::~CoreBase() = default;

ManagerBase::~ManagerBase() = default;

}  // namespace server_namespace
