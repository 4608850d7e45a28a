/*
 * Gives printing code the console stream as a reference, turning a null pointer into an assertion
 * failure.
 */
#include "com/common_console_context.h"

#include "com/common_exception.h"

namespace tessera_utilities {

std::ostream& ConsoleContext::getOutputStreamOrThrow() const {
  TESSERA_ASSERT(0 != mpOutputStream);
  return *mpOutputStream;
}

}  // namespace tessera_utilities
