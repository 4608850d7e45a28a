#ifndef TESSERA_TESTS_FAILING_CALLS_DELAYED_CALLS_H
#define TESSERA_TESTS_FAILING_CALLS_DELAYED_CALLS_H

// Holds chosen calls, as a disk that stalls would: with the failing-call layer linked or
// preloaded, a process started with
//
//   TESSERA_DELAYED_CALL=<kind>:<gate file>[:<part of the file name>]
//
// (kind one of write, pwrite, sync) has every call of the kind on a file whose name holds the
// part wait, before it runs, for as long as the gate file exists. A call that waits creates
// "<gate file>.reached" first, so a test knows that the call is held; removing the gate file
// lets every held call go on. Without the gate file calls pass at once.

#include <string>

#include "failing_calls.h"

namespace failing_calls {

// From now on calls of the kind on files whose name holds arNamePart wait while arGate exists.
void holdWhileGate(Kind aKind, std::string const& arGate, std::string const& arNamePart = std::string());
// No call waits any more.
void releaseHolds();
// Waits while a gate holds calls of the kind on the handle's file (called by the wrappers).
void holdAtGate(Kind aKind, int aHandle);

}  // namespace failing_calls

#endif
