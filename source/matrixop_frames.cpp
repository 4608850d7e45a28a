// Array functions of translated functions: frames, element access with index
// tests, construction of descriptors, promotion and general subscripting.
// Every array made here lives in the work buffers; nothing uses the heap.
#include <math.h>
#include <stdarg.h>
#include <string.h>

#include "dsblock5.h"

namespace {

// The number of elements of ndims sizes (1 for ndims 0 or less).
int sCount(int ndims, const int32_t *dims) {
  int n = 1;
  for (int k = 0; k < ndims; ++k) n *= dims[k];
  return n;
}

// ndims size entries filled from the argument list; null after a failed
// allocation (or a negative ndims).
int32_t *sSizes(int ndims, va_list args) {
  if (ndims <= 0) return SizeAlloc(0);
  int32_t *dims = SizeAlloc(ndims);
  if (dims == nullptr) return nullptr;
  for (int k = 0; k < ndims; ++k) dims[k] = va_arg(args, int);
  return dims;
}

// The offset of the element that the argument list indexes; -1 after a
// failed index test.
int sOffset(const RealArray &a, va_list args) {
  int offset = 0;
  for (int k = 0; k < a.ndims; ++k) {
    const int j = va_arg(args, int);
    const int dim = a.dims[k];
    const bool inside = j >= 1 && j <= dim;
    RuntimeAssert(inside, "(j>=1)&&(j<=dim)", "Index out of bounds");
    if (!inside) return -1;
    // Goes from the outermost dimension inward: indices (2, 3) in a 2 by 3 array give 1, then 1 *
    // 3 + 3 - 1 = 5.
    offset = offset * dim + j - 1;
  }
  return offset;
}

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so these cases are
// settled before the cast: NaN gives 0 and values beyond the range give the nearest limit.
// Otherwise the fraction is dropped, 2.9 giving 2 and -2.9 giving -2.
int32_t sTruncate(double value) {
  if (isnan(value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so its negated literal
  // would have a wider type.
  if (value <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(value);
}

// One subscript of the argument list with its operands.
struct Subscript {
  int code;
  int start, step, stop;
  IntegerArray *vector;
};

Subscript sNextSubscript(va_list args) {
  // The default step of 1 lets a plain range go through the same code as a range with a step.
  Subscript s = {va_arg(args, int), 0, 1, 0, nullptr};
  switch (s.code) {
    case kSubscriptRange:
      s.start = va_arg(args, int);
      s.stop = va_arg(args, int);
      break;
    case kSubscriptStepRange:
      s.start = va_arg(args, int);
      s.step = va_arg(args, int);
      s.stop = va_arg(args, int);
      break;
    case kSubscriptVector:
      s.vector = va_arg(args, IntegerArray *);
      break;
    case kSubscriptIndex:
      s.start = va_arg(args, int);
      break;
    // The codes for a whole dimension and for the end have no operands. An unknown code also lands
    // here and is refused by the first pass of RealSubscript.
    default:
      break;
  }
  return s;
}

// Relies on the codes being consecutive; a new one has to lie between kSubscriptAll and
// kSubscriptEnd to be accepted.
bool sKnownCode(int code) { return code >= kSubscriptAll && code <= kSubscriptEnd; }

const RealArray kEmpty = {0, nullptr, nullptr};

}  // namespace

extern "C" {

// Shared by all calls of RealSubscript, which refills it from entry 0, so its content is of use
// only during the copy that follows.
SubscriptEntry VA_handler[kSubscriptTableSize];

void PushFrame(BufferMark *record) {
  currentMark.frame = currentMark.place;
  // Only place is recorded; the frame member of record keeps what it held.
  if (record != nullptr) record->place = currentMark.place;
}

// Releases everything allocated since the current frame was opened. The frame stays as it is, so
// calling this again goes back to the same point.
void PopFrame(void) { currentMark.place = currentMark.frame; }

double RealGetElement(RealArray a, ...) {
  va_list args;
  va_start(args, a);
  const int offset = sOffset(a, args);
  va_end(args);
  // A negative offset stands for a failed index test and must not reach data. The read then gives
  // 0.0, and RealSetElement likewise stores nothing.
  return offset < 0 ? 0.0 : a.data[offset];
}

void RealSetElement(double value, RealArray a, ...) {
  va_list args;
  va_start(args, a);
  const int offset = sOffset(a, args);
  va_end(args);
  if (offset >= 0) a.data[offset] = value;
}

RealArray RealArrayAlloc(int ndims, ...) {
  va_list args;
  va_start(args, ndims);
  int32_t *dims = sSizes(ndims, args);
  va_end(args);
  if (dims == nullptr) return kEmpty;
  double *data = RealAlloc(sCount(ndims, dims));
  if (data == nullptr) return kEmpty;
  return RealArray{ndims, dims, data};
}

RealArray RealVector(int n, ...) {
  int32_t *dims = SizeAlloc(1);
  if (dims == nullptr) return kEmpty;
  dims[0] = n;
  double *data = RealAlloc(n);
  if (data == nullptr) return kEmpty;
  va_list args;
  va_start(args, n);
  // Each value is read as a double, so callers have to write 1.0 and not 1; an int argument would
  // be read with the wrong type.
  for (int k = 0; k < n; ++k) data[k] = va_arg(args, double);
  va_end(args);
  return RealArray{1, dims, data};
}

// Only the sizes are allocated. The elements stay in the caller's memory, which must outlive the
// descriptor and hold doubles in row-major order.
RealArray ArrayWrap(void *data, int ndims, ...) {
  va_list args;
  va_start(args, ndims);
  int32_t *dims = sSizes(ndims, args);
  va_end(args);
  if (dims == nullptr) return kEmpty;
  return RealArray{ndims, dims, static_cast<double *>(data)};
}

IntegerArray IntegerFromReal(const double *data, int ndims, ...) {
  va_list args;
  va_start(args, ndims);
  int32_t *dims = sSizes(ndims, args);
  va_end(args);
  if (dims == nullptr) return IntegerArray{0, nullptr, nullptr};
  const int n = sCount(ndims, dims);
  int32_t *values = IntegerAlloc(n);
  if (values == nullptr) return IntegerArray{0, nullptr, nullptr};
  for (int i = 0; i < n; ++i) values[i] = sTruncate(data[i]);
  return IntegerArray{ndims, dims, values};
}

// Appends sizes of 1, which changes neither the number nor the order of the elements, so data can
// be shared: {2, 3} with n = 4 becomes {2, 3, 1, 1}. Writing through the result changes a.
RealArray RealPromote(RealArray a, int n) {
  const bool ok = n >= a.ndims;
  RuntimeAssert(ok, "n>=a.ndims", "Promote cannot decrease number of dimensions");
  if (!ok) return kEmpty;
  int32_t *dims = SizeAlloc(n);
  if (dims == nullptr) return kEmpty;
  for (int k = 0; k < n; ++k) dims[k] = k < a.ndims ? a.dims[k] : 1;
  return RealArray{n, dims, a.data};
}

// Checks all subscripts and sizes the result before any element is copied. Subscripts apply to the
// leading dimensions; those without one are kept whole. For a 4 by 5 matrix the arguments 1, 2, 3,
// 4, 4, 5 mean rows 2 to 3, column 4, end, and give a vector of 2 elements.
RealArray RealSubscript(RealArray a, ...) {
  va_list args;
  // First pass: the number of subscripts and the result's dimensions.
  va_start(args, a);
  int nargs = 0;
  // Starts from the operand's dimensions and loses one for each scalar index, so a matrix with one
  // index becomes a vector.
  int ndims = a.ndims;
  for (;;) {
    const Subscript s = sNextSubscript(args);
    if (s.code == kSubscriptEnd) break;
    const bool known = sKnownCode(s.code);
    RuntimeAssert(known, "(code>=0)&&(code<=5)", "Internal error in subscriptring of array");
    if (!known) {
      va_end(args);
      return kEmpty;
    }
    ++nargs;
    if (s.code == kSubscriptIndex) {
      RuntimeAssert(ndims > 0, "ndims>0", "Internal error in subscriptring of array");
      if (ndims <= 0) {
        va_end(args);
        return kEmpty;
      }
      --ndims;
    }
  }
  va_end(args);
  // Must hold before the second pass, which reads a.dims[k] for each subscript.
  const bool fewEnough = nargs <= a.ndims;
  RuntimeAssert(fewEnough, "nargs<=a.ndims", "Too many subscripts for array");
  if (!fewEnough) return kEmpty;
  int32_t *dims = SizeAlloc(ndims);
  if (dims == nullptr) return kEmpty;

  // Second pass: the result's sizes, with the tests of each subscript.
  va_start(args, a);
  // Next free entry of dims. It falls behind k after a scalar index, which adds no size to the
  // result.
  int r = 0;
  for (int k = 0; k < nargs; ++k) {
    const Subscript s = sNextSubscript(args);
    const int size = a.dims[k];
    bool ok = true;
    switch (s.code) {
      case kSubscriptAll:
        dims[r++] = size;
        break;
      case kSubscriptRange:
      case kSubscriptStepRange: {
        ok = s.step != 0;
        RuntimeAssert(ok, "step!=0", "Range subscripting: step must not be zero");
        if (!ok) break;
        // The division drops an incomplete last step: 1 to 6 with step 2 gives 5 / 2 + 1 = 3
        // elements, namely 1, 3 and 5. From 5 to 1 with step -2 it is also 3.
        const int count = (s.stop - s.start) / s.step + 1;
        // Bounds are tested only when something is selected, so the range 1 to 0 is accepted even
        // for a dimension of size 0.
        if (count > 0) {
          ok = s.start >= 1 && s.start <= size;
          RuntimeAssert(ok, "(start>=1)&&(start<=a.dims[a_dim])", "Range subscripting: start out of range");
          if (!ok) break;
          ok = s.stop >= 1 && s.stop <= size;
          RuntimeAssert(ok, "(stop >=1)&&(stop <=a.dims[a_dim])", "Range subscripting: end out of range");
          if (!ok) break;
        }
        dims[r++] = count > 0 ? count : 0;
        break;
      }
      case kSubscriptVector: {
        ok = s.vector != nullptr && s.vector->ndims == 1;
        RuntimeAssert(ok, "v.ndims==1", "Array subscripting: only vectors (and scalars) allowed as indicies");
        if (!ok) break;
        for (int i = 0; i < s.vector->dims[0] && ok; ++i) {
          ok = s.vector->data[i] >= 1 && s.vector->data[i] <= size;
          RuntimeAssert(ok, "(v.data[i]>=1)&&(v.data[i]<=a.dims[a_dim])",
                        "Array subscripting: vector index out of range");
        }
        // The result's size is the length of the index vector, not that of the dimension; indices
        // may repeat, as in (2, 2, 1).
        if (ok) dims[r++] = s.vector->dims[0];
        break;
      }
      case kSubscriptIndex:
        ok = s.start >= 1 && s.start <= size;
        RuntimeAssert(ok, "(i>=1)&&(i<=a.dims[a_dim])", "Array subscripting: scalar index out of range");
        break;
      default:
        break;
    }
    if (!ok) {
      va_end(args);
      return kEmpty;
    }
  }
  va_end(args);
  // Number of elements below one fully subscripted position. They are adjacent in memory and can
  // be copied in one piece: a 2 by 3 by 4 array with a single subscript has blocks of 12.
  int block = 1;
  for (int k = nargs; k < a.ndims; ++k) {
    dims[r++] = a.dims[k];
    block *= a.dims[k];
  }
  double *data = RealAlloc(sCount(ndims, dims));
  if (data == nullptr) return kEmpty;
  const RealArray result = {ndims, dims, data};

  // Third pass: the subscripts into the table, the end code included.
  va_start(args, a);
  for (int i = 0; i <= nargs; ++i) {
    // With 100 entries the last accepted i is 95, so 95 subscripts and the end code are the most
    // that pass.
    const bool room = i + 4 < kSubscriptTableSize;
    RuntimeAssert(room, "i+4<sizeof(VA_handler)/sizeof(*VA_handler)", "Out of memory for va_list");
    if (!room) {
      va_end(args);
      return kEmpty;
    }
    const Subscript s = sNextSubscript(args);
    SubscriptEntry &entry = VA_handler[i];
    entry.code = s.code;
    entry.start = s.start;
    entry.step = s.step;
    entry.stop = s.stop;
    // Copies the descriptor only; the index values are still read from the caller's array.
    entry.vector = s.vector != nullptr ? *s.vector : IntegerArray{0, nullptr, nullptr};
  }
  va_end(args);
  RealSubscriptCopy(result, 0, 0, a, 0, 0, block, &VA_handler[0]);
  return result;
}

// Handles one table entry per level of recursion. dOff and sOff are positions over the dimensions
// handled so far, and dDim and sDim are the next dimensions to handle. There are no range tests
// here; the ones in RealSubscript must have passed. For rows 2 to 3 and column 4 of a 4 by 5
// matrix, sOff becomes 1 and then 1 * 5 + 3 = 8 for the first element, and 2 * 5 + 3 = 13 for the
// second.
void RealSubscriptCopy(RealArray dst, int dOff, int dDim, RealArray src, int sOff, int sDim, int block,
                       const SubscriptEntry *entry) {
  if (entry == nullptr) return;
  const SubscriptEntry *next = entry + 1;
  switch (entry->code) {
    case kSubscriptAll: {
      // Serves both sides, as a dimension taken whole has the same size in the result.
      const int n = src.dims[sDim];
      for (int i = 0; i < n; ++i)
        RealSubscriptCopy(dst, dOff * n + i, dDim + 1, src, sOff * n + i, sDim + 1, block, next);
      break;
    }
    case kSubscriptRange:
    case kSubscriptStepRange: {
      // Taken from the result, where an empty range has size 0 and so copies nothing.
      const int c = dst.dims[dDim];
      int s = sOff * src.dims[sDim] + entry->start - 1;
      for (int i = 0; i < c; ++i) {
        RealSubscriptCopy(dst, dOff * c + i, dDim + 1, src, s, sDim + 1, block, next);
        s += entry->step;
      }
      break;
    }
    case kSubscriptVector: {
      const int m = entry->vector.dims[0];
      for (int i = 0; i < m; ++i)
        RealSubscriptCopy(dst, dOff * dst.dims[dDim] + i, dDim + 1, src,
                          sOff * src.dims[sDim] + entry->vector.data[i] - 1, sDim + 1, block, next);
      break;
    }
    case kSubscriptIndex:
      // dDim is passed on unchanged because the indexed dimension does not exist in dst.
      RealSubscriptCopy(dst, dOff, dDim, src, sOff * src.dims[sDim] + entry->start - 1, sDim + 1, block, next);
      break;
    case kSubscriptEnd:
      // A block of 0 comes from a trailing dimension of size 0 and leaves nothing to copy.
      // Otherwise multiplying by block turns both positions into element offsets.
      if (block > 0)
        memcpy(dst.data + static_cast<size_t>(dOff) * block, src.data + static_cast<size_t>(sOff) * block,
               static_cast<size_t>(block) * sizeof(double));
      break;
    default:
      break;
  }
}

}  // extern "C"
