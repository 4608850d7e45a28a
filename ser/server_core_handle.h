#ifndef TESSERA_SER_SERVER_CORE_HANDLE_H
#define TESSERA_SER_SERVER_CORE_HANDLE_H

#include <type_traits>

#include "com/common_proxy.h"

namespace server_namespace {
class Core;
}

namespace tessera_utilities {

// The counted handle of the server core. It reaches the reference count through the
// core's ProxyRealT base, so the managers can hold, copy and drop it without the core's
// definition; only making a handle from a Core* needs the complete type.
// Every user of ProxyT<server_namespace::Core> includes this header (through the manager base).
template <>
class ProxyT<server_namespace::Core> {
public:
  using Core = server_namespace::Core;
  using Base = ProxyRealT<server_namespace::Core>;

  ProxyT() : mpObject(nullptr), mpBase(nullptr) {}

  template <class C, class = std::enable_if_t<std::is_same<C, Core>::value>>
  ProxyT(C* apObject) : mpObject(apObject), mpBase(apObject) {
    if (mpBase != nullptr) mpBase->proxyReserveReference();
  }

  ProxyT(ProxyT const& arOther) : mpObject(arOther.mpObject), mpBase(arOther.mpBase) {
    if (mpBase != nullptr) mpBase->proxyReserveReference();
  }

  // Takes the new reference before giving back the old one.
  ProxyT& operator=(ProxyT const& arOther) {
    if (arOther.mpBase != nullptr) arOther.mpBase->proxyReserveReference();
    Core* const previous = mpObject;
    Base* const previousBase = mpBase;
    mpObject = arOther.mpObject;
    mpBase = arOther.mpBase;
    if (previousBase != nullptr) previousBase->proxyReleaseReference(previous);
    return *this;
  }

  ~ProxyT() {
    Core* const object = mpObject;
    Base* const base = mpBase;
    mpObject = nullptr;
    mpBase = nullptr;
    if (base != nullptr) {
      try {
        base->proxyReleaseReference(object);
      } catch (...) {
        // already logged; a destructor must not throw
      }
    }
  }

  Core* operator->() const {
    if (mpObject == nullptr) TESSERA_THROW(ThrowException, "ProxyT: trying to access null object.");
    return mpObject;
  }
  Core* get() const { return mpObject; }
  bool isNull() const { return mpObject == nullptr; }

private:
  Core* mpObject;
  Base* mpBase;
};

}  // namespace tessera_utilities

#endif
