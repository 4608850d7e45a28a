// Array runtime: static work buffers with marks, array descriptors and their
// operations, the simple-string area.
#ifndef SOURCE_MATRIXOP_H
#define SOURCE_MATRIXOP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares an array runtime whose storage is a set of fixed-size static buffers, handed out by
// advancing a position in each. An array is a small descriptor holding a dimension count, a
// pointer to its sizes and a pointer to its elements, so copying a descriptor shares both. Space
// is given back in bulk when PopMark, PopFrame or ResetMarks moves the positions back; descriptors
// made since then refer to space that later allocations reuse. Characters of strings come from a
// separate area with its own position, which ResetMarks rewinds but the other two leave alone.
enum {
  kRealbufferSize = 7000000,
  kIntegerbufferSize = 50000,
  kSizebufferSize = 50000,
  kStringbufferSize = 10000,
  kSimpleStringSize = 100000
};

extern double Realbuffer[];
extern int32_t Integerbuffer[];
extern int32_t Sizebuffer[];
extern char *Stringbuffer[];
extern char simplestring[];
extern double *const EndRealbuffer;
extern int32_t *const EndIntegerbuffer;
extern int32_t *const EndSizebuffer;
extern char **const EndStringbuffer;
extern char *const Endsimplestring;

// One next-free position per work buffer; an allocation returns the old position and moves it on
// by the requested count.
typedef struct BufferPlaces {
  double *Realbuffer;
  int32_t *Integerbuffer;
  int32_t *Sizebuffer;
  char **Stringbuffer;
} BufferPlaces;

// The next allocation starts at place, while frame is where PopFrame takes place back to. Saving
// both lets PopMark bring back an outer frame together with its free space.
typedef struct BufferMark {
  BufferPlaces place;
  BufferPlaces frame;
} BufferMark;

extern BufferMark currentMark;
extern const BufferMark initialMark;
// Next free character of simplestring. It is not part of BufferMark, so strings survive the
// popping of a mark.
extern char *stringmark;

// The first ndims entries of dims are the sizes and their product is the number of elements in
// data; with ndims 0 that product is 1. Elements are stored row by row: in a 2 by 3 array the
// one-based element (2, 1) is at offset 1 * 3 + 0 = 3. The struct owns neither pointer.
typedef struct RealArray {
  int32_t ndims;
  int32_t *dims;
  double *data;
} RealArray;
typedef struct IntegerArray {
  int32_t ndims;
  int32_t *dims;
  int32_t *data;
} IntegerArray;
typedef struct StringArray {
  int32_t ndims;
  int32_t *dims;
  char **data;
} StringArray;

BufferMark PushMark(void);
void PopMark(BufferMark mark);
void ResetMarks(void);
double *RealAlloc(int n);
int32_t *IntegerAlloc(int n);
int32_t *SizeAlloc(int n);
char **StringAlloc(int n);

char *SimpleStringAlloc(int len);
char *ModelicaAllocateString(size_t len);
char *ModelicaAllocateStringWithErrorReturn(size_t len);

int RealNrElements(const RealArray *a);
int IntegerNrElements(const IntegerArray *a);
int StringNrElements(const StringArray *a);
int RealMatchingSizes(const RealArray *a, const RealArray *b);
int IntegerMatchingSizes(const IntegerArray *a, const IntegerArray *b);
int StringMatchingSizes(const StringArray *a, const StringArray *b);
int RealSize(const RealArray *a, int i);
int RealSizeByValue(RealArray a, int i);
IntegerArray *SizeVector(IntegerArray *out, const RealArray *a);
RealArray *RealFill(RealArray *out, const RealArray *a, double v);
StringArray *StringFill(StringArray *out, const StringArray *a, char *s);
void RealAssign(RealArray *a, const RealArray *b);
RealArray *RealSubArray(RealArray *out, int k, int i, const RealArray *a);
RealArray *RealSubArrayByValue(RealArray *out, int k, int i, RealArray a);
int ElementIndex(int n, const int32_t *dims, const int *indices);
// One int index per dimension of a must follow, counted from 1; the number read comes from
// a->ndims, not from the call.
double *RealElementAddress(const RealArray *a, ...);
StringArray *StringArrayAlloc(StringArray *out, int ndims, ...);
char *EnumerationString(int x, int leftJustify, int minWidth, const StringArray *names);
IntegerArray *RecordArraySizes(IntegerArray *out, RealArray b);
RealArray *RecordSliceReal(RealArray *out, const RealArray *a, int offset);
IntegerArray *RecordSliceInteger(IntegerArray *out, const RealArray *a, int offset);
StringArray *RecordSliceString(StringArray *out, const RealArray *a, int offset);
RealArray *RecordSliceRealArray(RealArray *out, const RealArray *a, int offset);
IntegerArray *RecordSliceIntegerArray(IntegerArray *out, const RealArray *a, int offset);
StringArray *RecordSliceStringArray(StringArray *out, const RealArray *a, int offset);

// Frames, element access and construction of the FMI 1.0 units' array
// functions. Descriptors go by value; every array made here lives in the
// work buffers. Sizes and indices in the argument lists are int.
void PushFrame(BufferMark *record);  // record may be null
void PopFrame(void);
double RealGetElement(RealArray a, ...);
void RealSetElement(double value, RealArray a, ...);
RealArray RealArrayAlloc(int ndims, ...);
RealArray RealVector(int n, ...);
RealArray ArrayWrap(void *data, int ndims, ...);
IntegerArray IntegerFromReal(const double *data, int ndims, ...);
RealArray RealPromote(RealArray a, int n);

// Subscript codes of RealSubscript, each followed by its operands.
enum SubscriptCode {
  kSubscriptAll = 0,       // the whole dimension
  kSubscriptRange = 1,     // start, stop
  kSubscriptStepRange = 2, // start, step, stop
  kSubscriptVector = 3,    // IntegerArray *indices
  kSubscriptIndex = 4,     // index (removes the dimension)
  kSubscriptEnd = 5
};
typedef struct SubscriptEntry {
  int32_t code;
  int32_t start, step, stop;  // ranges; the index of code 4 in start
  IntegerArray vector;        // code 3
} SubscriptEntry;
enum { kSubscriptTableSize = 100 };
extern SubscriptEntry VA_handler[kSubscriptTableSize];
RealArray RealSubscript(RealArray a, ...);
void RealSubscriptCopy(RealArray dst, int dOff, int dDim, RealArray src, int sOff, int sDim, int block,
                       const SubscriptEntry *entry);

// Real array algebra: into forms write res and return it; Alloc forms take
// a new result from the work buffers.
RealArray RealTranspose(RealArray a);
// In the element-wise into forms res may be the same array as an operand, because each result
// element depends only on operand elements at its own offset.
RealArray RealAdd(RealArray res, RealArray a, RealArray b);
RealArray RealAddAlloc(RealArray a, RealArray b);
RealArray RealSubtract(RealArray res, RealArray a, RealArray b);
RealArray RealSubtractAlloc(RealArray a, RealArray b);
RealArray RealScale(RealArray res, RealArray a, double s);
RealArray RealScaleAlloc(RealArray a, double s);
RealArray RealNegate(RealArray res, RealArray a);
RealArray RealNegateAlloc(RealArray a);
RealArray RealCross(RealArray x, RealArray y);
RealArray RealSkew(RealArray x);
// Here res must not share elements with a or b: finished sums are stored while later ones still
// read the operands.
RealArray RealMatrixMultiply(RealArray res, RealArray a, RealArray b);
RealArray RealMatrixMultiplyAlloc(RealArray a, RealArray b);
RealArray RealMatrixVector(RealArray res, RealArray a, RealArray b);
RealArray RealMatrixVectorAlloc(RealArray a, RealArray b);
double RealScalarProduct(RealArray a, RealArray b);
RealArray RealFromInteger(IntegerArray a);
IntegerArray IntegerIdentity(int n);

#ifdef __cplusplus
}
#endif

#endif
