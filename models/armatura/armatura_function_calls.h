// Calling protocol of the robot's translated functions: the function's name
// on the function stack, a mark around its work in the array buffers, its
// output placed below the mark so that it survives the return.
#ifndef MODELS_ARMATURA_ARMATURA_FUNCTION_CALLS_H
#define MODELS_ARMATURA_ARMATURA_FUNCTION_CALLS_H

#include "armatura_model.h"

namespace armatura {

// Kept in the function's own frame; trivially destructible, so that a model
// error may jump over it.
struct FunctionCall {
  FunctionStackEntry entry;
  BufferMark mark;
};

inline void EnterFunction(FunctionCall* call, const char* name) {
  call->entry.name = name;
  call->entry.next = FunctionStack;
  FunctionStack = &call->entry;
  call->mark = PushMark();
}

// The array output: allocated first, then the frame moves past it.
inline RealArray OutputArray(FunctionCall* call, RealArray output) {
  PushFrame(&call->mark);
  RealFill(&output, &output, 0.0);
  return output;
}

// A protected array: the frame start moves past it.
inline RealArray ProtectedArray(RealArray array) {
  PushMark();
  RealFill(&array, &array, 0.0);
  return array;
}

inline void LeaveFunction(FunctionCall* call) {
  PopMark(call->mark);
  FunctionStack = call->entry.next;
}

}  // namespace armatura

#endif
