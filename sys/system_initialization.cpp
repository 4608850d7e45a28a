/*
 * Keeps a name per thread in thread-specific storage, which owns the string and frees it on reset.
 * The constructor sets up the thread's logger before storing the name, and the destructor clears
 * it.
 */
#include "sys/system_initialization.h"

#include <boost/thread/tss.hpp>

#include "com/common_logger.h"
#include "sys/system.h"

namespace system_namespace {

namespace {

boost::thread_specific_ptr<std::string>& sThreadName() {
  // Created on first use, so initializers in other source files can already ask for a name.
  static boost::thread_specific_ptr<std::string> sName;
  return sName;
}

}  // namespace

ThreadInitializationObject::ThreadInitializationObject(std::string const& arName) : mName(arName) {
  tessera_utilities::Logger::initializeThread();
  sThreadName().reset(new std::string(mName));
}

ThreadInitializationObject::~ThreadInitializationObject() {
  if (sThreadName().get() != nullptr) sThreadName().reset();
}

std::string ThreadInitializationObject::getThreadName() {
  std::string* name = sThreadName().get();
  if (name == nullptr) {
    name = new std::string("Thread[" + std::to_string(Utility::getThreadId()) + "]");
    sThreadName().reset(name);
  }
  return *name;
}

}  // namespace system_namespace
