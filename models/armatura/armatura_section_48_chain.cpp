// The continuations of section 48: its intermediate terms.
// Empty frames until they are written: each returns 0.
#include "armatura_model.h"

extern "C" int section48part2_(ModelCallArguments) { return 0; }
extern "C" int section48part3_(ModelCallArguments) { return 0; }
extern "C" int section48part4_(ModelCallArguments) { return 0; }
extern "C" int section48part5_(ModelCallArguments) { return 0; }
