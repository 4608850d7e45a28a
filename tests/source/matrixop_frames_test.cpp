// Array frames, element access, construction, promotion and subscripting of
// the FMI 1.0 units' array functions, with their failures.
#include <functional>
#include <string>
#include <vector>

#include "in_process_instance.h"

namespace {

// Checks how array functions share the work buffers and how descriptors refer to their data. Frame
// tests compare the pointers in currentMark before and after pushes and pops, while access and
// subscript tests work mainly on matrix34(), whose values reveal which element was picked. Failing
// calls go through fails(), and logged() then searches the log of that call. Tables of subscript
// results are computed while the table is initialised, whereas tables of failures hold closures
// that run later under the trap.
class MatrixopFramesTest : public InProcessTest {
 protected:
  // Runs f under a model-call trap; true when it failed. The log then holds
  // the condition text and the message.
  template <typename F>
  bool fails(F f) {
    host.clearLog();
    return trapped(f);
  }
  bool logged(const std::string& text) const { return host.contains(text); }

  static std::vector<double> values(const RealArray& a) {
    return std::vector<double>(a.data, a.data + RealNrElements(&a));
  }
  static std::vector<int> sizes(const RealArray& a) { return std::vector<int>(a.dims, a.dims + a.ndims); }

  // A 3x4 matrix holding 1 ... 12 row by row.
  RealArray matrix34() {
    RealArray a = RealArrayAlloc(2, 3, 4);
    for (int i = 0; i < 12; ++i) a.data[i] = i + 1;
    return a;
  }
};

TEST_F(MatrixopFramesTest, FrameKeepsOutputsAndReleasesTemporaries) {
  const BufferMark caller = currentMark;
  // The mark is taken before the output is allocated, so at this point it would still restore a
  // place in front of the output.
  BufferMark record = PushMark();
  RealArray output = RealArrayAlloc(1, 3);
  // PushFrame stores the current place in record. That moves the restore point behind the three
  // output elements, which the later PopMark depends on.
  PushFrame(&record);
  EXPECT_EQ(record.place.Realbuffer, output.data + 3);
  RealArrayAlloc(1, 100);  // a temporary
  PopFrame();
  EXPECT_EQ(currentMark.place.Realbuffer, output.data + 3);
  PopFrame();
  // Restores the caller's frame start from record but keeps the updated place, so the temporary is
  // given up and the output is not.
  PopMark(record);
  EXPECT_EQ(currentMark.frame.Realbuffer, caller.frame.Realbuffer);
  EXPECT_EQ(currentMark.place.Realbuffer, output.data + 3);  // the outputs survive in the caller's frame
  // With no mark to update, PushFrame just opens a frame at the current place.
  PushFrame(nullptr);
  EXPECT_EQ(currentMark.frame.Realbuffer, currentMark.place.Realbuffer);
}

TEST_F(MatrixopFramesTest, ElementAccess) {
  RealArray a = matrix34();
  // Subscripts count from 1 and the last one varies fastest: (2,3) is offset (2 - 1) * 4 + (3 - 1)
  // = 6, which holds 7.
  EXPECT_EQ(7.0, RealGetElement(a, 2, 3));
  RealSetElement(-1.0, a, 3, 4);
  EXPECT_EQ(-1.0, a.data[11]);
  double scalar = 5.0;
  // Zero dimensions describe a scalar, reached without subscripts. The descriptor points at the
  // local variable, so the write below lands in it.
  RealArray s = ArrayWrap(&scalar, 0);
  EXPECT_EQ(5.0, RealGetElement(s));
  RealSetElement(6.0, s);
  EXPECT_EQ(6.0, scalar);
  struct Case {
    // Each pair steps just outside one bound of the 3x4 matrix, below or above, while the other
    // subscript stays valid.
    int i, j;
  } bad[] = {{0, 1}, {4, 1}, {1, 0}, {1, 5}};
  for (const Case& k : bad) {
    EXPECT_TRUE(fails([&] { RealGetElement(a, k.i, k.j); })) << k.i << "," << k.j;
    EXPECT_TRUE(logged("(j>=1)&&(j<=dim)"));
    EXPECT_TRUE(logged("Index out of bounds"));
    EXPECT_TRUE(fails([&] { RealSetElement(0.0, a, k.i, k.j); }));
  }
}

TEST_F(MatrixopFramesTest, Construction) {
  const RealArray v = RealVector(3, 1.5, 2.5, 3.5);
  EXPECT_EQ((std::vector<int>{3}), sizes(v));
  EXPECT_EQ((std::vector<double>{1.5, 2.5, 3.5}), values(v));
  double slice[4] = {1, 2, 3, 4};
  RealArray w = ArrayWrap(slice, 2, 2, 2);
  EXPECT_EQ(slice, w.data);
  // Element (2,1) of the 2x2 view is offset 2 of slice, because wrapping refers to the caller's
  // storage and copies nothing.
  RealSetElement(9.0, w, 2, 1);
  EXPECT_EQ(9.0, slice[2]);
  const double reals[5] = {1.0, 0.0, 2.9, -2.9, 0.0};
  // Conversion cuts the fraction towards zero: 2.9 becomes 2 and -2.9 becomes -2, where rounding
  // down would give -3.
  const IntegerArray ints = IntegerFromReal(reals, 1, 5);
  EXPECT_EQ((std::vector<int>{1, 0, 2, -2, 0}), std::vector<int>(ints.data, ints.data + 5));
  const BufferMark before = currentMark;
  EXPECT_TRUE(fails([&] { RealArrayAlloc(1, -5); }));  // a negative count never moves a place back
  EXPECT_GE(currentMark.place.Realbuffer, before.place.Realbuffer);
}

TEST_F(MatrixopFramesTest, Promote) {
  RealArray v = RealVector(3, 1.0, 2.0, 3.0);
  // Promotion appends dimensions of size 1 and shares the data, so only the dimension list is new.
  const RealArray p = RealPromote(v, 3);
  EXPECT_EQ((std::vector<int>{3, 1, 1}), sizes(p));
  EXPECT_EQ(v.data, p.data);
  const RealArray same = RealPromote(v, 1);
  EXPECT_EQ(sizes(v), sizes(same));
  // Even when the number of dimensions stays the same, the result gets its own dims list with
  // equal contents.
  EXPECT_NE(v.dims, same.dims);
  EXPECT_TRUE(fails([&] { RealPromote(p, 2); }));
  EXPECT_TRUE(logged("Promote cannot decrease number of dimensions"));
}

TEST_F(MatrixopFramesTest, SubscriptsSelectRowsColumnsRangesAndVectors) {
  const RealArray a = matrix34();
  int32_t indexData[2] = {3, 1};
  IntegerArray indices = {1, nullptr, indexData};
  int32_t two = 2;
  // Must be set before the table below, because its initialisers call RealSubscript with &indices
  // right away.
  indices.dims = &two;
  // Each subscript is a code followed by its operands: 0 takes the whole dimension, 1 a start and
  // stop, 2 a start, step and stop, 3 a pointer to an index vector, and 4 a single index, which
  // drops the dimension. Code 5 ends the list, and dimensions without a subscript are kept whole.
  // So 2, 3, -1, 1, 4, 2, 5 picks rows 3, 2, 1 of column 2: 10, 6, 2. An empty range such as 9 to
  // 5 is accepted although 9 is no valid row.
  struct Case {
    const char* name;
    RealArray result;
    std::vector<int> sizes;
    std::vector<double> values;
  } cases[] = {
      {"row 2", RealSubscript(a, 4, 2, 5), {4}, {5, 6, 7, 8}},
      {"row 2 all columns", RealSubscript(a, 4, 2, 0, 5), {4}, {5, 6, 7, 8}},
      {"column 1", RealSubscript(a, 0, 4, 1, 5), {3}, {1, 5, 9}},
      {"rows 2:3", RealSubscript(a, 1, 2, 3, 5), {2, 4}, {5, 6, 7, 8, 9, 10, 11, 12}},
      {"rows 3:-1:1, column 2", RealSubscript(a, 2, 3, -1, 1, 4, 2, 5), {3}, {10, 6, 2}},
      {"empty range", RealSubscript(a, 1, 3, 1, 5), {0, 4}, {}},
      {"empty range outside", RealSubscript(a, 2, 9, 1, 5, 5), {0, 4}, {}},
      {"columns {3,1}", RealSubscript(a, 0, 3, &indices, 5), {3, 2}, {3, 1, 7, 5, 11, 9}},
      {"element", RealSubscript(a, 4, 3, 4, 4, 5), {}, {12}},
  };
  // In the last case every dimension is dropped, so the size list is empty but one value, 12,
  // remains.
  for (const Case& k : cases) {
    EXPECT_EQ(k.sizes, sizes(k.result)) << k.name;
    EXPECT_EQ(k.values, values(k.result)) << k.name;
  }
}

TEST_F(MatrixopFramesTest, SubscriptFailures) {
  const RealArray a = matrix34();
  RealArray v = RealVector(3, 1.0, 2.0, 3.0);
  int32_t bad[1] = {5};
  int32_t one = 1;
  IntegerArray outside = {1, &one, bad};
  int32_t square[2] = {1, 1};
  // Shares the out-of-range 5 with the vector above, yet the ndims condition is expected, so the
  // shape has to be tested before the values.
  IntegerArray matrixIndex = {2, square, bad};
  // The range 1:2:4 would select only rows 1 and 3, which exist, but it still fails because the
  // stop value itself is checked against the size 3.
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* condition;
    const char* message;
  } cases[] = {
      {"two scalars on a vector", [&] { RealSubscript(v, 4, 1, 4, 1, 5); }, "ndims>0",
       "Internal error in subscriptring of array"},
      {"too many", [&] { RealSubscript(v, 0, 0, 5); }, "nargs<=a.ndims", "Too many subscripts for array"},
      {"range start", [&] { RealSubscript(a, 1, 0, 2, 5); }, "(start>=1)&&(start<=a.dims[a_dim])",
       "Range subscripting: start out of range"},
      {"range stop beyond", [&] { RealSubscript(a, 2, 1, 2, 4, 5); }, "(stop >=1)&&(stop <=a.dims[a_dim])",
       "Range subscripting: end out of range"},
      {"vector index", [&] { RealSubscript(a, 3, &outside, 5); }, "(v.data[i]>=1)&&(v.data[i]<=a.dims[a_dim])",
       "Array subscripting: vector index out of range"},
      {"matrix as index", [&] { RealSubscript(a, 3, &matrixIndex, 5); }, "v.ndims==1",
       "Array subscripting: only vectors (and scalars) allowed as indicies"},
      {"scalar index", [&] { RealSubscript(a, 4, 4, 5); }, "(i>=1)&&(i<=a.dims[a_dim])",
       "Array subscripting: scalar index out of range"},
  };
  for (const Case& k : cases) {
    EXPECT_TRUE(fails(k.call)) << k.name;
    EXPECT_TRUE(logged(k.condition)) << k.name;
    EXPECT_TRUE(logged(k.message)) << k.name;
  }
}

// The subscript table holds 96 entries: 95 subscripts and the end code.
TEST_F(MatrixopFramesTest, SubscriptTableLimit) {
  // With 96 dimensions neither call has more subscripts than dimensions, so the table size is the
  // only limit in play.
  std::vector<int32_t> dims(96, 1);
  double value = 4.0;
  const RealArray a = {96, dims.data(), &value};
  // 95 whole-dimension subscripts, then the end code; codes are passed as
  // ints through a fixed argument list built by a macro.
#define SUB5 0, 0, 0, 0, 0
#define SUB25 SUB5, SUB5, SUB5, SUB5, SUB5
// Three groups of 25 and four of 5 make 95.
#define SUB95 SUB25, SUB25, SUB25, SUB5, SUB5, SUB5, SUB5
  EXPECT_FALSE(fails([&] { RealSubscript(a, SUB95, 5); }));
  // One more subscript pushes the end code past the last entry of the table.
  EXPECT_TRUE(fails([&] { RealSubscript(a, SUB95, 0, 5); }));
  EXPECT_TRUE(logged("i+4<sizeof(VA_handler)/sizeof(*VA_handler)"));
  EXPECT_TRUE(logged("Out of memory for va_list"));
#undef SUB95
#undef SUB25
#undef SUB5
}

}  // namespace
