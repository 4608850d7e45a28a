// Identity of the sistola unit, shared with its tests.
#ifndef MODELS_SISTOLA_SISTOLA_GUID_H
#define MODELS_SISTOLA_SISTOLA_GUID_H
#define SISTOLA_GUID "{536fd121-96a6-418b-8844-131a8f993976}"
#endif
