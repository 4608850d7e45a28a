/*
 * Checks a byte buffer to which values are appended and from which they are read in the same
 * order. Scalars are stored as their little-endian bytes, while strings, vectors, paths and arrays
 * begin with a four-byte count. The bytes carry no type marks, so a reader has to ask for matching
 * types in the order of writing. Malformed input is put in raw, and the tests fix which check
 * fires, how much has been consumed and what is left in the target.
 */
#include "com/common_data_buffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace tessera_utilities;

namespace {

// Copies the unread bytes without consuming them. getBuffer supplies only the length: its pointer
// is the start of the storage, which is the wrong place once something has been read, so the data
// is taken from the read pointer.
std::vector<unsigned char> sBytes(DataBuffer& arBuffer) {
  unsigned long length = 0;
  arBuffer.getBuffer(&length);
  char const* read = arBuffer.getMessageBlock().rd_ptr();
  return std::vector<unsigned char>(read, read + length);
}

// This form of put writes the bytes alone, without a count in front, so a test can build any
// message, including broken ones.
DataBuffer& sFill(DataBuffer& arBuffer, std::vector<unsigned char> const& arBytes) {
  arBuffer.put(reinterpret_cast<char const*>(arBytes.data()), static_cast<unsigned int>(arBytes.size()));
  return arBuffer;
}

// Returning a fixed text when nothing is thrown turns a missing exception into an ordinary
// mismatch. Exceptions of other types pass through and fail the test.
template <class F>
std::string sAssertText(F aFunction) {
  try {
    aFunction();
  } catch (AssertException const& e) {
    return e.what();
  }
  return "no exception";
}

}  // namespace

TEST(DataBufferTest, NegativeIntReadsBackAsUnsigned) {
  DataBuffer buffer(16);
  buffer.put(-2);
  unsigned int value = 0;
  buffer.get(value);
  // The four bytes of -2 taken as unsigned are 2^32 - 2 = 4294967294.
  EXPECT_EQ(4294967294u, value);
}

TEST(DataBufferTest, StringEncoding) {
  DataBuffer buffer(0);
  buffer.put(std::string("abc"));
  // The count 3 takes four bytes, low byte first, and no terminating zero follows the characters.
  EXPECT_EQ((std::vector<unsigned char>{3, 0, 0, 0, 'a', 'b', 'c'}), sBytes(buffer));
  DataBuffer empty(0);
  empty.put(std::string());
  EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 0}), sBytes(empty));
  std::string back = "old";
  buffer.get(back);
  EXPECT_EQ("abc", back);
  // The target still holds abc here, so a count of zero has to clear it.
  empty.get(back);
  EXPECT_EQ("", back);
}

TEST(DataBufferTest, BoolVectorIsOneBytePerElement) {
  DataBuffer buffer(0);
  buffer.put(std::vector<bool>{true, false, true});
  // After the count each element takes a whole byte, although std::vector<bool> packs its elements
  // in memory.
  EXPECT_EQ((std::vector<unsigned char>{3, 0, 0, 0, 1, 0, 1}), sBytes(buffer));
  std::vector<bool> back;
  buffer.get(back);
  EXPECT_EQ((std::vector<bool>{true, false, true}), back);
}

TEST(DataBufferTest, AnyNonZeroByteReadsAsTrue) {
  DataBuffer buffer(0);
  sFill(buffer, {7, 0});
  bool a = false, b = true;
  buffer.get(a);
  buffer.get(b);
  EXPECT_TRUE(a);
  EXPECT_FALSE(b);
}

TEST(DataBufferTest, ScalarsRoundTripLittleEndian) {
  DataBuffer buffer(1);
  buffer.put(static_cast<signed char>(-5));
  buffer.put(static_cast<short>(-300));
  buffer.put(static_cast<unsigned short>(65000));
  buffer.put(0x01020304);
  buffer.put(static_cast<long>(-1234567890123L));
  buffer.put(static_cast<unsigned long>(0xFFFFFFFFFFFFFFFFUL));
  buffer.put(1.5f);
  buffer.put(-2.25);
  // The sum is 37 bytes: values are packed without padding, so they may start at unaligned
  // offsets.
  EXPECT_EQ(1u + 2 + 2 + 4 + 8 + 8 + 4 + 8, buffer.length());
  std::vector<unsigned char> bytes = sBytes(buffer);
  // The int starts at offset 1 + 2 + 2 = 5, so byte 5 is its lowest byte and byte 8 its highest.
  EXPECT_EQ(0x04, bytes[5]);
  EXPECT_EQ(0x01, bytes[8]);
  EXPECT_EQ(-5, buffer.get<signed char>());
  EXPECT_EQ(-300, buffer.get<short>());
  EXPECT_EQ(65000, buffer.get<unsigned short>());
  EXPECT_EQ(0x01020304, buffer.get<int>());
  EXPECT_EQ(-1234567890123L, buffer.get<long>());
  EXPECT_EQ(0xFFFFFFFFFFFFFFFFUL, buffer.get<unsigned long>());
  EXPECT_EQ(1.5f, buffer.get<float>());
  EXPECT_EQ(-2.25, buffer.get<double>());
  EXPECT_EQ(0u, buffer.length());
}

TEST(DataBufferTest, ShortScalarReadThrowsAndConsumesNothing) {
  DataBuffer buffer(0);
  sFill(buffer, {1, 2, 3});
  int value = 0;
  EXPECT_EQ("mMessageBlock.length() >= sizeof(T) does not hold.", sAssertText([&] { buffer.get(value); }));
  // The size is checked before any byte is taken, so a caller could still read the three bytes as
  // something else.
  EXPECT_EQ(3u, buffer.length());
  DataBuffer none(0);
  bool flag = false;
  EXPECT_EQ("mMessageBlock.length() >= sizeof(char) does not hold.", sAssertText([&] { none.get(flag); }));
}

TEST(DataBufferTest, CountsBeyondTheUnreadBytesAreRefusedBeforeTouchingTheTarget) {
  struct Case {
    char const* mName;
    std::function<void(DataBuffer&)> mRead;
    char const* mText;
  } cases[] = {
      {"ints", [](DataBuffer& b) { std::vector<int> v{9}; b.get(v); }, "mMessageBlock.length() >= vsize"},
      {"string", [](DataBuffer& b) { std::string s; b.get(s); }, "mMessageBlock.length() >= vsize"},
      {"bools", [](DataBuffer& b) { std::vector<bool> v; b.get(v); }, "mMessageBlock.length() >= size*sizeof(char)"},
      {"strings", [](DataBuffer& b) { std::vector<std::string> v; b.get(v); }, "mMessageBlock.length() >= vsize"},
      {"path", [](DataBuffer& b) { Path p; b.get(p); }, "mMessageBlock.length() >= vsize"},
      {"paths", [](DataBuffer& b) { std::vector<Path> v; b.get(v); }, "mMessageBlock.length() >= vsize"},
      {"array", [](DataBuffer& b) { ACE_Array<unsigned long> a; b.get(a); }, "mMessageBlock.length() >= vsize"},
      {"bytes", [](DataBuffer& b) { Vector<signed char> v; b.get(v); }, "mMessageBlock.length() >= vsize"},
  };
  for (auto const& c : cases) {
    DataBuffer buffer(0);
    sFill(buffer, {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3});  // a count of about two billion
    EXPECT_EQ(std::string(c.mText) + " does not hold.", sAssertText([&] { c.mRead(buffer); })) << c.mName;
    // The four bytes of the count are already consumed when the check fails, so three remain. A
    // failed read does not go back to the count.
    EXPECT_EQ(3u, buffer.length()) << c.mName;
  }
  DataBuffer buffer(0);
  // A count of 3 ints needs 12 bytes, and only 4 follow. The check comes before the resize, so the
  // old element 42 survives.
  sFill(buffer, {3, 0, 0, 0, 1, 0, 0, 0});
  std::vector<int> target{42};
  EXPECT_THROW(buffer.get(target), AssertException);
  EXPECT_EQ(std::vector<int>{42}, target);
}

TEST(DataBufferTest, StringElementOfVectorUsesItsOwnText) {
  DataBuffer buffer(0);
  // Nine bytes follow the count of 2, enough for two four-byte string counts, so the check of the
  // vector passes. The first string is x; the second announces 9 characters and has none.
  sFill(buffer, {2, 0, 0, 0, 1, 0, 0, 0, 'x', 9, 0, 0, 0});
  std::vector<std::string> v;
  EXPECT_EQ("mMessageBlock.length() >= size does not hold.", sAssertText([&] { buffer.get(v); }));
  // The elements read before the failing one stay.
  ASSERT_EQ(1u, v.size());
  EXPECT_EQ("x", v[0]);
}

TEST(DataBufferTest, StringsAndPathsGrowOnlyWithTheElementsPresent) {
  // 100000 elements announced and 400000 bytes behind the count, but the first element
  // already fails: element objects are 6 to 8 times their 4-byte count, so reserving them
  // all from the count would cost about 3 MB for this 400 KB message.
  std::vector<unsigned char> bytes = {0xA0, 0x86, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  // 400000 bytes are just enough for 100000 four-byte counts, so the check of the vector passes
  // and the failure comes from the first element, whose count is 0xFFFFFFFF.
  bytes.resize(4 + 400000, 0);
  {
    DataBuffer buffer(0);
    sFill(buffer, bytes);
    // Starts with old elements to show that they are dropped even though no new one can be read.
    std::vector<std::string> strings(3, "old");
    EXPECT_EQ("mMessageBlock.length() >= size does not hold.", sAssertText([&] { buffer.get(strings); }));
    EXPECT_TRUE(strings.empty());
    // The bound lies far below the 100000 announced, so it tells growth by element from a reserve
    // made from the count.
    EXPECT_LT(strings.capacity(), 1000u);
  }
  {
    bytes[7] = 0x7F;  // a path of 2^31 - 1 identifiers
    DataBuffer buffer(0);
    sFill(buffer, bytes);
    std::vector<Path> paths(3);
    EXPECT_EQ("mMessageBlock.length() >= vsize does not hold.", sAssertText([&] { buffer.get(paths); }));
    EXPECT_TRUE(paths.empty());
    EXPECT_LT(paths.capacity(), 1000u);
  }
  // Well-formed vectors still read completely.
  DataBuffer buffer(0);
  buffer.put(std::vector<std::string>(1000, "ab"));
  std::vector<std::string> strings;
  buffer.get(strings);
  EXPECT_EQ(strings, std::vector<std::string>(1000, "ab"));
}

TEST(DataBufferTest, VectorsAndPathsRoundTrip) {
  // One buffer takes all the kinds in a row, so a read that consumed a byte too many or too few
  // would spoil the values after it.
  DataBuffer buffer(0);
  buffer.put(std::vector<double>{1.0, -2.0});
  buffer.put(std::vector<int>{});
  buffer.put(std::vector<std::string>{"a", "", "long text"});
  Path path;
  path.getIdentifiers() = {1, 2, 0xFFFFFFFFFFFFFFFFUL};
  buffer.put(path);
  Path other;
  other.getIdentifiers() = {5};
  buffer.put(std::vector<Path>{path, other});
  ACE_Array<unsigned long> array(2);
  array[0] = 10;
  array[1] = 20;
  buffer.put(array);
  Vector<signed char> bytes;
  bytes.push_back(-1);
  bytes.push_back(2);
  buffer.put(bytes);

  std::vector<double> d;
  buffer.get(d);
  EXPECT_EQ((std::vector<double>{1.0, -2.0}), d);
  // Starts non-empty, since reading a count of zero has to remove what was there.
  std::vector<int> empty{1, 2};
  buffer.get(empty);
  EXPECT_TRUE(empty.empty());
  std::vector<std::string> strings;
  buffer.get(strings);
  EXPECT_EQ((std::vector<std::string>{"a", "", "long text"}), strings);
  Path p;
  buffer.get(p);
  EXPECT_EQ(path, p);
  std::vector<Path> paths;
  buffer.get(paths);
  ASSERT_EQ(2u, paths.size());
  EXPECT_EQ(other, paths[1]);
  ACE_Array<unsigned long> a;
  buffer.get(a);
  ASSERT_EQ(2u, a.size());
  EXPECT_EQ(20u, a[1]);
  Vector<signed char> v;
  buffer.get(v);
  ASSERT_EQ(2u, v.size());
  EXPECT_EQ(-1, v[0]);
  // Nothing may be left over: the reads together consume exactly what the writes produced.
  EXPECT_EQ(0u, buffer.length());
}

TEST(DataBufferTest, PathSizeEncodingAndOrder) {
  Path three;
  three.getIdentifiers() = {1, 2, 3};
  // Four bytes for the count and eight for each identifier: 4 + 3 * 8 = 28.
  EXPECT_EQ(28u, three.serializedSize());
  DataBuffer buffer(0);
  buffer.put(three);
  EXPECT_EQ(28u, buffer.length());
  auto make = [](std::vector<std::uint64_t> ids) {
    Path p;
    p.getIdentifiers() = ids;
    return p;
  };
  // The order is not lexicographic, which would make all three true. {1, 5} is not below {2, 3,
  // 4}, where 5 exceeds 3, and {1, 2} is not below {2, 3}, which has the same length.
  EXPECT_TRUE(make({1, 2}) < make({2, 3, 4}));
  EXPECT_FALSE(make({1, 5}) < make({2, 3, 4}));
  EXPECT_FALSE(make({1, 2}) < make({2, 3}));
}

TEST(DataBufferTest, GrowthFromZeroAndCapacity) {
  DataBuffer buffer(0);
  EXPECT_EQ(0u, buffer.capacity());
  // From zero the growth is max(4, 0 / 2) = 4, so an empty buffer can still grow.
  buffer.put(7);
  EXPECT_EQ(4u, buffer.capacity());
  buffer.put(8);  // grows by max(4, 4 / 2)
  EXPECT_EQ(8u, buffer.capacity());
  // A request below the present capacity changes nothing; the buffer does not shrink.
  buffer.capacity(5);
  EXPECT_EQ(8u, buffer.capacity());
  buffer.capacity(100);  // 100 + max(100, 8 / 2)
  EXPECT_EQ(200u, buffer.capacity());
  // Both values have to survive the move to larger storage.
  EXPECT_EQ(7, buffer.get<int>());
  EXPECT_EQ(8, buffer.get<int>());
}

TEST(DataBufferTest, GetBufferPointsAtStorageStartAndMarkMakesBytesReadable) {
  DataBuffer buffer(16);
  buffer.put(1);
  buffer.put(2);
  buffer.get<int>();
  unsigned long length = 0;
  // The pointer does not follow the reads: four bytes are unread, but the storage still begins
  // with the 1 that was already consumed.
  char* start = buffer.getBuffer(&length);
  EXPECT_EQ(4u, length);
  int first = 0;
  std::memcpy(&first, start, 4);
  EXPECT_EQ(1, first);
  buffer.mark();
  EXPECT_EQ(4u, buffer.getMark());

  DataBuffer direct(8);
  char* storage = direct.getBuffer(nullptr);
  int const value = 99;
  // Copying into the storage does not move the write position, so the bytes count as content only
  // after mark(4).
  std::memcpy(storage, &value, 4);
  direct.mark(4);
  EXPECT_EQ(4u, direct.length());
  EXPECT_EQ(99, direct.get<int>());
  // The storage holds 8 bytes, so a mark of 9 would lie beyond its end.
  EXPECT_THROW(direct.mark(9), AssertException);
  // Clearing drops the content but keeps the storage for reuse.
  direct.clear();
  EXPECT_EQ(0u, direct.length());
  EXPECT_EQ(8u, direct.capacity());
}

TEST(DataBufferTest, MessageBlockCopies) {
  ACE_Message_Block block(4);
  block.copy("wxyz", 4);
  // Moves past the w, so only x, y and z are still content of the block.
  block.rd_ptr(1);
  DataBuffer buffer(0);
  buffer.put(5);
  // The copy replaces what the buffer held: the four bytes of the 5 are gone afterwards.
  buffer.copyFromMessageBlock(block);
  EXPECT_EQ((std::vector<unsigned char>{'x', 'y', 'z'}), sBytes(buffer));

  // The block has room for one byte and is already full, so the copy has to enlarge it and append
  // behind the a.
  ACE_Message_Block out(1);
  out.copy("a", 1);
  buffer.copyToMessageBlock(out);
  EXPECT_EQ(4u, out.length());
  EXPECT_EQ(0, std::memcmp(out.rd_ptr(), "axyz", 4));
}
