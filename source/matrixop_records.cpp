// Record arrays: each record is a run of 8-byte slots in a real array whose
// last dimension is the record size; members are read at byte offsets.
#include <string.h>
#include "dsblock5.h"

namespace {

// Sizes of the record array without the last (record size) entry, in Sizebuffer.
int32_t* sOuterDims(const RealArray* a, int extra) {
  // A zero- or one-dimensional array has no outer sizes, so the count is clamped to 0. The extra
  // entries are allocated but left unset; sSliceArray asks for them and fills in the member's own
  // sizes.
  const int outer = a->ndims - 1 > 0 ? a->ndims - 1 : 0;
  int32_t* dims = SizeAlloc(outer + extra);
  if (dims != nullptr)
    for (int k = 0; k < outer; ++k) dims[k] = a->dims[k];
  return dims;
}

// Divides the element count by the last size: dims {3, 2, 4} hold 24 slots, so 6 records. A record
// size of zero gives 0 records instead of a division by zero.
int sRecordCount(const RealArray* a) {
  const int recordSize = a->ndims > 0 ? a->dims[a->ndims - 1] : 1;
  return recordSize > 0 ? RealNrElements(a) / recordSize : 0;
}

int sRecordSize(const RealArray* a) { return a->ndims > 0 ? a->dims[a->ndims - 1] : 1; }

// The record index is scaled in 8-byte slots but the offset in bytes, hence the cast between the
// two additions. With record size 4, record 2 and offset 8 address byte 2 * 4 * 8 + 8 = 72.
const char* sMember(const RealArray* a, int record, int offset) {
  return reinterpret_cast<const char*>(a->data + static_cast<ptrdiff_t>(record) * sRecordSize(a)) + offset;
}

template <typename T>
void sReadMember(T* value, const RealArray* a, int record, int offset) {
  // Copying sizeof(T) bytes lets the slots hold a number, a pointer or a whole array descriptor
  // without reading them through a double pointer.
  memcpy(value, sMember(a, record, offset), sizeof(T));
}

// Shape and copy of an array member of every record, shared by the three kinds.
template <typename Array, typename Element>
Array* sSliceArray(Array* out, const RealArray* a, int offset, Element* (*alloc)(int), const char* matchText) {
  // The shape is derived from record 0, so at least one record must exist; otherwise out is
  // returned untouched.
  const int ok = RealNrElements(a) > 0;
  RuntimeAssert(ok, "RealNrElements(a)>0", "Can only make record slices of non-empty arrays");
  if (!ok) return out;
  Array elem;
  sReadMember(&elem, a, 0, offset);
  const int outer = a->ndims - 1 > 0 ? a->ndims - 1 : 0;
  const int elemDims = elem.ndims > 0 ? elem.ndims : 0;
  out->ndims = outer + elem.ndims;
  out->dims = sOuterDims(a, elemDims);
  out->data = nullptr;
  if (out->dims == nullptr) return out;
  for (int k = 0; k < elemDims; ++k) out->dims[outer + k] = elem.dims[k];
  const int lenA = sRecordCount(a);
  int lenElem = 1;
  for (int k = 0; k < elem.ndims; ++k) lenElem *= elem.dims[k];
  int lenTemp = 1;
  for (int k = 0; k < out->ndims; ++k) lenTemp *= out->dims[k];
  // With outer sizes {2} and member sizes {3}, lenTemp is 6 and must equal 2 records times 3
  // elements, or the copies below would not fill data exactly.
  const int consistent = lenTemp == lenA * lenElem;
  RuntimeAssert(consistent, "lenTemp==lenA*lenElem", "Consistency");
  if (!consistent) return out;
  out->data = alloc(lenTemp);
  if (out->data == nullptr) return out;
  for (int i = 0; i < lenA; ++i) {
    Array elemi;
    sReadMember(&elemi, a, i, offset);
    // Each member must have the shape of record 0, because the copies are placed lenElem elements
    // apart. On a mismatch the records copied so far stay in out.
    int same = elemi.ndims == elem.ndims;
    for (int k = 0; same && k < elem.ndims; ++k) same = elemi.dims[k] == elem.dims[k];
    RuntimeAssert(same, matchText, "Can only slice homogenous record arrays");
    if (!same) return out;
    memcpy(out->data + static_cast<ptrdiff_t>(i) * lenElem, elemi.data, sizeof(Element) * static_cast<size_t>(lenElem));
  }
  return out;
}

}  // namespace

extern "C" {

IntegerArray* RecordArraySizes(IntegerArray* out, RealArray b) {
  const int ok = b.ndims > 0 && b.dims[0] > 0;
  RuntimeAssert(ok, "b.ndims>0 && b.dims[0]>0", "Error in record logic");
  if (!ok) return out;
  // This descriptor borrows the sizes and data of b and merely drops the last dimension, so the
  // record size does not appear among the reported sizes.
  RealArray outer = {b.ndims - 1, b.dims, b.data};
  return SizeVector(out, &outer);
}

RealArray* RecordSliceReal(RealArray* out, const RealArray* a, int offset) {
  const int n = sRecordCount(a);
  out->ndims = a->ndims - 1;
  out->dims = sOuterDims(a, 0);
  out->data = RealAlloc(n);
  for (int i = 0; out->data != nullptr && i < n; ++i) sReadMember(&out->data[i], a, i, offset);
  return out;
}

IntegerArray* RecordSliceInteger(IntegerArray* out, const RealArray* a, int offset) {
  const int n = sRecordCount(a);
  out->ndims = a->ndims - 1;
  out->dims = sOuterDims(a, 0);
  out->data = IntegerAlloc(n);
  for (int i = 0; out->data != nullptr && i < n; ++i) sReadMember(&out->data[i], a, i, offset);
  return out;
}

// The slice receives the string pointers stored in the records; the texts themselves are not
// duplicated.
StringArray* RecordSliceString(StringArray* out, const RealArray* a, int offset) {
  const int n = sRecordCount(a);
  out->ndims = a->ndims - 1;
  out->dims = sOuterDims(a, 0);
  out->data = StringAlloc(n);
  for (int i = 0; out->data != nullptr && i < n; ++i) sReadMember(&out->data[i], a, i, offset);
  return out;
}

RealArray* RecordSliceRealArray(RealArray* out, const RealArray* a, int offset) {
  return sSliceArray<RealArray, double>(out, a, offset, RealAlloc, "RealMatchingSizes(elemi,elem)");
}

IntegerArray* RecordSliceIntegerArray(IntegerArray* out, const RealArray* a, int offset) {
  return sSliceArray<IntegerArray, int32_t>(out, a, offset, IntegerAlloc, "IntegerMatchingSizes(elemi,elem)");
}

StringArray* RecordSliceStringArray(StringArray* out, const RealArray* a, int offset) {
  return sSliceArray<StringArray, char*>(out, a, offset, StringAlloc, "StringMatchingSizes(elemi,elem)");
}

}  // extern "C"
