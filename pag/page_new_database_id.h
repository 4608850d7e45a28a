#ifndef TESSERA_PAG_PAGE_NEW_DATABASE_ID_H
#define TESSERA_PAG_PAGE_NEW_DATABASE_ID_H

#include <string>

namespace page_management {

// The database id that a new database takes over: the one of the tail data.
std::string getNewDatabaseId();

}  // namespace page_management

#endif
