// Identity of the linevo unit, shared with its tests.
#ifndef MODELS_LINEVO_LINEVO_GUID_H
#define MODELS_LINEVO_LINEVO_GUID_H
#define LINEVO_GUID "{0528af8d-e540-469d-9c8e-58174e396477}"
#endif
