// The three friction clutches of the coupled-clutches model: their slots,
// their Boolean equations and the quantities their mixed system uses.
#ifndef MODELS_GEMELLO_GEMELLO_CLUTCH_H
#define MODELS_GEMELLO_GEMELLO_CLUTCH_H

#include "gemello_model.h"

namespace gemello {

struct ClutchRelation {
  int k;
  const char* conditionText;
  const char* crossingText;
};

struct Clutch {
  int sa, tau0, tau0Max, fn, free, startForward, startBackward, locked, mode, tau;  // auxiliaries
  int wRel;                                                                          // states
  int aRel;                                                                          // derivatives
  int wSmall, m, g;                                                                  // parameters
  // sa > tau0_max, sa > tau0, w_rel > w_small, w_rel > 0
  ClutchRelation forward[4];
  // sa < -tau0_max, sa < -tau0, w_rel < -w_small, w_rel < 0
  ClutchRelation backward[4];
  int valueStoreMode, valueStoreStartBackward, valueStoreStartForward;
  int preValueMode, preValueStartForward, preValueStartBackward;
  const char* startForwardName;
  const char* startBackwardName;
  const char* lockedName;
};

extern const Clutch kClutch1, kClutch2, kClutch3;

// Which section runs the mixed system: section 1 reads the pre values from
// ValueStore and always tries the initial terms; section 3 reads PreValues.
enum MixedSection { kSection1, kSection3 };

struct ClutchPre {
  double mode, startForward, startBackward;
};
ClutchPre PreOf(const Clutch& c, MixedSection section);

// Known torque T, known acceleration K, lock coefficient, friction torque and
// relative acceleration by formula, from the stored Booleans.
double KnownTorque(const Clutch& c, const ClutchPre& pre, const double* p, const double* a);
double KnownAcceleration(const Clutch& c, const ClutchPre& pre, const double* a);
double LockCoefficient(const Clutch& c, const double* a);
double FrictionTorque(const Clutch& c, const ClutchPre& pre, const double* p, const double* a);
double RelativeAcceleration(const Clutch& c, const ClutchPre& pre, const double* a);

// Evaluates and stores startForward, startBackward and locked of one clutch;
// sets *iterate when a stored Boolean changed.
void UpdateClutchBooleans(const Clutch& c, MixedSection section, const double* states, const double* p, double* a,
                          double* crossings, const IntInfoBlock* intinfo, int* iterate);

// The Boolean part of one iteration with the shorter attempt.
void BooleanPartWithShorterAttempt(MixedSection section, int iteration, double* states, const double* p,
                                   double* derivatives, double* a, double* crossings, const IntInfoBlock* intinfo,
                                   int* iterate);

}  // namespace gemello

#endif
