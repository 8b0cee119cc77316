// The C entry points of the sparse elastic-network path: argument checks at
// the boundary, every failure mapped to the context's status by guarded().
// Each entry that computes takes its CallThreads once for the whole call
// (OpenBLAS at one thread unless the context leaves it to the host):
// toggling it around every solve would start and stop OpenBLAS's threads
// thousands of times. Each query binds its own Run to the network.
#include <algorithm>
#include <memory>
#include <new>

#include "common/blas_threads.hpp"
#include "common/context.hpp"
#include "contacts.hpp"
#include "enm.hpp"
#include "tolvanex_models.h"

using tolvanex::models::CallThreads;
using tolvanex::models::Error;
using tolvanex::models::guarded;
using tolvanex::models::Run;
namespace sp = tolvanex::models::sparse;

// Puts the contact search and the elastic network behind two opaque heap handles for C callers. A
// network is built from coordinates and a list of pairs, then queried through query(), which hands
// the body a mutable network, or read through const getters that answer 0 for a NULL handle.
// Constructors clear their output first and hand over ownership last, so a failed call leaves the
// caller with NULL and nothing to free. Optional outputs may be NULL and are skipped, while
// required ones are checked inside guarded().
struct tvm_contacts {
  sp::ContactList list;
};

struct tvm_enm {
  // Set before the handle is released to the caller; deleting the handle destroys the network with
  // it.
  std::unique_ptr<sp::Network> network;
};

namespace {

// Throws on a bad handle, so it must run inside guarded(), as query() does: the entry points are
// noexcept and an escaping exception would end the process.
sp::Network &network_of(tvm_enm *enm) {
  if (enm == nullptr || !enm->network) throw Error(TVM_BAD_ARGUMENT, "enm: NULL handle");
  return *enm->network;
}

// Only gathers the arguments: the pointers are stored, not the arrays, and nothing is checked
// here. The caller's arrays must stay alive while the result is in use.
sp::NetworkInput input_of(int32_t model, int64_t n, const double *xyz, int64_t npairs,
                          const int64_t *pair_i, const int64_t *pair_j, const double *spring,
                          int32_t ordering) {
  sp::NetworkInput in;
  in.model = model;
  in.n = n;
  in.xyz = xyz;
  in.npairs = npairs;
  in.pair_i = pair_i;
  in.pair_j = pair_j;
  in.spring = spring;
  in.ordering = ordering;
  return in;
}

// A query on a handle: the call's thread guards, its Run bound to the
// network, then body(network).
template <class Body>
int query(tvm_enm *enm, tvm_context *context, Body &&body) noexcept {
  return guarded(context, [&](Run &run) {
    // The handle is tested before the thread guards are taken, so a NULL handle changes no BLAS
    // setting. The locals below end in reverse order, also when body throws: the Run's binding
    // goes first, then the thread guards.
    sp::Network &net = network_of(enm);
    const CallThreads threads(run.blas_single(), run.threads());
    const sp::Network::Call call(net, run);
    body(net);
  });
}

}  // namespace

extern "C" {

int tvm_contacts_find(int64_t n, const double *xyz, double cutoff, tvm_contacts **out,
                      tvm_context *context) noexcept {
  if (out != nullptr) *out = nullptr;
  return guarded(context, [&](Run &run) {
    if (out == nullptr) throw Error(TVM_BAD_ARGUMENT, "out: NULL");
    // Owned here until release(), so an error thrown by the search frees the half-built handle.
    auto result = std::make_unique<tvm_contacts>();
    run.progress("contacts", 0, 1);
    result->list = sp::find_contacts(n, xyz, cutoff, run);
    run.progress("contacts", 1, 1);
    *out = result.release();
  });
}

int64_t tvm_contacts_count(const tvm_contacts *contacts) noexcept {
  return contacts == nullptr ? 0 : static_cast<int64_t>(contacts->list.first.size());
}

// Takes no context, so the status is returned directly. Each array given needs room for
// tvm_contacts_count() entries, and entry k of all three describes the same pair. Distances stay
// squared: nodes 3 apart in x and 4 in y give 25, not 5.
int tvm_contacts_copy(const tvm_contacts *contacts, int64_t *pair_i, int64_t *pair_j,
                      double *squared_distance) noexcept {
  if (contacts == nullptr) return TVM_BAD_ARGUMENT;
  const auto &l = contacts->list;
  if (pair_i != nullptr) std::copy(l.first.begin(), l.first.end(), pair_i);
  if (pair_j != nullptr) std::copy(l.second.begin(), l.second.end(), pair_j);
  if (squared_distance != nullptr)
    std::copy(l.squared_distance.begin(), l.squared_distance.end(), squared_distance);
  return TVM_OK;
}

void tvm_contacts_free(tvm_contacts *contacts) noexcept { delete contacts; }

int tvm_enm_new(int32_t model, int64_t n, const double *xyz, int64_t npairs,
                const int64_t *pair_i, const int64_t *pair_j, const double *spring,
                int32_t ordering, int64_t *loose_nodes, int64_t *loose_count, tvm_enm **out,
                tvm_context *context) noexcept {
  // Cleared outside guarded(), so a count above 0 after the call can only come from the NotRigid
  // branch below.
  if (loose_count != nullptr) *loose_count = 0;
  if (out != nullptr) *out = nullptr;
  return guarded(context, [&](Run &run) {
    if (out == nullptr) throw Error(TVM_BAD_ARGUMENT, "out: NULL");
    const sp::NetworkInput in = input_of(model, n, xyz, npairs, pair_i, pair_j, spring, ordering);
    auto handle = std::make_unique<tvm_enm>();
    try {
      const CallThreads threads(run.blas_single(), run.threads());
      handle->network = std::make_unique<sp::Network>(in, run);
    } catch (const sp::NotRigid &e) {
      // The list lives in the exception, so it is copied out before the rethrow. No capacity is
      // passed in: loose_nodes must have room for the whole list, whose length goes to
      // loose_count.
      const auto &loose = e.loose();
      if (loose_count != nullptr) *loose_count = static_cast<int64_t>(loose.size());
      if (loose_nodes != nullptr) std::copy(loose.begin(), loose.end(), loose_nodes);
      // Rethrown unchanged, so guarded() still sets the status from the original error; the handle
      // is destroyed on the way and *out stays NULL.
      throw;
    }
    *out = handle.release();
  });
}

int tvm_enm_memory_estimate(int32_t model, int64_t n, const double *xyz, int64_t npairs,
                            const int64_t *pair_i, const int64_t *pair_j, int32_t ordering,
                            int64_t *bytes, int64_t *factor_nonzeros,
                            tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    if (bytes == nullptr) throw Error(TVM_BAD_ARGUMENT, "bytes: NULL");
    // The springs are passed as NULL because the estimate is made without their values; no handle
    // is created either.
    const sp::NetworkInput in =
        input_of(model, n, xyz, npairs, pair_i, pair_j, nullptr, ordering);
    const sp::Symbolic s = sp::Network::estimate(in, run);
    *bytes = s.bytes;
    if (factor_nonzeros != nullptr) *factor_nonzeros = s.factor_nonzeros;
  });
}

int tvm_enm_fluctuations(tvm_enm *enm, double *out, tvm_context *context) noexcept {
  return query(enm, context, [&](sp::Network &net) {
    // Runs inside the query body, so when both are NULL the handle is reported, not out.
    if (out == nullptr) throw Error(TVM_BAD_ARGUMENT, "out: NULL");
    net.fluctuations(out);
  });
}

int tvm_enm_diagonal_blocks(tvm_enm *enm, double *out, tvm_context *context) noexcept {
  return query(enm, context, [&](sp::Network &net) {
    if (out == nullptr) throw Error(TVM_BAD_ARGUMENT, "out: NULL");
    net.diagonal_blocks(out);
  });
}

int tvm_enm_pair_covariances(tvm_enm *enm, int64_t npairs, const int64_t *pair_i,
                             const int64_t *pair_j, double *out, tvm_context *context) noexcept {
  return query(enm, context,
               [&](sp::Network &net) { net.pair_blocks(npairs, pair_i, pair_j, out); });
}

int tvm_enm_block(tvm_enm *enm, int64_t m, const int64_t *nodes, double *out,
                  tvm_context *context) noexcept {
  return query(enm, context, [&](sp::Network &net) { net.chosen_block(m, nodes, out); });
}

int tvm_enm_lowest_modes(tvm_enm *enm, int64_t k, double tolerance, double *eigenvalues,
                         double *vectors, tvm_context *context) noexcept {
  return query(enm, context,
               [&](sp::Network &net) { net.lowest_modes(k, tolerance, eigenvalues, vectors); });
}

int tvm_enm_residual(tvm_enm *enm, double *residual, tvm_context *context) noexcept {
  return query(enm, context, [&](sp::Network &net) {
    if (residual == nullptr) throw Error(TVM_BAD_ARGUMENT, "residual: NULL");
    *residual = net.residual();
  });
}

double tvm_zero_mode_tolerance(void) noexcept { return sp::kZeroModeTolerance; }

double tvm_accuracy_bound(double condition) noexcept { return sp::accuracy_bound(condition); }

int tvm_enm_condition(const tvm_enm *enm, double *lambda_min, double *lambda_max,
                      double *condition, double *accuracy, tvm_context *context) noexcept {
  // Uses guarded() directly because the handle is const and only const getters are called: no Run
  // is bound and no BLAS guard is taken.
  return guarded(context, [&](Run &) {
    if (enm == nullptr || !enm->network) throw Error(TVM_BAD_ARGUMENT, "enm: NULL handle");
    const sp::Network &net = *enm->network;
    // Extremes of 50 and 0.5 give 100, and the accuracy below is computed from this same ratio, so
    // the two outputs always agree.
    const double c = net.lambda_max() / net.lambda_min();
    if (lambda_min != nullptr) *lambda_min = net.lambda_min();
    if (lambda_max != nullptr) *lambda_max = net.lambda_max();
    if (condition != nullptr) *condition = c;
    if (accuracy != nullptr) *accuracy = sp::accuracy_bound(c);
  });
}

int64_t tvm_enm_node_count(const tvm_enm *enm) noexcept {
  return enm != nullptr && enm->network ? enm->network->nodes() : 0;
}
int32_t tvm_enm_model(const tvm_enm *enm) noexcept {
  return enm != nullptr && enm->network ? enm->network->model() : 0;
}
int64_t tvm_enm_null_dimension(const tvm_enm *enm) noexcept {
  return enm != nullptr && enm->network ? enm->network->null_dimension() : 0;
}
int32_t tvm_enm_ordering(const tvm_enm *enm) noexcept {
  return enm != nullptr && enm->network ? enm->network->ordering() : 0;
}
int64_t tvm_enm_factor_nonzeros(const tvm_enm *enm) noexcept {
  return enm != nullptr && enm->network ? enm->network->factor_nonzeros() : 0;
}
int64_t tvm_enm_factor_bytes(const tvm_enm *enm) noexcept {
  return enm != nullptr && enm->network ? enm->network->factor_bytes() : 0;
}
// Call once with NULL to learn the count, then again with an array of that size; the return value
// is the same both times.
int32_t tvm_enm_grounded_nodes(const tvm_enm *enm, int64_t *out) noexcept {
  if (enm == nullptr || !enm->network) return 0;
  const auto &g = enm->network->grounded_nodes();
  if (out != nullptr) std::copy(g.begin(), g.end(), out);
  return static_cast<int32_t>(g.size());
}
int64_t tvm_enm_memory_bytes(const tvm_enm *enm) noexcept {
  return enm != nullptr && enm->network ? enm->network->memory_bytes() : 0;
}
// A k of 0 or less gives 0 here and never reaches the network.
int64_t tvm_enm_modes_memory_bytes(const tvm_enm *enm, int64_t k) noexcept {
  return enm != nullptr && enm->network && k > 0 ? enm->network->modes_memory_bytes(k) : 0;
}
// NULL is accepted, since deleting a null pointer does nothing.
void tvm_enm_free(tvm_enm *enm) noexcept { delete enm; }

}  // extern "C"
