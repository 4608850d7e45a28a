// Body parameter blocks of sections 8 and 9: shape sizes, parameter copies,
// inertia matrix, start orientation, start quaternion and start angles of one
// body, over the slots of its row in the member table.
#ifndef MODELS_ARMATURA_ARMATURA_BODIES_H
#define MODELS_ARMATURA_ARMATURA_BODIES_H

#include "armatura_model.h"

namespace armatura {

enum BodyKind { kFrameBody, kComputedLengthBody, kLoadBody };

struct BodySlots {
  BodyKind kind;
  int doubledWidth;       // := 2 * parameters[widthParameter]
  int widthParameter;
  int length;             // frame-translation length (read), or b6's computed length
  int shapeWidth;         // shape height follows it
  const char* lengthText;
  int groupA, groupAParameter;  // four copies (the load: only the fourth)
  int groupM, groupMParameter;  // six copies
  int startAngles, startAnglesParameter;
  int groupE, groupEParameter;
  int groupV, groupVParameter;
  int matrix;             // 3 x 3 symmetric matrix from group M
  int rotationSequence;   // read
  int rotation;           // R_start.T, 3 x 3
  int angularVelocity;    // R_start.w, read
  int resolved;           // R_start.T * group V
  int stateSequence;      // read
  int quaternion;
  int stateAngles;
  const char* toQText;
  const char* anglesText;
};

extern const BodySlots kBodyB0, kBodyB1, kBodyB2, kBodyB3, kBodyB4, kBodyB5, kBodyB6, kBodyLoad;

// Steps in the order of a block: the shape sizes and the parameter copies; the
// elements first..last (0-8) of the symmetric matrix; the start orientation,
// its resolved vector, the start quaternion and the start angles; with
// fillGuess (body b0) the guess quaternion is filled first in an initial call.
void BodyShapeAndCopies(const BodySlots& body, const double* parameters, double* auxiliaries);
void BodyMatrix(const BodySlots& body, double* auxiliaries, int first, int last);
void BodyOrientation(const BodySlots& body, double* auxiliaries, bool fillGuess);
// The guess quaternion of every block's start quaternion (b0, initial call).
void StoreGuessQuaternion();

}  // namespace armatura

#endif
