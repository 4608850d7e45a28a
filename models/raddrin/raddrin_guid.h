// Identity of the raddrin unit, shared with its tests.
#ifndef MODELS_RADDRIN_RADDRIN_GUID_H
#define MODELS_RADDRIN_RADDRIN_GUID_H
#define RADDRIN_GUID "{ac46015c-307c-4b1a-b3dc-500815b9c7d3}"
#endif
