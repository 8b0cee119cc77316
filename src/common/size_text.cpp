// The one reading of a memory size that every host shares (the command
// line, the Python API, R and the environment variable): a number with an
// optional unit. Written here once so that "4", "512M" and "1.5 GiB" mean
// the same bytes wherever they are typed.
//
// The number is read by hand rather than by strtod so that no locale can
// turn "1.5" into 1 (a decimal comma) and so that the bytes are exact: the
// decimal digits are kept as an integer and scaled by whole powers of ten
// and two, rounded down once at the end.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/size_format.hpp"
#include "common/status.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models {
namespace {

// 128-bit arithmetic keeps every decimal digit of a size exact (GCC and
// Clang; __extension__ marks it as intended under -Wpedantic).
__extension__ typedef unsigned __int128 u128;

constexpr int64_t kLargest = int64_t{1} << 46;  // 64 TiB: more than any machine holds

struct Unit {
  const char *name;
  int shift;  // bytes = number << shift
};

// Powers of 1024 throughout: "K", "KB" and "KiB" are one unit, as the sizes
// the library prints (format_size) are binary too.
constexpr Unit kUnits[] = {
    {"b", 0},    {"k", 10},   {"kb", 10}, {"kib", 10}, {"m", 20},  {"mb", 20},
    {"mib", 20}, {"g", 30},   {"gb", 30}, {"gib", 30}, {"t", 40},  {"tb", 40},
    {"tib", 40},
};
constexpr int kBareShift = 30;  // a number without a unit is GiB

struct Decimal {
  u128 digits = 0;  // the significant digits as one integer
  int exponent = 0;              // value = digits * 10^exponent
  bool any = false;
};

// The number at the start of `s` (digits, an optional fraction and an
// optional exponent); advances `s` past it. False when there is none or it
// has more digits than any size needs.
bool read_decimal(const char *&s, Decimal &out) {
  const char *p = s;
  int significant = 0;
  auto take = [&](char c, bool fraction) {
    if (out.digits == 0 && c == '0') {  // leading zeros carry no digits
      if (fraction) --out.exponent;
      out.any = true;
      return true;
    }
    if (++significant > 25) return false;
    out.digits = out.digits * 10 + static_cast<unsigned>(c - '0');
    if (fraction) --out.exponent;
    out.any = true;
    return true;
  };
  while (std::isdigit(static_cast<unsigned char>(*p)))
    if (!take(*p++, false)) return false;
  if (*p == '.') {
    ++p;
    while (std::isdigit(static_cast<unsigned char>(*p)))
      if (!take(*p++, true)) return false;
  }
  if (!out.any) return false;
  if (*p == 'e' || *p == 'E') {
    const char *q = p + 1;
    int sign = 1;
    if (*q == '+' || *q == '-') sign = *q++ == '-' ? -1 : 1;
    if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
    int e = 0;
    while (std::isdigit(static_cast<unsigned char>(*q))) {
      e = e * 10 + (*q++ - '0');
      if (e > 400) return false;
    }
    out.exponent += sign * e;
    p = q;
  }
  s = p;
  return true;
}

// floor(digits * 10^exponent * 2^shift), or -1 above kLargest. The digits
// are below 10^25 < 2^84 and the shift at most 40, so their product fits in
// 128 bits before any power of ten is applied.
int64_t scaled_bytes(Decimal d, int shift) {
  u128 value = d.digits << shift;
  const u128 largest = static_cast<u128>(kLargest);
  for (; d.exponent > 0; --d.exponent) {
    if (value > largest) return -1;
    value *= 10;
  }
  if (d.exponent < 0) {
    if (d.exponent < -38) return 0;  // 10^38 exceeds any value read
    u128 divisor = 1;
    for (; d.exponent < 0; ++d.exponent) divisor *= 10;
    value /= divisor;
  }
  return value > largest ? -1 : static_cast<int64_t>(value);
}

void skip_spaces(const char *&s) {
  while (*s == ' ' || *s == '\t') ++s;
}

int64_t parse(const char *text) {
  if (text == nullptr) throw Error(TVM_BAD_ARGUMENT, "a size is expected, got nothing");
  const std::string shown(text, strnlen(text, 60));
  const char *s = text;
  skip_spaces(s);
  Decimal number;
  if (!read_decimal(s, number))
    throw Error(TVM_BAD_ARGUMENT,
                "a size such as 4G, 512M or 1.5 GiB is expected, got '%s'", shown.c_str());
  skip_spaces(s);
  std::string unit;
  while (std::isalpha(static_cast<unsigned char>(*s)))
    unit += static_cast<char>(std::tolower(static_cast<unsigned char>(*s++)));
  skip_spaces(s);
  int shift = -1;
  if (unit.empty()) {
    shift = kBareShift;
  } else {
    for (const Unit &u : kUnits)
      if (unit == u.name) shift = u.shift;
  }
  if (shift < 0 || *s != '\0')
    throw Error(TVM_BAD_ARGUMENT,
                "a size such as 4G, 512M or 1.5 GiB is expected, got '%s' (units: B, K, M, G, "
                "T, each also as KB or KiB)",
                shown.c_str());
  // Zero, in any unit, is the library's word for "no limit" (every
  // memory_limit argument reads 0 so): returned as 0, not refused. A
  // non-zero size that rounds below a byte still is.
  if (number.digits == 0) return 0;
  const int64_t bytes = scaled_bytes(number, shift);
  if (bytes < 0)
    throw Error(TVM_BAD_ARGUMENT,
                unit.empty() ? "'%s' is over 64 TiB (a number without a unit is GiB: add B for "
                               "bytes)"
                             : "'%s' is over 64 TiB, more than any machine's memory",
                shown.c_str());
  if (bytes < 1)
    throw Error(TVM_BAD_ARGUMENT, "a size of at least 1 byte is expected, got '%s'",
                shown.c_str());
  return bytes;
}

}  // namespace

int64_t parse_size(const char *text) { return parse(text); }

}  // namespace tolvanex::models

// Takes the context only for its status: a pure reading resolves no budget,
// so a bad TOLVANEX_MEMORY_LIMIT cannot stop a host from reading the size it
// was given in place of it.
extern "C" int tvm_parse_size(const char *text, int64_t *bytes, tvm_context *context) noexcept {
  using namespace tolvanex::models;
  if (context != nullptr && context->size != static_cast<int64_t>(sizeof(tvm_context)))
    return TVM_BAD_ARGUMENT;  // another layout: its status is not ours to write
  return guarded(context != nullptr ? &context->status : nullptr, [&] {
    if (bytes == nullptr) throw Error(TVM_BAD_ARGUMENT, "bytes: a place for the result is expected");
    *bytes = parse(text);
  });
}

extern "C" int tvm_format_size(double bytes, char *text, size_t capacity) noexcept {
  const std::string words = tolvanex::models::format_size(bytes);
  if (text == nullptr || capacity <= words.size()) return TVM_BAD_ARGUMENT;
  std::memcpy(text, words.c_str(), words.size() + 1);
  return TVM_OK;
}
