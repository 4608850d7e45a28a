// Binary form of the matrix writer: MATLAB version 4 matrices in machine
// byte order, stored as given (binNormal) or transposed (binTrans).
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "amat_internal.h"

namespace {

// The row-pointer types share the code of their plain counterparts, because the header gives the
// element type and not how the matrix lies in memory.
int32_t sTypeCode(int32_t type) {
  switch (type) {
    case integerMatrix: return AmatCodeInt32;
    case realMatrix:
    case realRowMatrix: return AmatCodeFloat;
    case charMatrix: return AmatCodeChar;
    default: return AmatCodeDouble;
  }
}

size_t sElementSize(int32_t type) {
  switch (type) {
    case integerMatrix: return sizeof(int32_t);
    case realMatrix:
    case realRowMatrix: return sizeof(float);
    default: return sizeof(double);
  }
}

// An empty matrix may come with null data, so a count of 0 succeeds without calling fwrite.
bool sWrite(FILE* stream, const void* bytes, size_t size, size_t count) {
  return count == 0 || std::fwrite(bytes, size, count, stream) == count;
}

bool sWriteHeader(AmatFile* file, int32_t code, int32_t mrows, int32_t ncols, const char* name) {
  // The stored length includes the terminating zero, so "Aclass" counts as 7.
  const int32_t namlen = static_cast<int32_t>(std::strlen(name) + 1);
  file->header[0] = code;
  file->header[1] = mrows;
  file->header[2] = ncols;
  file->header[3] = 0;
  file->header[4] = namlen;
  return sWrite(file->stream, file->header, sizeof(int32_t), 5) &&
         sWrite(file->stream, name, 1, static_cast<size_t>(namlen));
}

// Address of element (i, j) in the matrix's own storage.
const void* sElementAddress(const AmatMatrix& m, int32_t i, int32_t j) {
  // Row types hold an array of row pointers; the others are one block stored by columns. With 3
  // rows, element (1, 2) lies at index 1 + 2 * 3 = 7.
  const size_t size = sElementSize(m.type);
  if (m.type == realRowMatrix || m.type == doubleRowMatrix) {
    const char* row = static_cast<char* const*>(m.data)[i];
    return row + size * static_cast<size_t>(j);
  }
  const char* base = static_cast<const char*>(m.data);
  return base + size * (static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(m.nrow));
}

bool sWriteNumeric(AmatFile* file, const AmatMatrix& m) {
  const size_t size = sElementSize(m.type);
  const bool rows = m.type == realRowMatrix || m.type == doubleRowMatrix;
  const int32_t nrow = m.nrow > 0 ? m.nrow : 0;
  const int32_t ncol = m.ncol > 0 ? m.ncol : 0;
  const size_t count = static_cast<size_t>(nrow) * static_cast<size_t>(ncol);
  // The format stores columns one after another, so writing whole rows under swapped dimensions
  // yields the transpose: a 2 x 3 matrix gets a 3 x 2 header, then row 0 and row 1.
  if (file->bstruct == binTrans) {
    if (!sWriteHeader(file, sTypeCode(m.type), ncol, nrow, m.name)) return false;
    for (int32_t i = 0; i < nrow; ++i) {
      if (rows) {
        if (!sWrite(file->stream, static_cast<char* const*>(m.data)[i], size, static_cast<size_t>(ncol)))
          return false;
        continue;
      }
      for (int32_t j = 0; j < ncol; ++j)
        if (!sWrite(file->stream, sElementAddress(m, i, j), size, 1)) return false;
    }
    return true;
  }
  if (!sWriteHeader(file, sTypeCode(m.type), nrow, ncol, m.name)) return false;
  // Without row pointers the data already lies in file order and goes out in one piece.
  if (!rows) return sWrite(file->stream, m.data, size, count);
  for (int32_t j = 0; j < ncol; ++j)
    for (int32_t i = 0; i < nrow; ++i)
      if (!sWrite(file->stream, sElementAddress(m, i, j), size, 1)) return false;
  return true;
}

// Takes the width from the longest string and ignores m.ncol; a null string counts as empty.
bool sWriteCharacters(AmatFile* file, const AmatMatrix& m, char pad) {
  const char* const* strings = static_cast<const char* const*>(m.data);
  const int32_t nrow = m.nrow > 0 ? m.nrow : 0;
  std::vector<size_t> lengths(static_cast<size_t>(nrow));
  size_t longest = 0;
  for (int32_t i = 0; i < nrow; ++i) {
    lengths[i] = strings[i] != nullptr ? std::strlen(strings[i]) : 0;
    if (lengths[i] > longest) longest = lengths[i];
  }
  const int32_t width = static_cast<int32_t>(longest);
  std::vector<char> bytes;
  // All memory is obtained before the header is written, so running out of it leaves nothing half
  // written in the file.
  bytes.reserve(longest * static_cast<size_t>(nrow));
  if (file->bstruct == binTrans) {
    if (!sWriteHeader(file, AmatCodeChar, width, nrow, m.name)) return false;
    for (int32_t i = 0; i < nrow; ++i) {
      const char* s = strings[i] != nullptr ? strings[i] : "";
      // Each string becomes one stored column, filled up with pad: "abc" and "d" with pad '.' give
      // "abcd..".
      bytes.insert(bytes.end(), s, s + lengths[i]);
      bytes.insert(bytes.end(), longest - lengths[i], pad);
    }
  } else {
    if (!sWriteHeader(file, AmatCodeChar, nrow, width, m.name)) return false;
    for (size_t j = 0; j < longest; ++j) {
      for (int32_t i = 0; i < nrow; ++i) {
        const char* s = strings[i] != nullptr ? strings[i] : "";
        bytes.push_back(j <= lengths[i] ? s[j] : pad);
      }
    }
  }
  return sWrite(file->stream, bytes.data(), 1, bytes.size());
}

}  // namespace

bool amatWriteBinary(AmatFile* file, const AmatMatrix& matrix, char pad) {
  if (matrix.type != charMatrix) return sWriteNumeric(file, matrix);
  // Callers are C functions that must not let an exception out; errno = ENOMEM makes amatPut
  // report the lack of memory.
  try {
    return sWriteCharacters(file, matrix, pad);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
}
