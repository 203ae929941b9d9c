#pragma once
// Small dense linear systems A x = b in double precision (the least-squares
// normal equations of the lens fits and the DNG writer's polynomial fits).

// Gauss-Jordan elimination with partial pivoting by row permutation.
// a is n x n row-major, b has n entries; x receives the solution. Works in
// fixed storage, so it cannot fail on allocation: n must be 1..5, otherwise
// nothing is solved and x is not written. A singular system gives
// non-finite values in x.
constexpr int linear_system_max_n = 5;
void solve_linear_system(int n, const double* a, const double* b, double* x);
