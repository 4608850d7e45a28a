// Real array algebra of the FMI 1.0 units: values, summation order and the
// shape tests of every operation.
#include <functional>
#include <string>
#include <vector>

#include "in_process_instance.h"

namespace {

// Checks the Real array functions on small arrays with known contents, where each expected value
// can be worked out by hand. Successful calls are judged by the data and dimensions of the
// returned descriptor, read through values() and sizes(). Calls with unsuitable shapes run through
// fails(), and the condition and message texts are then looked up in the host log. Arguments
// mostly come from filled(), whose elements are all different, so a misplaced element shows up as
// a wrong value.
class MatrixopAlgebraTest : public InProcessTest {
 protected:
  template <typename F>
  bool fails(F f) {
    // Clearing first keeps the entries of an earlier failing call from satisfying the contains()
    // checks that follow this one.
    host.clearLog();
    return trapped(f);
  }
  static std::vector<double> values(const RealArray& a) {
    return std::vector<double>(a.data, a.data + RealNrElements(&a));
  }
  static std::vector<int> sizes(const RealArray& a) { return std::vector<int>(a.dims, a.dims + a.ndims); }
  static RealArray filled(std::vector<int> dims) {
    // RealArrayAlloc takes one argument per dimension, so the list is spread out by its length.
    // Pass one to three sizes: the last branch handles every other length and reads dims[2].
    RealArray a = dims.size() == 1   ? RealArrayAlloc(1, dims[0])
                  : dims.size() == 2 ? RealArrayAlloc(2, dims[0], dims[1])
                                     : RealArrayAlloc(3, dims[0], dims[1], dims[2]);
    // Counts up in stored order, so filled({2, 3}) has the rows 1 2 3 and 4 5 6.
    for (int i = 0; i < RealNrElements(&a); ++i) a.data[i] = i + 1;
    return a;
  }
};

TEST_F(MatrixopAlgebraTest, ElementWiseOperations) {
  const RealArray a = filled({2, 3});
  // With b = 2a, the sum a + b must be 3a and the difference a - b must equal -a, the same values
  // as the negation.
  const RealArray b = RealScaleAlloc(a, 2.0);
  EXPECT_EQ((std::vector<double>{2, 4, 6, 8, 10, 12}), values(b));
  EXPECT_EQ((std::vector<double>{3, 6, 9, 12, 15, 18}), values(RealAddAlloc(a, b)));
  EXPECT_EQ((std::vector<double>{-1, -2, -3, -4, -5, -6}), values(RealSubtractAlloc(a, b)));
  EXPECT_EQ((std::vector<double>{-1, -2, -3, -4, -5, -6}), values(RealNegateAlloc(a)));
  // This overwrites a with 2a, which is b, so it has to stay behind the checks that need the
  // original a. The const on a covers the descriptor, not the elements it points to.
  RealAdd(a, a, a);  // the into forms may write into an operand
  EXPECT_EQ(values(b), values(a));
}

TEST_F(MatrixopAlgebraTest, TransposeCrossSkewAndProducts) {
  const RealArray t = RealTranspose(filled({2, 3, 4}));
  const RealArray a = filled({2, 3, 4});
  EXPECT_EQ((std::vector<int>{3, 2, 4}), sizes(t));
  // Only the first two dimensions swap; the third stays in place. For example, a(2,1,3) lies at
  // offset 12 + 0 + 2 and holds 15, so t(1,2,3) must be 15 as well.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 2; ++j)
      for (int k = 1; k <= 4; ++k) EXPECT_EQ(RealGetElement(a, j, i, k), RealGetElement(t, i, j, k));

  const RealArray x = RealVector(3, 1.0, 0.0, 0.0), y = RealVector(3, 0.0, 1.0, 0.0);
  EXPECT_EQ((std::vector<double>{0, 0, 1}), values(RealCross(x, y)));
  const RealArray p = RealVector(3, 0.3, -1.7, 2.9), q = RealVector(3, 4.1, 0.2, -0.6);
  // The comparison is exact, without a tolerance, so the cross product and the skew matrix product
  // must round alike for these fractions.
  EXPECT_EQ(values(RealCross(p, q)), values(RealMatrixVectorAlloc(RealSkew(p), q)));

  const RealArray m = filled({2, 3});
  // Weights of 1, 10 and 100 give each column its own decimal digit: row 1 yields 1 + 20 + 300 =
  // 321, and mixed-up columns would change the digits.
  const RealArray v = RealVector(3, 1.0, 10.0, 100.0);
  EXPECT_EQ((std::vector<double>{321, 654}), values(RealMatrixVectorAlloc(m, v)));
  // The product of m with its own transpose holds the row products: 1 + 4 + 9 = 14, 4 + 10 + 18 =
  // 32 and 16 + 25 + 36 = 77.
  const RealArray product = RealMatrixMultiplyAlloc(m, RealTranspose(m));
  EXPECT_EQ((std::vector<int>{2, 2}), sizes(product));
  EXPECT_EQ((std::vector<double>{14, 32, 32, 77}), values(product));
  // Sums run in index order from 0.0.
  const RealArray big = RealVector(3, 1e16, 1.0, -1e16), ones = RealVector(3, 1.0, 1.0, 1.0);
  // Neighbouring doubles near 1e16 are 2 apart, so 1e16 + 1.0 rounds back to 1e16 and the sum ends
  // at 0. Cancelling the two large terms first would give 1.
  EXPECT_EQ((1e16 + 1.0) - 1e16, RealScalarProduct(big, ones));
  const RealArray empty = RealArrayAlloc(1, 0);
  EXPECT_EQ(0.0, RealScalarProduct(empty, empty));
  // Each of the four results is a sum over no terms, so the function has to store 0.0 itself and
  // not leave the old buffer contents.
  const RealArray inner0 = RealMatrixMultiplyAlloc(RealArrayAlloc(2, 2, 0), RealArrayAlloc(2, 0, 2));
  EXPECT_EQ((std::vector<double>{0, 0, 0, 0}), values(inner0));
}

TEST_F(MatrixopAlgebraTest, IntegerConversions) {
  const IntegerArray identity = IntegerIdentity(3);
  EXPECT_EQ((std::vector<int>{1, 0, 0, 0, 1, 0, 0, 0, 1}), std::vector<int>(identity.data, identity.data + 9));
  int32_t* integersBefore = currentMark.place.Integerbuffer;
  // An identity of size 0 still has a dimension to report but no elements, so the integer place
  // must not move.
  const IntegerArray none = IntegerIdentity(0);
  EXPECT_EQ(0, none.dims[0]);
  EXPECT_EQ(integersBefore, currentMark.place.Integerbuffer);
  int32_t* sizesBefore = currentMark.place.Sizebuffer;
  const RealArray reals = RealFromInteger(identity);
  // The converted array borrows the dims pointer of its source and takes nothing from the size
  // buffer; only the elements are new.
  EXPECT_EQ(sizesBefore, currentMark.place.Sizebuffer);
  EXPECT_EQ(identity.dims, reals.dims);
  EXPECT_EQ(1.0, reals.data[4]);
}

TEST_F(MatrixopAlgebraTest, ShapeFailures) {
  const RealArray m23 = filled({2, 3}), m32 = filled({3, 2}), v3 = filled({3}), v4 = filled({4});
  struct Case {
    const char* name;
    // Kept as a closure so that the failure happens inside fails() and not while the table is
    // being built.
    std::function<void()> call;
    const char* condition;
    const char* message;
  } cases[] = {
      {"add 2x3 and 3x2", [&] { RealAddAlloc(m23, m32); }, "RealMatchingSizes(a,b)",
       "Add of arrays require arguments of matching size"},
      {"add into 3x2", [&] { RealAdd(m32, m23, m23); }, "RealMatchingSizes(res,a)",
       "Add of arrays require result of matching size"},
      {"subtract", [&] { RealSubtractAlloc(m23, m32); }, "RealMatchingSizes(a,b)",
       "Subtract of arrays require arguments of matching size"},
      {"scale into", [&] { RealScale(m32, m23, 2.0); }, "RealMatchingSizes(res,a)",
       "Array times scalar require result of matching size"},
      {"negate into", [&] { RealNegate(m32, m23); }, "RealMatchingSizes(res,a)",
       "Negating a matrix require result of matching size"},
      {"transpose vector", [&] { RealTranspose(v3); }, "a.ndims>=2", "transpose requires ndims>=2"},
      {"cross matrix", [&] { RealCross(m23, v3); }, "(x.ndims==1)&&(y.ndims==1)", "cross requires vector input"},
      {"cross 4 first", [&] { RealCross(v4, v3); }, "x.dims[0]==3", "cross requires 3-vector input for first argument"},
      {"cross 4 second", [&] { RealCross(v3, v4); }, "y.dims[0]==3",
       "cross requires 3-vector input for second argument"},
      {"skew matrix", [&] { RealSkew(m23); }, "x.ndims==1", "skew requires vector input"},
      {"skew 4", [&] { RealSkew(v4); }, "x.dims[0]==3", "skew requires 3-vector input"},
      {"multiply vector", [&] { RealMatrixMultiplyAlloc(v3, m32); }, "a.ndims==2",
       "Matrix multiply requires that first operand is a matrix"},
      {"multiply by vector", [&] { RealMatrixMultiplyAlloc(m23, v3); }, "b.ndims==2",
       "Matrix multiply requires that second operand is a matrix"},
      {"multiply inner", [&] { RealMatrixMultiplyAlloc(m23, m23); }, "a.dims[1]==b.dims[0]",
       "Matrix multiply requires that inner dimensions of operands match"},
      {"multiply into", [&] { RealMatrixMultiply(m32, m23, m32); }, "res.dims[0]==a.dims[0]",
       "Matrix multiply requires that first dimension of result and first argument match"},
      {"matrix vector sizes", [&] { RealMatrixVectorAlloc(m32, v3); }, "a.dims[1]==b.dims[0]",
       "Matrix times vector: requires size(M,2)==size(v,1)"},
      {"matrix vector of vector", [&] { RealMatrixVectorAlloc(v3, v3); }, "a.ndims==2",
       "Matrix times vector requires a matrix as first operand"},
      {"scalar product sizes", [&] { RealScalarProduct(v3, v4); }, "a.dims[0]==b.dims[0]",
       "Scalar product requires vectors of matching size"},
      {"scalar product matrix", [&] { RealScalarProduct(m23, v3); }, "a.ndims==1",
       "Scalar product requires vector as first operand"},
  };
  // Both texts are needed to identify a failure: the condition RealMatchingSizes(res,a) is shared
  // by the add, scale and negate cases, and only the message tells them apart.
  for (const Case& k : cases) {
    EXPECT_TRUE(fails(k.call)) << k.name;
    EXPECT_TRUE(host.contains(k.condition)) << k.name;
    EXPECT_TRUE(host.contains(k.message)) << k.name;
  }
}

}  // namespace
