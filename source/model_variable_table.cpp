// Declaration passes over a model's variable table.
#include "model_variable_table.h"

#include <math.h>
#include <stddef.h>

extern "C" {

// Selects the pass that DeclareVariables runs. The count pass assigns the slots that the header
// and value passes read, so it must come first.
int DeclarationMode = kDeclareStartValues;
// Shared by the passes. None of them resets a cursor, so the cursors must be back at 0 before each
// pass that uses them.
DeclarationState Declaration;

}  // extern "C"

namespace {

// Kind of the variable an alias code names, or 0.
int sAliasKind(int32_t flags) {
  // Bits 3 to 5 hold the alias code; codes 0 and 4 name no kind.
  switch ((flags >> 3) & 7) {
    case 1: return kRecordState;
    case 2: return kRecordInput;
    case 3: return kRecordOutput;
    case 5: return kRecordAuxiliary;
    case 6: return kRecordDerivative;
    case 7: return kRecordParameter;
    default: return 0;
  }
}

bool sGoesToData1(int kind, int32_t flags) {
  // Relies on the numeric order of the kinds: below kRecordOutput the constant flag has no effect.
  return kind == kRecordParameter || (kind >= kRecordOutput && (flags & kRecordConstant) != 0);
}

void sCount(const VariableRecord& record) {
  DeclarationState& d = Declaration;
  const int kind = record.flags & kRecordKindMask;
  if (kind == kRecordAlias) {
    d.aliases += 1;
    return;
  }
  if (kind < kRecordParameter || kind > kRecordAuxiliary) return;
  int32_t slot;
  if (sGoesToData1(kind, record.flags)) {
    d.constants += 1;
    // The sign tells the table apart: the third constant gets -3, the fourth varying variable 4.
    // Zero is left to mean no slot.
    slot = -d.constants;
  } else {
    d.varying += 1;
    slot = d.varying;
  }
  const int k = kind - 1;
  // A record that does not fit sets misfit, yet the cursor and totals still advance, so the counts
  // stay complete.
  if (d.slots[k] != nullptr && d.slotCursor[k] < d.slotCounts[k])
    d.slots[k][d.slotCursor[k]] = slot;
  else
    d.misfit = 1;
  d.slotCursor[k] += 1;
}

void sHeader(const VariableRecord& record) {
  DeclarationState& d = Declaration;
  const int kind = record.flags & kRecordKindMask;
  if (kind < kRecordParameter || kind > kRecordAlias) return;
  int32_t slot = 0;
  int sign = 1;
  if (kind == kRecordAlias) {
    const int target = sAliasKind(record.flags);
    // An alias finds its target by position within the target's kind, so it needs the slots but
    // not the target's header.
    if (target == 0 || record.index < 0 || record.index >= d.slotCounts[target - 1] || d.slots[target - 1] == nullptr)
      return;
    slot = d.slots[target - 1][record.index];
    // For an alias, start carries only a sign: negative means the negated target.
    if (record.start < 0) sign = -1;
  } else {
    const int k = kind - 1;
    // Advances even if the record is then skipped, keeping later records of this kind in step with
    // their slots.
    const int32_t at = d.slotCursor[k]++;
    if (d.slots[k] == nullptr || at >= d.slotCounts[k]) return;
    slot = d.slots[k][at];
  }
  if (slot == 0 || d.headerPosition >= d.nNames) return;
  const size_t n = static_cast<size_t>(d.nNames);
  const size_t i = static_cast<size_t>(d.headerPosition++);
  d.names[i] = record.name != nullptr ? record.name : "";
  d.descriptions[i] = record.description != nullptr ? record.description : "";
  d.dataInfo[i] = slot > 0 ? 2 : 1;
  // dataInfo is stored by columns of nNames entries. Slot 4 gives table 2 and position 5; a
  // negated alias of slot -3 gives table 1 and position -4.
  d.dataInfo[n + i] = sign * (slot > 0 ? slot + 1 : -slot + 1);
  d.dataInfo[2 * n + i] = 0;
  d.dataInfo[3 * n + i] = -1;
}

// First-row pass (data_1 columns) or row pass (data_2 entries).
void sValue(const VariableRecord& record, bool firstRow) {
  DeclarationState& d = Declaration;
  const int kind = record.flags & kRecordKindMask;
  if (kind < kRecordParameter || kind > kRecordAuxiliary) return;
  const int k = kind - 1;
  const int32_t at = d.valueCursor[k]++;
  if (d.slots[k] == nullptr || d.values[k] == nullptr || at >= d.slotCounts[k]) return;
  const int32_t slot = d.slots[k][at];
  const float value = static_cast<float>(d.values[k][at]);
  if (firstRow && slot < 0 && -slot <= d.constants) {
    // Each constant fills two neighbouring entries with the same value: slot -3 writes 6 and 7.
    // Entries 0 and 1 are not touched.
    d.data1[2 * static_cast<size_t>(-slot)] = value;
    d.data1[2 * static_cast<size_t>(-slot) + 1] = value;
  } else if (!firstRow && slot > 0 && slot <= d.varying) {
    d.row[slot] = value;
  }
}

}  // namespace

// Start values go by record.index, which must lie inside the arrays; the other passes match
// non-alias records by their order within a kind, so the table must not change between passes.
extern "C" void DeclareVariables(const VariableRecord* table, int count, double* states, double* parameters) {
  for (int r = 0; r < count; ++r) {
    const VariableRecord& record = table[r];
    const int kind = record.flags & kRecordKindMask;
    switch (DeclarationMode) {
      case kDeclareStartValues:
        if (kind == kRecordParameter && parameters != nullptr) parameters[record.index] = record.start;
        if (kind == kRecordState && states != nullptr) states[record.index] = record.start;
        break;
      case kDeclareCount: sCount(record); break;
      case kDeclareHeader: sHeader(record); break;
      case kDeclareFirstRow: sValue(record, true); break;
      case kDeclareRow: sValue(record, false); break;
      default: break;
    }
  }
}
