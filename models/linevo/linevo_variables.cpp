// Variable table of the wrapped linear MIMO system (start values and result layout).
#include "linevo_model.h"

namespace linevo {

namespace {
const char* const kNone = "";
// Shared by eighteen records, 7 to 15 and 59 to 67: the matrix appears once inside stateSpace and
// once on sistola itself, and both copies carry the same nine start values. The two-by-two example
// in the text does not give the size here, since A is 3x3 with one row and one column per state.
const char* const kMatrixA = "Matrix A of state space model (e.g., A=[1, 0; 0, 1])";
// Serves twelve records. B is 3x2, one row per state and one column per input. The stateSpace
// copy, records 16 to 21, starts at zero, while the sistola copy, records 68 to 73, holds the
// figures 2, 4, 3, 5, 6, 7 and has positions 7 to 12 as its last values.
const char* const kMatrixB = "Matrix B of state space model (e.g., B=[1; 1])";
// C is 3x3, one row per output and one column per state, numbered row by row in positions 13 to
// 21: C[2, 3] is at 13 + 3*1 + 2 = 18, the last value of record 79.
const char* const kMatrixC = "Matrix C of state space model (e.g., C=[1, 1])";
// D is 3x2, one row per output and one column per input, and closes the parameters: D[3, 2] is at
// 22 + 2*2 + 1 = 27, the highest position, which agrees with kParameters = 28 because counting
// starts at 0.
const char* const kMatrixD = "Matrix D of state space model";
// Record 37 is the one user. Its start value 2.0 picks steady state from the listed codes, and the
// 1.0 and 4.0 in its braces match the first and last code, so a code added to the text needs that
// pair changed as well. The value is written as a double like the other start values, although the
// codes are whole numbers.
const char* const kInitTypeText =
    "Type of initialization (1: no init, 2: steady state, 3: initial state, 4: initial output)";
// Used by x_start[1] to x_start[3], whose last values 1 to 3 begin at kStateStart. They are
// parameters in their own right, apart from the state records 51, 53 and 55, which have their own
// numbering 0 to 2.
const char* const kStateStartText = "Initial or guess values of states";
// Used by y_start[1] to y_start[3] at positions 4 to 6, which fill the gap between kStateStart + 3
// = 4 and kParameterB = 7.
const char* const kOutputStartText = "Initial values of outputs (remaining states are in steady state if possible)";
}  // namespace

// The records agree with the enum in linevo_model.h in two ways. The 0x4601 records number their
// last value 0 to 27 without a gap, in step with kParameterP, kStateStart and kParameterB. The
// 0x4026, 0x40a6 and 0x140a6 records, 45 in all, follow the auxiliaries in order: sistola.p is 0,
// initType in record 37 is 31, ny in record 58 is 35 and sistola.A starts at 36. Too many records
// fail to compile, but a dropped one compiles and leaves the last element without values from this
// list, so the trailing numbers help to check the count.
const VariableRecord kVariables[kRecords] = {
    {0x4601, "p", kNone, 0.0, {0.0, 0.0, 0.0}, 0},  // 0
    {0x4005, "u[1]", kNone, 0.0, {0.0, 0.0, 0.0}, 0},  // 1
    {0x4005, "u[2]", kNone, 0.0, {0.0, 0.0, 0.0}, 0},  // 2
    {0x4004, "y[1]", kNone, 0.0, {0.0, 0.0, 0.0}, 0},  // 3
    {0x4004, "y[2]", kNone, 0.0, {0.0, 0.0, 0.0}, 0},  // 4
    {0x4004, "y[3]", kNone, 0.0, {0.0, 0.0, 0.0}, 0},  // 5
    {0x4026, "sistola.p", kNone, 0.0, {0.0, 0.0, 0.0}, 0},  // 6
    {0x4026, "sistola.stateSpace.A[1, 1]", kMatrixA, 0.0, {0.0, 0.0, 0.0}, 0},  // 7
    {0x4026, "sistola.stateSpace.A[1, 2]", kMatrixA, -1000.0, {0.0, 0.0, 0.0}, 0},  // 8
    {0x4026, "sistola.stateSpace.A[1, 3]", kMatrixA, 100.0, {0.0, 0.0, 0.0}, 0},  // 9
    {0x4026, "sistola.stateSpace.A[2, 1]", kMatrixA, -1500.0, {0.0, 0.0, 0.0}, 0},  // 10
    {0x4026, "sistola.stateSpace.A[2, 2]", kMatrixA, -2200.0, {0.0, 0.0, 0.0}, 0},  // 11
    {0x4026, "sistola.stateSpace.A[2, 3]", kMatrixA, 100.0, {0.0, 0.0, 0.0}, 0},  // 12
    {0x4026, "sistola.stateSpace.A[3, 1]", kMatrixA, -100.0, {0.0, 0.0, 0.0}, 0},  // 13
    {0x4026, "sistola.stateSpace.A[3, 2]", kMatrixA, -200.0, {0.0, 0.0, 0.0}, 0},  // 14
    {0x4026, "sistola.stateSpace.A[3, 3]", kMatrixA, -300.0, {0.0, 0.0, 0.0}, 0},  // 15
    {0x4026, "sistola.stateSpace.B[1, 1]", kMatrixB, 0.0, {0.0, 0.0, 0.0}, 0},  // 16
    {0x4026, "sistola.stateSpace.B[1, 2]", kMatrixB, 0.0, {0.0, 0.0, 0.0}, 0},  // 17
    {0x4026, "sistola.stateSpace.B[2, 1]", kMatrixB, 0.0, {0.0, 0.0, 0.0}, 0},  // 18
    {0x4026, "sistola.stateSpace.B[2, 2]", kMatrixB, 0.0, {0.0, 0.0, 0.0}, 0},  // 19
    {0x4026, "sistola.stateSpace.B[3, 1]", kMatrixB, 0.0, {0.0, 0.0, 0.0}, 0},  // 20
    {0x4026, "sistola.stateSpace.B[3, 2]", kMatrixB, 0.0, {0.0, 0.0, 0.0}, 0},  // 21
    {0x4026, "sistola.stateSpace.C[1, 1]", kMatrixC, 0.0, {0.0, 0.0, 0.0}, 0},  // 22
    {0x4026, "sistola.stateSpace.C[1, 2]", kMatrixC, 0.0, {0.0, 0.0, 0.0}, 0},  // 23
    {0x4026, "sistola.stateSpace.C[1, 3]", kMatrixC, 0.0, {0.0, 0.0, 0.0}, 0},  // 24
    {0x4026, "sistola.stateSpace.C[2, 1]", kMatrixC, 0.0, {0.0, 0.0, 0.0}, 0},  // 25
    {0x4026, "sistola.stateSpace.C[2, 2]", kMatrixC, 0.0, {0.0, 0.0, 0.0}, 0},  // 26
    {0x4026, "sistola.stateSpace.C[2, 3]", kMatrixC, 0.0, {0.0, 0.0, 0.0}, 0},  // 27
    {0x4026, "sistola.stateSpace.C[3, 1]", kMatrixC, 0.0, {0.0, 0.0, 0.0}, 0},  // 28
    {0x4026, "sistola.stateSpace.C[3, 2]", kMatrixC, 0.0, {0.0, 0.0, 0.0}, 0},  // 29
    {0x4026, "sistola.stateSpace.C[3, 3]", kMatrixC, 0.0, {0.0, 0.0, 0.0}, 0},  // 30
    {0x4026, "sistola.stateSpace.D[1, 1]", kMatrixD, 0.0, {0.0, 0.0, 0.0}, 0},  // 31
    {0x4026, "sistola.stateSpace.D[1, 2]", kMatrixD, 0.0, {0.0, 0.0, 0.0}, 0},  // 32
    {0x4026, "sistola.stateSpace.D[2, 1]", kMatrixD, 0.0, {0.0, 0.0, 0.0}, 0},  // 33
    {0x4026, "sistola.stateSpace.D[2, 2]", kMatrixD, 0.0, {0.0, 0.0, 0.0}, 0},  // 34
    {0x4026, "sistola.stateSpace.D[3, 1]", kMatrixD, 0.0, {0.0, 0.0, 0.0}, 0},  // 35
    {0x4026, "sistola.stateSpace.D[3, 2]", kMatrixD, 0.0, {0.0, 0.0, 0.0}, 0},  // 36
    {0x40a6, "sistola.stateSpace.initType", kInitTypeText, 2.0, {1.0, 4.0, 0.0}, 0},  // 37
    {0x4601, "sistola.stateSpace.x_start[1]", kStateStartText, 0.0, {0.0, 0.0, 0.0}, 1},  // 38
    {0x4601, "sistola.stateSpace.x_start[2]", kStateStartText, 0.0, {0.0, 0.0, 0.0}, 2},  // 39
    {0x4601, "sistola.stateSpace.x_start[3]", kStateStartText, 0.0, {0.0, 0.0, 0.0}, 3},  // 40
    {0x4601, "sistola.stateSpace.y_start[1]", kOutputStartText, 0.0, {0.0, 0.0, 0.0}, 4},  // 41
    {0x4601, "sistola.stateSpace.y_start[2]", kOutputStartText, 0.0, {0.0, 0.0, 0.0}, 5},  // 42
    {0x4601, "sistola.stateSpace.y_start[3]", kOutputStartText, 0.0, {0.0, 0.0, 0.0}, 6},  // 43
    {0x40a6, "sistola.stateSpace.nin", "Number of inputs", 2.0, {0.0, 0.0, 0.0}, 0},  // 44
    {0x40a6, "sistola.stateSpace.nout", "Number of outputs", 3.0, {0.0, 0.0, 0.0}, 0},  // 45
    {0x17, "sistola.stateSpace.u[1]", "Connector of Real input signals", 1.0, {0.0, 0.0, 0.0}, 0},  // 46
    {0x17, "sistola.stateSpace.u[2]", "Connector of Real input signals", 1.0, {0.0, 0.0, 0.0}, 1},  // 47
    {0x1f, "sistola.stateSpace.y[1]", "Connector of Real output signals", 1.0, {0.0, 0.0, 0.0}, 0},  // 48
    {0x1f, "sistola.stateSpace.y[2]", "Connector of Real output signals", 1.0, {0.0, 0.0, 0.0}, 1},  // 49
    {0x1f, "sistola.stateSpace.y[3]", "Connector of Real output signals", 1.0, {0.0, 0.0, 0.0}, 2},  // 50
    {0x4402, "sistola.stateSpace.x[1]", "State vector", 0.0, {0.0, 0.0, 0.0}, 0},  // 51
    {0x4003, "sistola.stateSpace.der(x[1])", "der(State vector)", 0.0, {0.0, 0.0, 0.0}, 0},  // 52
    {0x4402, "sistola.stateSpace.x[2]", "State vector", 0.0, {0.0, 0.0, 0.0}, 1},  // 53
    {0x4003, "sistola.stateSpace.der(x[2])", "der(State vector)", 0.0, {0.0, 0.0, 0.0}, 0},  // 54
    {0x4402, "sistola.stateSpace.x[3]", "State vector", 0.0, {0.0, 0.0, 0.0}, 2},  // 55
    {0x4003, "sistola.stateSpace.der(x[3])", "der(State vector)", 0.0, {0.0, 0.0, 0.0}, 0},  // 56
    {0x140a6, "sistola.stateSpace.nx", "number of states", 3.0, {0.0, 0.0, 0.0}, 0},  // 57
    {0x140a6, "sistola.stateSpace.ny", "number of outputs", 3.0, {0.0, 0.0, 0.0}, 0},  // 58
    {0x4026, "sistola.A[1, 1]", kMatrixA, 0.0, {0.0, 0.0, 0.0}, 0},  // 59
    {0x4026, "sistola.A[1, 2]", kMatrixA, -1000.0, {0.0, 0.0, 0.0}, 0},  // 60
    {0x4026, "sistola.A[1, 3]", kMatrixA, 100.0, {0.0, 0.0, 0.0}, 0},  // 61
    {0x4026, "sistola.A[2, 1]", kMatrixA, -1500.0, {0.0, 0.0, 0.0}, 0},  // 62
    {0x4026, "sistola.A[2, 2]", kMatrixA, -2200.0, {0.0, 0.0, 0.0}, 0},  // 63
    {0x4026, "sistola.A[2, 3]", kMatrixA, 100.0, {0.0, 0.0, 0.0}, 0},  // 64
    {0x4026, "sistola.A[3, 1]", kMatrixA, -100.0, {0.0, 0.0, 0.0}, 0},  // 65
    {0x4026, "sistola.A[3, 2]", kMatrixA, -200.0, {0.0, 0.0, 0.0}, 0},  // 66
    {0x4026, "sistola.A[3, 3]", kMatrixA, -300.0, {0.0, 0.0, 0.0}, 0},  // 67
    {0x4601, "sistola.B[1, 1]", kMatrixB, 2.0, {0.0, 0.0, 0.0}, 7},  // 68
    {0x4601, "sistola.B[1, 2]", kMatrixB, 4.0, {0.0, 0.0, 0.0}, 8},  // 69
    {0x4601, "sistola.B[2, 1]", kMatrixB, 3.0, {0.0, 0.0, 0.0}, 9},  // 70
    {0x4601, "sistola.B[2, 2]", kMatrixB, 5.0, {0.0, 0.0, 0.0}, 10},  // 71
    {0x4601, "sistola.B[3, 1]", kMatrixB, 6.0, {0.0, 0.0, 0.0}, 11},  // 72
    {0x4601, "sistola.B[3, 2]", kMatrixB, 7.0, {0.0, 0.0, 0.0}, 12},  // 73
    {0x4601, "sistola.C[1, 1]", kMatrixC, 4.0, {0.0, 0.0, 0.0}, 13},  // 74
    {0x4601, "sistola.C[1, 2]", kMatrixC, 5.0, {0.0, 0.0, 0.0}, 14},  // 75
    {0x4601, "sistola.C[1, 3]", kMatrixC, 9.0, {0.0, 0.0, 0.0}, 15},  // 76
    {0x4601, "sistola.C[2, 1]", kMatrixC, 6.0, {0.0, 0.0, 0.0}, 16},  // 77
    {0x4601, "sistola.C[2, 2]", kMatrixC, 7.0, {0.0, 0.0, 0.0}, 17},  // 78
    {0x4601, "sistola.C[2, 3]", kMatrixC, 15.0, {0.0, 0.0, 0.0}, 18},  // 79
    {0x4601, "sistola.C[3, 1]", kMatrixC, 11.0, {0.0, 0.0, 0.0}, 19},  // 80
    {0x4601, "sistola.C[3, 2]", kMatrixC, 12.5, {0.0, 0.0, 0.0}, 20},  // 81
    {0x4601, "sistola.C[3, 3]", kMatrixC, 16.0, {0.0, 0.0, 0.0}, 21},  // 82
    {0x4601, "sistola.D[1, 1]", kMatrixD, 0.1, {0.0, 0.0, 0.0}, 22},  // 83
    {0x4601, "sistola.D[1, 2]", kMatrixD, 0.2, {0.0, 0.0, 0.0}, 23},  // 84
    {0x4601, "sistola.D[2, 1]", kMatrixD, 0.3, {0.0, 0.0, 0.0}, 24},  // 85
    {0x4601, "sistola.D[2, 2]", kMatrixD, 0.4, {0.0, 0.0, 0.0}, 25},  // 86
    {0x4601, "sistola.D[3, 1]", kMatrixD, 14.0, {0.0, 0.0, 0.0}, 26},  // 87
    {0x4601, "sistola.D[3, 2]", kMatrixD, 16.0, {0.0, 0.0, 0.0}, 27},  // 88
    {0x17, "sistola.u[1]", kNone, 1.0, {0.0, 0.0, 0.0}, 0},  // 89
    {0x17, "sistola.u[2]", kNone, 1.0, {0.0, 0.0, 0.0}, 1},  // 90
    {0x1f, "sistola.y[1]", kNone, 1.0, {0.0, 0.0, 0.0}, 0},  // 91
    {0x1f, "sistola.y[2]", kNone, 1.0, {0.0, 0.0, 0.0}, 1},  // 92
    {0x1f, "sistola.y[3]", kNone, 1.0, {0.0, 0.0, 0.0}, 2},  // 93
};

}  // namespace linevo
