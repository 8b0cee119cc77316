// The literal column-pair frame: zero template, pair-count table, log2 table,
// pair loop and symmetric fill, exactly as the routines define them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tolvanex::reference::frame {

inline double h(const std::vector<double> &L, int n, int R) {
  return static_cast<double>(n) * (L[n] - L[R]);
}

struct Tables {
  int q = 0, N = 0;
  std::vector<int> zero, T;
  std::vector<double> L;
  Tables(int q_, int N_) : q(q_), N(N_), zero(q_ * q_), T(q_ * q_), L(N_ + 1) {
    for (int k = 0; k < q * q; ++k) zero[k] = 0;
    L[0] = 0.0;
    for (int k = 1; k <= N; ++k) L[k] = std::log(static_cast<double>(k)) / 0.6931471805599453;
  }
  int &t(int a, int b) { return T[a + q * b]; }
  void count(const int *symbols, int i, int j) {
    std::memcpy(T.data(), zero.data(), sizeof(int) * q * q);
    for (int r = 0; r < N; ++r) T[symbols[r + i * N] + q * symbols[r + j * N]] += 1;
  }
  // E_i, E_j, E_both for the last g codes.
  void tallies(int g, int &Ei, int &Ej, int &Eboth) {
    const int m = q - g;
    Ei = Ej = Eboth = 0;
    for (int a = m; a < q; ++a)
      for (int b = 0; b < q; ++b) Ei += t(a, b);
    for (int a = 0; a < q; ++a)
      for (int b = m; b < q; ++b) Ej += t(a, b);
    for (int a = m; a < q; ++a)
      for (int b = m; b < q; ++b) Eboth += t(a, b);
  }
  // The table walk with bound B and reference R.
  void walk(int B, int R, double &J, double &Ai, double &Aj) {
    J = Ai = Aj = 0.0;
    for (int k = 0; k < B; ++k) {
      int rk = 0, ck = 0;
      for (int l = 0; l < B; ++l) {
        J += h(L, t(k, l), R);
        rk += t(k, l);
        ck += t(l, k);
      }
      Ai += h(L, rk, R);
      Aj += h(L, ck, R);
    }
  }
};

inline void store(double *scores, int ncol, int i, int j, double s, bool add) {
  if (add) {
    if (i != j) scores[j + i * ncol] += s;
    scores[i + j * ncol] += s;
  } else {
    if (i != j) scores[j + i * ncol] = s;
    scores[i + j * ncol] = s;
  }
}

}  // namespace tolvanex::reference::frame
