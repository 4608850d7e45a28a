// Array descriptors: sizes, fills, copies, views, element addresses, texts of
// enumeration literals.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include "dsblock5.h"

namespace {
// Works on array descriptors: counts and compares sizes, fills and copies elements, forms views,
// turns one-based indices into addresses and makes the texts of enumeration literals. Many
// functions write a descriptor into the caller's out and also return it, so that calls can be
// nested. RealFill, StringFill and RealSubArray allocate nothing, and their result shares elements
// with the input. RealElementAddress collects its indices in a local array, whose length this
// constant sets, and leaves the bounds tests to ElementIndex.
enum { kMaxIndexDims = 64 };

int sNrElements(int32_t ndims, const int32_t* dims) {
  int n = 1;
  for (int k = 0; k < ndims; ++k) n *= dims[k];
  return n;
}

int sMatching(int32_t na, const int32_t* da, int32_t nb, const int32_t* db) {
  // Has to come first, because the loop reads na entries from both lists.
  if (na != nb) return 0;
  for (int k = 0; k < na; ++k)
    if (da[k] != db[k]) return 0;
  return 1;
}
}  // namespace

extern "C" {

int RealNrElements(const RealArray* a) { return sNrElements(a->ndims, a->dims); }
int IntegerNrElements(const IntegerArray* a) { return sNrElements(a->ndims, a->dims); }
int StringNrElements(const StringArray* a) { return sNrElements(a->ndims, a->dims); }

int RealMatchingSizes(const RealArray* a, const RealArray* b) {
  return sMatching(a->ndims, a->dims, b->ndims, b->dims);
}
int IntegerMatchingSizes(const IntegerArray* a, const IntegerArray* b) {
  return sMatching(a->ndims, a->dims, b->ndims, b->dims);
}
int StringMatchingSizes(const StringArray* a, const StringArray* b) {
  return sMatching(a->ndims, a->dims, b->ndims, b->dims);
}

int RealSize(const RealArray* a, int i) {
  const int ok = i >= 1 && i <= a->ndims;
  RuntimeAssert(ok, "(i>=1)&&(i<=a.ndims)", "Size must be between 1 and ndims of array");
  return ok ? a->dims[i - 1] : 0;
}

int RealSizeByValue(RealArray a, int i) { return RealSize(&a, i); }

IntegerArray* SizeVector(IntegerArray* out, const RealArray* a) {
  const int n = a->ndims > 0 ? a->ndims : 0;
  out->ndims = 1;
  out->dims = SizeAlloc(1);
  out->data = IntegerAlloc(n);
  // A failed allocation shows as a null dims or data in out; ndims is already 1 by then.
  if (out->dims == nullptr || out->data == nullptr) return out;
  out->dims[0] = n;
  for (int k = 0; k < n; ++k) out->data[k] = a->dims[k];
  return out;
}

RealArray* RealFill(RealArray* out, const RealArray* a, double v) {
  const int n = RealNrElements(a);
  // The const on a covers the descriptor only; its elements are overwritten.
  for (int k = 0; k < n; ++k) a->data[k] = v;
  *out = *a;
  return out;
}

StringArray* StringFill(StringArray* out, const StringArray* a, char* s) {
  const int n = StringNrElements(a);
  for (int k = 0; k < n; ++k) a->data[k] = s;
  *out = *a;
  return out;
}

void RealAssign(RealArray* a, const RealArray* b) {
  const int ok = RealMatchingSizes(a, b);
  RuntimeAssert(ok, "RealMatchingSizes(a,b)", "Array dimensions did not match");
  if (!ok) return;
  const int n = RealNrElements(a);
  // Both arrays may be views of the same storage, so the ranges can overlap and memmove is needed.
  // Equal data pointers leave nothing to do, and an empty array does not reach the call.
  if (n > 0 && a->data != b->data) memmove(a->data, b->data, sizeof(double) * static_cast<size_t>(n));
}

// Gives a view without the first k dimensions, where i is the zero-based position over those
// dimensions taken together. With sizes {4, 2, 3}, k = 1 and i = 2 it is 2 by 3 and starts at
// element 2 * 6 = 12. Neither k nor i is tested, so the caller must keep them in range.
RealArray* RealSubArray(RealArray* out, int k, int i, const RealArray* a) {
  const int ndims = a->ndims - k;
  int32_t* dims = a->dims + k;
  double* data = a->data + static_cast<ptrdiff_t>(i) * sNrElements(ndims, dims);
  out->ndims = ndims;
  out->dims = dims;
  out->data = data;
  return out;
}

RealArray* RealSubArrayByValue(RealArray* out, int k, int i, RealArray a) { return RealSubArray(out, k, i, &a); }

int ElementIndex(int n, const int32_t* dims, const int* indices) {
  int offset = 0;
  for (int k = 0; k < n; ++k) {
    const int j = indices[k];
    const int dim = dims[k];
    const int ok = j >= 1 && j <= dim;
    RuntimeAssert(ok, "(j>=1)&&(j<=dim)", "Index out of bounds");
    if (!ok) return 0;
    // Each step scales the offset by the next size. For sizes {2, 3} and indices (2, 1) it goes 0
    // * 2 + 1 = 1, then 1 * 3 + 0 = 3.
    offset = offset * dim + (j - 1);
  }
  return offset;
}

double* RealElementAddress(const RealArray* a, ...) {
  int indices[kMaxIndexDims];
  const int n = a->ndims < kMaxIndexDims ? a->ndims : kMaxIndexDims;
  va_list args;
  va_start(args, a);
  for (int k = 0; k < n; ++k) indices[k] = va_arg(args, int);
  va_end(args);
  return a->data + ElementIndex(n, a->dims, indices);
}

StringArray* StringArrayAlloc(StringArray* out, int ndims, ...) {
  out->ndims = ndims;
  out->dims = SizeAlloc(ndims > 0 ? ndims : 0);
  // Set before the early return, so that after a failed size allocation out does not hold a stray
  // pointer.
  out->data = nullptr;
  if (out->dims == nullptr) return out;
  va_list args;
  va_start(args, ndims);
  for (int k = 0; k < ndims; ++k) out->dims[k] = va_arg(args, int);
  va_end(args);
  out->data = StringAlloc(StringNrElements(out));
  return out;
}

char* EnumerationString(int x, int leftJustify, int minWidth, const StringArray* names) {
  RuntimeAssert(minWidth < 40, "minwidth<40", "");
  const int ok = names->ndims == 1 && x >= 1 && x <= names->dims[0];
  RuntimeAssert(ok, "names.ndims==1 && x>=1 && x<=names.dims[0]", "");
  if (minWidth >= 40 || !ok) return SimpleStringAlloc(0);
  char text[112];
  // A literal longer than the buffer is cut.
  snprintf(text, sizeof text, leftJustify ? "%-*s" : "%*s", minWidth, names->data[x - 1]);
  const int len = static_cast<int>(strlen(text));
  char* result = SimpleStringAlloc(len);
  if (result == nullptr) return nullptr;
  // The extra byte is the terminator, for which SimpleStringAlloc reserves room beyond len.
  memcpy(result, text, static_cast<size_t>(len) + 1);
  return result;
}

}  // extern "C"
