// Matrix-file writer: exact bytes of the binary form, the text form's
// widths, row-wise matrices with their dimensions kept current, trajectory
// files read back with the test reader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "amat_writer.h"
#include "mat4_reader.h"

namespace {

// The name is relative to the working directory and carries the process id, so test processes
// running at the same time in one folder do not share files. Within one process the same leaf
// gives the same path again, which is why the tests remove their file when they finish.
std::string tempPath(const std::string& leaf) {
  return std::string("amat_writer_test_") + std::to_string(::getpid()) + "_" + leaf;
}

// A file that cannot be opened gives an empty vector and no error, so a missing file shows up
// later as a size or content mismatch.
std::vector<unsigned char> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string fileText(const std::string& path) {
  std::vector<unsigned char> bytes = fileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Copies the five 32-bit integers that start a matrix: type code, rows, columns, imaginary flag
// and name length with its terminating zero. They are taken in the machine's own byte order, and
// memcpy avoids any alignment demand on the offset. The caller must make sure that 20 bytes exist
// from there on.
std::vector<int32_t> headerOf(const std::vector<unsigned char>& bytes, size_t at) {
  std::vector<int32_t> header(5);
  std::memcpy(header.data(), bytes.data() + at, 20);
  return header;
}

// One storage orientation, with the header and the raw character bytes it must produce for the two
// strings "ab" and "abcd".
struct CharCase {
  int32_t bstruct;
  std::vector<int32_t> header;
  std::string data;
};

class CharMatrixBytes : public ::testing::TestWithParam<CharCase> {};

// The matrix is declared with 0 columns, yet the expected headers say 4: the width comes from the
// longest string. With binNormal the characters lie column by column, and "ab" fills its row as a,
// b, a zero byte, a blank. With binTrans each string is contiguous and padded with blanks alone,
// giving "ab  abcd".
TEST_P(CharMatrixBytes, StoresTheStringsAsDescribed) {
  const CharCase& c = GetParam();
  const std::string path = tempPath("chars.mat");
  AmatFile file;
  ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), amatBinary, c.bstruct, nullptr, nullptr, nullptr, &file));
  const char* rows[] = {"ab", "abcd"};
  AmatMatrix m;
  amatInit("s", 2, 0, charMatrix, rows, &m);
  ASSERT_EQ(amatOk, amatPut(&file, m, nullptr, nullptr, 0, ' '));
  ASSERT_EQ(amatOk, amatClose(&file));

  std::vector<unsigned char> bytes = fileBytes(path);
  // 20 header bytes, 2 for the name "s" with its terminating zero, and 2 x 4 characters; the
  // characters therefore start at offset 22.
  ASSERT_EQ(20u + 2u + 8u, bytes.size());
  EXPECT_EQ(c.header, headerOf(bytes, 0));
  EXPECT_EQ('s', bytes[20]);
  EXPECT_EQ(0, bytes[21]);
  EXPECT_EQ(c.data, std::string(bytes.begin() + 22, bytes.end()));
  std::remove(path.c_str());
}

// The explicit length 8 is needed because the first literal contains a zero byte, at which a plain
// conversion to std::string would stop.
INSTANTIATE_TEST_SUITE_P(
    BothOrientations, CharMatrixBytes,
    ::testing::Values(CharCase{binNormal, {51, 2, 4, 0, 2}, std::string("aabb\0c d", 8)},
                      CharCase{binTrans, {51, 4, 2, 0, 2}, std::string("ab  abcd", 8)}));

// Element (i, j) sits at values[i + 2 * j]. For i = 1, j = 2 that is values[5] = 6, found at (1,
// 2) in the binNormal file and at (2, 1) in the binTrans file, whose stored matrix is 3 x 2.
TEST(AmatWriter, NumericMatricesAreStoredAsGivenOrTransposed) {
  const std::string path = tempPath("numbers.mat");
  const double values[] = {1, 2, 3, 4, 5, 6};  // 2 x 3, column-major
  for (int32_t bstruct : {binNormal, binTrans}) {
    AmatFile file;
    ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), amatBinary, bstruct, nullptr, nullptr, nullptr, &file));
    AmatMatrix m;
    amatInit("x", 2, 3, doubleMatrix, const_cast<double*>(values), &m);
    ASSERT_EQ(amatOk, amatPut(&file, m, nullptr, nullptr, 0, ' '));
    ASSERT_EQ(amatOk, amatClose(&file));
    mat4::File read;
    std::string error;
    ASSERT_TRUE(mat4::read(path, read, error)) << error;
    const mat4::Matrix* x = read.find("x");
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(0, x->type);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 3; ++j)
        EXPECT_EQ(values[i + 2 * j], bstruct == binNormal ? x->at(i, j) : x->at(j, i)) << i << "," << j;
  }
  std::remove(path.c_str());
}

// Bytes of one matrix written alone into a file of the given form.
std::vector<unsigned char> bytesOf(const AmatMatrix& m, int32_t format, int32_t bstruct) {
  // One path serves every call, because the file is removed before the function returns.
  const std::string path = tempPath("alone.mat");
  AmatFile file;
  // EXPECT is used here since the ASSERT macros return without a value and so compile only in
  // functions returning void. After a failure the function goes on and returns whatever bytes the
  // file holds.
  EXPECT_EQ(amatOk, amatPutOpen(path.c_str(), format, bstruct, nullptr, nullptr, nullptr, &file));
  EXPECT_EQ(amatOk, amatPut(&file, m, nullptr, nullptr, 0, ' ')) << amatMessage();
  amatClose(&file);
  std::vector<unsigned char> bytes = fileBytes(path);
  std::remove(path.c_str());
  return bytes;
}

// The same 2 x 3 values are given once as a column-major block and once as an array of row
// pointers. Block index i + 2 * j matches rows[j] of row i: realColumns[3] is 5.25, as is
// realRow1[1]. The files must agree byte for byte in both forms and both orientations.
TEST(AmatWriter, RowPointerMatricesAreWrittenLikeTheirContiguousTwins) {
  const float realColumns[] = {1.5f, -4.0f, 2.0f, 5.25f, 3.0f, 6.0f};  // 2 x 3, column-major
  float realRow0[] = {1.5f, 2.0f, 3.0f};
  float realRow1[] = {-4.0f, 5.25f, 6.0f};
  float* realRows[] = {realRow0, realRow1};
  const double doubleColumns[] = {0.1, 4.0, 2.0, 5.0, 3.0, 6.5};
  double doubleRow0[] = {0.1, 2.0, 3.0};
  double doubleRow1[] = {4.0, 5.0, 6.5};
  double* doubleRows[] = {doubleRow0, doubleRow1};
  AmatMatrix realContiguous, realPointers, doubleContiguous, doublePointers;
  amatInit("m", 2, 3, realMatrix, const_cast<float*>(realColumns), &realContiguous);
  amatInit("m", 2, 3, realRowMatrix, realRows, &realPointers);
  amatInit("m", 2, 3, doubleMatrix, const_cast<double*>(doubleColumns), &doubleContiguous);
  amatInit("m", 2, 3, doubleRowMatrix, doubleRows, &doublePointers);
  for (int32_t format : {amatBinary, amatText})
    for (int32_t bstruct : {binNormal, binTrans}) {
      EXPECT_EQ(bytesOf(realContiguous, format, bstruct), bytesOf(realPointers, format, bstruct))
          << format << " " << bstruct;
      EXPECT_EQ(bytesOf(doubleContiguous, format, bstruct), bytesOf(doublePointers, format, bstruct))
          << format << " " << bstruct;
    }
  // The comparisons above would also pass if both layouts were wrong in the same way, so one
  // result is checked against literal values. Type code 10 means single precision, and the 3 x 2
  // header with row 0 followed by row 1 shows the transposition.
  const std::vector<unsigned char> transposed = bytesOf(realPointers, amatBinary, binTrans);
  EXPECT_EQ((std::vector<int32_t>{10, 3, 2, 0, 2}), headerOf(transposed, 0));
  float stored[6];
  std::memcpy(stored, transposed.data() + 22, sizeof(stored));
  EXPECT_EQ((std::vector<float>{1.5f, 2.0f, 3.0f, -4.0f, 5.25f, 6.0f}), std::vector<float>(stored, stored + 6));
}

// Index -1 selects no row-wise matrix. atrajWriteOpen then writes all the data matrices itself and
// closes the file, leaving a null stream, so no rows are appended and atrajWriteClose is not
// called.
TEST(AmatWriter, TrajectoryWithoutARowWiseMatrixIsWrittenWholeAndClosed) {
  const std::string path = tempPath("whole.mat");
  TrajectoryObject traj;
  ASSERT_EQ(amatOk, atrajInit(&traj, 2, 1));
  const char* names[] = {"Time"};
  int32_t info[] = {0, 1, 0, -1};
  double data1[] = {0.0, 2.0};
  double data2[] = {0.0, 1.0, 2.0};
  amatInit("name", 1, 0, charMatrix, names, &traj.name);
  amatInit("description", 1, 0, charMatrix, names, &traj.descriptionMatrix);
  amatInit("dataInfo", 1, 4, integerMatrix, info, &traj.dataInfo);
  amatInit("data_1", 2, 1, doubleMatrix, data1, &traj.data[0]);
  amatInit("data_2", 3, 1, doubleMatrix, data2, &traj.data[1]);
  AmatFile file;
  ASSERT_EQ(amatOk, atrajWriteOpen(path.c_str(), &traj, -1, amatBinary, &file)) << amatMessage();
  EXPECT_EQ(nullptr, file.stream);
  mat4::File read;
  std::string error;
  ASSERT_TRUE(mat4::read(path, read, error)) << error;
  // The class matrix, then name, description and dataInfo, then the two data matrices.
  ASSERT_EQ(6u, read.matrices.size());
  // Rows of the class matrix are 11 characters wide, the length of "Atrajectory". "binNormal"
  // takes 9, followed by a zero byte and one blank. This row also shows that a trajectory without
  // a row-wise matrix is stored untransposed.
  EXPECT_EQ(std::string("binNormal\0 ", 11), read.matrices[0].rowTexts()[3]);
  const mat4::Matrix* d2 = read.find("data_2");
  ASSERT_NE(nullptr, d2);
  EXPECT_EQ(0, d2->type);
  EXPECT_EQ(3, d2->mrows);
  EXPECT_EQ(1, d2->ncols);
  EXPECT_EQ(2.0, d2->at(2, 0));
  atrajFree(&traj);
  std::remove(path.c_str());
}

// Goes through the full sequence for a growing trajectory: open with the index of the row-wise
// matrix, append rows, close with the same index. The file is read back after each row as well as
// at the end.
TEST(AmatWriter, TrajectoryFileWithRowsAppendedReadsBack) {
  const std::string path = tempPath("traj.mat");
  TrajectoryObject traj;
  ASSERT_EQ(amatOk, atrajInit(&traj, 2, 0));
  const char* names[] = {"Time", "x"};
  const char* descriptions[] = {"Time in seconds", "a state"};
  // Column-major, so the row for "Time" reads 0, 1, 0, -1 and the row for "x" reads 2, 2, 0, -1.
  int32_t info[] = {0, 2, 1, 2, 0, 0, -1, -1};  // 2 x 4, column-major
  float data1[] = {0.0f, 1.0f, 5.0f, 5.0f};     // 2 x 2
  amatInit("name", 2, 0, charMatrix, names, &traj.name);
  amatInit("description", 2, 0, charMatrix, descriptions, &traj.descriptionMatrix);
  amatInit("dataInfo", 2, 4, integerMatrix, info, &traj.dataInfo);
  amatInit("data_1", 2, 2, realMatrix, data1, &traj.data[0]);
  // No data is needed for this matrix: its index is passed as the row-wise one, and its values
  // arrive through amatPutRrow. The 2 columns set the number of values per row.
  amatInit("data_2", 1, 2, realMatrix, nullptr, &traj.data[1]);

  AmatFile file;
  ASSERT_EQ(amatOk, atrajWriteOpen(path.c_str(), &traj, 1, amatBinary, &file)) << amatMessage();
  for (int row = 1; row <= 3; ++row) {
    const float values[] = {0.5f * row, 10.0f * row};
    ASSERT_EQ(amatOk, amatPutRrow(&file, values)) << amatMessage();
    // Reading while the writer still has the file open shows that each row and the updated header
    // have already reached the file. Storage is transposed, so a row is a stored column: mrows
    // stays 2 and ncols counts the rows.
    mat4::File read;
    std::string error;
    ASSERT_TRUE(mat4::read(path, read, error)) << error;
    const mat4::Matrix* d2 = read.find("data_2");
    ASSERT_NE(nullptr, d2);
    EXPECT_EQ(2, d2->mrows);
    EXPECT_EQ(row, d2->ncols) << "header on disk after row " << row;
  }
  ASSERT_EQ(amatOk, atrajWriteClose(&file, &traj, 1)) << amatMessage();

  mat4::File read;
  std::string error;
  ASSERT_TRUE(mat4::read(path, read, error)) << error;
  ASSERT_EQ(6u, read.matrices.size());
  const std::vector<std::string> order = {"Aclass", "name", "description", "dataInfo", "data_1", "data_2"};
  for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], read.matrices[k].name);

  const mat4::Matrix& aclass = read.matrices[0];
  EXPECT_EQ(51, aclass.type);
  // The class matrix keeps its 4 x 11 shape although the file is binTrans; the matrices after it
  // are transposed.
  EXPECT_EQ(4, aclass.mrows);
  EXPECT_EQ(11, aclass.ncols);
  const std::vector<std::string> classRows = aclass.rowTexts();
  EXPECT_EQ("Atrajectory", classRows[0]);
  // Shorter strings end with a zero byte and are then filled with blanks: 3 + 1 + 7 = 11
  // characters here.
  EXPECT_EQ(std::string("1.1\0       ", 11), classRows[1]);
  EXPECT_EQ(std::string(" \0         ", 11), classRows[2]);
  EXPECT_EQ(std::string("binTrans\0  ", 11), classRows[3]);

  const mat4::Matrix& name = read.matrices[1];
  // Transposed text holds one string per column. "Time" sets the length 4, and "x" is padded with
  // blanks and gets no zero byte.
  EXPECT_EQ(4, name.mrows);
  EXPECT_EQ(2, name.ncols);
  EXPECT_EQ((std::vector<std::string>{"Time", "x   "}), name.columnTexts());
  EXPECT_EQ((std::vector<std::string>{"Time in seconds", "a state        "}), read.matrices[2].columnTexts());

  const mat4::Matrix& dataInfo = read.matrices[3];
  EXPECT_EQ(20, dataInfo.type);
  EXPECT_EQ(4, dataInfo.mrows);
  EXPECT_EQ(2, dataInfo.ncols);
  EXPECT_EQ(0, dataInfo.at(0, 0));
  EXPECT_EQ(1, dataInfo.at(1, 0));
  EXPECT_EQ(2, dataInfo.at(0, 1));
  EXPECT_EQ(-1, dataInfo.at(3, 1));

  // Stored column 0 is the first row of data1, (0, 5), and column 1 starts with the 1 of the
  // second row.
  const mat4::Matrix& d1 = read.matrices[4];
  EXPECT_EQ(10, d1.type);
  EXPECT_EQ(2, d1.mrows);
  EXPECT_EQ(2, d1.ncols);
  EXPECT_EQ(0.0, d1.at(0, 0));
  EXPECT_EQ(5.0, d1.at(1, 0));
  EXPECT_EQ(1.0, d1.at(0, 1));

  const mat4::Matrix& d2 = read.matrices[5];
  EXPECT_EQ(10, d2.type);
  EXPECT_EQ(3, d2.ncols);
  for (int row = 1; row <= 3; ++row) {
    EXPECT_FLOAT_EQ(0.5f * row, static_cast<float>(d2.at(0, row - 1)));
    EXPECT_FLOAT_EQ(10.0f * row, static_cast<float>(d2.at(1, row - 1)));
  }
  atrajFree(&traj);
  std::remove(path.c_str());
}

// 0.1 has no exact float value and 1e300 lies outside the float range, so the exact comparisons
// below would fail if values passed through single precision. Type code 0 stands for double.
TEST(AmatWriter, RowWiseDoublesUseTheDoubleCodeAndEightByteValues) {
  const std::string path = tempPath("rows_double.mat");
  AmatFile file;
  ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), amatBinary, binTrans, nullptr, nullptr, nullptr, &file));
  ASSERT_EQ(amatOk, amatPutRinit(&file, "r", 2, doubleMatrix));
  const double row1[] = {0.1, 1e300};
  const double row2[] = {-2.5, 3.0};
  ASSERT_EQ(amatOk, amatPutRrow(&file, row1));
  ASSERT_EQ(amatOk, amatPutRrow(&file, row2));
  ASSERT_EQ(amatOk, amatPutRclose(&file));
  ASSERT_EQ(amatOk, amatClose(&file));

  mat4::File read;
  std::string error;
  ASSERT_TRUE(mat4::read(path, read, error)) << error;
  ASSERT_EQ(1u, read.matrices.size());
  const mat4::Matrix& r = read.matrices[0];
  EXPECT_EQ(0, r.type);
  EXPECT_EQ(2, r.mrows);
  EXPECT_EQ(2, r.ncols);
  EXPECT_EQ(0.1, r.at(0, 0));
  EXPECT_EQ(1e300, r.at(1, 0));
  EXPECT_EQ(-2.5, r.at(0, 1));
  EXPECT_EQ(3.0, r.at(1, 1));
  std::remove(path.c_str());
}

// The first row goes to a normal file; the stream is then replaced so that the second write fails.
// The message must count rows from 1, include the one that failed, and name the matrix and the
// file.
TEST(AmatWriter, FailedRowNamesTheRowItCouldNotWrite) {
  const std::string path = tempPath("full.mat");
  AmatFile file;
  ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), amatBinary, binTrans, nullptr, nullptr, nullptr, &file));
  ASSERT_EQ(amatOk, amatPutRinit(&file, "r", 1, realMatrix));
  const float value = 1.0f;
  ASSERT_EQ(amatOk, amatPutRrow(&file, &value));
  // The disk fills up: the second row stays in the stream's buffer and its
  // header rewrite fails.
  std::fclose(file.stream);
  // On Linux this device can be opened, but writes to it report a full disk. Where it does not
  // exist, the test is skipped.
  file.stream = std::fopen("/dev/full", "wb");
  if (file.stream == nullptr) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(amatFailed, amatPutRrow(&file, &value));
  // A find result of 0 means the message begins with this text; what follows the last colon is
  // left unchecked.
  EXPECT_EQ(0u, std::string(amatMessage())
                    .find("Error when writing row 2 of matrix \"r\" row-wise\nto file \"" + path + "\": "))
      << amatMessage();
  amatClose(&file);
  std::remove(path.c_str());
}

// In transposed storage a new row is simply appended at the end, while column-major storage would
// require inserting a value into every column. The refusal comes from amatPutRinit, before any row
// is written, and the text form follows the same rule.
TEST(AmatWriter, RowWiseWritingNeedsTransposedStorageInBothForms) {
  for (int32_t format : {amatBinary, amatText}) {
    const std::string path = tempPath("normal.mat");
    AmatFile file;
    ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), format, binNormal, nullptr, nullptr, nullptr, &file));
    EXPECT_EQ(amatFailed, amatPutRinit(&file, "data_2", 3, realMatrix));
    EXPECT_EQ(std::string("In order to write matrix \"data_2\" row-wise to file \"") + path +
                  "\",\nthe file has to be opened with \"bstruct = binTrans\" and not\nwith \"bstruct = binNormal\" "
                  "(function amatPutOpen).\n",
              amatMessage());
    amatClose(&file);
    std::remove(path.c_str());
  }
}

TEST(AmatWriter, RowWiseWritingNeedsANamedFileAndAFloatType) {
  AmatFile file;
  // Opening without a file name succeeds; only the later request for row-wise writing is refused.
  ASSERT_EQ(amatOk, amatPutOpen(nullptr, amatBinary, binTrans, nullptr, nullptr, nullptr, &file));
  EXPECT_EQ(amatFailed, amatPutRinit(&file, "r", 1, realMatrix));
  EXPECT_STREQ("Not possible to use functions amatPutRxxx, in order to write\n", amatMessage());

  const std::string path = tempPath("type.mat");
  ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), amatBinary, binTrans, nullptr, nullptr, nullptr, &file));
  EXPECT_EQ(amatFailed, amatPutRinit(&file, "r", 1, integerMatrix));
  EXPECT_NE(std::string::npos, std::string(amatMessage()).find("Wrong argument \"type\" (= 1) in function amatPutRinit"));
  amatClose(&file);
  std::remove(path.c_str());
}

// Each failing call is followed by a check of the shared message text, since the return code alone
// does not tell which condition was hit.
TEST(AmatWriter, FailuresLeaveTheirTextInTheMessageBuffer) {
  AmatFile file;
  EXPECT_EQ(amatFailed, amatPutOpen("/nonexistent-folder/x.mat", amatBinary, binNormal, "A", nullptr, nullptr, &file));
  EXPECT_EQ(0u, std::string(amatMessage()).find("Error opening file \"/nonexistent-folder/x.mat\": "));
  EXPECT_EQ(nullptr, file.stream);

  const std::string path = tempPath("void.mat");
  ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), amatBinary, binNormal, nullptr, nullptr, nullptr, &file));
  AmatMatrix m;
  amatInit("v", 2, 3, voidMatrix, nullptr, &m);
  EXPECT_EQ(amatFailed, amatPut(&file, m, nullptr, nullptr, 0, ' '));
  EXPECT_EQ(std::string("Error when writing matrix \"v(2,3)\" to file \"") + path +
                "\":\nThe datatype of the matrix is not specified (matrix.type = voidMatrix).\n",
            amatMessage());
  double one = 1.0;
  // A null data pointer for a matrix with elements has its own return code, distinct from the
  // amatFailed given for a void or unknown type.
  amatInit("w", 1, 1, doubleMatrix, nullptr, &m);
  EXPECT_EQ(amatNullPointer, amatPut(&file, m, nullptr, nullptr, 0, ' '));
  amatInit("w", 1, 1, 9, &one, &m);
  EXPECT_EQ(amatFailed, amatPut(&file, m, nullptr, nullptr, 0, ' '));
  EXPECT_NE(std::string::npos, std::string(amatMessage()).find("(matrix.type = 9)"));
  amatClose(&file);

  TrajectoryObject traj;
  EXPECT_EQ(amatFailed, atrajInit(&traj, -1, 0));
  EXPECT_STREQ("Input argument nData=-1 of function atrajInit must be >= 0.\n", amatMessage());
  // The earlier amatInit-style setup failed on its negative count, so the object is initialised
  // afresh. With one data matrix in place atrajResize must refuse, as it accepts only an object
  // whose nData is zero.
  ASSERT_EQ(amatOk, atrajInit(&traj, 1, 0));
  EXPECT_EQ(amatFailed, atrajResize(&traj, 2, 0));
  EXPECT_STREQ("traj->nData (=1) of function atrajResize must be zero.\n", amatMessage());
  atrajFree(&traj);
  std::remove(path.c_str());
}

// The label becomes part of the file name and of the test name, so it must be unique and consist
// of letters, digits and underscores. The expected text leaves out the "#1" line, which the test
// adds.
struct TextCase {
  const char* label;
  AmatMatrix matrix;
  std::string expected;  // declaration, rows and the empty line
};

// The matrices are built when the test suite is registered and written only when the tests run, so
// the arrays they are made from live at namespace scope.
const int32_t kIntegers[] = {-12, 7};
// One fractional value switches the whole column to the 24-character exponent layout; 1 and 2 are
// still printed as integers but padded to that width.
const double kColumnMixed[] = {1.0, 2.0, 2.5};
const double kColumnWhole[] = {1.0, 22.0, -333.0};
// 100001 is a whole number and still appears in exponent form, whereas 1, -2, 3 and 4 are printed
// short.
const float kReals[] = {1.0f, -2.0f, 0.5f, 100001.0f, 3.0f, 4.0f};
const double kWide[] = {0.5, 0.25, 0.125, 1.5};  // 1 x 4, all wide
// The declared width 5 counts characters before escaping: "a\b", a newline and "c" make 5,
// although the escaped row is longer. The null entry is written as an empty row.
const char* const kTexts[] = {"plain", "a\\b\nc", nullptr};
const int32_t kEightIntegers[] = {1, 2, 3, 4, 5, 6, 7, 8};                   // 1 x 8
const double kNarrowRow[] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
                             5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};            // 1 x 25, one digit each

// The cast only satisfies the non-const parameter of amatInit; the constant arrays must not be
// modified through the resulting matrix.
AmatMatrix matrixOf(const char* name, int32_t nrow, int32_t ncol, int32_t type, const void* data) {
  AmatMatrix m;
  amatInit(name, nrow, ncol, type, const_cast<void*>(data), &m);
  return m;
}

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int k = 0; k < times; ++k) out += piece;
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase. Without it, failure reports would show the parameter as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }

class TextForm : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextForm, WritesTheDeclarationAndRowsWithTheirWidths) {
  const TextCase& c = GetParam();
  const std::string path = tempPath(std::string("text_") + c.label + ".txt");
  AmatFile file;
  ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), amatText, binNormal, nullptr, nullptr, nullptr, &file));
  ASSERT_EQ(amatOk, amatPut(&file, c.matrix, nullptr, nullptr, 0, ' ')) << amatMessage();
  ASSERT_EQ(amatOk, amatClose(&file));
  EXPECT_EQ("#1\n" + c.expected, fileText(path));
  std::remove(path.c_str());
}

// Floats take 15 characters each: four make 60, the fifth reaches 75 and passes 70, so the sixth
// starts a new line. Wide doubles take 24, which puts three on a line. Continuation lines of
// integers and floats are indented by four extra blanks, those of doubles are not.
INSTANTIATE_TEST_SUITE_P(
    Widths, TextForm,
    ::testing::Values(
        TextCase{"integers", matrixOf("i", 1, 2, integerMatrix, kIntegers), "int i(1,2)\n -12   7\n\n"},
        TextCase{"mixed_column", matrixOf("d", 3, 1, doubleMatrix, kColumnMixed),
                 "double d(3,1)\n       1                \n       2                \n  2.5000000000000000E+00\n\n"},
        TextCase{"whole_column", matrixOf("w", 3, 1, doubleMatrix, kColumnWhole),
                 "double w(3,1)\n    1\n   22\n -333\n\n"},
        TextCase{"reals", matrixOf("r", 1, 6, realMatrix, kReals),
                 "float r(1,6)\n       1             -2         5.0000000E-01  1.0000100E+05       3       \n"
                 "           4       \n\n"},
        TextCase{"wide_doubles", matrixOf("x", 1, 4, doubleMatrix, kWide),
                 "double x(1,4)\n  5.0000000000000000E-01  2.5000000000000000E-01  1.2500000000000000E-01\n"
                 "  1.5000000000000000E+00\n\n"},
        TextCase{"characters", matrixOf("c", 3, 0, charMatrix, kTexts), "char c(3,5)\nplain\na\\\\b\\nc\n\n\n"},
        // Seven integers per line, then a continuation.
        TextCase{"integer_continuation", matrixOf("k", 1, 8, integerMatrix, kEightIntegers),
                 "int k(1,8)\n 1 2 3 4 5 6 7\n     8\n\n"},
        // Narrow double columns count 3 characters each: a new line once past 70.
        TextCase{"narrow_doubles", matrixOf("n", 1, 25, doubleMatrix, kNarrowRow),
                 "double n(1,25)\n" + repeated("  5", 24) + "\n  5\n\n"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.label); });

// The declaration line is padded with blanks so that new dimensions can replace the old ones
// without moving the rows below. The count starts at 0 and rises with each row; the empty line
// that ends the matrix appears only after closing.
TEST(AmatWriter, TextRowWiseMatrixKeepsItsDimensionsCurrent) {
  const std::string path = tempPath("rows.txt");
  AmatFile file;
  ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), amatText, binTrans, nullptr, nullptr, nullptr, &file));
  ASSERT_EQ(amatOk, amatPutRinit(&file, "data_2", 2, realMatrix));
  EXPECT_EQ("#1\nfloat data_2 (0,2)                             \n", fileText(path));
  const float row[] = {1.5f, -2.0f};
  ASSERT_EQ(amatOk, amatPutRrow(&file, row));
  EXPECT_EQ("#1\nfloat data_2(1,2)                              \n  1.5000000E+00 -2.0000000E+00\n", fileText(path));
  ASSERT_EQ(amatOk, amatPutRrow(&file, row));
  ASSERT_EQ(amatOk, amatPutRclose(&file));
  ASSERT_EQ(amatOk, amatClose(&file));
  EXPECT_EQ(
      "#1\nfloat data_2(2,2)                              \n  1.5000000E+00 -2.0000000E+00\n"
      "  1.5000000E+00 -2.0000000E+00\n\n",
      fileText(path));
  std::remove(path.c_str());
}

// In text form the class matrix has three rows, without the orientation row of the binary form.
// Each dataInfo row ends with a comment taken from the name matrix. The row-wise matrix gets no
// rows here, and opening and closing must still succeed.
TEST(AmatWriter, TextTrajectoryNamesTheSignalsInDataInfo) {
  const std::string path = tempPath("traj.txt");
  TrajectoryObject traj;
  ASSERT_EQ(amatOk, atrajInit(&traj, 1, 0));
  const char* names[] = {"Time", "x"};
  // Column-major again: the rows are 0, 1, 0, -1 and 1, 2, 0, -1, as the text below shows them.
  int32_t info[] = {0, 1, 1, 2, 0, 0, -1, -1};
  amatInit("name", 2, 0, charMatrix, names, &traj.name);
  amatInit("description", 2, 0, charMatrix, names, &traj.descriptionMatrix);
  amatInit("dataInfo", 2, 4, integerMatrix, info, &traj.dataInfo);
  amatInit("data_1", 1, 2, realMatrix, nullptr, &traj.data[0]);
  AmatFile file;
  ASSERT_EQ(amatOk, atrajWriteOpen(path.c_str(), &traj, 0, amatText, &file)) << amatMessage();
  ASSERT_EQ(amatOk, atrajWriteClose(&file, &traj, 0));
  const std::string text = fileText(path);
  EXPECT_EQ(0u, text.find("#1\nchar Aclass(3,11)\nAtrajectory\n1.1\n \n\nchar name(2,4)\nTime\nx\n\n"));
  EXPECT_NE(std::string::npos, text.find("int dataInfo(2,4)\n  0  1  0 -1   # Time\n  1  2  0 -1   # x\n\n"));
  const size_t comment = text.find("char description(2,4)\nTime\nx\n\n#");
  ASSERT_NE(std::string::npos, comment);
  atrajFree(&traj);
  std::remove(path.c_str());
}

// A locale with a decimal comma: an installed one, or one compiled into a
// scratch folder when the system has none.
const char* sCommaLocale() {
  // A successful setlocale call also activates the locale for the process, so the caller has to
  // restore the "C" locale afterwards.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"})
    if (std::setlocale(LC_NUMERIC, name) != nullptr) return name;
  const std::string folder = tempPath("locales");
  const std::string command =
      "mkdir -p " + folder + " && localedef -i de_DE -f UTF-8 " + folder + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return nullptr;
  ::setenv("LOCPATH", folder.c_str(), 1);
  // LOCPATH has to be set before this call, because the C library searches that folder while
  // loading the locale. Once loaded, the folder is no longer needed. A failed load gives null,
  // which makes the test skip.
  const char* name = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  std::system(("rm -rf " + folder).c_str());
  return name;
}

TEST(AmatWriter, TextNumbersIgnoreTheProcessLocale) {
  const char* german = sCommaLocale();
  if (german == nullptr) GTEST_SKIP() << "no locale with a decimal comma available";
  // Confirms that the comma is really in effect; otherwise the test would pass without having
  // tested anything.
  char probe[16];
  std::snprintf(probe, sizeof(probe), "%.1f", 2.5);
  ASSERT_STREQ("2,5", probe);
  const std::string path = tempPath("locale.txt");
  AmatFile file;
  ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), amatText, binNormal, nullptr, nullptr, nullptr, &file));
  const double value = 2.5;
  ASSERT_EQ(amatOk, amatPut(&file, matrixOf("d", 1, 1, doubleMatrix, &value), nullptr, nullptr, 0, ' '));
  amatClose(&file);
  // Numeric formatting is process-wide, so the default is restored before the comparison and
  // before later tests run.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ("#1\ndouble d(1,1)\n  2.5000000000000000E+00\n\n", fileText(path));
  std::remove(path.c_str());
}

}  // namespace
