// Model messages and errors: the services generated code and runtime code use
// to reach the host logger, and the error trap of a model call.
#ifndef SOURCE_MODEL_MESSAGES_H
#define SOURCE_MODEL_MESSAGES_H

#include <stdarg.h>
#include <setjmp.h>

#ifdef __cplusplus
extern "C" {
#endif

// Stack of translated functions, printed by an error report.
typedef struct FunctionStackEntry {
  const char *name;
  struct FunctionStackEntry *next;
} FunctionStackEntry;
extern FunctionStackEntry *FunctionStack;
// Static entry with an empty link for the text of a call in an equation section.
extern FunctionStackEntry FunctionStackCallEntry;

// Bridge to the host logger, provided by the FMI layer of the unit.
// immediate 0 makes the text pending; kinds 0 and 1 are warnings, others errors.
void fmiModelMessage(const char *text, int immediate, int kind);

void ModelicaMessage(const char *text);
void PendingMessage(const char *text);
void ModelicaMessageBuffered(const char *text);
void ModelicaFormatMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ModelicaVFormatMessage(const char *format, va_list args);
void ModelicaFormatError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ModelicaVFormatError(const char *format, va_list args);
void ModelicaError(const char *text);
int ErrorAtTime(const char *text, int level);
void RuntimeAssert(int condition, const char *conditionText, const char *message);
void AssertWithLevel(int condition, const char *conditionText, const char *message, int level);
void TerminateSimulation(const char *text);
void ResetTemporaries(void);

// Reporters of model expressions that cannot be evaluated (errors do not
// return inside a model evaluation; ModelErrorDivision's 1.0 stands for the quotient).
void ModelErrorFunction(const char *expression, double value, const char *function);
double ModelErrorDivision(const char *numeratorText, double numerator, const char *denominatorText,
                          double denominator);
// flags: 0x1 always singular (else inconsistent), 0x2 an error (else a note).
void ScalarSystemSingular(const char *variable, const char *numeratorText, const char *denominatorText,
                          double numerator, double denominator, unsigned flags);
void ScalarSystemMinimumNorm(const char *variable, double value);

void PrintValue(const char *text, double value);
void PrintValueWithKind(int kind, const char *text, double value);
void MessageWithKind(int kind, const char *text);
double PrintValueReturnZero(const char *text, double value);
void PrintInteger(const char *text, long value);
void PrintMatrixElement(const char *name, long i, long j, double value);
void PrintVector(const char *name, const double *values, int n);
void PrintMatrix(const char *name, const double *values, int rows, int columns, int leadingDimension);
int FillMatrixRow(double *matrix, int leadingDimension, int n, int *row, const double *vector, int vectorLength);

// Error trap. A model error jumps to the innermost active trap; RunTrapped
// installs one around fn(context) and returns 1 when it was taken, else 0.
// Frames between the trap and the raise must be trivially destructible.
int RunTrapped(void (*fn)(void *context), void *context);
int ModelTrapActive(void);
// Jumps to the active trap; returns only when no model call is active.
void RaiseModelError(void);

#ifdef __cplusplus
}
#endif

#endif
