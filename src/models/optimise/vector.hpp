// A vector of doubles for the long work arrays of a solver: 64-byte
// aligned, a failed allocation reported as TVM_OUT_OF_MEMORY with its size,
// and its bytes held by the run (when given) while it lives.
#pragma once

#include <cstdint>

#include "common/context.hpp"
#include "common/scratch.hpp"
#include "common/size_format.hpp"
#include "common/status.hpp"

namespace tolvanex::models::optimise {

class Vector {
 public:
  Vector() = default;
  Vector(int64_t n, Run *run, const char *what = "one vector")
      : data_(static_cast<size_t>(n)), run_(run), bytes_(n * 8) {
    if (!data_)
      throw Error(TVM_OUT_OF_MEMORY, "out of memory: %s for %s",
                  format_size(static_cast<double>(bytes_)).c_str(), what);
    if (run_ != nullptr) run_->hold(bytes_);
  }
  Vector(Vector &&other) noexcept
      : data_(std::move(other.data_)), run_(other.run_), bytes_(other.bytes_) {
    other.run_ = nullptr;
  }
  Vector &operator=(Vector &&) = delete;
  Vector(const Vector &) = delete;
  ~Vector() {
    if (run_ != nullptr) run_->release(bytes_);
  }

  double *get() const { return data_.get(); }

 private:
  tolvanex::Scratch<double> data_;
  Run *run_ = nullptr;
  int64_t bytes_ = 0;
};

}  // namespace tolvanex::models::optimise
