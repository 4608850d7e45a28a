// Identity of the robot unit, shared by the unit and its tests.
#ifndef MODELS_ARMATURA_ARMATURA_GUID_H
#define MODELS_ARMATURA_ARMATURA_GUID_H

#define ARMATURA_GUID "{e07dde8a-b96b-4fe0-bc8a-ba2b28ccf7a1}"
#define ARMATURA_MODEL_IDENTIFIER "armatura"

#endif
