// Text as the hosts' strings see it: code points decoded from UTF-8 (an
// ill-formed sequence read as one U+FFFD, as a lenient decoder does), and
// the whitespace of a str.split() or str.strip(). The structure writers
// slice PDB columns, trim and quote values by characters, not bytes, so
// that a name with a non-ASCII letter is written as the hosts wrote it.
#pragma once

#include <string>
#include <string_view>

namespace tolvanex::models::structure {

std::u32string decode_utf8(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);

bool is_blank(char32_t c) noexcept;  // Unicode whitespace
std::u32string_view strip(std::u32string_view s) noexcept;

}  // namespace tolvanex::models::structure
