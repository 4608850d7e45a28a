#ifndef TESSERA_LOC_LOCAL_RECORD_KINDS_H
#define TESSERA_LOC_LOCAL_RECORD_KINDS_H

namespace page_management {
class Manager;
}

namespace local_management {

// Binds every record kind that handles reserve through, the cluster-code keyed tables included.
void bindRecordKinds(page_management::Manager* apPage);

}  // namespace local_management

#endif
