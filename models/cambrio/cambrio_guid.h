// Identity of the gear-shift unit, shared by the unit and its tests.
#ifndef MODELS_CAMBRIO_CAMBRIO_GUID_H
#define MODELS_CAMBRIO_CAMBRIO_GUID_H

#define CAMBRIO_GUID "{ca4733cc-fcb2-41ef-8015-f5da77058d1e}"
#define CAMBRIO_IDENTIFIER "cambrio"

#endif
