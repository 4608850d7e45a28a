// Identity of the coupled-clutches unit, shared by the unit and its tests.
#ifndef MODELS_GEMELLO_GEMELLO_GUID_H
#define MODELS_GEMELLO_GEMELLO_GUID_H

#define GEMELLO_GUID "{8c4e810f-3df3-4a00-8276-176fa3c9f9e0}"

#endif
