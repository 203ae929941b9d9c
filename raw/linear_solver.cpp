/*
 * Solves A x = b by Gauss-Jordan elimination on a local augmented copy, so a and b are only read.
 * Rows are never moved; perm records which stored row serves as row k, and x is gathered through
 * it at the end.
 */
#include "raw/linear_solver.h"

#include <cmath>

void solve_linear_system(int n, const double* a, const double* b, double* x)
{
    if (n <= 0 || n > linear_system_max_n)
        return;
    double aug[linear_system_max_n][linear_system_max_n + 1] = {};
    int perm[linear_system_max_n];
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
            aug[i][j] = a[i * n + j];
        aug[i][n] = b[i];
        perm[i] = i;
    }
    for (int k = 0; k < n; ++k) {
        // Pivot: the largest magnitude in column k; of equal maxima the first wins.
        int best = k;
        double best_abs = std::fabs(aug[perm[k]][k]);
        for (int f = k + 1; f < n; ++f) {
            double v = std::fabs(aug[perm[f]][k]);
            if (v > best_abs) {
                best = f;
                best_abs = v;
            }
        }
        int t = perm[k];
        perm[k] = perm[best];
        perm[best] = t;

        // Dividing the pivot row by p and clearing column k from every other row leaves the
        // solution in column n after all n steps; a zero pivot spreads inf or NaN into x.
        const int P = perm[k];
        const double p = aug[P][k];
        for (int c = k + 1; c <= n; ++c)
            aug[P][c] /= p;
        for (int f = 0; f < n; ++f) {
            if (f == k)
                continue;
            const int R = perm[f];
            const double m = aug[R][k];
            for (int c = k + 1; c <= n; ++c)
                aug[R][c] -= aug[P][c] * m;
        }
    }
    for (int i = 0; i < n; ++i)
        x[i] = aug[perm[i]][n];
}
