// Trajectory objects: the matrices "name", "description", "dataInfo" and
// "data_1" ... of a result file, written with one data matrix row by row.
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "amat_internal.h"

namespace {

// Builds trajectory objects and writes them to a result file in two stages. atrajInit clears the
// object, sets up its three describing matrices and lets atrajResize add the empty data matrices.
// atrajWriteOpen writes everything before data matrix r and leaves that one open, so that the
// caller can append rows with amatPutRrow. atrajWriteClose then ends the open matrix and writes
// those after it, so it needs the same r. When a matrix cannot be written, the file is closed
// before the error is returned.
const size_t kDataNameSize = 16;

const char* const kDataInfoComment =
    "#   Matrix with 4 rows and one column per signal name:\n"
    "#   dataInfo(i,1)= j: name i is stored in matrix \"data_j\"\n"
    "#                    (j = 0 means name i is the abscissa of every data matrix)\n"
    "#   dataInfo(i,2)= k: name i is column abs(k) of \"data_j\", with sign(k) as the sign of its values\n"
    "#   dataInfo(i,3)= 0: linear interpolation\n"
    "#                = 1..4: piecewise convex Hermite spline differentiable up to that order\n"
    "#   dataInfo(i,4)= -1: name i is not defined outside the range of the abscissa\n"
    "#                =  0: keep the first/last value outside the range\n"
    "#                =  1: linear through the first/last two points outside the range";

// The default branch serves index 0: atrajResize rejects values outside 0..3 before it calls this.
int32_t sDataType(int32_t index) {
  switch (index) {
    case 1: return doubleMatrix;
    case 2: return realRowMatrix;
    case 3: return doubleRowMatrix;
    default: return realMatrix;
  }
}

int sNegative(const char* argument, long value, const char* function) {
  amatSetMessage("Input argument %.400s=%ld of function %.400s must be >= 0.\n", argument, value, function);
  return amatFailed;
}

// The status of amatClose is dropped, because the caller has to learn of the write that failed
// before it.
int sFailAndClose(AmatFile* file) {
  amatClose(file);
  return amatFailed;
}

}  // namespace

// Works only on an object without data matrices, such as one made by atrajInit with nData = 0. A
// request for zero matrices returns before the other checks and changes nothing.
extern "C" int atrajResize(TrajectoryObject* traj, int32_t nDataNew, int32_t index) {
  if (traj == nullptr) {
    amatSetMessage("Unexpected null-pointer");
    return amatNullPointer;
  }
  if (nDataNew == 0) return amatOk;
  if (nDataNew < 0) return sNegative("nDataNew", nDataNew, "atrajResize");
  // Overwriting the pointers of a filled object would leak its arrays.
  if (traj->nData != 0) {
    amatSetMessage("traj->nData (=%ld) of function %.400s must be zero.\n", static_cast<long>(traj->nData),
                   "atrajResize");
    return amatFailed;
  }
  if (index < 0 || index > 3) {
    amatSetMessage("Input argument %.400s=%ld of function %.400s must be 0, 1, 2 or 3.\n", "index",
                   static_cast<long>(index), "atrajResize");
    return amatFailed;
  }
  const size_t count = static_cast<size_t>(nDataNew);
  AmatMatrix* data = static_cast<AmatMatrix*>(std::calloc(count, sizeof(AmatMatrix)));
  char* names = static_cast<char*>(std::calloc(count, kDataNameSize));
  // Either allocation may have succeeded, and free accepts null, so both are released. The object
  // is still untouched here.
  if (data == nullptr || names == nullptr) {
    std::free(data);
    std::free(names);
    amatSetMessage("Not possible to allocate enough storage for a trajectory:\n%.400s\n", std::strerror(ENOMEM));
    return amatFailed;
  }
  for (size_t k = 0; k < count; ++k) {
    char* name = names + k * kDataNameSize;
    // The longest possible name, "data_2147483647", has 15 characters and with its terminator
    // exactly fills a 16-byte slot.
    std::snprintf(name, kDataNameSize, "data_%d", static_cast<int>(k + 1));
    amatInit(name, 0, 0, sDataType(index), nullptr, &data[k]);
  }
  traj->data = data;
  traj->dataNames = names;
  traj->nData = nDataNew;
  return amatOk;
}

extern "C" int atrajInit(TrajectoryObject* traj, int32_t nData, int32_t index) {
  if (traj == nullptr) {
    amatSetMessage("Unexpected null-pointer");
    return amatNullPointer;
  }
  // Cleared before nData is checked, so that atrajFree finds only null pointers even after a
  // refused call. Storage the object held before is not released, so call atrajFree first when
  // reusing one.
  std::memset(traj, 0, sizeof(*traj));
  if (nData < 0) return sNegative("nData", nData, "atrajInit");
  amatInit("name", 0, 0, charMatrix, nullptr, &traj->name);
  amatInit("description", 0, 0, charMatrix, nullptr, &traj->descriptionMatrix);
  amatInit("dataInfo", 0, 4, integerMatrix, nullptr, &traj->dataInfo);
  return atrajResize(traj, nData, index);
}

extern "C" int atrajWriteOpen(const char* fileName, TrajectoryObject* traj, int32_t r, int32_t format,
                              AmatFile* file) {
  if (traj == nullptr || file == nullptr) {
    amatSetMessage("Unexpected null-pointer");
    return amatNullPointer;
  }
  // Rows that arrive one at a time can only be appended if each row is contiguous, which in
  // column-major storage means writing the matrix transposed.
  int status = amatPutOpen(fileName, format, r >= 0 ? binTrans : binNormal, "Atrajectory", "1.1",
                           traj->description, file);
  if (status != amatOk) return status;
  if (amatPut(file, traj->name, nullptr, nullptr, 0, ' ') != amatOk) return sFailAndClose(file);
  if (amatPut(file, traj->descriptionMatrix, nullptr, nullptr, 0, ' ') != amatOk) return sFailAndClose(file);
  // amatPut expects one text per row, so the signal names serve as row comments only if there are
  // as many names as rows.
  const bool named = format == amatText && traj->name.nrow == traj->dataInfo.nrow;
  const char* const* rowComments = named ? static_cast<const char* const*>(traj->name.data) : nullptr;
  if (amatPut(file, traj->dataInfo, format == amatText ? kDataInfoComment : nullptr, rowComments, 4, ' ') != amatOk)
    return sFailAndClose(file);
  // With nData = 3 and r = 1, data_1 is written here, data_2 is left open and atrajWriteClose adds
  // data_3. With r = -1 or r = 5 all three are written and the file is closed.
  const int32_t whole = (r < 0 || r > traj->nData) ? traj->nData : r;
  for (int32_t k = 0; k < whole; ++k)
    if (amatPut(file, traj->data[k], nullptr, nullptr, 0, ' ') != amatOk) return sFailAndClose(file);
  if (r >= 0 && r < traj->nData) {
    if (amatPutRinit(file, traj->data[r].name, traj->data[r].ncol, traj->data[r].type) != amatOk)
      return sFailAndClose(file);
    return amatOk;
  }
  return amatClose(file);
}

extern "C" int atrajWriteClose(AmatFile* file, TrajectoryObject* traj, int32_t r) {
  if (file == nullptr || traj == nullptr) {
    amatSetMessage("Unexpected null-pointer");
    return amatNullPointer;
  }
  if (file->stream == nullptr) return amatOk;
  if (amatPutRclose(file) != amatOk) return sFailAndClose(file);
  // Starts behind the matrix that was filled row by row, which must not be written twice.
  for (int32_t k = r + 1; r >= 0 && k < traj->nData; ++k)
    if (amatPut(file, traj->data[k], nullptr, nullptr, 0, ' ') != amatOk) return sFailAndClose(file);
  return amatClose(file);
}

extern "C" void atrajFree(TrajectoryObject* traj) {
  if (traj == nullptr) return;
  std::free(traj->data);
  std::free(traj->dataNames);
  std::free(traj->info[0]);
  std::free(traj->info[1]);
  // Nulls the pointers, so a second call releases nothing.
  std::memset(traj, 0, sizeof(*traj));
}
