#ifndef TESSERA_LOC_LOCAL_UNDO_BUILDER_H
#define TESSERA_LOC_LOCAL_UNDO_BUILDER_H

#include <cstdint>
#include <memory>

#include "com/common_console_context.h"

namespace local_management {

class Branch;

// Builds the inverse of a contiguous range of committed change sets, one cluster change set per
// cluster the range touched, and sends it to the requesting client.
class UndoBuilderI {
public:
  virtual ~UndoBuilderI() = default;
  // Appends the address of the next change-set record of the range, in ascending id order.
  virtual void addChangeSetIndex(std::int64_t aAddress) = 0;
  // Builds and sends the inverse; returns 0.
  virtual std::int32_t construct(tessera_utilities::ConsoleContext const& arContext) = 0;

  static std::unique_ptr<UndoBuilderI> newUndoBuilder(Branch& arBranch, std::uint64_t aCount, unsigned int aToken);
};

}  // namespace local_management

#endif
