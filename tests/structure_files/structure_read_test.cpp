// tvm_structure_read: its contract at the C boundary (arguments, refusal
// before work, the result object), that one structure reads the same from
// PDB (any line break, gzipped in several members) and mmCIF, and that
// problems are one line naming the file and, for PDB, the line.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tolvanex_models.h"

namespace {

namespace fs = std::filesystem;

// Deleter for Result. unique_ptr calls it only for a non-null pointer, so a refused reading, which
// leaves null, needs no special case.
struct Free {
  void operator()(tvm_structure *s) const noexcept { tvm_structure_free(s); }
};
using Result = std::unique_ptr<tvm_structure, Free>;

// Gives each test a scratch folder named by process id and test name, so tests run in parallel
// processes do not touch each other's files. TearDown removes it even after a fatal assertion.
class StructureRead : public ::testing::Test {
 protected:
  fs::path folder;
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("tvm_structure_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string write(const std::string &name, const std::string &bytes) {
    fs::path path = folder / name;
    // Binary mode keeps "\r\n", "\r" and gzip bytes as given. The temporary stream closes at the
    // end of this statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
};

// A context without a memory limit, as the hosts read with.
tvm_context unlimited() {
  tvm_context context;
  tvm_context_init(&context);
  context.memory_limit = 0;
  return context;
}

// Starts from all zeros: no HETATM residues, all atoms rather than C-alpha only, no chain chosen,
// min_calpha 0. A test then sets just the fields it is about.
tvm_structure_options defaults() {
  tvm_structure_options o;
  std::memset(&o, 0, sizeof o);
  o.altloc_policy = TVM_ALTLOC_A;
  return o;
}

// Builds one 66-character PDB record in chain A. Counted from 0, the name starts at 12, the
// residue name at 17, the number at 22, x, y and z at 30, 38 and 46, and B at 60. The tests cut
// and overwrite lines at these offsets, so the format must keep its widths. B is 20 + number,
// which tells residues apart: residue 3 has 23.00.
std::string atom(const char *record, int serial, const char *name, const char *resname,
                 int number, double x, char alt = ' ') {
  char line[96];
  std::snprintf(line, sizeof line, "%-6s%5d %-4s%c%3s A%4d    %8.3f%8.3f%8.3f%6.2f%6.2f",
                record, serial, name, alt, resname, number, x, 1.0, 2.0, 1.0, 20.0 + number);
  return line;
}

// Eight residues of N, CA, C; residue 8 a selenomethionine in HETATM records.
std::vector<std::string> records() {
  std::vector<std::string> out;
  int serial = 0;
  for (int k = 1; k <= 8; ++k) {
    const char *type = k == 8 ? "HETATM" : "ATOM";
    const char *res = k == 8 ? "MSE" : "ALA";
    out.push_back(atom(type, ++serial, "N", res, k, 3.8 * k - 1.0));
    out.push_back(atom(type, ++serial, "CA", res, k, 3.8 * k));
    out.push_back(atom(type, ++serial, "C", res, k, 3.8 * k + 1.0));
  }
  return out;
}

// The separator also follows the last line, so the join of the first few lines is an exact prefix
// of the join of all of them.
std::string joined(const std::vector<std::string> &lines, const std::string &sep) {
  std::string text;
  for (const auto &l : lines) text += l + sep;
  return text;
}

std::string gzip_member(const std::string &text) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // The whole text goes through in one call, which works only because the buffer was sized from
  // deflateBound; anything but Z_STREAM_END would mean an unfinished member.
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Rewrites the fixed-column records as a loop whose values follow the order of the tags above
// them. With second_model the rows are repeated as model 2 with every x at 99.0, so a reader that
// mixed the models would show it in both coordinates and counts.
std::string as_mmcif(const std::vector<std::string> &lines, bool second_model) {
  std::string text =
      "data_test\nloop_\n_atom_site.group_PDB\n_atom_site.auth_atom_id\n"
      "_atom_site.auth_comp_id\n_atom_site.auth_asym_id\n_atom_site.auth_seq_id\n"
      "_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
      "_atom_site.B_iso_or_equiv\n_atom_site.pdbx_PDB_model_num\n";
  for (int model = 1; model <= (second_model ? 2 : 1); ++model)
    for (const auto &l : lines) {
      // Cuts n characters from column a and trims the blanks around them, since a blank separates
      // values in mmCIF. The line must reach column a, or substr throws.
      auto field = [&](size_t a, size_t n) {
        std::string v = l.substr(a, n);
        v.erase(0, v.find_first_not_of(' '));
        v.erase(v.find_last_not_of(' ') + 1);
        return v;
      };
      text += field(0, 6) + " " + field(12, 4) + " " + field(17, 3) + " A " + field(22, 4) +
              " " + (model == 2 ? "99.0" : field(30, 8)) + " " + field(38, 8) + " " +
              field(46, 8) + " " + field(60, 6) + " " + std::to_string(model) + "\n";
    }
  return text;
}

// Checks the return code and, on failure, that no structure was handed out. These checks do not
// stop the test, so callers that go on to use the result assert it first. The context is the
// caller's, so its message and byte counts can be examined afterwards.
Result read(const std::string &path, const tvm_structure_options &o, tvm_context &context,
            int expect = TVM_OK) {
  tvm_structure *s = nullptr;
  EXPECT_EQ(tvm_structure_read(path.c_str(), &o, &s, &context), expect) << context.status.message;
  if (expect != TVM_OK) {
    EXPECT_EQ(s, nullptr);
  }
  return Result(s);
}

// TVM_RESIDUE_CA gives an atom index per residue, and coordinates lie as x, y, z per atom, hence
// the factor 3. The index is used unchecked, so each residue needs a C-alpha, as records()
// provides.
std::vector<double> calpha_x(const tvm_structure *s) {
  const double *xyz = tvm_structure_reals(s, TVM_COORDINATES);
  const int64_t *ca = tvm_structure_integers(s, TVM_RESIDUE_CA);
  std::vector<double> x;
  for (int64_t k = 0; k < tvm_structure_count(s, TVM_COUNT_RESIDUES); ++k)
    x.push_back(xyz[3 * ca[k]]);
  return x;
}

TEST_F(StructureRead, RefusesBadArgumentsAndTooLargeJobsBeforeWork) {
  const std::string path = write("a.pdb", joined(records(), "\n"));
  tvm_structure_options o = defaults();
  tvm_context context = unlimited();
  tvm_structure *s = nullptr;
  EXPECT_EQ(tvm_structure_read(path.c_str(), &o, nullptr, &context), TVM_BAD_ARGUMENT);
  EXPECT_EQ(tvm_structure_read(nullptr, &o, &s, &context), TVM_BAD_ARGUMENT);
  // With no context there is nowhere to put a message, so the return code alone carries the
  // refusal.
  EXPECT_EQ(tvm_structure_read(path.c_str(), nullptr, &s, nullptr), TVM_BAD_ARGUMENT);
  o.altloc_policy = 9;
  read(path, o, context, TVM_BAD_ARGUMENT);
  // The options are made valid again so that the next refusal can come only from the limit.
  o = defaults();
  context.memory_limit = 100;
  read(path, o, context, TVM_TOO_LARGE);
  // "needs about" marks the refusal by estimate; the gzip case below expects "needs more than",
  // the wording for a limit passed while reading.
  EXPECT_NE(std::strstr(context.status.message, "needs about"), nullptr) << context.status.message;
  // A gzip stream whose trailer understates its size is stopped as it
  // grows past the limit.
  std::string bomb = gzip_member(std::string(size_t{8} << 20, ' '));
  // A gzip member ends with its uncompressed size in four bytes; zeroed, they claim 0 bytes where
  // 8 MiB follow.
  std::memset(bomb.data() + bomb.size() - 4, 0, 4);
  context.memory_limit = int64_t{16} << 20;
  read(write("bomb.pdb.gz", bomb), o, context, TVM_TOO_LARGE);
  EXPECT_NE(std::strstr(context.status.message, "bomb.pdb.gz needs more than the 16.0 MiB allowed"),
            nullptr) << context.status.message;
  // The accessors answer for a missing result or an unknown column.
  tvm_structure_free(nullptr);
  EXPECT_EQ(tvm_structure_count(nullptr, TVM_COUNT_ATOMS), -1);
  EXPECT_EQ(tvm_structure_reals(nullptr, TVM_COORDINATES), nullptr);
  // The same context, still limited to 16 MiB, serves again after the refusals.
  Result ok = read(path, defaults(), context);
  // The context reports the reading's estimate (11 times the text of a
  // plain file) and what the text, records and result held at once.
  const auto text_size = static_cast<int64_t>(fs::file_size(path));
  // 24 lines of 66 characters plus a line feed are 1608 bytes, so the estimate is 17688.
  EXPECT_EQ(context.estimate_bytes, 11 * text_size);
  EXPECT_GE(context.peak_bytes, text_size);
  EXPECT_LT(context.peak_bytes, context.estimate_bytes);
  EXPECT_EQ(tvm_structure_count(ok.get(), 99), -1);
  EXPECT_EQ(tvm_structure_integers(ok.get(), -1), nullptr);
  EXPECT_EQ(tvm_structure_text(ok.get(), 99), nullptr);
  EXPECT_EQ(tvm_structure_note(ok.get(), 3), nullptr);
}

TEST_F(StructureRead, OneStructureReadsTheSameInEveryForm) {
  const auto lines = records();
  const std::string lf = joined(lines, "\n"),
                    half = joined({lines.begin(), lines.begin() + 9}, "\n");
  // The gzip file is split after residue 3, so a reader stopping at the first member would find 9
  // atoms instead of 24. The last file holds mmCIF under a .pdb name: the format has to be told
  // from the content.
  const std::string paths[] = {
      write("lf.pdb", lf), write("crlf.pdb", joined(lines, "\r\n")),
      write("cr.pdb", joined(lines, "\r")),
      write("two-members.pdb.gz", gzip_member(half) + gzip_member(lf.substr(half.size()))),
      write("named.pdb", as_mmcif(lines, true))};
  tvm_structure_options o = defaults();
  o.hetero = 1;
  tvm_context context = unlimited();
  // Exact comparison works because the coordinates pass through text: 3.8 * 3 may be a hair off
  // 11.4, but it is printed as 11.400 and read back as the double nearest 11.4.
  const std::vector<double> want = {3.8, 7.6, 11.4, 15.2, 19.0, 22.8, 26.6, 30.4};
  for (const auto &path : paths) {
    Result s = read(path, o, context);
    ASSERT_TRUE(s) << path;
    EXPECT_EQ(calpha_x(s.get()), want) << path;
    EXPECT_EQ(tvm_structure_count(s.get(), TVM_COUNT_ATOMS), 24) << path;
    // Counts residues, not records: the selenomethionine has three HETATM lines.
    EXPECT_EQ(tvm_structure_count(s.get(), TVM_COUNT_HETERO_TAKEN), 1) << path;
    EXPECT_EQ(tvm_structure_count(s.get(), TVM_COUNT_RECORDS_READ), 24) << path;  // model 1
    const bool cif = path.ends_with("named.pdb");
    EXPECT_EQ(tvm_structure_count(s.get(), TVM_COUNT_FORMAT), cif ? 1 : 0) << path;
    // Atom 4, the C-alpha of residue 2, stands on the line with index 4 counted from 0. mmCIF
    // atoms carry -1 instead of a line.
    EXPECT_EQ(tvm_structure_integers(s.get(), TVM_ATOM_LINE)[4], cif ? -1 : 4) << path;
    EXPECT_EQ(std::string(tvm_structure_text(s.get(), TVM_ONE_LETTER), 8), "AAAAAAAM");
    // Names are stored per atom at a fixed width, so 7 * 3 skips the 21 atoms of the first seven
    // residues.
    EXPECT_STREQ(tvm_structure_text(s.get(), TVM_RESIDUE_NAME) + 7 * 3 * TVM_TEXT_WIDTH, "MSE");
  }
  // Without hetero the selenomethionine is left out and counted; only
  // C-alpha atoms with calpha_only.
  o.hetero = 0;
  o.calpha_only = 1;
  Result s = read(paths[0], o, context);
  EXPECT_EQ(tvm_structure_count(s.get(), TVM_COUNT_RESIDUES), 7);
  EXPECT_EQ(tvm_structure_count(s.get(), TVM_COUNT_ATOMS), 7);
  EXPECT_EQ(tvm_structure_count(s.get(), TVM_COUNT_HETERO_SKIPPED), 1);
  // -1 stands for an atom the residue lacks; here calpha_only dropped the N.
  EXPECT_EQ(tvm_structure_integers(s.get(), TVM_RESIDUE_N)[0], -1);
}

TEST_F(StructureRead, ARecordWithoutABfactorHasNaNNotZero) {
  // A line cut short before columns 61-66, one blank there, an mmCIF '?':
  // each read as B = 0.0 once, the stiffest atom of any fit.
  auto lines = records();
  lines[1].resize(54);             // residue 1's CA: coordinates only
  lines[4] = lines[4].substr(0, 60) + std::string(6, ' ');  // residue 2's CA: blank
  std::string cif = as_mmcif(records(), false);
  // The inner search finds the C-alpha row first, because the N row of residue 3 also holds 23.00.
  // If either search fails, the result is npos and the assertion below stops the test.
  const size_t at = cif.find(" 23.00 ", cif.find("ATOM CA ALA A 3 "));  // residue 3's CA
  ASSERT_NE(at, std::string::npos);
  cif = cif.substr(0, at) + " ? " + cif.substr(at + 7);
  tvm_structure_options o = defaults();
  o.hetero = 1;
  tvm_context context = unlimited();
  for (const auto &[path, missing] :
       {std::pair{write("cut.pdb", joined(lines, "\n")), std::vector<int>{0, 1}},
        std::pair{write("unknown.cif", cif), std::vector<int>{2}}}) {
    Result s = read(path, o, context);
    ASSERT_TRUE(s) << path;
    const double *bf = tvm_structure_reals(s.get(), TVM_BFACTORS);
    const int64_t *ca = tvm_structure_integers(s.get(), TVM_RESIDUE_CA);
    // k counts from 0, as do the lists of missing residues. Residue k + 1 has B = 20 + (k + 1) =
    // 21 + k, a whole number, so equality is exact.
    for (int k = 0; k < 8; ++k) {
      const bool none = std::find(missing.begin(), missing.end(), k) != missing.end();
      if (none) EXPECT_TRUE(std::isnan(bf[ca[k]])) << path << " residue " << k + 1;
      else EXPECT_EQ(bf[ca[k]], 21.0 + k) << path << " residue " << k + 1;
    }
  }
}

TEST_F(StructureRead, ProblemsNameTheFileAndLine) {
  auto lines = records();
  lines[4].resize(40);
  auto with_nan = records();
  // Eight characters replace eight, so the later columns stay in place.
  with_nan[7].replace(30, 8, "     nan");
  const std::string text = joined(records(), "\n");
  const std::string gz = gzip_member(text);
  // The defaults let most cases give only a path and the expected part of the message.
  struct Case {
    std::string path, message;
    int min_calpha = 0;
    const char *chain = nullptr;
  } cases[] = {
      {write("short.pdb", joined(lines, "\n")),
       "short.pdb, line 5: an atom record of 40 characters"},
      {write("cut.pdb.gz", gz.substr(0, gz.size() / 2)), "cut.pdb.gz: truncated gzip data"},
      {write("nan.pdb", joined(with_nan, "\n")),
       "nan.pdb: atom CA of ALA 3 in chain A has a non-finite coordinate (nan, 1.0, 2.0)"},
      {write("few.pdb", text),
       "few.pdb: 7 C-alpha atoms found; at least 9 are needed (1 more in HETATM", 9},
      {write("chain.pdb", text), "chain.pdb: no chain 'B' (chains: A)", 0, "B"},
      {write("quote.cif", "data_x\nloop_\n_atom_site.id\n_atom_site.Cartn_x\n1 'open\n"),
       "quote.cif, line 5: malformed mmCIF file:"},
      // A name too long in residue 1 is told before a NaN in residue 2:
      // the file's problems in the order of its residues.
      {write("order.cif",
             "data_x\nloop_\n_atom_site.group_PDB\n_atom_site.auth_atom_id\n"
             "_atom_site.auth_comp_id\n_atom_site.auth_asym_id\n_atom_site.auth_seq_id\n"
             "_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
             "ATOM CA ALA A 1 1.0 2.0 3.0\nATOM CLONGNAME ALA A 1 1.0 2.0 3.0\n"
             "ATOM CA ALA A 2 nan 2.0 3.0\n"),
       "order.cif: the atom name 'CLONGNAME' of ALA 1 (chain A) is longer than 7 characters"},
      {(folder / "missing.pdb").string(), "structure file not found: "},
      {folder.string(), "is not a regular file"}};
  for (const auto &c : cases) {
    // HETATM residues stay off, which is why "few.pdb" counts 7 C-alpha atoms and mentions the
    // eighth separately.
    tvm_structure_options o = defaults();
    o.min_calpha = c.min_calpha;
    o.chain = c.chain;
    tvm_context context = unlimited();
    // Bad content, too few atoms, an unknown chain and an unreadable path all share this one code,
    // so only the message tells them apart.
    read(c.path, o, context, TVM_IO_ERROR);
    EXPECT_NE(std::strstr(context.status.message, c.message.c_str()), nullptr)
        << context.status.message;
    EXPECT_EQ(std::strchr(context.status.message, '\n'), nullptr) << context.status.message;
  }
}

}  // namespace
