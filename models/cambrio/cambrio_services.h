// Model-error reporters and array routines that this unit carries itself.
#ifndef MODELS_CAMBRIO_CAMBRIO_SERVICES_H
#define MODELS_CAMBRIO_CAMBRIO_SERVICES_H

#include "matrixop.h"

#ifdef __cplusplus
extern "C" {
#endif

// Reports through ModelicaError; does not return inside a model call.
void ModelErrorDivision(const char* numeratorText, double numerator, const char* denominatorText,
                        double denominator);
// Flags: 1 always singular (else inconsistent), 2 raise as an error (else a message).
void ScalarSystemSingular(const char* name, const char* numeratorText, const char* denominatorText,
                          double numerator, double denominator, int flags);

// Releases the array temporaries allocated since the current frame start.
void PopFrame(void);
// A temporary vector of n reals holding the n further arguments.
RealArray* RealVector(RealArray* result, int n, ...);

#ifdef __cplusplus
}
#endif

#endif
