// What aligned letters look like: nucleic acids or protein by their content,
// and rows padded with gaps at the end to one length (unaligned sequences).
// Counts in integers; the one share compared in double as the hosts did.
#include <algorithm>
#include <cstdint>

#include "coevolution/checks.hpp"
#include "common/context.hpp"

namespace tolvanex::models::coevolution {
namespace {

// These characters are left out of the total altogether, so gaps and stops don't dilute the share
// of nucleic letters.
bool aside(uint8_t c) { return c == '-' || c == '.' || c == '~' || c == '*'; }

// N counts as nucleic, so stretches of unknown bases don't push a sequence towards protein.
bool nucleic_letter(uint8_t c) {
  switch (c) {
    case 'A': case 'C': case 'G': case 'T': case 'U': case 'N':
    case 'a': case 'c': case 'g': case 't': case 'u': case 'n':
      return true;
    default:
      return false;
  }
}

// Narrower than aside: '~' and '*' end a run of trailing padding as any letter does.
bool padding_gap(uint8_t c) { return c == '-' || c == '.'; }

}  // namespace
}  // namespace tolvanex::models::coevolution

using tolvanex::models::Run;
using tolvanex::models::guarded;
namespace coev = tolvanex::models::coevolution;

extern "C" int tvm_coev_letter_content(const uint8_t *letters, int64_t count, int64_t *counts,
                                       int32_t *looks, tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    (void)run;
    coev::require_at_least(count, 0, "count");
    if (count > 0) coev::require_pointer(letters, "letters");
    coev::require_pointer(counts, "counts");
    coev::require_pointer(looks, "looks");
    int64_t total = 0, nucleic = 0, u = 0, t = 0;
    for (int64_t k = 0; k < count; ++k) {
      const uint8_t c = letters[k];
      if (coev::aside(c)) continue;
      ++total;
      nucleic += coev::nucleic_letter(c);
      u += c == 'U' || c == 'u';
      t += c == 'T' || c == 't';
    }
    // The caller's array needs four entries, in this order: letters counted, nucleic letters, U,
    // T.
    counts[0] = total;
    counts[1] = nucleic;
    counts[2] = u;
    counts[3] = t;
    // Nine nucleic letters of ten are enough, eight are not. Without any counted letter the answer
    // is protein, and for nucleic acids a tie of U and T, including none of either, gives DNA.
    const bool acid = total > 0 && static_cast<double>(nucleic) >= 0.9 * static_cast<double>(total);
    *looks = !acid ? TVM_COEV_LOOKS_PROTEIN : u > t ? TVM_COEV_LOOKS_RNA : TVM_COEV_LOOKS_DNA;
  });
}

extern "C" int tvm_coev_padded_rows(const uint8_t *letters, int64_t nrow, int64_t ncol,
                                    int32_t *padded, int64_t *shortest, int64_t *longest,
                                    tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    (void)run;
    coev::require_at_least(nrow, 0, "nrow");
    coev::require_at_least(ncol, 0, "ncol");
    coev::checked_product(nrow, ncol, "letters");
    coev::require_pointer(padded, "padded");
    *padded = 0;
    // A single row has no other to differ from in length, so the answer is already 0 and letters
    // may be null.
    if (nrow < 2 || ncol < 1) return;
    coev::require_pointer(letters, "letters");
    bool any_gap = false, inside = false;
    int64_t low = ncol, high = 0;
    for (int64_t r = 0; r < nrow && !inside; ++r) {
      int64_t trailing = 0, gaps = 0;
      for (int64_t c = ncol - 1; c >= 0 && coev::padding_gap(letters[r + c * nrow]); --c)
        ++trailing;
      for (int64_t c = 0; c < ncol; ++c) gaps += coev::padding_gap(letters[r + c * nrow]);
      any_gap = any_gap || gaps > 0;
      // More gaps than trailing ones means a gap before the last letter, a sign of a real
      // alignment, and the scan stops there. A row of gaps alone counts as trailing throughout.
      inside = gaps > trailing;
      low = std::min(low, trailing);
      high = std::max(high, trailing);
    }
    // Equal trailing runs in every row don't count as padding. The outputs shortest and longest
    // are required and written only past this point, and they hold lengths of trailing gap runs,
    // not of sequences: rows ACGU-- and ACGUAC give 0 and 2.
    if (!any_gap || inside || low == high) return;
    coev::require_pointer(shortest, "shortest");
    coev::require_pointer(longest, "longest");
    *padded = 1;
    *shortest = low;
    *longest = high;
  });
}
