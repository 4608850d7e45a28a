// Result generation: the ring of held samples, the phases that lay out the
// trajectory with the model's declaration function, and the file output.
#include "result_generation.h"

#include <cstdio>
#include <cstring>

// Samples the instance into ring records and turns them into file rows through the model's own
// declaration function. resultSetup allocates, lets the model count and name its signals, opens
// the file and stores the first sample. After that resultSample adds records, and resultFlush or a
// full ring turns them into rows. resultFinish writes what is left and frees everything. The model
// sees its task only through resultContext, which is process-wide, so it is filled just before a
// phase and reset to zero after it to leave no pointers into a buffer behind.
ResultContext resultContext;

namespace {

const char* const kDefaultFileName = "dsres.mat";
const char* const kPrefix = "Result generation:";
const size_t kFileNameLimit = 256;

// A count of zero is raised to one, so a null result means a failed allocation and not an empty
// category. A model without inputs, nu = 0, still gets a one-element array.
void* sAllocate(ModelInstance* instance, size_t count, size_t size) {
  return instance->functions->allocateMemory(count > 0 ? count : 1, size);
}

void sFree(ModelInstance* instance, void* block) {
  if (block != nullptr) instance->functions->freeMemory(block);
}

// States and derivatives share nx. The default branch serves the auxiliaries, so a new category
// needs its own case both here and in sInstanceValues.
size_t sCategorySize(const ModelInstance* instance, int category) {
  switch (category) {
    case kResultParameters: return instance->np;
    case kResultStates:
    case kResultDerivatives: return instance->nx;
    case kResultOutputs: return instance->ny;
    case kResultInputs: return instance->nu;
    default: return instance->nw;
  }
}

double* sInstanceValues(ModelInstance* instance, int category) {
  switch (category) {
    case kResultParameters: return instance->parameters;
    case kResultStates: return instance->states;
    case kResultDerivatives: return instance->derivatives;
    case kResultOutputs: return instance->outputs;
    case kResultInputs: return instance->inputs;
    default: return instance->auxiliaries;
  }
}

// Wraps at ringSize, not at kResultRingSize, because the ring can be shortened after a failed
// extension. With ringSize 384 slot 383 leads to 0; with ringSize 128 slot 127 does.
int32_t sNext(const ResultBuffer* rb, int32_t slot) { return slot + 1 < rb->ringSize ? slot + 1 : 0; }
int32_t sPrevious(const ResultBuffer* rb, int32_t slot) { return slot > 0 ? slot - 1 : rb->ringSize - 1; }

// Runs the model's declaration function in one phase with the context set,
// on copies of the given states and parameters.
void sDeclareCall(ModelInstance* instance, ResultBuffer* rb, int32_t phase, const double* states,
                  const double* parameters) {
  // A null source is passed on as null. Otherwise the scratch arrays must already exist, which is
  // why phases before their allocation go through sDeclareBare.
  if (states != nullptr && instance->nx > 0) std::memcpy(rb->scratchStates, states, instance->nx * sizeof(double));
  if (parameters != nullptr && instance->np > 0)
    std::memcpy(rb->scratchParameters, parameters, instance->np * sizeof(double));
  resultContext.phase = phase;
  // The error result of the trapped call is dropped here. A naming pass that stops short shows up
  // in resultStart as a wrong row count.
  fmiCallDeclare(states != nullptr ? rb->scratchStates : nullptr,
                 parameters != nullptr ? rb->scratchParameters : nullptr, nullptr, nullptr);
}

// The same without arrays, in phase 0 before the buffer has its copies.
void sDeclareBare(int32_t phase) {
  resultContext.phase = phase;
  fmiCallDeclare(nullptr, nullptr, nullptr, nullptr);
}

// Value arrays of records capacity ... capacity + 63.
void resultReleaseRecords(ModelInstance* instance, ResultBuffer* rb, int32_t first, int32_t end) {
  // Also copes with a half-built block: records or arrays that were not reached are null and
  // skipped. The pointers are cleared so that a later extension or resultFinish does not meet
  // freed blocks.
  for (int32_t k = first; k < end; ++k) {
    SampleRecord* record = rb->samples[k];
    if (record == nullptr) continue;
    for (double*& values : record->values) {
      sFree(instance, values);
      values = nullptr;
    }
  }
}

// Grows the ring by one block of 64 records, all or nothing. Capacity rises only when each of the
// 64 x 6 arrays exists; on failure the new ones are released and the old records stay usable. The
// caller must make sure capacity is below kResultRingSize, as samples has no entries beyond it.
bool resultExtend(ModelInstance* instance, ResultBuffer* rb) {
  const int32_t first = rb->capacity;
  const int32_t end = first + kResultBlock;
  for (int32_t k = first; k < end; ++k) {
    for (int c = 0; c < kResultCategories; ++c) {
      double* values = static_cast<double*>(sAllocate(instance, sCategorySize(instance, c), sizeof(double)));
      if (values == nullptr) {
        resultReleaseRecords(instance, rb, first, end);
        return false;
      }
      rb->samples[k]->values[c] = values;
    }
  }
  rb->capacity = end;
  return true;
}

// Copies the instance's present values into the record at writeSlot. It makes no check of its own:
// the caller must have made room, so that held is below capacity and the slot has value arrays.
void resultStore(ModelInstance* instance, ResultBuffer* rb) {
  SampleRecord* record = rb->samples[rb->writeSlot];
  record->time = instance->time;
  for (int c = 0; c < kResultCategories; ++c) {
    const size_t n = sCategorySize(instance, c);
    // An empty category is left out because its instance array may be null.
    if (n > 0) std::memcpy(record->values[c], sInstanceValues(instance, c), n * sizeof(double));
  }
  rb->writeSlot = sNext(rb, rb->writeSlot);
  rb->lastStoredTime = instance->time;
  rb->held += 1;
}

// Phases 7 and 8 for one sample. A row that cannot be appended is skipped.
void sWriteRow(ModelInstance* instance, ResultBuffer* rb, SampleRecord* record) {
  // Element 0 of the row is the time, narrowed to single precision like the other columns. The
  // model fills the rest in phase 7 from the record's values and the index maps.
  rb->rowValues[0] = static_cast<float>(record->time);
  resultContext.row = rb->rowValues;
  for (int c = 0; c < kResultCategories; ++c) {
    resultContext.values[c] = record->values[c];
    resultContext.indexMaps[c] = rb->indexMaps[c];
  }
  sDeclareCall(instance, rb, 7, record->values[kResultStates], record->values[kResultParameters]);
  resultContext = ResultContext();
  resultContext.phase = 8;
  if (rb->fileOpen) amatPutRrow(&rb->file, rb->rowValues);
  resultContext = ResultContext();
}

// Writes the oldest 64 samples and frees their slots, so at least 64 must be held. The slots are
// read without wrapping, which holds because readSlot and ringSize are both multiples of 64. From
// readSlot 320 in a ring of 384 it writes slots 320 to 383 and moves on to (320 + 64) % 384 = 0.
void resultWriteBlock(ModelInstance* instance, ResultBuffer* rb) {
  for (int32_t k = 0; k < kResultBlock; ++k) sWriteRow(instance, rb, rb->samples[rb->readSlot + k]);
  // Rows in the file cannot be taken back, so this time becomes the limit below which resultSample
  // refuses a sample.
  rb->lastWrittenTime = rb->samples[rb->readSlot + kResultBlock - 1]->time;
  rb->held -= kResultBlock;
  rb->readSlot = (rb->readSlot + kResultBlock) % rb->ringSize;
}

bool resultDeclare(ModelInstance* instance, ResultBuffer* rb) {
  // Phase 1: the model counts its signals.
  rb->fileName = const_cast<char*>(kDefaultFileName);
  rb->fileOpen = 0;
  rb->trajectoryReady = 0;
  int sizes[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  basicsizes_(&sizes[0], &sizes[1], &sizes[2], &sizes[3], &sizes[4], &sizes[5], &sizes[6], &sizes[7], &sizes[8]);
  // Puts the model's sizes into category order. States and derivatives both take sizes[0].
  const int counts[kResultCategories] = {sizes[5], sizes[0], sizes[0], sizes[3], sizes[2], sizes[4]};
  for (int c = 0; c < kResultCategories; ++c) {
    rb->indexMaps[c] =
        static_cast<int32_t*>(sAllocate(instance, static_cast<size_t>(counts[c] > 0 ? counts[c] : 0), sizeof(int32_t)));
    if (rb->indexMaps[c] == nullptr) return false;
  }
  rb->scratchStates = static_cast<double*>(sAllocate(instance, instance->nx, sizeof(double)));
  rb->scratchParameters = static_cast<double*>(sAllocate(instance, instance->np, sizeof(double)));
  if (rb->scratchStates == nullptr || rb->scratchParameters == nullptr) return false;
  resultContext = ResultContext();
  // The maps are handed to the model while it counts and again for each row in phase 7, so they
  // have to live as long as the buffer.
  for (int c = 0; c < kResultCategories; ++c) resultContext.indexMaps[c] = rb->indexMaps[c];
  sDeclareBare(1);
  // The counts must be copied out before the context is reset. Negative ones are treated as zero
  // so that the sizes below stay valid.
  const int32_t n1 = resultContext.n1 > 0 ? resultContext.n1 : 0;
  const int32_t nAlias = resultContext.nAlias > 0 ? resultContext.nAlias : 0;
  const int32_t n2 = resultContext.n2 > 0 ? resultContext.n2 : 0;
  resultContext = ResultContext();

  // Phase 2: the matrices.
  resultContext.phase = 2;
  if (atrajInit(&rb->trajectory, 2, 0) != amatOk) return false;
  // One entry is added for the time. With n1 = 3, nAlias = 2 and n2 = 5 there are 11 names, of
  // which the model supplies 10.
  rb->nNames = n2 + nAlias + n1 + 1;
  const size_t nNames = static_cast<size_t>(rb->nNames);
  rb->nameStrings = static_cast<char**>(sAllocate(instance, nNames, sizeof(char*)));
  rb->descriptionStrings = static_cast<char**>(sAllocate(instance, nNames, sizeof(char*)));
  rb->dataInfoValues = static_cast<int32_t*>(sAllocate(instance, nNames * 4, sizeof(int32_t)));
  rb->data1Values = static_cast<float*>(sAllocate(instance, 2 * static_cast<size_t>(n1 + 1), sizeof(float)));
  rb->rowValues = static_cast<float*>(sAllocate(instance, static_cast<size_t>(n2 + 1), sizeof(float)));
  // Set before the null checks, so that a failed allocation still leads resultClose to atrajFree.
  rb->trajectoryReady = 1;  // the trajectory's matrices exist from here on
  resultContext = ResultContext();
  if (rb->nameStrings == nullptr || rb->descriptionStrings == nullptr || rb->dataInfoValues == nullptr ||
      rb->data1Values == nullptr || rb->rowValues == nullptr)
    return false;
  amatInit("name", rb->nNames, 0, charMatrix, rb->nameStrings, &rb->trajectory.name);
  amatInit("description", rb->nNames, 0, charMatrix, rb->descriptionStrings, &rb->trajectory.descriptionMatrix);
  amatInit("dataInfo", rb->nNames, 4, integerMatrix, rb->dataInfoValues, &rb->trajectory.dataInfo);
  rb->trajectory.nData = 2;
  amatInit(rb->trajectory.data[0].name, 2, n1 + 1, realMatrix, rb->data1Values, &rb->trajectory.data[0]);
  // The second data matrix is a single row over rowValues, the same array that sWriteRow refills
  // and appends for each sample.
  amatInit(rb->trajectory.data[1].name, 1, n2 + 1, realMatrix, rb->rowValues, &rb->trajectory.data[1]);
  return true;
}

// Needs the arrays and matrices of resultDeclare and the file name of sBuildFileName. A false
// return leaves fileOpen at 0, so no sampling takes place.
bool resultStart(ModelInstance* instance, ResultBuffer* rb, double t0, double t1) {
  // Phase 3: names, descriptions and data information.
  rb->nameStrings[0] = const_cast<char*>("Time");
  rb->descriptionStrings[0] = const_cast<char*>("Time in seconds");
  const int32_t dataInfoTime[4] = {0, 1, 0, -1};
  // The matrix is column-major, so the four values of row 0 lie nNames apart. With 11 names they
  // go to elements 0, 11, 22 and 33.
  for (int k = 0; k < 4; ++k)
    rb->dataInfoValues[static_cast<size_t>(k) * static_cast<size_t>(rb->nNames)] = dataInfoTime[k];
  resultContext.names = rb->nameStrings;
  resultContext.descriptions = rb->descriptionStrings;
  resultContext.dataInfo = rb->dataInfoValues;
  // Row 0 is already taken by the time, so the model starts at row 1 and must have moved nextRow
  // to nNames when it returns.
  resultContext.nextRow = 1;
  resultContext.nNames = rb->nNames;
  sDeclareCall(instance, rb, 3, instance->states, instance->parameters);
  const int32_t filled = resultContext.nextRow;
  resultContext = ResultContext();

  // Phase 4: every name must be filled.
  if (filled != rb->nNames) return false;

  // Phase 5: the values of "data_1".
  rb->data1Values[0] = static_cast<float>(t0);
  resultContext.row = rb->data1Values;
  for (int c = 0; c < kResultCategories; ++c) resultContext.values[c] = sInstanceValues(instance, c);
  sDeclareCall(instance, rb, 5, instance->states, instance->parameters);
  resultContext = ResultContext();

  // Phase 6: the file.
  rb->data1Values[1] = static_cast<float>(t1);
  resultContext.phase = 6;
  const int status = atrajWriteOpen(rb->fileName, &rb->trajectory, 1, amatBinary, &rb->file);
  resultContext = ResultContext();
  if (status != amatOk) return false;
  rb->fileOpen = 1;
  return true;
}

// Phase 9.
void resultClose(ModelInstance* instance, ResultBuffer* rb) {
  resultContext.phase = 9;
  if (rb->fileOpen) {
    atrajWriteClose(&rb->file, &rb->trajectory, 1);
    rb->fileOpen = 0;
  }
  if (rb->trajectoryReady) {
    // Only the pointer arrays are freed, not the texts they point at; the first entry, for
    // example, is a literal. The members are nulled because resultFinish frees them again.
    sFree(instance, rb->nameStrings);
    sFree(instance, rb->descriptionStrings);
    sFree(instance, rb->dataInfoValues);
    rb->nameStrings = rb->descriptionStrings = nullptr;
    rb->dataInfoValues = nullptr;
    atrajFree(&rb->trajectory);
    rb->trajectoryReady = 0;
  }
  resultContext = ResultContext();
}

// Builds the name from the instance name, with "dres" standing in for a null or empty one. An
// instance "plant/tank" gives "plant_tank_internal.mat". A name over 242 characters does not fit
// the 256-byte buffers and makes the setup fail, since snprintf returns the untruncated length.
bool sBuildFileName(ModelInstance* instance, ResultBuffer* rb) {
  const char* name = instance->instanceName != nullptr ? instance->instanceName : "";
  char base[kFileNameLimit];
  char text[kFileNameLimit];
  int length = std::snprintf(base, sizeof(base), "%s_internal", name[0] != '\0' ? name : "dres");
  if (name[0] == '\0') length = std::snprintf(base, sizeof(base), "dres_internal");
  if (length < 0 || static_cast<size_t>(length) >= sizeof(base)) return false;
  length = std::snprintf(text, sizeof(text), "%s.mat", base);
  if (length < 0 || static_cast<size_t>(length) >= sizeof(text)) return false;
  for (char* c = text; *c != '\0'; ++c)
    if (*c == '/') *c = '_';
  // The buffer owns this copy; resultFinish tells it from the default literal by comparing
  // pointers.
  char* copy = static_cast<char*>(sAllocate(instance, static_cast<size_t>(length) + 1, 1));
  if (copy == nullptr) return false;
  std::memcpy(copy, text, static_cast<size_t>(length) + 1);
  rb->fileName = copy;
  return true;
}

}  // namespace

// Writes all held samples, oldest first, which ends the chance to roll back behind the last of
// them.
extern "C" void resultFlush(ModelInstance* instance) {
  ResultBuffer* rb = instance->resultBuffer;
  if (rb == nullptr || rb->held == 0) return;
  int32_t slot = rb->readSlot;
  for (int32_t k = 0; k < rb->held; ++k, slot = sNext(rb, slot)) sWriteRow(instance, rb, rb->samples[slot]);
  rb->lastWrittenTime = rb->samples[sPrevious(rb, slot)]->time;
  // Starting again at slot 0 keeps readSlot a multiple of 64 for resultWriteBlock. The full ring
  // size is restored too, so a later overflow may try the extension again.
  rb->readSlot = rb->writeSlot = rb->held = 0;
  rb->ringSize = kResultRingSize;
}

// Stores the instance's present point, or drops it when it lies before the written rows or too
// close to the last sample. A forced call may repeat a time, which gives two rows at the same t.
extern "C" void resultSample(ModelInstance* instance, int force) {
  ResultBuffer* rb = instance->resultBuffer;
  if (rb == nullptr || !rb->fileOpen) return;
  const double t = instance->time;

  if (t < rb->lastWrittenTime || (t == rb->lastWrittenTime && !force)) {
    // One warning for each value of lastWrittenTime; further neglected points stay silent until
    // more rows have been written.
    if (rb->lastWrittenTime > rb->lastWarnedTime) {
      fmiLog(instance, fmi2Warning, "%s: duplicate sample point at t = %.4f (and others at t < %f) neglected.",
             kPrefix, t, rb->lastWrittenTime);
      rb->lastWarnedTime = rb->lastWrittenTime;
    }
    return;
  }

  if (t < rb->lastStoredTime && rb->held > 0) {
    // Set back: samples from the abandoned future are discarded.
    do {
      // The newest sample is later than t, so it goes without a test; the loop then removes others
      // later than t. With samples at 0.1, 0.2 and 0.3 and t = 0.15, only 0.1 stays. A sample
      // exactly at t is kept.
      rb->writeSlot = sPrevious(rb, rb->writeSlot);
      rb->held -= 1;
    } while (rb->held > 0 && rb->samples[sPrevious(rb, rb->writeSlot)]->time > t);
    rb->lastStoredTime = rb->held > 0 ? rb->samples[sPrevious(rb, rb->writeSlot)]->time : -1.0;
  }

  // Samples are kept at least a millisecond apart. After one at 1.0 s, a point at 1.0004 s is
  // dropped and one at 1.002 s is stored.
  if ((t - rb->lastStoredTime) * 1000.0 < 1.0 && !force) return;

  if (rb->held == rb->capacity) {
    if (rb->capacity == kResultRingSize) {
      if (!rb->fullWarned && instance->fmuType == fmi2CoSimulation) {
        fmiLog(instance, fmi2Warning,
               "%s: buffer full at t = %.4f, forcing file output for interval t = %.4f ... %.4f. To avoid this for "
               "FMI 2, set SetFMUStatePriorToCurrentPoint = fmiTrue in fmiDoStep. Will not warn about this again.",
               kPrefix, t, rb->samples[rb->readSlot]->time, rb->samples[rb->readSlot + kResultBlock - 1]->time);
        rb->fullWarned = 1;
      }
      resultWriteBlock(instance, rb);
    } else if (rb->ringSize < kResultRingSize || !resultExtend(instance, rb)) {
      if (rb->ringSize == kResultRingSize) {
        fmiLog(instance, fmi2Warning,
               "%s: buffer extension failed at t = %.4f, forcing file output for interval t = %.4f ... %.4f", kPrefix,
               t, rb->samples[0]->time, rb->samples[sPrevious(rb, rb->writeSlot)]->time);
        // Until the next flush the ring wraps at the records that have value arrays.
        rb->ringSize = rb->capacity;
        // With 128 records writeSlot stands at 128 here and becomes 0. The block write then frees
        // slots 0 to 63, and the new sample goes into slot 0. The ring must be shortened before
        // that write, which wraps readSlot by ringSize.
        rb->writeSlot %= rb->ringSize;
      }
      resultWriteBlock(instance, rb);
    }
  }
  resultStore(instance, rb);
}

extern "C" int resultSetup(ModelInstance* instance) {
  fmiLog(instance, fmi2OK, "Setting up result generation");
  ResultBuffer* rb = static_cast<ResultBuffer*>(sAllocate(instance, 1, sizeof(ResultBuffer)));
  bool ok = rb != nullptr;
  if (ok) {
    std::memset(rb, 0, sizeof(*rb));
    // Attached at once and zeroed, so that resultFinish can clean up after a failure at any later
    // step.
    instance->resultBuffer = rb;
    rb->ringSize = kResultRingSize;
    rb->samples = static_cast<SampleRecord**>(sAllocate(instance, kResultRingSize, sizeof(SampleRecord*)));
    ok = rb->samples != nullptr;
  }
  if (ok) {
    std::memset(rb->samples, 0, kResultRingSize * sizeof(SampleRecord*));
    for (int32_t k = 0; ok && k < kResultRingSize; ++k) {
      rb->samples[k] = static_cast<SampleRecord*>(sAllocate(instance, 1, sizeof(SampleRecord)));
      ok = rb->samples[k] != nullptr;
      if (ok) std::memset(rb->samples[k], 0, sizeof(SampleRecord));
    }
  }
  // All records are allocated up front, but value arrays for just the first 64; resultSample adds
  // more when they run out.
  if (ok) ok = resultExtend(instance, rb);
  if (ok) {
    sDeclareBare(0);
    resultContext = ResultContext();
    ok = resultDeclare(instance, rb);
  }
  // Must follow resultDeclare, which sets fileName to the default, and come before resultStart,
  // which opens the file.
  if (ok) ok = sBuildFileName(instance, rb);
  if (ok) ok = resultStart(instance, rb, instance->time, 1e-9);
  if (ok) {
    // With -1.0 as the written time no duplicate warning appears before rows exist. resultStore
    // then replaces lastStoredTime by the time of the first sample.
    rb->lastWarnedTime = rb->lastWrittenTime = rb->lastStoredTime = -1.0;
    resultStore(instance, rb);
    return 0;
  }
  fmiLog(instance, fmi2Warning, "Failed to setup result generation, skipping it");
  resultFinish(instance);
  instance->resultFlag = 0;
  return 1;
}

extern "C" void resultFinish(ModelInstance* instance) {
  ResultBuffer* rb = instance->resultBuffer;
  if (rb == nullptr) return;
  if (rb->fileOpen) {
    if (instance->time > rb->lastStoredTime) {
      // Lifts the one-millisecond spacing for the final point. With the last sample at 2.0 s and
      // the end at 2.0005 s, the end would otherwise be missing from the file.
      rb->lastStoredTime = -1.0;
      resultSample(instance, 0);
    }
    resultFlush(instance);
  }
  resultClose(instance, rb);

  if (rb->fileName != kDefaultFileName) sFree(instance, rb->fileName);
  if (rb->samples != nullptr) {
    // Value arrays exist only below capacity, while the records themselves fill the whole ring.
    resultReleaseRecords(instance, rb, 0, rb->capacity);
    for (int32_t k = 0; k < kResultRingSize; ++k) sFree(instance, rb->samples[k]);
    sFree(instance, rb->samples);
  }
  for (int32_t*& map : rb->indexMaps) sFree(instance, map);
  sFree(instance, rb->scratchStates);
  sFree(instance, rb->scratchParameters);
  sFree(instance, rb->data1Values);
  sFree(instance, rb->rowValues);
  sFree(instance, rb->nameStrings);
  sFree(instance, rb->descriptionStrings);
  sFree(instance, rb->dataInfoValues);
  sFree(instance, rb);
  instance->resultBuffer = nullptr;
}
