// Limited-memory BFGS with a weak Wolfe line search, for any smooth
// objective given as a callable. Every vector operation is a fixed-chunk
// pass (passes.hpp), so a minimisation takes the same steps, to the bit, on
// every thread count.
#pragma once

#include <cstdint>
#include <functional>

#include "common/context.hpp"
#include "optimise/passes.hpp"

namespace tolvanex::models::optimise {

// f(x), with its gradient written to g (every entry assigned).
using Objective = std::function<double(const double *x, double *g)>;

// Called after each accepted step with the iteration count, f and ||g||;
// throwing from it stops the minimisation (the exception propagates).
using Report = std::function<void(int32_t iteration, double objective, double gradient_norm)>;

struct LbfgsOptions {
  double tolerance = 1e-3;     // stop at ||g|| <= tolerance ||g_0||
  int32_t max_iterations = 0;  // accepted steps at most
  int history = 3;             // correction pairs kept, >= 1
};

struct LbfgsOutcome {
  double objective = 0.0, gradient_norm = 0.0;
  int32_t iterations = 0;
  bool converged = false;  // the tolerance was met
};

// Bytes minimise_lbfgs allocates for n parameters: the gradient, the
// direction and `history` pairs (s, y), (2 + 2 history) n doubles.
double lbfgs_bytes(int64_t n, int history);

// Minimises f from x (its start on entry, the final point on return).
// Directions by the two-loop recursion over the newest `history` pairs,
// scaled by s.y / y.y of the newest; steepest descent (first trial step
// 1 / ||g||) at the start, and whenever the recursion loses descent or no
// pair has positive curvature yet. Line search: weak Wolfe conditions with
// constants 1e-4 (sufficient decrease) and 0.9 (curvature), from the unit
// step, bisecting a bracket or doubling until one is found, at most 40
// evaluations; a pair is stored only when s.y > 0 and y.y > 0. Stops when
// ||g|| <= tolerance ||g_0|| (converged), after max_iterations steps, or
// when a search finds no acceptable step (x then the last point of
// sufficient decrease, or the start, evaluated once more). The passes over
// the vectors are fused so that an iteration streams the history twice and
// little else. run (if not NULL) accounts the work vectors.
LbfgsOutcome minimise_lbfgs(int64_t n, const Objective &objective, Passes &passes,
                            const LbfgsOptions &options, const Report &report, double *x,
                            Run *run = nullptr);

}  // namespace tolvanex::models::optimise
