/*
 * Copies the id from the tail data, or returns an empty string without any.
 */
#include "pag/page_new_database_id.h"

#include "com/common_constants.h"

namespace page_management {

std::string getNewDatabaseId() {
  auto const* pTail = tessera_utilities::Constants::TAIL_DATA;
  return pTail ? pTail->mDatabaseId : std::string();
}

}  // namespace page_management
