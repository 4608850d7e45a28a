// Identity of the heating-resistor unit, shared by the unit and its tests.
#ifndef MODELS_CALDORO_CALDORO_GUID_H
#define MODELS_CALDORO_CALDORO_GUID_H

#define CALDORO_GUID "{5e2b9c1d-7a43-4f08-b6d2-93c1e07a4f5b}"
#define CALDORO_IDENTIFIER "caldoro"

#endif
