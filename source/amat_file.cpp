// Matrix files: opening with the class description, whole matrices,
// row-wise matrices and closing.
#include <cstdio>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "amat_internal.h"
#include "runtime_utilities.h"

namespace {

// Holds the latest message for all callers; a successful call leaves the previous text in place.
char sMessage[1504] = "No message.";

// The copy comes from malloc and belongs to the caller, who releases it with free; null means no
// memory.
char* sCopy(const char* text) {
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

const char* sTypeWord(int32_t type) { return type == doubleMatrix ? "double " : "float "; }

// Rewrites the five header words in place, then returns to the end of the data so that the next
// row is appended there. The return is tried even after a failed write.
bool sWriteHeader(AmatFile* file) {
  long end = std::ftell(file->stream);
  if (end < 0) return false;
  if (std::fseek(file->stream, file->headerPosition, SEEK_SET) != 0) return false;
  bool ok = std::fwrite(file->header, sizeof(int32_t), 5, file->stream) == 5;
  if (std::fseek(file->stream, end, SEEK_SET) != 0) ok = false;
  return ok;
}

// Overwrites the start of the field that amatPutRinit left after the name. For 3 rows of length 4,
// " (0,4)" becomes "(3,4) ": the trailing blank covers the old closing parenthesis, and a longer
// row count runs on into the padding.
bool sWriteTextDimensions(AmatFile* file) {
  long end = std::ftell(file->stream);
  if (end < 0) return false;
  if (std::fseek(file->stream, file->headerPosition, SEEK_SET) != 0) return false;
  bool ok = fprintf_c(file->stream, "(%ld,%ld) ", static_cast<long>(file->rowCount),
                      static_cast<long>(file->rowLength)) > 0;
  if (std::fseek(file->stream, end, SEEK_SET) != 0) ok = false;
  return ok;
}

bool sWrongFormat(const AmatFile* file, const char* name) {
  if (file->format == amatText || file->format == amatBinary) return false;
  amatSetMessage("Error should never occur when writing matrix \"%.400s\" to\nfile \"%.400s\" (file.format = %ld)\n",
                 name, amatFileLabel(file), static_cast<long>(file->format));
  return true;
}

// stdout is not closed here, since isFile is 0 for it. With stream null, a later amatClose returns
// at once.
void sCloseAfterFailure(AmatFile* file) {
  if (file->stream != nullptr && file->isFile) std::fclose(file->stream);
  file->stream = nullptr;
  std::free(file->fileName);
  file->fileName = nullptr;
  std::free(file->rowName);
  file->rowName = nullptr;
}

}  // namespace

void amatSetMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(sMessage, sizeof(sMessage), format, args);
  va_end(args);
}

const char* amatFileLabel(const AmatFile* file) {
  return file->fileName != nullptr ? file->fileName : "stdout";
}

extern "C" const char* amatMessage(void) { return sMessage; }

// Stores the pointers without copying, so name and data must stay valid until the matrix has been
// written.
extern "C" void amatInit(const char* name, int32_t nrow, int32_t ncol, int32_t type, void* data, AmatMatrix* matrix) {
  if (matrix == nullptr) return;
  matrix->name = name;
  matrix->nrow = nrow;
  matrix->ncol = ncol;
  matrix->type = type;
  matrix->data = data;
}

// Opens the target, writes the line "#1" in text form and then, if a class name is given, the
// class description as the matrix Aclass. If a step fails after opening, the stream and the name
// are released again.
extern "C" int amatPutOpen(const char* fileName, int32_t format, int32_t bstruct, const char* className,
                           const char* version, const char* description, AmatFile* file) {
  if (file == nullptr) {
    amatSetMessage("Unexpected null-pointer");
    return amatNullPointer;
  }
  // Clears the struct without releasing anything, so it must not hold a file that is still open.
  std::memset(file, 0, sizeof(*file));
  file->format = format;
  // Aclass is written untransposed whatever the caller chose; in binary files its fourth row names
  // the layout of the matrices that follow. The caller's bstruct takes effect only at the end.
  file->bstruct = binNormal;
  if (fileName != nullptr && fileName[0] != '\0') {
    file->stream = std::fopen(fileName, format == amatBinary ? "wb" : "w");
    if (file->stream == nullptr) {
      amatSetMessage("Error opening file \"%.400s\": %.400s\n", fileName, std::strerror(errno));
      return amatFailed;
    }
    file->isFile = 1;
    file->fileName = sCopy(fileName);
    if (file->fileName == nullptr) {
      amatSetMessage("Not possible to allocate enough storage in order to open\nfile \"%.400s\" for writing of "
                     "matrices:\n%.400s\n",
                     fileName, std::strerror(ENOMEM));
      sCloseAfterFailure(file);
      return amatFailed;
    }
  } else {
    // isFile stays 0, so amatClose only flushes and amatPutRinit refuses row-wise writing, which
    // has to seek back.
    file->stream = stdout;
  }

  bool ok = true;
  if (format == amatText) ok = fprintf_c(file->stream, "#1\n") > 0;
  if (ok && className != nullptr) {
    const char* rows[4] = {className, version != nullptr ? version : " ",
                           description != nullptr ? description : " ",
                           bstruct == binTrans ? "binTrans" : "binNormal"};
    AmatMatrix aclass;
    // Text files get three rows, without the layout. The column count 0 lets the writers take the
    // width from the longest string.
    amatInit("Aclass", format == amatBinary ? 4 : 3, 0, charMatrix, rows, &aclass);
    ok = amatPut(file, aclass, nullptr, nullptr, 0, ' ') == amatOk;
    if (!ok) {
      // amatSetMessage formats into sMessage, so the text to be quoted has to be copied out first.
      char reason[1504];
      std::snprintf(reason, sizeof(reason), "%s", sMessage);
      amatSetMessage("Error writing class description of class \"%.400s\" to\nfile \"%.400s\":\n%.400s\n",
                     className, amatFileLabel(file), reason);
    }
  } else if (!ok) {
    amatSetMessage("Error writing class description of class \"%.400s\" to\nfile \"%.400s\":\n%.400s\n",
                   className != nullptr ? className : "", amatFileLabel(file), std::strerror(errno));
  }
  if (!ok) {
    sCloseAfterFailure(file);
    return amatFailed;
  }
  file->bstruct = bstruct;
  return amatOk;
}

// Checks the arguments, hands the matrix to the writer of the file's format and turns a failure
// into a message. The writers rely on these checks of the type and the data pointer and do not
// repeat them.
extern "C" int amatPut(AmatFile* file, AmatMatrix matrix, const char* comment, const char* const* rowComments,
                       int32_t indent, char pad) {
  const char* name = matrix.name != nullptr ? matrix.name : "";
  if (file == nullptr || file->stream == nullptr || matrix.name == nullptr) {
    amatSetMessage("Unexpected null-pointer");
    return amatNullPointer;
  }
  if (matrix.type == voidMatrix) {
    amatSetMessage("Error when writing matrix \"%.400s(%ld,%ld)\" to file \"%.400s\":\nThe datatype of the matrix is "
                   "not specified (matrix.type = voidMatrix).\n",
                   name, static_cast<long>(matrix.nrow), static_cast<long>(matrix.ncol), amatFileLabel(file));
    return amatFailed;
  }
  if (matrix.type < voidMatrix || matrix.type > doubleRowMatrix) {
    amatSetMessage("Error should never occur when writing matrix \"%.400s(%ld,%ld)\" to\nfile \"%.400s\" "
                   "(matrix.type = %ld)\n",
                   name, static_cast<long>(matrix.nrow), static_cast<long>(matrix.ncol), amatFileLabel(file),
                   static_cast<long>(matrix.type));
    return amatFailed;
  }
  // Null data is accepted for an empty matrix. A character matrix needs its strings even with ncol
  // 0, because its width can come from them.
  if (matrix.data == nullptr && matrix.nrow > 0 && (matrix.ncol > 0 || matrix.type == charMatrix)) {
    amatSetMessage("Unexpected null-pointer");
    return amatNullPointer;
  }
  if (sWrongFormat(file, name)) return amatFailed;
  // Cleared so that an error left from earlier work is not reported; if the failed write sets
  // none, EIO is used.
  errno = 0;
  bool ok = file->format == amatBinary ? amatWriteBinary(file, matrix, pad)
                                       : amatWriteText(file, matrix, comment, rowComments, indent);
  if (!ok) {
    amatSetMessage("Error when writing matrix \"%.400s(%ld,%ld)\" to file \"%.400s\":\n%.400s\n", name,
                   static_cast<long>(matrix.nrow), static_cast<long>(matrix.ncol), amatFileLabel(file),
                   errno == ENOMEM ? "not enough memory\n" : std::strerror(errno != 0 ? errno : EIO));
    return amatFailed;
  }
  return amatOk;
}

// Begins a matrix whose number of rows is not yet known: writes a header with count 0 and
// remembers its position, which amatPutRrow and amatPutRclose use to update it. Whole matrices
// must not be put in between, since in binary form amatPut reuses file->header.
extern "C" int amatPutRinit(AmatFile* file, const char* name, int32_t rowLength, int32_t type) {
  if (file == nullptr || name == nullptr) {
    amatSetMessage("Unexpected null-pointer");
    return amatNullPointer;
  }
  if (!file->isFile || file->stream == nullptr) {
    amatSetMessage("Not possible to use functions amatPutRxxx, in order to write\n");
    return amatFailed;
  }
  if (sWrongFormat(file, name)) return amatFailed;
  int32_t rowType = type;
  if (type == realRowMatrix) rowType = realMatrix;
  if (type == doubleRowMatrix) rowType = doubleMatrix;
  if (rowType != realMatrix && rowType != doubleMatrix) {
    amatSetMessage("Wrong argument \"type\" (= %ld) in function amatPutRinit,\nwhen initializing writing of matrix "
                   "\"%.400s\" to file \"%.400s\".\n(type = realMatrix or doubleMatrix required).\n",
                   static_cast<long>(type), name, amatFileLabel(file));
    return amatFailed;
  }
  // Rows are appended as they come, which in a binary file is the transposed layout.
  if (file->bstruct != binTrans) {
    amatSetMessage("In order to write matrix \"%.400s\" row-wise to file \"%.400s\",\nthe file has to be opened with "
                   "\"bstruct = binTrans\" and not\nwith \"bstruct = binNormal\" (function amatPutOpen).\n",
                   name, amatFileLabel(file));
    return amatFailed;
  }
  std::free(file->rowName);
  file->rowName = sCopy(name);
  if (file->rowName == nullptr) {
    amatSetMessage("Not possible to allocate enough storage in order to open\nfile \"%.400s\" for writing of matrix "
                   "\"%.400s\":\n%.400s\n",
                   amatFileLabel(file), name, std::strerror(ENOMEM));
    return amatFailed;
  }
  file->rowType = rowType;
  file->rowLength = rowLength;
  file->rowCount = 0;

  bool ok = true;
  if (file->format == amatBinary) {
    file->headerPosition = std::ftell(file->stream);
    int32_t namlen = static_cast<int32_t>(std::strlen(name) + 1);
    file->header[0] = rowType == doubleMatrix ? AmatCodeDouble : AmatCodeFloat;
    // Each row is stored as a column, so the first dimension is the fixed row length and header[2]
    // counts the rows: two rows of length 5 end as 5 x 2.
    file->header[1] = rowLength;
    file->header[2] = 0;
    file->header[3] = 0;
    file->header[4] = namlen;
    ok = file->headerPosition >= 0 && std::fwrite(file->header, sizeof(int32_t), 5, file->stream) == 5 &&
         std::fwrite(name, 1, static_cast<size_t>(namlen), file->stream) == static_cast<size_t>(namlen);
  } else {
    ok = fprintf_c(file->stream, "%s%s", sTypeWord(rowType), name) > 0;
    file->headerPosition = std::ftell(file->stream);
    // The blanks reserve room for the final row count, so that updating it does not overwrite the
    // rows below.
    ok = ok && file->headerPosition >= 0 &&
         fprintf_c(file->stream, " (0,%ld)                             \n", static_cast<long>(rowLength)) > 0;
  }
  if (ok) ok = std::fflush(file->stream) == 0;
  if (!ok) {
    amatSetMessage("Error when writing matrix \"%.400s\" row-wise to file \"%.400s\":\n%.400s\n", name,
                   amatFileLabel(file), std::strerror(errno != 0 ? errno : EIO));
    return amatFailed;
  }
  return amatOk;
}

// row must point to rowLength elements of the type given to amatPutRinit, float or double. The
// data goes out first and the stored count follows, so a row whose write failed is not counted.
extern "C" int amatPutRrow(AmatFile* file, const void* row) {
  if (file == nullptr || row == nullptr) {
    amatSetMessage("Unexpected null-pointer");
    return amatNullPointer;
  }
  if (file->stream == nullptr || file->rowName == nullptr) {
    amatSetMessage("Error when writing matrix \"%.400s\" row-wise to file \"%.400s\":\n%.400s\n", "",
                   amatFileLabel(file), "no matrix was begun with amatPutRinit\n");
    return amatFailed;
  }
  if (sWrongFormat(file, file->rowName)) return amatFailed;
  const int32_t n = file->rowLength;
  errno = 0;
  if (file->format == amatBinary) {
    const size_t size = file->rowType == doubleMatrix ? sizeof(double) : sizeof(float);
    // Taken before the count changes, so the message names the same 1-based row whether the data
    // or the header failed.
    const long rowNumber = static_cast<long>(file->header[2]) + 1;
    bool ok = std::fwrite(row, size, static_cast<size_t>(n), file->stream) == static_cast<size_t>(n);
    if (ok) {
      file->header[2] += 1;
      ok = sWriteHeader(file);
    }
    if (ok) ok = std::fflush(file->stream) == 0;
    if (!ok) {
      amatSetMessage("Error when writing row %ld of matrix \"%.400s\" row-wise\nto file \"%.400s\": %.400s\n",
                     rowNumber, file->rowName, amatFileLabel(file),
                     std::strerror(errno != 0 ? errno : EIO));
      return amatFailed;
    }
    return amatOk;
  }

  bool ok = true;
  for (int32_t k = 0; ok && k < n; ++k) {
    double value = file->rowType == doubleMatrix ? static_cast<const double*>(row)[k]
                                                 : static_cast<double>(static_cast<const float*>(row)[k]);
    ok = fprintf_c(file->stream, " %14.7E", value) > 0;
    // Five numbers to a line; seven give lines of five and two. The last test avoids an empty
    // continuation line when n is a multiple of five.
    if (ok && (k + 1) % 5 == 0 && k + 1 < n) ok = fprintf_c(file->stream, "\n    ") > 0;
  }
  if (ok) ok = fprintf_c(file->stream, "\n") > 0;
  if (ok) {
    file->rowCount += 1;
    ok = sWriteTextDimensions(file);
  }
  if (ok) ok = std::fflush(file->stream) == 0;
  if (!ok) {
    amatSetMessage("Error when writing matrix \"%.400s\" row-wise to file \"%.400s\":\n%.400s\n", file->rowName,
                   amatFileLabel(file), std::strerror(errno != 0 ? errno : EIO));
    return amatFailed;
  }
  return amatOk;
}

// Ends the matrix begun by amatPutRinit; without one it does nothing and succeeds. The row name is
// dropped even after a failed write, so amatPutRrow then refuses more rows until the next
// amatPutRinit.
extern "C" int amatPutRclose(AmatFile* file) {
  if (file == nullptr) {
    amatSetMessage("Unexpected null-pointer");
    return amatNullPointer;
  }
  if (file->stream == nullptr) return amatOk;
  if (file->rowName == nullptr) return amatOk;  // no row-wise matrix begun
  if (sWrongFormat(file, file->rowName)) return amatFailed;
  errno = 0;
  bool ok = true;
  if (file->format == amatText) ok = fprintf_c(file->stream, "\n") > 0;
  if (ok) ok = file->format == amatBinary ? sWriteHeader(file) : sWriteTextDimensions(file);
  if (ok) ok = std::fflush(file->stream) == 0;
  if (!ok)
    amatSetMessage("Error when writing matrix \"%.400s\" row-wise to file \"%.400s\":\n%.400s\n", file->rowName,
                   amatFileLabel(file), std::strerror(errno != 0 ? errno : EIO));
  std::free(file->rowName);
  file->rowName = nullptr;
  return ok ? amatOk : amatFailed;
}

// Does not end a row-wise matrix, so amatPutRclose has to come first. A second call finds a null
// stream and returns amatOk.
extern "C" int amatClose(AmatFile* file) {
  if (file == nullptr || file->stream == nullptr) return amatOk;
  int status = amatOk;
  if (file->isFile) {
    // fclose writes out what is still buffered, so a failure here can mean lost data; the stream
    // is gone either way.
    if (std::fclose(file->stream) != 0) {
      amatSetMessage("Error when closing file \"%.400s\":\n%.400s\n", amatFileLabel(file), std::strerror(errno));
      status = amatFailed;
    }
  } else {
    std::fflush(file->stream);
  }
  file->stream = nullptr;
  std::free(file->fileName);
  file->fileName = nullptr;
  std::free(file->rowName);
  file->rowName = nullptr;
  return status;
}
