// Linear MIMO system: the sizes, variable table and identity the shared interface reports.
#include "sistola_guid.h"
#include "sistola_model.h"

const linear_mimo::UnitDescription linear_mimo::kUnit = {
    sistola::kStates,     sistola::kInputs,    sistola::kOutputs, sistola::kAuxiliaries,
    sistola::kParameters, sistola::kVariables, sistola::kRecords, SISTOLA_GUID};
