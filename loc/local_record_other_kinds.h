#ifndef TESSERA_LOC_LOCAL_RECORD_OTHER_KINDS_H
#define TESSERA_LOC_LOCAL_RECORD_OTHER_KINDS_H

namespace local_management {

// Record kinds that are bound to the page store with the others but that no handle uses.
class ClusterRecord {};
class CompressedClusterRecord {};
class ManagerRecord {};
class ParentRecord {};

}  // namespace local_management

#endif
