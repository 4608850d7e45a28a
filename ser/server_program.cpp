// TesseraServer: the graph database server. It takes no arguments, works in the current
// folder and ends with the error class of the failure that stopped it, 0 after a normal stop.
#include <malloc.h>

#include <csignal>
#include <exception>
#include <memory>

#include "com/common_cluster_code.h"
#include "com/common_exception.h"
#include "com/common_logger.h"
#include "ser/server_loop.h"
#include "sys/system_descriptors.h"
#include "sys/system_initialization.h"

namespace {
system_namespace::MainInitializationObject sMainInitialization __attribute__((init_priority(1041)));
tessera_cluster::ClusterInitializationObject sClusterInitialization __attribute__((init_priority(1041)));
}  // namespace

int main(int, char**) {
  using tessera_utilities::Logger;
  // A reader of standard output or error that goes away (a closed pipe) must not end the
  // server: writes then fail with EPIPE and are reported instead.
  std::signal(SIGPIPE, SIG_IGN);
  // A closed standard descriptor would be taken by the log file, and console text would go
  // into it.
  system_namespace::Descriptors::fillStandard();
  // Every connection holds a descriptor.
  system_namespace::Descriptors::raiseLimit();
  // Frames and their copies of 256 KiB and more get mappings of their own, so that their memory
  // goes back to the system when they are freed instead of staying in the heap.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  try {
    std::unique_ptr<server_namespace::A> a(new server_namespace::A());
    a->init();
    return static_cast<int>(a->loop());
  } catch (tessera_utilities::AbstractException const& e) {
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL,
                "Exiting because class " << e.getErrorClass() << " application exception was thrown:\n" << e.what());
    return e.getErrorClass();
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Exiting because C++ exception was thrown:\n" << e.what());
    return tessera_utilities::CppException::ERROR_CLASS;
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Exiting because unknown exception was thrown.");
    return tessera_utilities::UnknownException::ERROR_CLASS;
  }
}
