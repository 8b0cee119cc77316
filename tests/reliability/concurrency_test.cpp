// Concurrent calls: the library keeps no state, so many threads calling
// every routine at once, on shared read-only inputs and each into its own
// output, must each get exactly the bits of the same call made alone. Built
// under ThreadSanitizer this also shows that no two calls touch shared
// memory. The threads live in the test only; the library starts none.
#include "bits.hpp"
#include "tolvanex.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using tolvanex::test::awkward_double;

// A routine's whole output as 64-bit patterns (integer outputs widened), so
// one comparison covers every output array of a call.
using Output = std::vector<std::uint64_t>;

// Keeps the raw bits of each double, so the later integer comparison tells -0.0 from +0.0 and lets
// a NaN match a NaN with the same payload. Comparing the doubles themselves would do neither.
void append(Output &out, const std::vector<double> &values) {
  for (double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
}
void append(Output &out, const std::vector<std::int32_t> &values) {
  // Going through uint32_t zero-extends instead of sign-extending: -1 becomes 0x00000000FFFFFFFF.
  // Distinct inputs still give distinct patterns.
  for (std::int32_t v : values) out.push_back(static_cast<std::uint32_t>(v));
}

// One closure serves both the lone call and all the threads, so it must be callable concurrently.
// It may change nothing it captures and must allocate its outputs inside the call.
struct Job {
  std::string name;
  std::function<Output()> call;  // fresh output arrays, one call, the result
};

// Each element takes its draw from the caller's engine, so values depend on how much was drawn
// before.
std::vector<double> uniform(std::mt19937_64 &rng, std::size_t n, double lo, double hi) {
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(n);
  for (double &x : v) x = u(rng);
  return v;
}

std::vector<double> awkward(std::mt19937_64 &rng, std::size_t n) {
  std::vector<double> v(n);
  for (double &x : v) x = awkward_double(rng);
  return v;
}

// The shared inputs of every job. They are built once and only read while
// the threads run.
struct Inputs {
  // Column coupling: 300 rows, 24 columns, 21 codes of which the last is
  // excluded.
  std::int32_t ncol = 24, nrow = 300, q = 21, g = 1, logflag = 0, logflag_on = 1;
  std::vector<std::int32_t> symbols;
  // Contact network of 48 nodes; invHess of order 3 * 16.
  std::int32_t nodes = 48, hess_nodes = 16, order = 48, skip = 6;
  double cutoff = 30.0;
  std::vector<double> x, y, z;
  std::vector<std::int32_t> map;
  std::vector<double> dx, dy, dz, sq, springs;
  std::vector<double> vectors, eigenvalues;
  std::vector<std::int32_t> modes;
  std::vector<double> source;
  // Assembly: order 40.
  std::int32_t n = 40, pairs = 0, tableRows = 6, blocks = 5;
  std::vector<std::int32_t> first, second, flags, tableIndex, lengths;
  std::vector<double> A, B, W, X;
  double weight = 0.75, scale = 1.5;

  // The default member initialisers have already run, so the sizes are usable here. All draws come
  // from one engine in sequence: adding, removing or moving one changes every random input after
  // it.
  explicit Inputs(std::mt19937_64 &rng) {
    std::uniform_int_distribution<std::int32_t> code(0, q - 1);
    symbols.resize(static_cast<std::size_t>(nrow) * ncol);
    // When the second draw is below 10, a 10 in 21 chance, the code is folded into 0..3; otherwise
    // it is kept. A 17 thus becomes 1 or stays 17, and codes 0 to 3 turn up far more often than
    // the rest.
    for (auto &s : symbols) s = code(rng) % (code(rng) < 10 ? 4 : q);  // skewed, with repeats

    x = uniform(rng, nodes, 0.0, 20.0);
    y = uniform(rng, nodes, 0.0, 20.0);
    z = uniform(rng, nodes, 0.0, 20.0);
    const std::size_t cells = static_cast<std::size_t>(nodes) * nodes;
    map.assign(cells, 0);
    dx.assign(cells, 0.0);
    // Copying dx gives all four arrays nodes * nodes zeros before their pointers are handed out
    // below.
    dy = dz = sq = dx;
    // Runs once here, before any thread exists, because buildHess takes this map and these
    // distances as inputs. It needs x, y and z filled first.
    contactDist(map.data(), dx.data(), dy.data(), dz.data(), sq.data(), &nodes, &cutoff,
                x.data(), y.data(), z.data());
    springs = uniform(rng, cells, 0.5, 2.0);

    vectors = uniform(rng, static_cast<std::size_t>(order) * order, -1.0, 1.0);
    eigenvalues = uniform(rng, order, 0.1, 10.0);
    modes.resize(order);
    // Runs from 48 at m = 0 down to 1 at m = 47.
    for (std::int32_t m = 0; m < order; ++m) modes[m] = order - m;  // a permutation, 1-based
    source = awkward(rng, static_cast<std::size_t>(nodes) * nodes);

    std::uniform_int_distribution<std::int32_t> index(0, n - 1), flag(0, 2);
    // Rows 0, 3, ..., 39 (14 values) against columns 0, 2, ..., 38 (20 values) give 280 distinct
    // pairs. They fall on both sides of the diagonal and on it, as at (6, 6).
    for (std::int32_t a = 0; a < n; a += 3)
      for (std::int32_t b = 0; b < n; b += 2) {
        first.push_back(a);
        second.push_back(b);
      }
    // Replaces the initial 0 once the lists are complete; initM receives this as the length of
    // first and second.
    pairs = static_cast<std::int32_t>(first.size());
    flags.resize(static_cast<std::size_t>(n) * n);
    for (auto &f : flags) f = flag(rng);
    A = awkward(rng, flags.size());
    B = awkward(rng, flags.size());
    // Both bounds are inclusive, so every tableIndex entry is a valid 0-based row of the 6 by 6
    // tables W and X.
    std::uniform_int_distribution<std::int32_t> row(0, tableRows - 1);
    tableIndex.resize(n);
    for (auto &t : tableIndex) t = row(rng);
    // The number of entries must equal blocks, which is passed as their count. The running total
    // is 7, 7, 20, 18, 38, so an empty and a negative length are both covered.
    lengths = {7, 0, 13, -2, 20};  // ends at 38: two columns left alone
    W = awkward(rng, static_cast<std::size_t>(tableRows) * tableRows);
    X = awkward(rng, W.size());
  }
};

// The closures hold a reference to in, and some a pointer to its members, so the Inputs object
// must outlive the returned jobs. The list has 15 entries: four routines in two log modes, then
// seven more.
std::vector<Job> all_jobs(const Inputs &in) {
  std::vector<Job> jobs;
  const std::size_t scores = static_cast<std::size_t>(in.ncol) * in.ncol;
  for (int log : {0, 1}) {
    // Points at a member of in and not at a loop local, because the job runs long after this
    // iteration has ended.
    const std::int32_t *flag = log ? &in.logflag_on : &in.logflag;
    const std::string suffix = log ? " (log)" : "";
    jobs.push_back({"computeORMI" + suffix, [&in, scores, flag] {
                      std::vector<double> s(scores, 0.0);
                      computeORMI(in.symbols.data(), &in.ncol, &in.nrow, s.data(), &in.q, flag);
                      Output o;
                      append(o, s);
                      return o;
                    }});
    using Fn = void (*)(const int32_t *, const int32_t *, const int32_t *, double *,
                        const int32_t *, const int32_t *, const int32_t *) noexcept;
    const std::pair<const char *, Fn> routines[] = {
        {"computeSUMI", computeSUMI}, {"computeESMI", computeESMI}, {"computeDEMI", computeDEMI}};
    // fn = fn copies the function pointer into the closure, so the job does not depend on the
    // routines array, which is gone after this iteration.
    for (const auto &[name, fn] : routines)
      jobs.push_back({name + suffix, [&in, scores, flag, fn = fn] {
                        // The fill value is the same in every call, so an element the routine
                        // leaves alone still compares equal between runs.
                        std::vector<double> s(scores, -1.0);
                        fn(in.symbols.data(), &in.ncol, &in.nrow, s.data(), &in.g, &in.q, flag);
                        Output o;
                        append(o, s);
                        return o;
                      }});
  }
  jobs.push_back({"contactDist", [&in] {
                    const std::size_t cells = static_cast<std::size_t>(in.nodes) * in.nodes;
                    std::vector<std::int32_t> map(cells, 0);
                    std::vector<double> dx(cells, 7.0), dy(cells, 7.0), dz(cells, 7.0),
                        sq(cells, 7.0);
                    contactDist(map.data(), dx.data(), dy.data(), dz.data(), sq.data(),
                                &in.nodes, &in.cutoff, in.x.data(), in.y.data(), in.z.data());
                    Output o;
                    append(o, map);
                    append(o, dx);
                    append(o, dy);
                    append(o, dz);
                    append(o, sq);
                    return o;
                  }});
  jobs.push_back({"buildHess", [&in] {
                    // Nine doubles per node pair, which for 48 nodes is a 144 by 144 matrix of
                    // 20736 elements.
                    std::vector<double> h(static_cast<std::size_t>(9) * in.nodes * in.nodes, 0.0);
                    buildHess(&in.nodes, in.map.data(), h.data(), in.springs.data(),
                              in.dx.data(), in.dy.data(), in.dz.data(), in.sq.data());
                    Output o;
                    append(o, h);
                    return o;
                  }});
  jobs.push_back({"invHess", [&in] {
                    std::vector<double> p(static_cast<std::size_t>(in.order) * in.order, 0.0);
                    // The same vectors array is passed for two parameters, so one call reads it
                    // through both.
                    invHess(&in.order, p.data(), in.vectors.data(), in.modes.data(),
                            in.eigenvalues.data(), &in.skip, in.vectors.data());
                    Output o;
                    append(o, p);
                    return o;
                  }});
  jobs.push_back({"getBfacs", [&in] {
                    std::vector<double> b(in.nodes, 0.0);
                    getBfacs(&in.nodes, in.source.data(), b.data());
                    Output o;
                    append(o, b);
                    return o;
                  }});
  jobs.push_back({"MIJ", [&in] {
                    // MIJ returns a single value, so the job calls it for each of the 1600 cells
                    // and collects the results in loop order.
                    std::vector<double> terms;
                    for (std::int32_t r = 0; r < in.n; ++r)
                      for (std::int32_t c = 0; c < in.n; ++c) {
                        // Column-major index: row 1, column 2 with n = 40 gives 81.
                        const std::int32_t k = r + c * in.n;
                        terms.push_back(MIJ(r, c, k, in.weight, in.A.data(), in.B.data(),
                                            in.flags[k]));
                      }
                    Output o;
                    append(o, terms);
                    return o;
                  }});
  jobs.push_back({"initM", [&in] {
                    std::vector<double> m(static_cast<std::size_t>(in.n) * in.n, 5.0);
                    initM(in.first.data(), in.second.data(), &in.n, &in.pairs, in.flags.data(),
                          in.A.data(), in.B.data(), &in.weight, &in.scale, m.data());
                    Output o;
                    append(o, m);
                    return o;
                  }});
  jobs.push_back({"buildInteract", [&in] {
                    std::vector<double> m(static_cast<std::size_t>(in.n) * in.n, 5.0);
                    buildInteract(in.tableIndex.data(), &in.n, in.W.data(), in.X.data(),
                                  &in.tableRows, in.lengths.data(), &in.blocks, m.data());
                    Output o;
                    append(o, m);
                    return o;
                  }});
  return jobs;
}

// Every thread runs every job, each starting at a different job, so that at
// any moment different routines and the same routine overlap.
TEST(Concurrency, EveryRoutineFromManyThreadsGivesTheBitsOfACallAlone) {
  // The fixed seed repeats the same inputs on each run of a given build, so a mismatch can be
  // reproduced with the same data.
  std::mt19937_64 rng(20261222);
  // Declared before jobs, whose closures refer to it, so it is destroyed after them.
  const Inputs inputs(rng);
  const std::vector<Job> jobs = all_jobs(inputs);

  std::vector<Output> alone;
  // The reference results must be complete before the first thread starts, since the threads read
  // alone without a lock.
  for (const Job &job : jobs) alone.push_back(job.call());

  constexpr int kThreads = 8, kRounds = 3;
  // mismatches[t][j]: rounds in which thread t's call of job j differed.
  std::vector<std::vector<int>> mismatches(kThreads, std::vector<int>(jobs.size(), 0));
  std::vector<std::thread> threads;
  // t is captured by value because the loop changes it; everything else is by reference and stays
  // alive until the joins below.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round)
        for (std::size_t step = 0; step < jobs.size(); ++step) {
          // With 15 jobs, thread 2 starts at job 2 and wraps round to finish on job 1, so each
          // round still covers every job once.
          const std::size_t j = (step + static_cast<std::size_t>(t)) % jobs.size();
          // Only counted here; the expectations run on the main thread, where a failure can name
          // both job and thread.
          if (jobs[j].call() != alone[j]) ++mismatches[t][j];
        }
    });
  // Joining makes the counts visible to this thread before they are read. Destroying a thread that
  // is still joinable would terminate the program.
  for (std::thread &th : threads) th.join();

  for (std::size_t j = 0; j < jobs.size(); ++j)
    for (int t = 0; t < kThreads; ++t)
      EXPECT_EQ(mismatches[t][j], 0) << jobs[j].name << " on thread " << t;
}

}  // namespace
