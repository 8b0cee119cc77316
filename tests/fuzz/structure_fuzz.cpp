// libFuzzer harness of the structure reader (libTolvanexModels): the input's
// first byte chooses the options, the rest is the file, handed over as an
// in-memory file (memfd) by its /proc path. Every call must either fail
// with a one-line message and no result, or give a result whose every index
// is inside its arrays, whose coordinates are finite and whose text fields
// are NUL-terminated within their width.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "tolvanex_models.h"

namespace {

// The abort raises SIGABRT, which libFuzzer records as a crash and which the handler in
// replay_main.cpp answers by naming the input.
[[noreturn]] void broken(const char *what, long long value) {
  std::fprintf(stderr, "structure reader: %s (%lld)\n", what, value);
  std::abort();
}

// The range is half-open: low passes and high fails, so callers hand over an array's length as
// high.
void check_index(const int64_t *column, int64_t n, int64_t low, int64_t high, const char *what) {
  for (int64_t k = 0; k < n; ++k)
    if (column[k] < low || column[k] >= high) broken(what, static_cast<long long>(column[k]));
}

void check_result(const tvm_structure *s) {
  const int64_t atoms = tvm_structure_count(s, TVM_COUNT_ATOMS);
  const int64_t residues = tvm_structure_count(s, TVM_COUNT_RESIDUES);
  const int64_t records = tvm_structure_count(s, TVM_COUNT_RECORDS);
  // This comes first because the counts bound every loop below. 5 atoms in 6 residues fails, as
  // does an empty structure; the value printed is the atom count whichever comparison failed.
  if (atoms < residues || residues < 1 || records < atoms) broken("counts", atoms);
  check_index(tvm_structure_integers(s, TVM_RESIDUE_CA), residues, 0, atoms, "CA index");
  // A low of -1 lets -1 through for these three, while the CA index above must name an atom.
  for (int which : {TVM_RESIDUE_N, TVM_RESIDUE_C, TVM_RESIDUE_CB})
    check_index(tvm_structure_integers(s, which), residues, -1, atoms, "backbone index");
  check_index(tvm_structure_integers(s, TVM_ATOM_RESIDUE), atoms, 0, residues, "atom residue");
  check_index(tvm_structure_integers(s, TVM_RECORD_RESIDUE), records, 0, residues,
              "record residue");
  const double *xyz = tvm_structure_reals(s, TVM_COORDINATES);
  for (int64_t k = 0; k < 3 * atoms; ++k)
    if (!std::isfinite(xyz[k])) broken("non-finite coordinate kept", k);
  for (int which : {TVM_CHAIN, TVM_RESIDUE_NAME, TVM_ATOM_NAME, TVM_ELEMENT}) {
    const char *text = tvm_structure_text(s, which);
    // Field k fills its own slot of TVM_TEXT_WIDTH bytes, and a NUL in the slot's last byte keeps
    // a string read from running into the next.
    for (int64_t k = 0; k < atoms; ++k)
      if (text[k * TVM_TEXT_WIDTH + TVM_TEXT_WIDTH - 1] != '\0') broken("text field", k);
  }
  for (int which : {TVM_NOTE_ALTLOC_LETTERS, TVM_NOTE_DUPLICATES, TVM_NOTE_DROPPED})
    if (tvm_structure_note(s, which) == nullptr) broken("note", which);
}

}  // namespace

namespace tolvanex::fuzz {
const std::vector<const char *> &required_cases() {
  // The replay looks these strings up among the tallies, so they must match the tally() calls
  // below letter for letter.
  static const std::vector<const char *> kinds = {"read PDB", "read mmCIF", "read gzip",
                                                  "refused"};
  return kinds;
}
}  // namespace tolvanex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const int fd = memfd_create("structure", 0);
  if (fd < 0) return 0;
  const char *bytes = reinterpret_cast<const char *>(data + 1);
  std::size_t left = size - 1;
  // write may take fewer bytes than asked. A failed write leaves a shorter file, which still
  // serves as input since no check compares the result with the bytes.
  while (left > 0) {
    ssize_t n = write(fd, bytes, left);
    if (n <= 0) break;
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  // Opening this path gives a fresh offset of 0, though the writes left fd at the end. fd must
  // stay open until the read returns.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  tvm_structure_options o;
  std::memset(&o, 0, sizeof o);
  // For example 0x6d gives policy 1, letter 'B', hetero 1, calpha_only 0, chain "A" and min_calpha
  // 7; the top bit is ignored.
  o.altloc_policy = data[0] & 3;
  o.altloc_letter = (data[0] & 4) ? 'B' : 'A';
  o.hetero = (data[0] >> 3) & 1;
  o.calpha_only = (data[0] >> 4) & 1;
  o.chain = (data[0] & 0x20) ? "A" : nullptr;
  o.min_calpha = (data[0] & 0x40) ? 7 : 0;
  tvm_structure *s = nullptr;
  tvm_context context;
  tvm_context_init(&context);
  context.memory_limit = 0;
  const int code = tvm_structure_read(path.c_str(), &o, &s, &context);
  const tvm_status &status = context.status;
  close(fd);
  if (code != TVM_OK) {
    if (s != nullptr) broken("a result beside a failure", code);
    if (status.message[0] == '\0' || std::strchr(status.message, '\n') != nullptr)
      broken("a failure without a one-line message", code);
    tolvanex::fuzz::tally("refused");
    return 0;
  }
  check_result(s);
  // The file starts at data[1], so these are its first two bytes, the gzip magic. Gzip is tested
  // first, so a compressed mmCIF counts as "read gzip".
  const bool gz = size >= 3 && data[1] == 0x1f && data[2] == 0x8b;
  tolvanex::fuzz::tally(gz ? "read gzip"
                           : tvm_structure_count(s, TVM_COUNT_FORMAT) == 1 ? "read mmCIF"
                                                                           : "read PDB");
  tvm_structure_free(s);
  return 0;
}
