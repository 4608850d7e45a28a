// Identity of the twelve-pulse rectifier unit, shared by the unit and its tests.
#ifndef MODELS_PONTEVA_PONTEVA_GUID_H
#define MODELS_PONTEVA_PONTEVA_GUID_H

#define PONTEVA_GUID "{3b9e6d52-71a4-4c0f-9e28-d4c51a7f0b63}"
#define PONTEVA_IDENTIFIER "ponteva"

#endif
