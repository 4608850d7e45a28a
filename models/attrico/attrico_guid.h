// Identity of the friction unit, shared by the unit and its tests.
#ifndef MODELS_ATTRICO_ATTRICO_GUID_H
#define MODELS_ATTRICO_ATTRICO_GUID_H

#define ATTRICO_GUID "{caf6880e-b000-4794-a447-ccad1f6a3442}"
#define ATTRICO_IDENTIFIER "attrico"

#endif
