// Scratch memory for one call: obtained once at entry, released on every
// path out of the routine. Failure is reported by an empty buffer, never by
// an exception, so the C entry points stay noexcept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace tolvanex {

template <class T>
class Scratch {
 public:
  Scratch() = default;
  // count elements, aligned to 64 bytes so that SIMD loads never straddle
  // a cache line more than they must. A count of 0 still yields a usable
  // (non-null) buffer.
  explicit Scratch(std::size_t count) noexcept {
    if (count > (std::numeric_limits<std::size_t>::max() - 63) / sizeof(T)) return;
    std::size_t bytes = count * sizeof(T);
    bytes = (bytes + 63) / 64 * 64;
    if (bytes == 0) bytes = 64;
    data_ = static_cast<T *>(std::aligned_alloc(64, bytes));
  }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  Scratch(Scratch &&other) noexcept : data_(other.data_) { other.data_ = nullptr; }
  Scratch &operator=(Scratch &&other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = other.data_;
      other.data_ = nullptr;
    }
    return *this;
  }
  ~Scratch() { std::free(data_); }

  explicit operator bool() const noexcept { return data_ != nullptr; }
  T *get() const noexcept { return data_; }
  T &operator[](std::size_t i) const noexcept { return data_[i]; }

 private:
  T *data_ = nullptr;
};

}  // namespace tolvanex
