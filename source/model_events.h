// Relations with hysteresis, time events, samples, crossing history and the
// small services of generated code (memory slots, animation codes, timer).
#ifndef SOURCE_MODEL_EVENTS_H
#define SOURCE_MODEL_EVENTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Takes the arguments of RelationCrossingBasic plus secondEvent. C linkage carries no parameter
// types, so the linker will not notice a definition and a caller that disagree; change both
// together.
void RelationCrossing(const char *relationText, const char *expressionText, int *state, double *offset,
                      double *crossingSign, double epsilon, double value, int initial, int flags, int *event,
                      int *secondEvent, int less, int invert, int active, double adaptiveLimit, int adapt);
void RelationCrossingBasic(const char *relationText, const char *expressionText, int *state, double *offset,
                           double *crossingSign, double epsilon, double value, int initial, int flags, int *event,
                           int less, int invert, int active, double adaptiveLimit, int adapt);
double ScheduleTimeEvent(double t);
// Shares its parameter list with SampleAdvancing, whereas SampleCount needs neither index nor call
// flags.
int sample(double t, double start, double interval, int index, int init, int event);
int SampleAdvancing(double t, double start, double interval, int index, int init, int event);
double SampleCount(double t, double start, double interval);
// The driver calls this once the iteration has converged and before it resets the crossings of
// inactive relations. It passes the state count as nScaled in history mode 1 and 0 in other modes.
void CrossingHistory(double t, int initialCall, int eventCall, const double *crossings, int relations,
                     double *derivatives, int nScaled, double *realinfo);
double InitialTime(void);
int64_t getMemory(int64_t *slot, int rows, int columns);
void putMemory(int condition, int64_t *slot, int rows, int columns, int64_t value);
double ShapeCode(const char *name);
double PackMaterial(double r, double g, double b, double specular);

// Matches the signature of RuntimeTimer, so that function can itself be installed as the callback.
typedef double (*TimerCounterCallback)(double *start, int elapsed, double a, double b);
// The attribute keeps this symbol exported even when the library is built with hidden visibility.
__attribute__((visibility("default"))) TimerCounterCallback setTimerCounterCB(TimerCounterCallback callback);
double RuntimeTimer(double *start, int elapsed, double a, double b);
double ElapsedTime(double unusedA, double unusedB, double a, double b);

#ifdef __cplusplus
}
#endif

#endif
