// Dynamic state selection: the routines that check and make a selection of
// states among candidates linked by constraint rows, and the LU factorization
// with weighted row pivoting they use.
#ifndef MODELS_CAMBRIO_CAMBRIO_SELECTION_H
#define MODELS_CAMBRIO_CAMBRIO_SELECTION_H

#ifdef __cplusplus
extern "C" {
#endif

// Magnitude factor of a candidate that is a state now: another candidate must
// be clearly better to displace it.
extern const double statePreferenceFactor;

// M: n x n candidate matrix (column-major, leading dimension n) whose first m
// rows are the constraint rows. W: scratch of n*m. P: pivot memory of 3n ints
// (last selection's pivots, state flags, pivots of the last check). S: the
// n - m selection rows of n entries, row by row.
// Returns 1 when the selection must change.
int checkstateset_(const double* M, double* W, int m, int n, int* P, const double* S);
int checkstatesetcore_(const double* M, double* W, int m, int n, int* P, const double* S, const double* nominals);
// Rewrites S (n - mS rows) and the pivot memory.
void selectstates_(const double* M, double* W, int m, int mS, int n, int* P, double* S);
void selectstatescore_(const double* M, double* W, int m, int mS, int n, int* P, double* S,
                       const double* nominals);

// W := the n x m transpose of the first m rows of M, scaled when nominal
// values are given. Returns n.
int scaledtranspose_(int n, const double* M, double* W, int m, const double* nominals);
// Flags of the candidates that the pivots of a selection made states.
void pivotselection_(int m, int n, const int* pivots, int* flags);

// LU factorization with row pivoting (1-based pivots) of an nr x nc matrix;
// rows whose flag is set count with a reduced magnitude in the pivot search,
// and the flags follow their rows. flags may be null. The blocked form
// factorizes panels with the unblocked one.
void weightedlu_(const int* nr, const int* nc, double* A, const int* ld, int* pivots, int* flags, int* info);
void weightedlu2_(const int* nr, const int* nc, double* A, const int* ld, int* pivots, int* flags, int* info);

// Writes which candidates the selection matrix S (n - m rows) makes states.
void reportstateselection_(const char* const* names, const double* S, double time, int m, int n);

#ifdef __cplusplus
}
#endif

#endif
