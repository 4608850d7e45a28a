// Array runtime: work buffers and marks, descriptors, element addresses,
// record slices, the simple-string area and their out-of-memory reports.
#include <string>
#include <vector>

#include "in_process_instance.h"

namespace {

using MatrixopTest = InProcessTest;

// Checks the array runtime through its visible state: the pointers in currentMark, the contents of
// descriptors and the entries in the host log. Allocations advance a place pointer in a work
// buffer, and marks bring it back, so many expectations are plain pointer comparisons. Failing
// calls run in trapped(), after which log entry 0 holds the condition and entry 2 the message.
// Entries pile up, so a test that provokes several failures clears the log between them.
TEST_F(MatrixopTest, AllocationsMoveThePlaceAndMarksRestoreIt) {
  const BufferMark start = currentMark;
  EXPECT_EQ(RealAlloc(0), start.place.Realbuffer);
  EXPECT_EQ(currentMark.place.Realbuffer, start.place.Realbuffer);
  const BufferMark mark = PushMark();
  EXPECT_EQ(currentMark.frame.Realbuffer, currentMark.place.Realbuffer);
  double* reals = RealAlloc(10);
  int32_t* ints = IntegerAlloc(3);
  char** texts = StringAlloc(2);
  EXPECT_EQ(reals, start.place.Realbuffer);
  EXPECT_EQ(currentMark.place.Realbuffer, reals + 10);
  EXPECT_EQ(currentMark.place.Integerbuffer, ints + 3);
  EXPECT_EQ(currentMark.place.Stringbuffer, texts + 2);
  PopMark(mark);
  EXPECT_EQ(memcmp(&currentMark, &start, sizeof start), 0);
  RealAlloc(5);
  SimpleStringAlloc(4);
  ResetMarks();
  EXPECT_EQ(memcmp(&currentMark, &initialMark, sizeof initialMark), 0);
  EXPECT_EQ(stringmark, simplestring);
}

// One buffer to fill up: name selects the branch in the test body, condition must equal the first
// log entry, and start must open the third.
struct Exhaustion {
  const char* name;
  const char* condition;
  const char* start;
};

class MatrixopExhaustionTest : public MatrixopTest, public ::testing::WithParamInterface<Exhaustion> {};

// A buffer is never filled to its last element: reaching the end raises.
TEST_P(MatrixopExhaustionTest, ReachingTheEndRaisesWithTheBufferText) {
  // Held as a std::string so that the comparisons below look at the characters and not at
  // pointers.
  const std::string name = GetParam().name;
  const bool raised = trapped([&] {
    if (name == "real") {
      // Leaves exactly one element free, so the place still lies below the end. Taking that last
      // element makes the place equal to the end, which fails the strict < in the condition.
      RealAlloc(kRealbufferSize - 1);
      RealAlloc(1);
    } else if (name == "integer") {
      IntegerAlloc(kIntegerbufferSize - 1);
      IntegerAlloc(1);
    } else if (name == "size") {
      SizeAlloc(kSizebufferSize - 1);
      SizeAlloc(1);
    } else {
      // Any name other than the three above ends up here, so a further buffer in the parameter
      // list needs its own branch.
      StringAlloc(kStringbufferSize - 1);
      StringAlloc(1);
    }
  });
  EXPECT_TRUE(raised);
  // Stops the test here if the log is too short, since entry 2 is read below.
  ASSERT_GE(host.log.size(), 3u);
  EXPECT_EQ(host.log[0].message, GetParam().condition);
  // Searching backwards from position 0 can match only at the very beginning, which makes this a
  // prefix test; text after the prefix is not checked.
  EXPECT_EQ(host.log[2].message.rfind(GetParam().start, 0), 0u) << host.log[2].message;
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, MatrixopExhaustionTest,
    ::testing::Values(
        Exhaustion{"real", "currentMark.place.Realbuffer<EndRealbuffer",
                   "Out of memory for reals\nIt could due to too large matrices, infinite recursion, or "
                   "uninitialized variables.\nYou can change the memory size by setting the variable "
                   "Advanced.RealBufferSize."},
        Exhaustion{"integer", "currentMark.place.Integerbuffer<EndIntegerbuffer",
                   "Out of memory for integers\nIt could due to too large matrices, infinite recursion, or "
                   "uninitialized variables.\nYou can increase the size of 'Integerbuffer' in "
                   "kavrin/source/matrixop."},
        Exhaustion{"size", "currentMark.place.Sizebuffer<EndSizebuffer",
                   "Out of memory for array dimensions\nIt could due to too many matrices, infinite recursion, "
                   "or uninitialized variables.\nYou can increase the size of 'Sizebuffer' in "
                   "kavrin/source/matrixop."},
        Exhaustion{"string", "currentMark.place.Stringbuffer<EndStringbuffer",
                   "Out of memory for strings\nIt could due to too large matrices, infinite recursion, or "
                   "uninitialized variables.\nYou can increase the size of 'Stringbuffer' in "
                   "kavrin/source/matrixop."}));

TEST_F(MatrixopTest, AllocationJustBelowTheEndSucceeds) {
  // The counterpart of the exhaustion cases: one element less than the buffer size is the largest
  // request that fits, leaving the place one short of the end.
  EXPECT_FALSE(trapped([] { RealAlloc(kRealbufferSize - 1); }));
  EXPECT_EQ(currentMark.place.Realbuffer, EndRealbuffer - 1);
}

TEST_F(MatrixopTest, SimpleStringsAndTheErrorReturnForm) {
  char* text = ModelicaAllocateString(3);
  EXPECT_EQ(text, simplestring);
  EXPECT_EQ(text[0], '\0');
  // Three characters take four bytes, because room for the terminating zero is added to the
  // length.
  EXPECT_EQ(stringmark, simplestring + 4);
  char* before = stringmark;
  // This form reports lack of room with a null pointer and leaves stringmark alone, so the next
  // request that fits starts at the same address.
  EXPECT_EQ(ModelicaAllocateStringWithErrorReturn(kSimpleStringSize), nullptr);
  EXPECT_EQ(stringmark, before);
  EXPECT_EQ(ModelicaAllocateStringWithErrorReturn(10), before);
  EXPECT_EQ(stringmark, before + 11);
  // The same oversized request through the plain form raises instead. Nothing was logged before,
  // so its condition is entry 0.
  EXPECT_TRUE(trapped([] { ModelicaAllocateString(kSimpleStringSize); }));
  EXPECT_EQ(host.log[0].message, "stringmark+len+1<Endsimplestring");
  EXPECT_EQ(host.log[2].message, "Room to allocate string");
}

TEST_F(MatrixopTest, SizesAndElementCounts) {
  int32_t dims[3] = {2, 3, 4};
  // The data pointer can stay null because these functions work from the sizes alone.
  RealArray a = {3, dims, nullptr};
  // Without dimensions the sizes in dims are ignored, and the count is 1, the product of no
  // factors.
  RealArray scalar = {0, dims, nullptr};
  EXPECT_EQ(RealNrElements(&a), 24);
  EXPECT_EQ(RealNrElements(&scalar), 1);
  EXPECT_EQ(RealSize(&a, 3), 4);
  EXPECT_EQ(RealSizeByValue(a, 1), 2);
  // Dimension numbers run from 1 to 3 here, and these are the nearest values on either side.
  for (int i : {0, 4}) {
    host.clearLog();
    EXPECT_TRUE(trapped([&] { RealSize(&a, i); })) << i;
    EXPECT_EQ(host.log[0].message, "(i>=1)&&(i<=a.ndims)");
    EXPECT_EQ(host.log[2].message, "Size must be between 1 and ndims of array");
  }
  // Differs from dims only in the last size, so a comparison that stopped early would wrongly
  // report a match.
  int32_t other[3] = {2, 3, 5};
  RealArray b = {3, other, nullptr};
  EXPECT_FALSE(RealMatchingSizes(&a, &b));
  RealArray c = {3, dims, nullptr};
  EXPECT_TRUE(RealMatchingSizes(&a, &c));
  IntegerArray sizes;
  // The result is a vector with one element per dimension of a, here 2, 3, 4.
  SizeVector(&sizes, &a);
  ASSERT_EQ(sizes.ndims, 1);
  EXPECT_EQ(sizes.dims[0], 3);
  EXPECT_EQ(sizes.data[2], 4);
}

TEST_F(MatrixopTest, ElementIndexIsRowMajorAndChecked) {
  const int32_t dims[2] = {2, 3};
  const int inside[2] = {2, 3};
  // Subscripts count from 1 but the result is an offset from 0: (2 - 1) * 3 + (3 - 1) = 5.
  EXPECT_EQ(ElementIndex(2, dims, inside), 5);
  const int outside[2] = {3, 1};
  EXPECT_TRUE(trapped([&] { ElementIndex(2, dims, outside); }));
  EXPECT_EQ(host.log[0].message, "(j>=1)&&(j<=dim)");
  EXPECT_EQ(host.log[2].message, "Index out of bounds");
  // Each element holds its own offset, so the value read back shows which address was computed.
  double data[6] = {0, 1, 2, 3, 4, 5};
  int32_t d[2] = {2, 3};
  RealArray a = {2, d, data};
  EXPECT_EQ(*RealElementAddress(&a, 2, 1), 3);
  EXPECT_EQ(*RealElementAddress(&a, 1, 3), 2);
}

TEST_F(MatrixopTest, FillAssignAndSubArrays) {
  int32_t dims[2] = {2, 3};
  double data[6];
  RealArray a = {2, dims, data};
  RealArray filled;
  // Writes through the data pointer of a and hands the same storage to filled, so no new elements
  // are allocated.
  RealFill(&filled, &a, 2.5);
  EXPECT_EQ(filled.data, data);
  EXPECT_EQ(data[5], 2.5);
  double other[6] = {1, 2, 3, 4, 5, 6};
  RealArray b = {2, dims, other};
  RealAssign(&a, &b);
  EXPECT_EQ(data[4], 5);
  RealArray row;
  // Here 1 stands for the second row, at data + 3. The row borrows both the data and the tail of
  // the dims list from a, so it is valid only as long as they are.
  RealSubArray(&row, 1, 1, &a);
  EXPECT_EQ(row.ndims, 1);
  EXPECT_EQ(row.dims, dims + 1);
  EXPECT_EQ(row.data, data + 3);
  // A 3x2 array has six elements too, which shows that every size must match and not just the
  // element count.
  int32_t wrong[2] = {3, 2};
  RealArray c = {2, wrong, other};
  EXPECT_TRUE(trapped([&] { RealAssign(&a, &c); }));
  EXPECT_EQ(host.log[2].message, "Array dimensions did not match");
  StringArray texts;
  StringArrayAlloc(&texts, 2, 2, 2);
  EXPECT_EQ(texts.dims[1], 2);
  StringArray same;
  char word[] = "w";
  // Each element receives the pointer itself, not a copy of the text, so word has to outlive the
  // array.
  StringFill(&same, &texts, word);
  EXPECT_EQ(texts.data[3], word);
}

TEST_F(MatrixopTest, EnumerationTexts) {
  char first[] = "first";
  char second[] = "second";
  char* names[2] = {first, second};
  int32_t dims[1] = {2};
  StringArray list = {1, dims, names};
  // The second argument selects the side: 1 puts the padding behind the name and 0 in front of it.
  // With a width of 8, "second" gets two blanks and "first" three.
  EXPECT_STREQ(EnumerationString(2, 1, 8, &list), "second  ");
  EXPECT_STREQ(EnumerationString(1, 0, 8, &list), "   first");
  // 39 is the widest field allowed, since the width must stay below 40.
  EXPECT_EQ(strlen(EnumerationString(1, 1, 39, &list)), 39u);
  EXPECT_TRUE(trapped([&] { EnumerationString(1, 1, 40, &list); }));
  EXPECT_EQ(host.log[0].message, "minwidth<40");
  host.clearLog();
  // The position counts from 1, so 3 is one past the end of this two-name list.
  EXPECT_TRUE(trapped([&] { EnumerationString(3, 1, 0, &list); }));
  EXPECT_EQ(host.log[0].message, "names.ndims==1 && x>=1 && x<=names.dims[0]");
  // A literal longer than the format buffer is cut, never overrun.
  std::string longName(300, 'n');
  char* longNames[1] = {&longName[0]};
  int32_t one[1] = {1};
  StringArray longList = {1, one, longNames};
  EXPECT_EQ(strlen(EnumerationString(1, 1, 0, &longList)), 111u);
}

// Records of two slots: a Real and an Integer member, or an array member.
TEST_F(MatrixopTest, RecordSlicesOfScalarMembers) {
  double records[6];
  for (int i = 0; i < 3; ++i) {
    // Every record takes two neighbouring slots. The integer is copied bytewise into the second
    // one, because the array is typed as double and an assignment would convert the value.
    records[2 * i] = 1.5 * i;
    const int32_t value = 10 + i;
    memcpy(&records[2 * i + 1], &value, sizeof value);
  }
  // The last dimension is the record length in slots, so this describes three records of two slots
  // each.
  int32_t dims[2] = {3, 2};
  RealArray a = {2, dims, records};
  RealArray reals;
  // The last argument is a byte offset within the record: 0 reaches the Real slot and 8 the
  // Integer slot. The slot dimension disappears, leaving one value per record, such as 1.5 * 2 =
  // 3.0 for the third.
  RecordSliceReal(&reals, &a, 0);
  ASSERT_EQ(reals.ndims, 1);
  EXPECT_EQ(reals.dims[0], 3);
  EXPECT_EQ(reals.data[2], 3.0);
  IntegerArray ints;
  RecordSliceInteger(&ints, &a, 8);
  EXPECT_EQ(ints.data[1], 11);
  IntegerArray sizes;
  RecordArraySizes(&sizes, a);
  EXPECT_EQ(sizes.dims[0], 1);
  EXPECT_EQ(sizes.data[0], 3);
  // With no dimensions there is no slot dimension to remove, so asking for the sizes of the record
  // array fails.
  RealArray none = {0, dims, records};
  EXPECT_TRUE(trapped([&] { RecordArraySizes(&sizes, none); }));
  EXPECT_EQ(host.log[2].message, "Error in record logic");
}

TEST_F(MatrixopTest, RecordSlicesOfArrayMembers) {
  // The slot count 3 in dims below rests on this size; the test does not compile where a
  // descriptor is larger or smaller.
  static_assert(sizeof(RealArray) == 24, "a descriptor fills three slots");
  double first[2] = {1, 2};
  double second[2] = {3, 4};
  int32_t memberDims[1] = {2};
  RealArray members[2] = {{1, memberDims, first}, {1, memberDims, second}};
  int32_t dims[2] = {2, 3};
  RealArray a = {2, dims, reinterpret_cast<double*>(members)};
  RealArray slice;
  // The result has the record dimension first and the member's own dimension after it. Its
  // elements 1, 2, 3, 4 come from two separate arrays, so they have to be gathered into one block.
  RecordSliceRealArray(&slice, &a, 0);
  ASSERT_EQ(slice.ndims, 2);
  EXPECT_EQ(slice.dims[0], 2);
  EXPECT_EQ(slice.dims[1], 2);
  EXPECT_EQ(slice.data[0], 1);
  EXPECT_EQ(slice.data[3], 4);
  int32_t otherDims[1] = {1};
  // Now the first record has a member of size 2 and the second one of size 1, which cannot form a
  // rectangular result.
  members[1].dims = otherDims;
  EXPECT_TRUE(trapped([&] { RecordSliceRealArray(&slice, &a, 0); }));
  EXPECT_EQ(host.log[0].message, "RealMatchingSizes(elemi,elem)");
  EXPECT_EQ(host.log[2].message, "Can only slice homogenous record arrays");
  host.clearLog();
  // Without any record there is no member to take the inner size from, so an empty array is
  // refused even though its slot count is right.
  int32_t empty[2] = {0, 3};
  RealArray none = {2, empty, reinterpret_cast<double*>(members)};
  EXPECT_TRUE(trapped([&] { RecordSliceRealArray(&slice, &none, 0); }));
  EXPECT_EQ(host.log[2].message, "Can only make record slices of non-empty arrays");
}

}  // namespace
