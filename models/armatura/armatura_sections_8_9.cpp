// Sections 8 and 9: the last chunk of the constant block, the world's shape
// sizes and the body parameter blocks of the eight bodies.
#include "armatura_bodies.h"

namespace armatura {

// Fills the last constant slots, then derives the world's shape sizes and the blocks of eight
// bodies from the parameters. A run names its first and last slot, both included, so {4, 6, 0.0}
// clears 4, 5 and 6. Section 8 changes the blockActive gate halfway: constants go by the old
// value, everything after by parametersChanged. Section 9 continues under that gate and must
// follow directly, since body B2 is split between the two.
const ConstantRun kConstantChunkSection8[] = {
    // 0
    {4, 6, 0.0}, {8, 10, 0.0}, {12, 14, 0.0}, {16, 18, 0.0}, {35, 43, 0.0}, {46, 46, 0.0}, {48, 49, 0.0},
    {51, 51, 0.0}, {198, 199, 0.0}, {201, 204, 0.0}, {292, 293, 0.0}, {298, 298, 0.0}, {314, 315, 0.0},
    {332, 332, 0.0}, {334, 335, 0.0}, {337, 338, 0.0}, {345, 345, 0.0}, {368, 370, 0.0}, {390, 391, 0.0},
    {408, 409, 0.0}, {411, 412, 0.0}, {414, 414, 0.0}, {421, 421, 0.0}, {437, 437, 0.0}, {445, 446, 0.0},
    {466, 467, 0.0}, {485, 486, 0.0}, {488, 489, 0.0}, {496, 496, 0.0}, {519, 520, 0.0}, {540, 541, 0.0},
    {558, 558, 0.0}, {560, 561, 0.0}, {563, 563, 0.0}, {570, 570, 0.0}, {593, 594, 0.0}, {3663, 3667, 0.0},
    // 1
    {200, 200, 1.0}, {336, 336, 1.0}, {413, 413, 1.0}, {487, 487, 1.0}, {562, 562, 1.0},
    // -0.05
    {333, 333, -0.05}, {410, 410, -0.05}, {484, 484, -0.05}, {559, 559, -0.05},
    // 0.05
    {343, 344, 0.05}, {365, 366, 0.05}, {419, 420, 0.05}, {442, 443, 0.05}, {494, 495, 0.05}, {516, 517, 0.05},
    {568, 569, 0.05}, {590, 591, 0.05},
    // 0.1
    {342, 342, 0.1}, {364, 364, 0.1}, {418, 418, 0.1}, {441, 441, 0.1}, {493, 493, 0.1}, {515, 515, 0.1},
    {567, 567, 0.1}, {589, 589, 0.1},
    // 0.675
    {197, 197, 0.675}, {209, 209, 0.675},
    // 230
    {47, 47, 230.0}, {50, 50, 230.0},
    // 255
    {313, 313, 255.0}, {389, 389, 255.0}, {465, 465, 255.0}, {539, 539, 255.0},
    // 9.87103e+25
    {360, 360, 9.87103e+25}, {436, 436, 9.87103e+25}, {511, 511, 9.87103e+25}, {585, 585, 9.87103e+25},
};
// Taken from the table's size, so runs can be added or removed without touching a count.
const int kConstantChunkSection8Count = sizeof kConstantChunkSection8 / sizeof kConstantChunkSection8[0];

namespace {

// Shape sizes of the world's coordinate axes and gravity arrow.
void WorldBlock(const double* p, double* a) {
  a[77] = p[1];
  a[28] = a[77];
  // The two names accompany the operands, so that a failing division can be reported in terms of
  // the model.
  a[33] = checkeddivide_(a[32], "mechanics.world.axisLength", p[52], "mechanics.world.defaultFrameDiameterFraction");
  a[45] = checkeddivide_(a[44], "mechanics.world.gravityArrowLength", p[51], "mechanics.world.defaultWidthFraction");
  const double axisHead = 5 * a[33];
  a[62] = axisHead > a[32] ? a[32] : axisHead;
  a[63] = a[33] * 3;
  const double axisLine = a[32] - a[62];
  a[64] = 0 > axisLine ? 0 : axisLine;
  a[65] = a[33];
  a[66] = 3 * a[33];
  const double gravityHead = 4 * a[45];
  a[68] = gravityHead > a[44] ? a[44] : gravityHead;
  a[69] = a[45] * 3;
  const double gravityLine = a[44] - a[68];
  a[70] = 0 > gravityLine ? 0 : gravityLine;
  a[73] = p[0];
}

}  // namespace
}  // namespace armatura

using namespace armatura;

extern "C" void section8_(ModelCallArguments) {
  if (SectionGuard(QiErr)) {
    if (blockActive != 0) StoreConstants(auxiliaries, kConstantChunkSection8, kConstantChunkSection8Count);
    // This must stay behind StoreConstants, which still needs the gate of the constant block.
    blockActive = parametersChanged;
    if (blockActive != 0) {
      WorldBlock(parameters, auxiliaries);
      BodyShapeAndCopies(kBodyB0, parameters, auxiliaries);
      BodyMatrix(kBodyB0, auxiliaries, 0, 8);
      BodyOrientation(kBodyB0, auxiliaries, true);
      BodyShapeAndCopies(kBodyB1, parameters, auxiliaries);
      BodyMatrix(kBodyB1, auxiliaries, 0, 8);
      BodyOrientation(kBodyB1, auxiliaries, false);
      BodyShapeAndCopies(kBodyB2, parameters, auxiliaries);
      // Just element 0 is done here. Section 9 adds 1 to 8, and the orientation waits until the
      // matrix is complete.
      BodyMatrix(kBodyB2, auxiliaries, 0, 0);
    }
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section9_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    BodyMatrix(kBodyB2, auxiliaries, 1, 8);
    BodyOrientation(kBodyB2, auxiliaries, false);
    const BodySlots* const bodies[] = {&kBodyB3, &kBodyB4, &kBodyB5, &kBodyB6, &kBodyLoad};
    // The remaining five bodies take the same three steps in the same order, with the whole range
    // 0 to 8 in one call.
    for (const BodySlots* body : bodies) {
      BodyShapeAndCopies(*body, parameters, auxiliaries);
      BodyMatrix(*body, auxiliaries, 0, 8);
      BodyOrientation(*body, auxiliaries, false);
    }
    // Parameters 3 to 8 go to slots 2459 to 2464.
    for (int i = 0; i < 6; ++i) auxiliaries[2459 + i] = parameters[3 + i];
  }
  HandOverPendingCode(QiErr);
}
