// Decoding a fuzzer's bytes into the arguments of a call, and the checks
// every harness shares.
//
// The bytes are read front to back; once they run out, reads continue from
// a pseudo-random stream seeded by the whole input, so any input, the empty
// one included, decodes to one reproducible call, and a short input can
// still fill a large matrix with varied values. Sizes and
// codes come from small ranges that sometimes step just outside the limits,
// so the fuzzer reaches both the valid calls (compared with the literal
// references bit for bit) and the bad ones (which must give NaN and stay in
// the arrays). Arrays are allocated with exactly the element count a call
// may touch, so that AddressSanitizer sees any access beyond them.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/same_bits.hpp"

namespace tolvanex::fuzz {

class Input {
 public:
  Input(const std::uint8_t *data, std::size_t size) noexcept : data_(data), size_(size) {
    // FNV-1a over the input seeds the stream that follows it.
    std::uint64_t h = 0xcbf29ce484222325u;
    for (std::size_t k = 0; k < size; ++k) h = (h ^ data[k]) * 0x100000001b3u;
    state_ = h;
  }

  std::uint8_t byte() noexcept {
    if (size_ == 0) return static_cast<std::uint8_t>(splitmix() >> 56);
    --size_;
    return *data_++;
  }

  std::uint64_t bits64() noexcept {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= static_cast<std::uint64_t>(byte()) << (8 * k);
    return v;
  }

  // An integer in [lo, hi] (hi - lo below 65536), from two bytes.
  std::int32_t in_range(std::int32_t lo, std::int32_t hi) noexcept {
    const auto span = static_cast<std::uint32_t>(static_cast<std::int64_t>(hi) - lo + 1);
    const std::uint32_t raw = byte() | (static_cast<std::uint32_t>(byte()) << 8);
    return static_cast<std::int32_t>(lo + static_cast<std::int64_t>(raw % span));
  }

  // True with probability about numerator/256.
  bool chance(std::uint32_t numerator) noexcept { return byte() < numerator; }

  // One of the given values.
  template <class T, std::size_t K>
  T pick(const T (&values)[K]) noexcept {
    return values[byte() % K];
  }

  // A double from every corner: signed zeros, infinities, NaNs (quiet and
  // signalling payloads), subnormals, the extremes, small integers and
  // halves (which make exact ties and cancellations likely), and raw bit
  // patterns.
  double real() noexcept {
    static constexpr double specials[] = {
        0.0,
        -0.0,
        1.0,
        -1.0,
        0.5,
        2.0,
        3.0,
        -3.0,
        9.0,
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::epsilon(),
        1e-300,
        1e300,
        0.1,
        -0.1,
    };
    const std::uint8_t kind = byte();
    if (kind < 96) return specials[kind % std::size(specials)];
    if (kind < 176) return static_cast<double>(static_cast<std::int8_t>(byte())) * 0.25;
    if (kind < 232) {
      // A value of moderate magnitude with a full mantissa.
      const std::uint64_t mantissa = bits64() & ((std::uint64_t{1} << 52) - 1);
      const std::uint64_t exponent = 1023 - 8 + (byte() % 17);
      const std::uint64_t sign = static_cast<std::uint64_t>(byte() & 1) << 63;
      return std::bit_cast<double>(sign | (exponent << 52) | mantissa);
    }
    return std::bit_cast<double>(bits64());
  }

 private:
  std::uint64_t splitmix() noexcept {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }

  const std::uint8_t *data_;
  std::size_t size_;
  std::uint64_t state_ = 0;
};

// A heap array of exactly `count` elements (count 0 gives a valid pointer
// to nothing), so that any access beyond it is an ASan report.
template <class T>
class Array {
 public:
  explicit Array(std::int64_t count)
      : count_(count > 0 ? static_cast<std::size_t>(count) : 0), data_(new T[count_]) {}
  Array(const Array &other) : Array(static_cast<std::int64_t>(other.count_)) {
    if (count_ != 0) std::memcpy(data_.get(), other.data_.get(), count_ * sizeof(T));
  }
  Array &operator=(const Array &) = delete;

  T *get() const noexcept { return data_.get(); }
  T &operator[](std::size_t k) const noexcept { return data_[k]; }
  std::size_t size() const noexcept { return count_; }

 private:
  std::size_t count_;
  std::unique_ptr<T[]> data_;
};

template <class T>
Array<T> reals(Input &in, std::int64_t count) {
  Array<T> a(count);
  for (std::size_t k = 0; k < a.size(); ++k) a[k] = in.real();
  return a;
}

// The kinds of call an input makes: one per limit of the bad input and one
// per valid path, named by each harness (required_cases). Each kind has a
// function of its own, so the first input of a kind is new coverage and the
// fuzzer keeps one of every kind in its corpus. A replay of the corpus counts
// the kinds and fails when one is missing.
const std::vector<const char *> &required_cases();  // defined by each harness

template <int K>
[[gnu::noinline]] void reached_kind() {
  asm volatile("");
}
template <int... K>
constexpr std::array<void (*)(), sizeof...(K)> kind_marks(std::integer_sequence<int, K...>) {
  return {&reached_kind<K>...};
}

inline bool &tally_enabled() {
  static bool enabled = false;
  return enabled;
}
inline std::map<std::string, long> &tallies() {
  static std::map<std::string, long> counts;
  return counts;
}
inline void tally(const char *kind) {
  static constexpr auto marks = kind_marks(std::make_integer_sequence<int, 64>{});
  const std::vector<const char *> &kinds = required_cases();
  for (std::size_t k = 0; k < kinds.size() && k < marks.size(); ++k)
    if (std::strcmp(kinds[k], kind) == 0) {
      marks[k]();
      break;
    }
  if (tally_enabled()) ++tallies()[kind];
}

// The kernel path of the calls an input makes is drawn from the input as
// well (the top bit of its first byte): the path the CPU selects, or the
// baseline path forced through TOLVANEX_ISA, so that both are fuzzed and
// must pass the same checks.
inline void choose_kernel_path(std::uint8_t selector) {
  if (selector & 0x80) {
    setenv("TOLVANEX_ISA", "baseline", 1);
    tally("kernel path: baseline");
  } else {
    unsetenv("TOLVANEX_ISA");
    tally("kernel path: selected by the CPU");
  }
}

using test::same_bits;

// Any failed check is a crash, so the fuzzer keeps the input that caused it
// and a replay of the corpus fails.
[[noreturn]] inline void fail(const char *routine, const char *what, std::size_t index,
                              double expected, double actual) noexcept {
  std::fprintf(stderr,
               "%s: %s at element %zu: expected %.17g [0x%016llx], got %.17g [0x%016llx]\n",
               routine, what, index, expected,
               static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(expected)), actual,
               static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(actual)));
  std::abort();
}

// The library's output equals the reference's, element by element.
inline void expect_same(const char *routine, const Array<double> &expected,
                        const Array<double> &actual) noexcept {
  for (std::size_t k = 0; k < expected.size(); ++k)
    if (!same_bits(expected[k], actual[k]))
      fail(routine, "differs from the reference", k, expected[k], actual[k]);
}

inline void expect_same(const char *routine, const Array<std::int32_t> &expected,
                        const Array<std::int32_t> &actual) noexcept {
  for (std::size_t k = 0; k < expected.size(); ++k)
    if (expected[k] != actual[k])
      fail(routine, "integer output differs from the reference", k, expected[k], actual[k]);
}

// Bad input: every element of the routine's double output is NaN.
inline void expect_all_nan(const char *routine, const Array<double> &actual) noexcept {
  for (std::size_t k = 0; k < actual.size(); ++k)
    if (!std::isnan(actual[k]))
      fail(routine, "bad input left a non-NaN element", k,
           std::numeric_limits<double>::quiet_NaN(), actual[k]);
}

}  // namespace tolvanex::fuzz
