#ifndef TESSERA_LOC_LOCAL_RECORD_KINDS_H
#define TESSERA_LOC_LOCAL_RECORD_KINDS_H

namespace page_management {
class Manager;
}

namespace local_management {

// Binds every record kind to the page store, the cluster-code keyed tables included. A kind that
// is bound already fails with AssertException "0 == mpPage" before anything changes.
// A null page store unbinds every kind.
void bindRecordKinds(page_management::Manager* apPage);
void unbindRecordKinds();

}  // namespace local_management

#endif
