// Small RAII holders for CHOLMOD's objects (64-bit index interface), and the
// mapping of CHOLMOD's status to the library's errors.
#pragma once

#include <cholmod.h>

#include <memory>

#include "common/status.hpp"

namespace tolvanex::models::sparse {

// One CHOLMOD workspace: quiet (no printing, no error handler: every call's
// status is checked by the caller) and supernodal.
class CholmodCommon {
 public:
  CholmodCommon() {
    if (!cholmod_l_start(&c_)) throw Error(TVM_OUT_OF_MEMORY, "out of memory (CHOLMOD start)");
    c_.print = 0;
    c_.error_handler = nullptr;
    c_.supernodal = CHOLMOD_SUPERNODAL;
    c_.final_asis = 1;
    c_.quick_return_if_not_posdef = 1;
  }
  CholmodCommon(const CholmodCommon &) = delete;
  CholmodCommon &operator=(const CholmodCommon &) = delete;
  ~CholmodCommon() { cholmod_l_finish(&c_); }
  cholmod_common *get() { return &c_; }

  // Throws for an error status (warnings such as "not positive definite"
  // are left to the caller).
  void check(const char *what) {
    if (c_.status == CHOLMOD_OUT_OF_MEMORY || c_.status == CHOLMOD_TOO_LARGE)
      throw Error(TVM_OUT_OF_MEMORY, "out of memory (%s)", what);
    if (c_.status < 0) throw Error(TVM_INTERNAL, "%s failed (CHOLMOD status %d)", what, c_.status);
  }

 private:
  cholmod_common c_{};
};

template <class T, int (*Free)(T **, cholmod_common *)>
class CholmodHolder {
 public:
  CholmodHolder() = default;
  CholmodHolder(T *p, CholmodCommon *c) : p_(p), c_(c) {}
  CholmodHolder(const CholmodHolder &) = delete;
  CholmodHolder &operator=(const CholmodHolder &) = delete;
  CholmodHolder(CholmodHolder &&o) noexcept : p_(o.p_), c_(o.c_) { o.p_ = nullptr; }
  CholmodHolder &operator=(CholmodHolder &&o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      c_ = o.c_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~CholmodHolder() { reset(); }
  void reset() {
    if (p_ != nullptr) Free(&p_, c_->get());
    p_ = nullptr;
  }
  T *get() const { return p_; }
  T *operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T *p_ = nullptr;
  CholmodCommon *c_ = nullptr;
};

using SparseHolder = CholmodHolder<cholmod_sparse, cholmod_l_free_sparse>;
using FactorHolder = CholmodHolder<cholmod_factor, cholmod_l_free_factor>;
using DenseHolder = CholmodHolder<cholmod_dense, cholmod_l_free_dense>;

}  // namespace tolvanex::models::sparse
