// Runtime block and records, processor clock, message writer and text-line
// printers, C-locale wrappers, splice function and library adapters.
#ifndef SOURCE_RUNTIME_UTILITIES_H
#define SOURCE_RUNTIME_UTILITIES_H

#include <stdio.h>
#include <stdint.h>
#include "matrixop.h"

#ifdef __cplusplus
extern "C" {
#endif

// Called by WriteMessage with the text as given, without label or line splitting.
typedef void (*RuntimeMessageCallback)(int kind, const char *text);

typedef struct RuntimeGlobalsBlock {
  FILE *outputStream;
  // Takes kinds 1 and 2; the other kinds go to outputStream. A null stream also suppresses the
  // echo on the standard stream.
  FILE *errorStream;
  const char *label;
  // Nonzero puts the label and " | " in front of each line and leaves out the echo on the standard
  // stream.
  int32_t labelling;
  double *eventInfo;   // RealInfoBlock of the current instance
  int32_t *flags;      // IntInfoBlock of the current instance
  RuntimeMessageCallback messageCallback;
} RuntimeGlobalsBlock;
extern RuntimeGlobalsBlock RuntimeGlobals;

// Called by fmiAllocateInfoBlocks once both blocks exist. Their memory comes from the host's
// allocator through the instance.
void SetRuntimeRecords(double *eventInfo, int32_t *flags);
double *RuntimeEventInfo(void);
int32_t *RuntimeFlags(void);

double CpuClock(void);
// Source of the 32-bit millisecond readings (tests replace it; null restores).
typedef int32_t (*CpuClockSource)(void);
void SetCpuClockSource(CpuClockSource source);

void WriteMessage(int kind, const char *text);
// The text need not be terminated: reading stops at length, at a null character or at 198
// characters. Trailing blanks are dropped, but a first character is kept even if blank.
void PrintText(int kind, const char *text, int length);
// Keeps at most 178 characters of text and appends a blank and the value in %G form, so six
// significant digits: 0.1234567 prints as 0.123457.
void PrintTextReal(int kind, const char *text, const double *value, int length);
void PrintTextInteger(int kind, const char *text, const int32_t *value, int length);
void PrintTextCount(const char *text, const int32_t *value, int length);

// As with isalpha, c must be EOF or a value that fits unsigned char; a negative plain char has to
// be converted first.
int isalpha_c(int c);
int isdigit_c(int c);
int isspace_c(int c);
int toupper_c(int c);
// Returns the sscanf count. *value is written only when that is 1, so a default set by the caller
// survives text that holds no number.
int sscanf_int_c(const char *text, int32_t *value);
// Reads "1.5" as 1.5 even where the process locale has a decimal comma, unless the unit is set to
// use the process locale.
int sscanf_real_c(const char *text, double *value);
// Has no bound: the caller's buffer must hold the whole text and its terminator.
int sprintf_c(char *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Returns the length the full text needs, so a result of size or more means it was cut.
int snprintf_c(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
int fprintf_c(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

double SpliceWeight(double x, double dx);
double SpliceWeightDer(double x, double dx, double ddx, double dDx);
// Derivative of y * pos + (1 - y) * neg with y the splice weight. With x = 0, dx = 1, pos = 3, neg
// = 1, ddx = 1 and the other derivatives 0, the weight's slope is pi/4 and the result pi/2.
double SpliceFunctionDer(double pos, double neg, double x, double dx, double dpos, double dneg, double ddx,
                         double dDx);

// Modelica library functions behind the adapters (provided by the unit).
const char *ModelicaInternal_readLine(const char *fileName, int lineNumber, int *endOfFile);
const char *ModelicaInternal_getenv(const char *name, int convertToSlash, int *exists);
void ModelicaInternal_readDirectory(const char *directory, int nNames, const char **names);
void ModelicaStrings_scanInteger(const char *text, int startIndex, int unsignedNumber, int *nextIndex,
                                 int *number);
void ModelicaStrings_scanReal(const char *text, int startIndex, int unsignedNumber, int *nextIndex,
                              double *number);
void ModelicaStrings_scanString(const char *text, int startIndex, int *nextIndex, const char **result);
void ModelicaStrings_scanIdentifier(const char *text, int startIndex, int *nextIndex, const char **identifier);

typedef struct { const char *line; int32_t endOfFile; } ReadLineResult;
typedef struct { const char *content; int32_t exists; } GetenvResult;
typedef struct { int32_t nextIndex; int32_t number; } ScanIntegerResult;
typedef struct { int32_t nextIndex; double number; } ScanRealResult;
// Shared by the string and the identifier scan, whose outputs have the same types.
typedef struct { int32_t nextIndex; const char *text; } ScanStringResult;

ReadLineResult ReadLineRecord(const char *fileName, int lineNumber);
GetenvResult GetenvRecord(const char *name, int convertToSlash);
StringArray ReadDirectoryArray(const char *directory, int nNames);
ScanIntegerResult ScanIntegerRecord(const char *text, int startIndex, int unsignedNumber);
ScanRealResult ScanRealRecord(const char *text, int startIndex, int unsignedNumber);
ScanStringResult ScanStringRecord(const char *text, int startIndex);
ScanStringResult ScanIdentifierRecord(const char *text, int startIndex);

// Files shipped with the unit and external libraries.
const char *ModelResourcesFolder(void);
// Keeps the pointer and not a copy, so the text must stay valid as long as the folder may be asked
// for.
void SetModelResourcesFolder(const char *folder);

#ifdef __cplusplus
}
#endif

#endif
