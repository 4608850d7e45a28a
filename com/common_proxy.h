#ifndef TESSERA_COM_COMMON_PROXY_H
#define TESSERA_COM_COMMON_PROXY_H

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include <cstdint>

#include "com/common_exception.h"

namespace tessera_utilities {

// Base of a shared object: a reference count under a mutex; the release of the
// last reference finalizes the object.
template <class T>
class ProxyRealT {
public:
  ProxyRealT() : mReferenceCount(0) {}
  ProxyRealT(ProxyRealT const&) = delete;
  ProxyRealT& operator=(ProxyRealT const&) = delete;
  virtual ~ProxyRealT() {}

  // Runs once, when the count drops from 1 to 0. The default deletes the object.
  virtual void finalize() { delete this; }

  void proxyReserveReference() {
    if (mMutex.acquire() == -1) TESSERA_THROW(ThrowException, "Failed to acquire thread mutex.");
    if (mReferenceCount == 4294967295u) {
      mMutex.release();
      TESSERA_THROW(ThrowException, "ProxyRealT.reserve: reference counter overflow.");
    }
    ++mReferenceCount;
    mMutex.release();
  }

  // Null when this was the last reference (the object is finalized), else apObject.
  T* proxyReleaseReference(T* apObject) {
    if (mMutex.acquire() == -1) TESSERA_THROW(ThrowException, "Failed to acquire thread mutex.");
    if (mReferenceCount == 0) {
      mMutex.release();
      TESSERA_THROW(ThrowException, "ProxyRealT.release: reference counter underflow.");
    }
    std::uint32_t const before = mReferenceCount--;
    mMutex.release();
    if (before == 1) {
      finalize();
      return nullptr;
    }
    return apObject;
  }

  std::uint32_t getReferenceCount() const {
    ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
    return mReferenceCount;
  }

private:
  std::uint32_t mReferenceCount;
  mutable ACE_Thread_Mutex mMutex;
};

// Counted handle: holds one reference on a non-null target.
template <class T>
class ProxyT {
public:
  ProxyT() : mpObject(nullptr) {}
  ProxyT(T* apObject) : mpObject(apObject) {
    if (mpObject != nullptr) mpObject->proxyReserveReference();
  }
  ProxyT(ProxyT const& arOther) : mpObject(arOther.mpObject) {
    if (mpObject != nullptr) mpObject->proxyReserveReference();
  }
  // Takes the new reference before giving back the old one.
  ProxyT& operator=(ProxyT const& arOther) {
    T* const next = arOther.mpObject;
    if (next != nullptr) next->proxyReserveReference();
    T* const previous = mpObject;
    mpObject = next;
    if (previous != nullptr) previous->proxyReleaseReference(previous);
    return *this;
  }
  ~ProxyT() {
    T* const object = mpObject;
    mpObject = nullptr;
    if (object != nullptr) {
      try {
        object->proxyReleaseReference(object);
      } catch (...) {
        // already logged; a destructor must not throw
      }
    }
  }

  T* operator->() {
    if (mpObject == nullptr) TESSERA_THROW(ThrowException, "ProxyT: trying to access null object.");
    return mpObject;
  }
  T const* operator->() const {
    if (mpObject == nullptr) TESSERA_THROW(ThrowException, "ProxyT: trying to access null object.");
    return mpObject;
  }
  T* get() const { return mpObject; }
  bool isNull() const { return mpObject == nullptr; }

private:
  T* mpObject;
};

}  // namespace tessera_utilities

#endif
