// Pieces shared by the matrix writer's files.
#ifndef AMAT_INTERNAL_H
#define AMAT_INTERNAL_H

#include "amat_writer.h"

// Formats into the message buffer.
void amatSetMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Name of the file for messages.
const char* amatFileLabel(const AmatFile* file);

// Writers of one whole matrix; they return false after a failed write
// (errno tells why) and leave the message to the caller.
bool amatWriteBinary(AmatFile* file, const AmatMatrix& matrix, char pad);
bool amatWriteText(AmatFile* file, const AmatMatrix& matrix, const char* comment, const char* const* rowComments,
                   int32_t indent);

// Writes a text with line breaks as "\n" and backslashes doubled when it
// holds either; otherwise unchanged.
bool amatWriteEscaped(FILE* stream, const char* text);

// Element (i, j) of a numeric matrix as a double.
double amatElement(const AmatMatrix& matrix, int32_t i, int32_t j);

#endif
