// UTF-8 decoding with replacement, and Unicode whitespace.
#include "structure_files/unicode_text.hpp"

namespace tolvanex::models::structure {
namespace {

constexpr char32_t replacement = 0xFFFD;

// The range the second byte of a sequence led by `lead` must lie in (the
// rest are 0x80 .. 0xBF): no overlong forms, no surrogates, nothing past
// U+10FFFF.
bool second_ok(unsigned char lead, unsigned char b) noexcept {
  switch (lead) {
    // E0 A0 80 is U+0800, the first code point that needs three bytes; a smaller second byte would
    // spell a shorter form's value.
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    // ED A0 80 would be U+D800, the first surrogate.
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    // F4 8F BF BF is U+10FFFF, so a second byte of 90 would already be past the end.
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return b >= 0x80 && b <= 0xBF;
  }
}

}  // namespace

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  // Enough for any input: each pass takes at least one byte and appends exactly one code point.
  out.reserve(bytes.size());
  const size_t n = bytes.size();
  for (size_t k = 0; k < n;) {
    const auto lead = static_cast<unsigned char>(bytes[k]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++k;
      continue;
    }
    // Length 0 covers stray continuation bytes (80 .. BF), C0 and C1, which could only start
    // overlong forms, and F5 upwards.
    int length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0) {
      out.push_back(replacement);
      ++k;
      continue;
    }
    // The mask keeps the lead's payload bits: 1F, 0F or 07 for lengths 2, 3 and 4. For E2 82 AC, c
    // goes 2, 0x82, 0x20AC.
    char32_t c = lead & (0x7F >> length);
    int taken = 1;
    for (; taken < length && k + taken < n; ++taken) {
      const auto b = static_cast<unsigned char>(bytes[k + taken]);
      // The byte that breaks the sequence is not consumed but read again as a lead: E2 82 41 gives
      // one U+FFFD, then 'A'.
      if (taken == 1 ? !second_ok(lead, b) : (b < 0x80 || b > 0xBF)) break;
      c = (c << 6) | (b & 0x3F);
    }
    // A sequence cut short is one replacement for the bytes it took.
    out.push_back(taken == length ? c : replacement);
    k += taken;
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    // Surrogates and values past U+10FFFF are not checked for; decode_utf8 never yields them. A
    // replaced sequence comes back as EF BF BD, not as its original bytes.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool is_blank(char32_t c) noexcept {
  // Takes in the separators 1C .. 1F, but not the zero-width space U+200B.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string_view strip(std::u32string_view s) noexcept {
  size_t a = 0, b = s.size();
  while (a < b && is_blank(s[a])) ++a;
  while (b > a && is_blank(s[b - 1])) --b;
  // A view into the caller's text, which must outlive it. All-blank input leaves a == b and gives
  // an empty view.
  return s.substr(a, b - a);
}

}  // namespace tolvanex::models::structure
