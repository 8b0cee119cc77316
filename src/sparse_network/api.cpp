// The C entry points of the sparse elastic-network path: argument checks at
// the boundary, every failure mapped to a status by guarded(). Each entry
// that computes sets OpenBLAS to one thread once for the whole call (the
// inner scopes are then no-ops): toggling it around every solve would
// start and stop OpenBLAS's threads thousands of times.
#include <algorithm>
#include <memory>
#include <new>

#include "common/status.hpp"
#include "contacts.hpp"
#include "enm.hpp"
#include "parallel.hpp"
#include "blas.hpp"
#include "tolvanex_models.h"

using tolvanex::models::Error;
using tolvanex::models::guarded;
namespace sp = tolvanex::models::sparse;

struct tvm_contacts {
  sp::ContactList list;
};

struct tvm_enm {
  std::unique_ptr<sp::Network> network;
};

namespace {

sp::Network &network_of(tvm_enm *enm) {
  if (enm == nullptr || !enm->network) throw Error(TVM_BAD_ARGUMENT, "enm: NULL handle");
  return *enm->network;
}

void check_threads(int32_t threads) {
  if (threads < -1)
    throw Error(TVM_BAD_ARGUMENT, "threads: -1, 0 or a count >= 1 is expected, got %d", threads);
}

void check_limit(int64_t memory_limit) {
  if (memory_limit < 0)
    throw Error(TVM_BAD_ARGUMENT, "memory_limit: bytes >= 0 (0 = no limit) are expected, got %lld",
                static_cast<long long>(memory_limit));
}

sp::NetworkInput input_of(int32_t model, int64_t n, const double *xyz, int64_t npairs,
                          const int64_t *pair_i, const int64_t *pair_j, const double *spring,
                          int32_t ordering, int32_t threads, int64_t memory_limit,
                          tvm_progress progress, void *user) {
  check_threads(threads);
  check_limit(memory_limit);
  sp::NetworkInput in;
  in.model = model;
  in.n = n;
  in.xyz = xyz;
  in.npairs = npairs;
  in.pair_i = pair_i;
  in.pair_j = pair_j;
  in.spring = spring;
  in.ordering = ordering;
  in.threads = sp::resolve_threads(threads);
  in.memory_limit = memory_limit;
  in.progress = progress;
  in.progress_user = user;
  return in;
}

}  // namespace

extern "C" {

int tvm_contacts_find(int64_t n, const double *xyz, double cutoff, int32_t threads,
                      int64_t memory_limit, tvm_contacts **out, tvm_status *status) noexcept {
  return guarded(status, [&] {
    if (out == nullptr) throw Error(TVM_BAD_ARGUMENT, "out: NULL");
    *out = nullptr;
    check_threads(threads);
    check_limit(memory_limit);
    auto result = std::make_unique<tvm_contacts>();
    result->list = sp::find_contacts(n, xyz, cutoff, sp::resolve_threads(threads), memory_limit);
    *out = result.release();
  });
}

int64_t tvm_contacts_count(const tvm_contacts *contacts) noexcept {
  return contacts == nullptr ? 0 : static_cast<int64_t>(contacts->list.first.size());
}

int tvm_contacts_copy(const tvm_contacts *contacts, int64_t *pair_i, int64_t *pair_j,
                      double *squared_distance, tvm_status *status) noexcept {
  return guarded(status, [&] {
    if (contacts == nullptr) throw Error(TVM_BAD_ARGUMENT, "contacts: NULL");
    const auto &l = contacts->list;
    if (pair_i != nullptr) std::copy(l.first.begin(), l.first.end(), pair_i);
    if (pair_j != nullptr) std::copy(l.second.begin(), l.second.end(), pair_j);
    if (squared_distance != nullptr)
      std::copy(l.squared_distance.begin(), l.squared_distance.end(), squared_distance);
  });
}

void tvm_contacts_free(tvm_contacts *contacts) noexcept { delete contacts; }

int tvm_enm_new(int32_t model, int64_t n, const double *xyz, int64_t npairs,
                const int64_t *pair_i, const int64_t *pair_j, const double *spring,
                int32_t ordering, int32_t threads, int64_t memory_limit, tvm_progress progress,
                void *progress_user, int64_t *loose_nodes, int64_t *loose_count, tvm_enm **out,
                tvm_status *status) noexcept {
  if (loose_count != nullptr) *loose_count = 0;
  return guarded(status, [&] {
    if (out == nullptr) throw Error(TVM_BAD_ARGUMENT, "out: NULL");
    *out = nullptr;
    const sp::NetworkInput in = input_of(model, n, xyz, npairs, pair_i, pair_j, spring, ordering,
                                         threads, memory_limit, progress, progress_user);
    auto handle = std::make_unique<tvm_enm>();
    try {
      const tolvanex::models::BlasThreads blas(1);
      const tolvanex::models::OpenMpSerial serial(in.threads <= 1);
      handle->network = std::make_unique<sp::Network>(in);
    } catch (const sp::NotRigid &e) {
      const auto &loose = e.loose();
      if (loose_count != nullptr) *loose_count = static_cast<int64_t>(loose.size());
      if (loose_nodes != nullptr) std::copy(loose.begin(), loose.end(), loose_nodes);
      throw;
    }
    *out = handle.release();
  });
}

int tvm_enm_memory_estimate(int32_t model, int64_t n, const double *xyz, int64_t npairs,
                            const int64_t *pair_i, const int64_t *pair_j, int32_t ordering,
                            int64_t *bytes, int64_t *factor_nonzeros,
                            tvm_status *status) noexcept {
  return guarded(status, [&] {
    if (bytes == nullptr) throw Error(TVM_BAD_ARGUMENT, "bytes: NULL");
    const sp::NetworkInput in = input_of(model, n, xyz, npairs, pair_i, pair_j, nullptr, ordering,
                                         1, 0, nullptr, nullptr);
    const sp::Symbolic s = sp::Network::estimate(in);
    *bytes = s.bytes;
    if (factor_nonzeros != nullptr) *factor_nonzeros = s.factor_nonzeros;
  });
}

int tvm_enm_fluctuations(tvm_enm *enm, double *out, tvm_status *status) noexcept {
  return guarded(status, [&] {
    sp::Network &net = network_of(enm);
    if (out == nullptr) throw Error(TVM_BAD_ARGUMENT, "out: NULL");
    const tolvanex::models::BlasThreads blas(1);
    const tolvanex::models::OpenMpSerial serial(network_of(enm).threads() <= 1);
    net.fluctuations(out);
  });
}

int tvm_enm_diagonal_blocks(tvm_enm *enm, double *out, tvm_status *status) noexcept {
  return guarded(status, [&] {
    sp::Network &net = network_of(enm);
    if (out == nullptr) throw Error(TVM_BAD_ARGUMENT, "out: NULL");
    const tolvanex::models::BlasThreads blas(1);
    const tolvanex::models::OpenMpSerial serial(network_of(enm).threads() <= 1);
    net.diagonal_blocks(out);
  });
}

int tvm_enm_pair_covariances(tvm_enm *enm, int64_t npairs, const int64_t *pair_i,
                             const int64_t *pair_j, double *out, tvm_status *status) noexcept {
  return guarded(status, [&] {
    const tolvanex::models::BlasThreads blas(1);
    const tolvanex::models::OpenMpSerial serial(network_of(enm).threads() <= 1);
    network_of(enm).pair_blocks(npairs, pair_i, pair_j, out);
  });
}

int tvm_enm_block(tvm_enm *enm, int64_t m, const int64_t *nodes, double *out,
                  tvm_status *status) noexcept {
  return guarded(status, [&] {
    const tolvanex::models::BlasThreads blas(1);
    const tolvanex::models::OpenMpSerial serial(network_of(enm).threads() <= 1);
    network_of(enm).chosen_block(m, nodes, out);
  });
}

int tvm_enm_lowest_modes(tvm_enm *enm, int64_t k, double tolerance, double *eigenvalues,
                         double *vectors, tvm_status *status) noexcept {
  return guarded(status, [&] {
    const tolvanex::models::BlasThreads blas(1);
    const tolvanex::models::OpenMpSerial serial(network_of(enm).threads() <= 1);
    network_of(enm).lowest_modes(k, tolerance, eigenvalues, vectors);
  });
}

int tvm_enm_residual(tvm_enm *enm, double *residual, tvm_status *status) noexcept {
  return guarded(status, [&] {
    sp::Network &net = network_of(enm);
    if (residual == nullptr) throw Error(TVM_BAD_ARGUMENT, "residual: NULL");
    const tolvanex::models::BlasThreads blas(1);
    const tolvanex::models::OpenMpSerial serial(network_of(enm).threads() <= 1);
    *residual = net.residual();
  });
}

double tvm_zero_mode_tolerance(void) noexcept { return sp::kZeroModeTolerance; }

double tvm_accuracy_bound(double condition) noexcept { return sp::accuracy_bound(condition); }

int tvm_enm_condition(const tvm_enm *enm, double *lambda_min, double *lambda_max,
                      double *condition, double *accuracy, tvm_status *status) noexcept {
  return guarded(status, [&] {
    if (enm == nullptr || !enm->network) throw Error(TVM_BAD_ARGUMENT, "enm: NULL handle");
    const sp::Network &net = *enm->network;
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
int32_t tvm_enm_grounded_nodes(const tvm_enm *enm, int64_t *out) noexcept {
  if (enm == nullptr || !enm->network) return 0;
  const auto &g = enm->network->grounded_nodes();
  if (out != nullptr) std::copy(g.begin(), g.end(), out);
  return static_cast<int32_t>(g.size());
}
int64_t tvm_enm_memory_bytes(const tvm_enm *enm) noexcept {
  return enm != nullptr && enm->network ? enm->network->memory_bytes() : 0;
}
int64_t tvm_enm_modes_memory_bytes(const tvm_enm *enm, int64_t k) noexcept {
  return enm != nullptr && enm->network && k > 0 ? enm->network->modes_memory_bytes(k) : 0;
}
void tvm_enm_free(tvm_enm *enm) noexcept { delete enm; }

}  // extern "C"
