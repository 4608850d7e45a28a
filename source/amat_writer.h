// Writer of result files made of named matrices in MATLAB version 4 format
// (binary) or in the equivalent text form, and of trajectory files built
// from them. Every operation returns a status and leaves an explanation in
// the message buffer on failure.
#ifndef AMAT_WRITER_H
#define AMAT_WRITER_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum AmatType {
  voidMatrix = 0,
  integerMatrix = 1,
  realMatrix = 2,
  doubleMatrix = 3,
  charMatrix = 4,
  realRowMatrix = 5,
  doubleRowMatrix = 6
};

enum AmatFormat { amatText = 0, amatBinary = 1 };

enum AmatBstruct { binNormal = 0, binTrans = 1 };

enum AmatStatus { amatOk = 0, amatFailed = 1, amatNullPointer = 4 };

// Type codes of the binary form.
enum { AmatCodeDouble = 0, AmatCodeFloat = 10, AmatCodeInt32 = 20, AmatCodeChar = 51 };

typedef struct AmatMatrix {
  const char* name;
  int32_t nrow;
  int32_t ncol;
  int32_t type;
  // Types 1-3: column-major elements; type 4: nrow strings; types 5, 6:
  // nrow pointers to rows of ncol elements. Owned by the caller.
  void* data;
} AmatMatrix;

typedef struct AmatFile {
  char* fileName;  // own copy; null for standard output
  FILE* stream;
  int32_t format;
  int32_t bstruct;
  int32_t isFile;
  int32_t header[5];  // type code, mrows, ncols, imagf, namlen
  char* rowName;
  long headerPosition;
  int32_t rowType;
  int32_t rowLength;
  int32_t rowCount;
} AmatFile;

typedef struct TrajectoryObject {
  const char* description;  // third row of "Aclass"; null gives " "
  int32_t nData;
  AmatMatrix name;
  AmatMatrix descriptionMatrix;
  AmatMatrix dataInfo;
  AmatMatrix* data;  // nData data matrices
  char* dataNames;   // storage of the names "data_1" ...
  void* info[2];     // released by atrajFree
} TrajectoryObject;

// The writer's message buffer ("No message." until the first failure).
const char* amatMessage(void);

void amatInit(const char* name, int32_t nrow, int32_t ncol, int32_t type, void* data, AmatMatrix* matrix);

int amatPutOpen(const char* fileName, int32_t format, int32_t bstruct, const char* className, const char* version,
                const char* description, AmatFile* file);

// comment: text written before a text-form matrix (may be null);
// rowComments: one text per row for text-form numeric matrices (may be null).
int amatPut(AmatFile* file, AmatMatrix matrix, const char* comment, const char* const* rowComments,
            int32_t indent, char pad);

int amatPutRinit(AmatFile* file, const char* name, int32_t rowLength, int32_t type);
// row: rowLength floats (realMatrix) or doubles (doubleMatrix).
int amatPutRrow(AmatFile* file, const void* row);
int amatPutRclose(AmatFile* file);

int amatClose(AmatFile* file);

int atrajInit(TrajectoryObject* traj, int32_t nData, int32_t index);
int atrajResize(TrajectoryObject* traj, int32_t nDataNew, int32_t index);
int atrajWriteOpen(const char* fileName, TrajectoryObject* traj, int32_t r, int32_t format, AmatFile* file);
int atrajWriteClose(AmatFile* file, TrajectoryObject* traj, int32_t r);
// Releases what atrajInit made (the data matrices and their names); element
// storage given with amatInit stays with its owner.
void atrajFree(TrajectoryObject* traj);

#ifdef __cplusplus
}
#endif

#endif
