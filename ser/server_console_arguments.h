#ifndef TESSERA_SER_SERVER_CONSOLE_ARGUMENTS_H
#define TESSERA_SER_SERVER_CONSOLE_ARGUMENTS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace console_namespace {

// The longest console line executed, its newline not counted; a longer one is refused whole.
constexpr std::size_t MAX_LINE_BYTES = 65536;

// The text of a console argument where a number stands: decimal, "0x" hexadecimal or "0" octal,
// the whole token. Throws IllegalArgumentException naming the argument when the token is not such
// a number or lies outside aLeast..aMost.
std::int64_t numberArgument(std::string const& arToken, char const* apName, std::int64_t aLeast, std::int64_t aMost);

// Throws IllegalArgumentException when the path exists and is not a folder: a named pipe, a
// device or a socket would block or mislead the command that opens it.
void refuseUnlessFolder(std::string const& arPath);
// Throws IllegalArgumentException when a file of a dump in the folder (the change-set file, a
// cluster image, a value file) is not a regular file: a load would block on a named pipe.
void refuseDumpFilesThatAreNotRegular(std::string const& arFolder);
// Throws IllegalArgumentException "File does not exist. file=..." when the path does not exist,
// and refuses it when it is not a regular file.
void requireRegularFile(std::string const& arPath);

}  // namespace console_namespace

#endif
