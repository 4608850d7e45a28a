/*
 * Defines the two constant references, each as id, then cluster.
 */
#include "com/common_ref.h"

namespace tessera_utilities {

Ref const Ref::Null = {0, 0};
Ref const Ref::Root = {1, 2};

}  // namespace tessera_utilities
