// Result logger of the older FMI 1.0 Model Exchange layer: the trajectory of
// a run in "dsres.mat", laid out and filled by the model's declaration passes.
#include <stdio.h>
#include <string.h>

#include "fmi1_me_instance.h"
#include "model_variable_table.h"

namespace fmi1_me {

namespace {

// Records a run by letting the model's declaration passes count, describe and deliver its
// variables. resultDeclare counts them and allocates the arrays, resultStart fills the header and
// opens the file, resultRow appends one time point, and resultClose finishes the file and releases
// the memory. The passes communicate through the process-wide DeclarationMode and Declaration, so
// the state is bound to the instance before a pass runs, and passes of two instances must not
// overlap.
const char* const kResultFile = "dsres.mat";

// Asks for at least one element, so that null means out of memory even for an empty kind, such as
// the inputs of a model that has none.
void* sAllocate(Instance* instance, size_t count, size_t size) {
  return instance->allocateMemory(count > 0 ? count : 1, size);
}

void sRelease(Instance* instance, void* block) {
  if (block != nullptr) instance->freeMemory(block);
}

void sReport(const char* text) { fprintf(stderr, "%s\n", text); }

// Runs one declaration pass of the model and returns the mode to 0. The
// passes read the values through the declaration state; the model gets no
// arrays, so start values can never overwrite the instance's values.
void sPass(int mode) {
  DeclarationMode = mode;
  fmiCallDeclare(nullptr, nullptr, nullptr, nullptr);
  DeclarationMode = kDeclareStartValues;
}

// Points the process-wide declaration state at the logger's arrays.
void sBind(Instance* instance) {
  ResultLogger& r = instance->results;
  DeclarationState& d = Declaration;
  for (int k = 0; k < kRecordKinds; ++k) {
    d.slots[k] = r.slots[k];
    d.slotCounts[k] = r.slotCounts[k];
    // The cursors go back to zero so that the next pass walks the slots and values from the start.
    d.slotCursor[k] = 0;
    d.valueCursor[k] = 0;
  }
  // The order must match counts in resultDeclare, since both are indexed by record kind:
  // parameters, states, derivatives, outputs, inputs, auxiliaries.
  double* values[kRecordKinds] = {instance->parameters, instance->states,  instance->derivatives,
                                  instance->outputs,    instance->inputs, instance->auxiliaries};
  for (int k = 0; k < kRecordKinds; ++k) d.values[k] = values[k];
  d.names = r.names;
  d.descriptions = r.descriptions;
  d.dataInfo = r.dataInfo;
  d.nNames = r.nNames;
  d.data1 = r.data1;
  d.row = r.row;
}

}  // namespace

// Expects that earlier results were closed, because clearing the logger forgets its pointers
// without freeing them. When it returns false, the blocks already allocated stay in the logger and
// the caller must release them with resultClose.
bool resultDeclare(Instance* instance) {
  ResultLogger& r = instance->results;
  memset(&r, 0, sizeof r);
  DeclarationState& d = Declaration;
  memset(&d, 0, sizeof d);
  const int32_t counts[kRecordKinds] = {static_cast<int32_t>(instance->np), static_cast<int32_t>(instance->nx),
                                        static_cast<int32_t>(instance->nx), static_cast<int32_t>(instance->ny),
                                        static_cast<int32_t>(instance->nu), static_cast<int32_t>(instance->nw)};
  for (int k = 0; k < kRecordKinds; ++k) {
    r.slotCounts[k] = counts[k];
    r.slots[k] = static_cast<int32_t*>(sAllocate(instance, static_cast<size_t>(counts[k]), sizeof(int32_t)));
    if (r.slots[k] == nullptr) {
      sReport("Out of memory");
      return false;
    }
  }
  sBind(instance);
  // The counting pass runs with the slots bound but the name and data arrays still null, as their
  // sizes follow from its result.
  sPass(kDeclareCount);
  const int32_t K = d.constants, M = d.varying, A = d.aliases;
  // One entry is added for Time: 3 constants, 5 varying variables and 2 aliases give 11 names.
  r.nNames = K + M + A + 1;
  const size_t n = static_cast<size_t>(r.nNames);
  r.names = static_cast<const char**>(sAllocate(instance, n, sizeof(char*)));
  r.descriptions = static_cast<const char**>(sAllocate(instance, n, sizeof(char*)));
  r.dataInfo = static_cast<int32_t*>(sAllocate(instance, 4 * n, sizeof(int32_t)));
  // Two values for each constant and for Time, so 3 constants need 8 floats. A trajectory row
  // holds Time and the varying variables; aliases take no room in either.
  r.data1 = static_cast<float*>(sAllocate(instance, 2 * (static_cast<size_t>(K) + 1), sizeof(float)));
  r.row = static_cast<float*>(sAllocate(instance, static_cast<size_t>(M) + 1, sizeof(float)));
  // Set before the null checks, so that resultClose frees the blocks that were obtained even if
  // one of them failed.
  r.headerAllocated = 1;
  if (r.names == nullptr || r.descriptions == nullptr || r.dataInfo == nullptr || r.data1 == nullptr ||
      r.row == nullptr || atrajInit(&r.trajectory, 2, 0) != amatOk) {
    sReport("Out of memory");
    return false;
  }
  amatInit("name", r.nNames, 0, charMatrix, r.names, &r.trajectory.name);
  amatInit("description", r.nNames, 0, charMatrix, r.descriptions, &r.trajectory.descriptionMatrix);
  amatInit("dataInfo", r.nNames, 4, integerMatrix, r.dataInfo, &r.trajectory.dataInfo);
  amatInit(r.trajectory.data[0].name, 2, K + 1, realMatrix, r.data1, &r.trajectory.data[0]);
  amatInit(r.trajectory.data[1].name, 1, M + 1, realMatrix, r.row, &r.trajectory.data[1]);
  return true;
}

// Needs a successful resultDeclare. The file is opened last, after the header and first values are
// complete; on failure fileOpen stays 0, which makes resultRow do nothing, and the memory is held
// until resultClose.
bool resultStart(Instance* instance, double t, double tEnd) {
  ResultLogger& r = instance->results;
  DeclarationState& d = Declaration;
  if (!r.headerAllocated) return false;
  const size_t n = static_cast<size_t>(r.nNames);
  r.names[0] = "Time";
  r.descriptions[0] = "Time in seconds";
  const int32_t timeInfo[4] = {0, 1, 0, -1};
  // dataInfo is stored column by column. With 11 names, the four values for Time go to indices 0,
  // 11, 22 and 33.
  for (size_t c = 0; c < 4; ++c) r.dataInfo[c * n] = timeInfo[c];
  sBind(instance);
  // Entry 0 is taken by Time, so the model's entries begin at 1. With 11 names the pass must end
  // at 11; another end or a misfit means that counting and describing disagreed, and the file is
  // not opened.
  d.headerPosition = 1;
  sPass(kDeclareHeader);
  if (d.headerPosition != r.nNames || d.misfit) {
    sReport("Internal error");
    return false;
  }
  // The first column of data1 is Time, with the start time here and the end time in the element
  // after it.
  r.data1[0] = static_cast<float>(t);
  sBind(instance);
  sPass(kDeclareFirstRow);
  r.data1[1] = static_cast<float>(tEnd);
  if (atrajWriteOpen(kResultFile, &r.trajectory, 1, amatBinary, &r.file) != amatOk) {
    sReport("Failed to open result dsres.mat");
    return false;
  }
  r.fileOpen = 1;
  return true;
}

// Appends one time point, or does nothing when no file is open. Time is narrowed to float, which
// keeps about seven significant digits.
void resultRow(Instance* instance, double t) {
  ResultLogger& r = instance->results;
  if (!r.fileOpen) return;
  r.row[0] = static_cast<float>(t);
  // Bound again for each row, because another instance may have used or cleared the shared state
  // since the last one.
  sBind(instance);
  sPass(kDeclareRow);
  amatPutRrow(&r.file, r.row);
}

// Works from any stage that resultDeclare or resultStart reached, since the flags and null
// pointers tell what there is to release. They are reset here, so a second call frees nothing
// twice. The file is closed first because closing still uses the trajectory.
void resultClose(Instance* instance) {
  ResultLogger& r = instance->results;
  if (r.fileOpen) {
    atrajWriteClose(&r.file, &r.trajectory, 1);
    r.fileOpen = 0;
  }
  if (r.headerAllocated) {
    sRelease(instance, r.names);
    sRelease(instance, r.descriptions);
    sRelease(instance, r.dataInfo);
    sRelease(instance, r.data1);
    sRelease(instance, r.row);
    r.names = r.descriptions = nullptr;
    r.dataInfo = nullptr;
    r.data1 = r.row = nullptr;
    atrajFree(&r.trajectory);
    r.headerAllocated = 0;
  }
  for (int k = 0; k < kRecordKinds; ++k) {
    sRelease(instance, r.slots[k]);
    r.slots[k] = nullptr;
  }
  // The shared state may still point at the arrays just freed, so it is emptied.
  memset(&Declaration, 0, sizeof Declaration);
}

}  // namespace fmi1_me
