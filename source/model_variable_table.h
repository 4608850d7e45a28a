// Variable tables of the older units and the declaration passes that walk
// them: start values, and the layout and values of the result file.
#ifndef SOURCE_MODEL_VARIABLE_TABLE_H
#define SOURCE_MODEL_VARIABLE_TABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One variable of a model. flags bits 0-2: kind (1 parameter, 2 state,
// 3 derivative, 4 output, 5 input, 6 auxiliary, 7 alias); bit 5: kinds 4-6 are
// constant during the run; kind 7 keeps its alias code in bits 3-5.
typedef struct VariableRecord {
  int32_t flags;
  const char *name;
  const char *description;
  double start;  // start or parameter value; for an alias 1.0 or -1.0 (negated)
  double attributes[3];
  int32_t index;  // kind 1: parameter index, kind 2: state index, kind 7: index of the aliased variable
} VariableRecord;

enum VariableRecordKind {
  kRecordParameter = 1,
  kRecordState = 2,
  kRecordDerivative = 3,
  kRecordOutput = 4,
  kRecordInput = 5,
  kRecordAuxiliary = 6,
  kRecordAlias = 7
};
enum { kRecordKindMask = 7, kRecordConstant = 0x20, kRecordKinds = 6 };

// What a declaration call does.
enum DeclarationModeValue {
  kDeclareStartValues = 0,
  kDeclareCount = 1,
  kDeclareHeader = 3,
  kDeclareFirstRow = 5,
  kDeclareRow = 7
};
extern int DeclarationMode;

// The process-wide state of a result pass. Arrays by kind - 1.
typedef struct DeclarationState {
  int32_t *slots[kRecordKinds];  // per variable: -k column k of data_1, +m column m of data_2
  int32_t slotCounts[kRecordKinds];
  double *values[kRecordKinds];  // value arrays of the first-row and row passes
  int32_t slotCursor[kRecordKinds];
  int32_t valueCursor[kRecordKinds];
  int32_t constants;  // K: variables in data_1
  int32_t varying;    // M: variables in data_2
  int32_t aliases;    // A
  int32_t headerPosition;
  int32_t nNames;
  const char **names;
  const char **descriptions;
  int32_t *dataInfo;  // nNames x 4, column-major
  float *data1;       // 2 x (K + 1), column-major
  float *row;         // M + 1
  int32_t misfit;     // a record did not fit the arrays it was given
} DeclarationState;
extern DeclarationState Declaration;

// Body of a model's startvalues_: one pass over the table by DeclarationMode.
void DeclareVariables(const VariableRecord *table, int count, double *states, double *parameters);

#ifdef __cplusplus
}
#endif

#endif
