#ifndef TESSERA_SYS_SYSTEM_INITIALIZATION_H
#define TESSERA_SYS_SYSTEM_INITIALIZATION_H

#include <string>

namespace system_namespace {

// Names the calling thread for as long as it lives on the thread's stack.
class ThreadInitializationObject {
public:
  explicit ThreadInitializationObject(std::string const& arName);
  ThreadInitializationObject(ThreadInitializationObject const&) = delete;
  ThreadInitializationObject& operator=(ThreadInitializationObject const&) = delete;
  ~ThreadInitializationObject();

  // The calling thread's name; a nameless thread gets and keeps "Thread[<id>]".
  static std::string getThreadName();

private:
  std::string mName;
};

// Kept as a static by the server shell; it does nothing.
class MainInitializationObject {
public:
  MainInitializationObject() {}
  ~MainInitializationObject() {}
};

}  // namespace system_namespace

#endif
