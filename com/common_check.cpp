/*
 * Tallies objects by class name: how many were ever created and which addresses are still alive.
 * Check's static calls forward to a single Recce, made on first use and kept until dispose().
 */
#include "com/common_check.h"

#include "com/common_exception.h"

namespace tessera_utilities {

Recce* Check::mpCheck = nullptr;

void Recce::created(std::string const& arClassName, void* apObject) {
  ClassMap& entry = mClasses[arClassName];
  entry.mName = arClassName;
  ++entry.mTotal;
  entry.mLive.insert(apObject);
}

void Recce::deleted(std::string const& arClassName, void* apObject) {
  auto it = mClasses.find(arClassName);
  ClassMap* p = it == mClasses.end() ? nullptr : &it->second;
  // A deletion must name a class that has had a creation; an unknown address within a known class
  // is ignored.
  TESSERA_ASSERT(p);
  p->mLive.erase(apObject);
}

void Recce::printStatistics() const {
  for (auto const& entry : mClasses) {
    TESSERA_LOG(Logger::PACKAGE_UTILITY, LM_INFO,
                entry.first << " current=" << entry.second.mLive.size() << ", total=" << entry.second.mTotal << ".");
  }
}

Recce* Check::getInstance() {
  if (mpCheck == nullptr) mpCheck = new Recce();
  return mpCheck;
}

void Check::created(std::string const& arClassName, void* apObject) { getInstance()->created(arClassName, apObject); }

void Check::deleted(std::string const& arClassName, void* apObject) {
  // After dispose() late deletions are dropped; a fresh Recce would know no classes and trip the
  // assertion.
  if (mpCheck == nullptr) return;
  mpCheck->deleted(arClassName, apObject);
}

void Check::printStatistics() { getInstance()->printStatistics(); }

void Check::dispose() {
  delete mpCheck;
  mpCheck = nullptr;
}

}  // namespace tessera_utilities
