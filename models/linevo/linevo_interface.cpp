// Wrapped linear MIMO system: the sizes, variable table and identity the shared interface reports.
#include "linevo_guid.h"
#include "linevo_model.h"

const linear_mimo::UnitDescription linear_mimo::kUnit = {
    linevo::kStates,     linevo::kInputs,    linevo::kOutputs, linevo::kAuxiliaries,
    linevo::kParameters, linevo::kVariables, linevo::kRecords, LINEVO_GUID};
