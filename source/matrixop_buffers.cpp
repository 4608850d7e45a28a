// Static work buffers of the array runtime, marks and the simple-string area.
#include "dsblock5.h"

extern "C" {

// Owns the static storage of the array runtime and hands it out by moving a position forward. The
// four work-buffer allocators share sAlloc and advance currentMark.place, while the string
// allocators advance stringmark. PushMark starts a frame and returns the previous state, which the
// caller gives back to PopMark; ResetMarks returns to the initial state, strings included.
// Work-buffer memory is not cleared when handed out, so elements must be written before they are
// read.
double Realbuffer[kRealbufferSize];
int32_t Integerbuffer[kIntegerbufferSize];
int32_t Sizebuffer[kSizebufferSize];
char* Stringbuffer[kStringbufferSize];
char simplestring[kSimpleStringSize];
// One past the last element, used for comparing and measuring, not for access.
double* const EndRealbuffer = Realbuffer + kRealbufferSize;
int32_t* const EndIntegerbuffer = Integerbuffer + kIntegerbufferSize;
int32_t* const EndSizebuffer = Sizebuffer + kSizebufferSize;
char** const EndStringbuffer = Stringbuffer + kStringbufferSize;
char* const Endsimplestring = simplestring + kSimpleStringSize;

// Place and frame start out equal, so a PopFrame without an earlier push rewinds to the buffer
// starts.
const BufferMark initialMark = {{Realbuffer, Integerbuffer, Sizebuffer, Stringbuffer},
                                {Realbuffer, Integerbuffer, Sizebuffer, Stringbuffer}};
BufferMark currentMark = {{Realbuffer, Integerbuffer, Sizebuffer, Stringbuffer},
                          {Realbuffer, Integerbuffer, Sizebuffer, Stringbuffer}};
char* stringmark = simplestring;

BufferMark PushMark(void) {
  // Copied before frame changes; otherwise PopMark would bring back the inner frame instead of the
  // caller's.
  const BufferMark saved = currentMark;
  currentMark.frame = currentMark.place;
  return saved;
}

void PopMark(BufferMark mark) { currentMark = mark; }

void ResetMarks(void) {
  currentMark = initialMark;
  stringmark = simplestring;
}

}  // extern "C"

namespace {

// Places are compared as addresses inside (or one past) their buffers, so a
// place that has run past the end is never formed as a pointer.
template <typename T>
T* sAlloc(T*& place, T* end, int n, const char* conditionText, const char* message) {
  T* result = place;
  // A negative count never moves a place backward.
  const bool fits = n >= 0 && n < end - result;
  // The test is strict: with 10 elements left, 9 fit and 10 do not. After a failure the place
  // stays at the end, so further requests, even for 0 elements, fail until a mark is restored.
  place = fits ? result + n : end;
  RuntimeAssert(fits, conditionText, message);
  if (!fits) return nullptr;  // no model call active
  return result;
}

// Whether len characters and their terminator fit in the simple-string area.
bool sStringFits(size_t len) {
  // Comparing len with room - 1 avoids len + 1, which would wrap to 0 for the largest size_t; room
  // > 1 keeps the subtraction from wrapping in turn. With 10 bytes left, len 8 fits and 9 does
  // not.
  const size_t room = static_cast<size_t>(Endsimplestring - stringmark);
  return room > 1 && len < room - 1;
}

}  // namespace

extern "C" {

double* RealAlloc(int n) {
  return sAlloc(currentMark.place.Realbuffer, EndRealbuffer, n, "currentMark.place.Realbuffer<EndRealbuffer",
                "Out of memory for reals\nIt could due to too large matrices, infinite recursion, or uninitialized "
                "variables.\nYou can change the memory size by setting the variable Advanced.RealBufferSize.");
}

int32_t* IntegerAlloc(int n) {
  return sAlloc(currentMark.place.Integerbuffer, EndIntegerbuffer, n,
                "currentMark.place.Integerbuffer<EndIntegerbuffer",
                "Out of memory for integers\nIt could due to too large matrices, infinite recursion, or "
                "uninitialized variables.\nYou can increase the size of 'Integerbuffer' in kavrin/source/matrixop.");
}

int32_t* SizeAlloc(int n) {
  return sAlloc(currentMark.place.Sizebuffer, EndSizebuffer, n, "currentMark.place.Sizebuffer<EndSizebuffer",
                "Out of memory for array dimensions\nIt could due to too many matrices, infinite recursion, or "
                "uninitialized variables.\nYou can increase the size of 'Sizebuffer' in kavrin/source/matrixop.");
}

char** StringAlloc(int n) {
  return sAlloc(currentMark.place.Stringbuffer, EndStringbuffer, n, "currentMark.place.Stringbuffer<EndStringbuffer",
                "Out of memory for strings\nIt could due to too large matrices, infinite recursion, or "
                "uninitialized variables.\nYou can increase the size of 'Stringbuffer' in kavrin/source/matrixop.");
}

char* SimpleStringAlloc(int len) {
  char* result = stringmark;
  // Widened before the addition, so that where ptrdiff_t is wider than int the largest len does
  // not overflow.
  const bool fits = len >= 0 && static_cast<ptrdiff_t>(len) + 1 < Endsimplestring - result;
  stringmark = fits ? result + len + 1 : Endsimplestring;
  RuntimeAssert(fits, "stringmark+len+1<Endsimplestring", "Room to allocate string");
  if (!fits) return nullptr;  // no model call active
  return result;
}

char* ModelicaAllocateString(size_t len) {
  char* result = stringmark;
  const bool fits = sStringFits(len);
  stringmark = fits ? result + len + 1 : Endsimplestring;
  RuntimeAssert(fits, "stringmark+len+1<Endsimplestring", "Room to allocate string");
  if (!fits) return nullptr;  // no model call active
  // Makes the result a valid empty string until the caller fills it.
  result[0] = '\0';
  return result;
}

char* ModelicaAllocateStringWithErrorReturn(size_t len) {
  // Tested ahead of the allocation, so a request that is too long returns null without a report
  // and leaves stringmark where it was. Shorter requests can then still succeed.
  if (!sStringFits(len)) return nullptr;
  return ModelicaAllocateString(len);
}

}  // extern "C"
