/*
 * Makes a random or time-based UUID with libuuid and returns its upper-case text behind a prefix.
 */
#include "sys/system_uuid.h"

#include <uuid/uuid.h>

namespace system_namespace {

void Utility::getUuidString(std::string const& arPrefix, std::string& arResult) {
  // 37 characters hold the 36 of a UUID's text and the final zero.
  uuid_t uuid;
  ::uuid_generate(uuid);
  char text[37] = {0};
  ::uuid_unparse_upper(uuid, text);
  arResult = arPrefix + text;
}

}  // namespace system_namespace
