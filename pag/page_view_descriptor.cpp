/*
 * Writes a view descriptor as text for messages, adding no newline.
 */
#include "pag/page_view_descriptor.h"

namespace page_management {

std::ostream& operator<<(std::ostream& arStream, ViewDescriptor const& arD) {
  return arStream << "file=" << arD.fileId << " view=" << arD.page << " size=" << arD.size;
}

}  // namespace page_management
