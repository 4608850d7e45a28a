// Real array algebra of translated functions: transpose, element-wise
// operations, cross and skew of 3-vectors, matrix products, conversions.
// Shape tests run before anything is computed; sums run in index order.
#include "dsblock5.h"

namespace {

// Computes sums, differences, products and conversions of arrays held in the work buffers. An into
// form states its shape rules as a table of tests, lets sTests run them, and then loops over the
// elements. The matching Alloc form takes a result of the right shape from the buffers and passes
// it to the into form, so the rules are written once. A failed allocation gives an empty
// descriptor, whereas a failed shape test in an into form returns res with its elements unwritten.
// Nothing here rewinds the buffers, so new results last until the caller does.
const RealArray kEmpty = {0, nullptr, nullptr};

// A new result with a copy of a's sizes (sizes first, then elements).
bool sLike(const RealArray &a, RealArray *result) {
  // With ndims 0 no size is stored, but one element is still allocated, since the empty product
  // counts as 1. The clamp matters because SizeAlloc treats a negative count as a failure.
  int32_t *dims = SizeAlloc(a.ndims > 0 ? a.ndims : 0);
  if (dims == nullptr) return false;
  for (int k = 0; k < a.ndims; ++k) dims[k] = a.dims[k];
  double *data = RealAlloc(RealNrElements(&a));
  if (data == nullptr) return false;
  *result = RealArray{a.ndims, dims, data};
  return true;
}

// A new result of the given sizes.
bool sNew(int ndims, const int32_t *sizes, RealArray *result) {
  int32_t *dims = SizeAlloc(ndims);
  if (dims == nullptr) return false;
  // Starts at 1 so that the product of the sizes is the element count: {3, 3} gives 9.
  int n = 1;
  for (int k = 0; k < ndims; ++k) {
    dims[k] = sizes[k];
    n *= sizes[k];
  }
  double *data = RealAlloc(n);
  if (data == nullptr) return false;
  *result = RealArray{ndims, dims, data};
  return true;
}

// Runs the tests in order; false at the first that fails (it is reported).
struct Test {
  // Evaluated when the table is built, before sTests looks at the first entry. An entry that reads
  // dims therefore has to guard that read itself; an earlier entry that fails does not protect it.
  bool holds;
  const char *condition;
  const char *message;
};
template <size_t N>
bool sTests(const Test (&tests)[N]) {
  for (const Test &t : tests) {
    // Gets passing tests too. The return below covers the case where the call comes back after a
    // failure, so that no caller goes on to compute with unsuitable shapes.
    RuntimeAssert(t.holds, t.condition, t.message);
    if (!t.holds) return false;
  }
  return true;
}

bool sMatching(const RealArray &a, const RealArray &b) { return RealMatchingSizes(&a, &b) != 0; }

// Zero-based and without a bounds test, so a must already be known to have two dimensions. In a 2
// by 3 matrix (1, 2) is at 1 * 3 + 2 = 5.
double sAt(const RealArray &a, int i, int j) { return a.data[i * a.dims[1] + j]; }

}  // namespace

extern "C" {

// Swaps the first two dimensions and moves the others along as one contiguous block per index
// pair. A 2 by 3 by 4 array becomes 3 by 2 by 4 with blocks of 4: the result's zero-based pair (2,
// 0) starts at (2 * 2 + 0) * 4 = 16 and comes from the operand's pair (0, 2) at (0 * 3 + 2) * 4 =
// 8.
RealArray RealTranspose(RealArray a) {
  const bool ok = a.ndims >= 2;
  RuntimeAssert(ok, "a.ndims>=2", "transpose requires ndims>=2");
  if (!ok) return kEmpty;
  int32_t *dims = SizeAlloc(a.ndims);
  if (dims == nullptr) return kEmpty;
  dims[0] = a.dims[1];
  dims[1] = a.dims[0];
  // Stays 1 for a plain matrix, where the innermost loop then moves a single element.
  int block = 1;
  for (int k = 2; k < a.ndims; ++k) {
    dims[k] = a.dims[k];
    block *= a.dims[k];
  }
  double *data = RealAlloc(dims[0] * dims[1] * block);
  if (data == nullptr) return kEmpty;
  const int r2 = dims[1], a2 = a.dims[1];
  for (int i = 0; i < dims[0]; ++i)
    for (int j = 0; j < r2; ++j)
      for (int k = 0; k < block; ++k) data[(i * r2 + j) * block + k] = a.data[(j * a2 + i) * block + k];
  return RealArray{a.ndims, dims, data};
}

// Comparing b with a and res with a is enough for all three to agree. The number of dimensions
// does not matter, since the loop runs over the elements as one flat sequence.
RealArray RealAdd(RealArray res, RealArray a, RealArray b) {
  const Test tests[] = {{sMatching(a, b), "RealMatchingSizes(a,b)", "Add of arrays require arguments of matching size"},
                        {sMatching(res, a), "RealMatchingSizes(res,a)", "Add of arrays require result of matching size"}};
  if (!sTests(tests)) return res;
  const int n = RealNrElements(&a);
  for (int i = 0; i < n; ++i) res.data[i] = a.data[i] + b.data[i];
  return res;
}

RealArray RealAddAlloc(RealArray a, RealArray b) {
  RealArray res;
  // The result takes its shape from a alone. If b differs, RealAdd reports it and the new but
  // unwritten res is returned; kEmpty means that a buffer ran out.
  return sLike(a, &res) ? RealAdd(res, a, b) : kEmpty;
}

RealArray RealSubtract(RealArray res, RealArray a, RealArray b) {
  const Test tests[] = {
      {sMatching(a, b), "RealMatchingSizes(a,b)", "Subtract of arrays require arguments of matching size"},
      {sMatching(res, a), "RealMatchingSizes(res,a)", "Subtract of arrays require result of matching size"}};
  if (!sTests(tests)) return res;
  const int n = RealNrElements(&a);
  for (int i = 0; i < n; ++i) res.data[i] = a.data[i] - b.data[i];
  return res;
}

RealArray RealSubtractAlloc(RealArray a, RealArray b) {
  RealArray res;
  return sLike(a, &res) ? RealSubtract(res, a, b) : kEmpty;
}

RealArray RealScale(RealArray res, RealArray a, double s) {
  const Test tests[] = {
      {sMatching(res, a), "RealMatchingSizes(res,a)", "Array times scalar require result of matching size"}};
  if (!sTests(tests)) return res;
  const int n = RealNrElements(&a);
  for (int i = 0; i < n; ++i) res.data[i] = s * a.data[i];
  return res;
}

RealArray RealScaleAlloc(RealArray a, double s) {
  RealArray res;
  // The result is built from a's own sizes, so the shape test in RealScale holds by construction.
  return sLike(a, &res) ? RealScale(res, a, s) : kEmpty;
}

RealArray RealNegate(RealArray res, RealArray a) {
  const Test tests[] = {
      {sMatching(res, a), "RealMatchingSizes(res,a)", "Negating a matrix require result of matching size"}};
  if (!sTests(tests)) return res;
  const int n = RealNrElements(&a);
  // Unary minus turns 0.0 into -0.0, where subtracting from zero would give 0.0.
  for (int i = 0; i < n; ++i) res.data[i] = -a.data[i];
  return res;
}

RealArray RealNegateAlloc(RealArray a) {
  RealArray res;
  return sLike(a, &res) ? RealNegate(res, a) : kEmpty;
}

// Allocates the result before testing the operands, so even after a failed test the caller gets a
// descriptor with room for three elements, though without values.
RealArray RealCross(RealArray x, RealArray y) {
  const int32_t three[1] = {3};
  RealArray res;
  if (!sNew(1, three, &res)) return kEmpty;
  // Guards the dims reads in the table below: for an operand that is not a vector they are
  // skipped, and the first entry is the one reported.
  const bool vectors = x.ndims == 1 && y.ndims == 1;
  const Test tests[] = {{vectors, "(x.ndims==1)&&(y.ndims==1)", "cross requires vector input"},
                        {vectors && x.dims[0] == 3, "x.dims[0]==3", "cross requires 3-vector input for first argument"},
                        {vectors && y.dims[0] == 3, "y.dims[0]==3",
                         "cross requires 3-vector input for second argument"}};
  if (!sTests(tests)) return res;
  const double *a = x.data, *b = y.data;
  // For x = (1, 0, 0) and y = (0, 1, 0) the three lines give 0, 0 and 1 * 1 - 0 * 0 = 1.
  res.data[0] = a[1] * b[2] - a[2] * b[1];
  res.data[1] = a[2] * b[0] - a[0] * b[2];
  res.data[2] = a[0] * b[1] - a[1] * b[0];
  return res;
}

// Builds the matrix whose product with a vector y equals RealCross(x, y). For x = (1, 2, 3) the
// rows are (0, -3, 2), (3, 0, -1) and (-2, 1, 0).
RealArray RealSkew(RealArray x) {
  const int32_t sizes[2] = {3, 3};
  RealArray res;
  if (!sNew(2, sizes, &res)) return kEmpty;
  const Test tests[] = {{x.ndims == 1, "x.ndims==1", "skew requires vector input"},
                        {x.ndims == 1 && x.dims[0] == 3, "x.dims[0]==3", "skew requires 3-vector input"}};
  if (!sTests(tests)) return res;
  const double x1 = RealGetElement(x, 1), x2 = RealGetElement(x, 2), x3 = RealGetElement(x, 3);
  const double rows[3][3] = {{0.0, -x3, x2}, {x3, 0.0, -x1}, {-x2, x1, 0.0}};
  // RealSetElement counts indices from 1, hence the + 1 on both loop counters.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) RealSetElement(rows[i][j], res, i + 1, j + 1);
  return res;
}

RealArray RealMatrixMultiply(RealArray res, RealArray a, RealArray b) {
  // The last three tests read two sizes of each array, which is allowed only once all three are
  // known to be matrices.
  const bool matrices = res.ndims == 2 && a.ndims == 2 && b.ndims == 2;
  const Test tests[] = {
      {res.ndims == 2, "res.ndims==2", "Matrix multiply gives a matrix as result"},
      {a.ndims == 2, "a.ndims==2", "Matrix multiply requires that first operand is a matrix"},
      {b.ndims == 2, "b.ndims==2", "Matrix multiply requires that second operand is a matrix"},
      {matrices && res.dims[0] == a.dims[0], "res.dims[0]==a.dims[0]",
       "Matrix multiply requires that first dimension of result and first argument match"},
      {matrices && res.dims[1] == b.dims[1], "res.dims[1]==b.dims[1]",
       "Matrix multiply requires that second dimension of result and second argument match"},
      {matrices && a.dims[1] == b.dims[0], "a.dims[1]==b.dims[0]",
       "Matrix multiply requires that inner dimensions of operands match"}};
  if (!sTests(tests)) return res;
  for (int i = 0; i < res.dims[0]; ++i)
    for (int j = 0; j < res.dims[1]; ++j) {
      // If the inner dimension is 0 the sum stays 0.0, so a 2 by 0 matrix times a 0 by 3 matrix
      // gives a 2 by 3 matrix of zeros.
      double sum = 0.0;
      for (int k = 0; k < a.dims[1]; ++k) sum += sAt(a, i, k) * sAt(b, k, j);
      res.data[i * res.dims[1] + j] = sum;
    }
  return res;
}

// An operand that is not a matrix is passed on with a result that has null pointers.
// RealMatrixMultiply then fails on the operand's ndims before touching res.dims, so the report is
// the same as for the into form.
RealArray RealMatrixMultiplyAlloc(RealArray a, RealArray b) {
  // Sizes are read only from operands that have them.
  if (a.ndims != 2 || b.ndims != 2) return RealMatrixMultiply(RealArray{2, nullptr, nullptr}, a, b);
  // The outer sizes shape the result: 2 by 3 times 3 by 4 needs 8 elements. Whether the inner
  // sizes agree is left to RealMatrixMultiply.
  const int32_t sizes[2] = {a.dims[0], b.dims[1]};
  RealArray res;
  return sNew(2, sizes, &res) ? RealMatrixMultiply(res, a, b) : kEmpty;
}

RealArray RealMatrixVector(RealArray res, RealArray a, RealArray b) {
  const bool shapes = a.ndims == 2 && b.ndims == 1 && res.ndims == 1;
  const Test tests[] = {
      {a.ndims == 2, "a.ndims==2", "Matrix times vector requires a matrix as first operand"},
      {b.ndims == 1, "b.ndims==1", "Matrix times vector requires a vector as second operand"},
      {res.ndims == 1, "res.ndims==1", "Matrix times vector gives a vector result"},
      {shapes && res.dims[0] == a.dims[0], "res.dims[0]==a.dims[0]",
       "Matrix times vector: requires size(M*v,1)=size(M,1)"},
      {shapes && a.dims[1] == b.dims[0], "a.dims[1]==b.dims[0]", "Matrix times vector: requires size(M,2)==size(v,1)"}};
  if (!sTests(tests)) return res;
  for (int i = 0; i < res.dims[0]; ++i) {
    double sum = 0.0;
    for (int k = 0; k < a.dims[1]; ++k) sum += sAt(a, i, k) * b.data[k];
    res.data[i] = sum;
  }
  return res;
}

RealArray RealMatrixVectorAlloc(RealArray a, RealArray b) {
  // Only makes sure that there is a first size to read. A one-dimensional a passes here and is
  // then refused by the a.ndims test of RealMatrixVector.
  if (a.ndims < 1) return RealMatrixVector(RealArray{1, nullptr, nullptr}, a, b);
  const int32_t sizes[1] = {a.dims[0]};
  RealArray res;
  return sNew(1, sizes, &res) ? RealMatrixVector(res, a, b) : kEmpty;
}

// Gives 0.0 for two empty vectors and also after a failed test, so the value alone does not tell
// the two apart.
double RealScalarProduct(RealArray a, RealArray b) {
  const Test tests[] = {{a.ndims == 1, "a.ndims==1", "Scalar product requires vector as first operand"},
                        {b.ndims == 1, "b.ndims==1", "Scalar product requires vector as second operand"},
                        {a.ndims == 1 && b.ndims == 1 && a.dims[0] == b.dims[0], "a.dims[0]==b.dims[0]",
                         "Scalar product requires vectors of matching size"}};
  if (!sTests(tests)) return 0.0;
  double sum = 0.0;
  for (int k = 0; k < a.dims[0]; ++k) sum += a.data[k] * b.data[k];
  return sum;
}

// Only the elements are new. The result uses a's own dims, so its sizes stay valid no longer than
// those of a.
RealArray RealFromInteger(IntegerArray a) {
  const int n = IntegerNrElements(&a);
  double *data = RealAlloc(n);
  if (data == nullptr) return kEmpty;
  for (int i = 0; i < n; ++i) data[i] = a.data[i];
  return RealArray{a.ndims, a.dims, data};
}

IntegerArray IntegerIdentity(int n) {
  int32_t *dims = SizeAlloc(2);
  if (dims == nullptr) return IntegerArray{0, nullptr, nullptr};
  dims[0] = n;
  dims[1] = n;
  // Must leave at least one slot of the integer buffer free: with all 50000 available, n = 223
  // needs 49729 and fits, n = 224 needs 50176 and does not.
  int32_t *data = IntegerAlloc(n * n);
  if (data == nullptr) return IntegerArray{0, nullptr, nullptr};
  // The ones fall at offsets i * (n + 1), for n = 3 at 0, 4 and 8.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) data[i * n + j] = i == j ? 1 : 0;
  return IntegerArray{2, dims, data};
}

}  // extern "C"
