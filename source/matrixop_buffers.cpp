// Static work buffers of the array runtime, marks and the simple-string area.
#include "dsblock5.h"

extern "C" {

double Realbuffer[kRealbufferSize];
int32_t Integerbuffer[kIntegerbufferSize];
int32_t Sizebuffer[kSizebufferSize];
char* Stringbuffer[kStringbufferSize];
char simplestring[kSimpleStringSize];
double* const EndRealbuffer = Realbuffer + kRealbufferSize;
int32_t* const EndIntegerbuffer = Integerbuffer + kIntegerbufferSize;
int32_t* const EndSizebuffer = Sizebuffer + kSizebufferSize;
char** const EndStringbuffer = Stringbuffer + kStringbufferSize;
char* const Endsimplestring = simplestring + kSimpleStringSize;

const BufferMark initialMark = {{Realbuffer, Integerbuffer, Sizebuffer, Stringbuffer},
                                {Realbuffer, Integerbuffer, Sizebuffer, Stringbuffer}};
BufferMark currentMark = {{Realbuffer, Integerbuffer, Sizebuffer, Stringbuffer},
                          {Realbuffer, Integerbuffer, Sizebuffer, Stringbuffer}};
char* stringmark = simplestring;

BufferMark PushMark(void) {
  const BufferMark saved = currentMark;
  currentMark.frame = currentMark.place;
  return saved;
}

void PopMark(BufferMark mark) { currentMark = mark; }

void ResetMarks(void) {
  currentMark = initialMark;
  stringmark = simplestring;
}

// Places are compared as addresses inside (or one past) their buffers, so a
// place that has run past the end is never formed as a pointer.
double* RealAlloc(int n) {
  double* result = currentMark.place.Realbuffer;
  const bool fits = n < EndRealbuffer - result;
  currentMark.place.Realbuffer = fits ? result + n : EndRealbuffer;
  RuntimeAssert(fits, "currentMark.place.Realbuffer<EndRealbuffer",
                "Out of memory for reals\nIt could due to too large matrices, infinite recursion, or uninitialized "
                "variables.\nYou can change the memory size by setting the variable Advanced.RealBufferSize.");
  if (!fits) return nullptr;  // no model call active
  return result;
}

int32_t* IntegerAlloc(int n) {
  int32_t* result = currentMark.place.Integerbuffer;
  const bool fits = n < EndIntegerbuffer - result;
  currentMark.place.Integerbuffer = fits ? result + n : EndIntegerbuffer;
  RuntimeAssert(fits, "currentMark.place.Integerbuffer<EndIntegerbuffer",
                "Out of memory for integers\nIt could due to too large matrices, infinite recursion, or "
                "uninitialized variables.\nYou can increase the size of 'Integerbuffer' in kavrin/source/matrixop.");
  if (!fits) return nullptr;  // no model call active
  return result;
}

int32_t* SizeAlloc(int n) {
  int32_t* result = currentMark.place.Sizebuffer;
  const bool fits = n < EndSizebuffer - result;
  currentMark.place.Sizebuffer = fits ? result + n : EndSizebuffer;
  RuntimeAssert(fits, "currentMark.place.Sizebuffer<EndSizebuffer",
                "Out of memory for array dimensions\nIt could due to too many matrices, infinite recursion, or "
                "uninitialized variables.\nYou can increase the size of 'Sizebuffer' in kavrin/source/matrixop.");
  if (!fits) return nullptr;  // no model call active
  return result;
}

char** StringAlloc(int n) {
  char** result = currentMark.place.Stringbuffer;
  const bool fits = n < EndStringbuffer - result;
  currentMark.place.Stringbuffer = fits ? result + n : EndStringbuffer;
  RuntimeAssert(fits, "currentMark.place.Stringbuffer<EndStringbuffer",
                "Out of memory for strings\nIt could due to too large matrices, infinite recursion, or "
                "uninitialized variables.\nYou can increase the size of 'Stringbuffer' in kavrin/source/matrixop.");
  if (!fits) return nullptr;  // no model call active
  return result;
}

char* SimpleStringAlloc(int len) {
  char* result = stringmark;
  const bool fits = len >= 0 && static_cast<ptrdiff_t>(len) + 1 < Endsimplestring - result;
  stringmark = fits ? result + len + 1 : Endsimplestring;
  RuntimeAssert(fits, "stringmark+len+1<Endsimplestring", "Room to allocate string");
  if (!fits) return nullptr;  // no model call active
  return result;
}

char* ModelicaAllocateString(size_t len) {
  char* result = stringmark;
  const size_t room = static_cast<size_t>(Endsimplestring - result);
  const bool fits = room > 1 && len < room - 1;
  stringmark = fits ? result + len + 1 : Endsimplestring;
  RuntimeAssert(fits, "stringmark+len+1<Endsimplestring", "Room to allocate string");
  if (!fits) return nullptr;  // no model call active
  result[0] = '\0';
  return result;
}

char* ModelicaAllocateStringWithErrorReturn(size_t len) {
  const size_t room = static_cast<size_t>(Endsimplestring - stringmark);
  if (!(room > 1 && len < room - 1)) return nullptr;
  return ModelicaAllocateString(len);
}

}  // extern "C"
