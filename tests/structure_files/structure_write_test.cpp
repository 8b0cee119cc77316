// The structure writers at the C boundary: mmCIF values quoted by the
// grammar's rules and numbers as their shortest text, a PDB file's records
// copied with their own text, the gzip member, the refusals (a value with a
// line break, a file that cannot be written), and the PDB limits' length
// protocol. The hosts' bytes against their earlier writers are checked by
// mmcif-copies.tsv in Python and R.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tolvanex_models.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One column of fixed-width values.
struct Column {
  std::string data;
  int64_t width = 1;
  explicit Column(const std::vector<std::string> &values) {
    for (const auto &v : values) width = std::max<int64_t>(width, static_cast<int64_t>(v.size()));
    for (const auto &v : values)
      data += v + std::string(static_cast<size_t>(width) - v.size(), '\0');
  }
  tvm_text_column view() const { return {data.data(), width}; }
};

class StructureWrite : public ::testing::Test {
 protected:
  fs::path folder;
  tvm_context context{};
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("tvm_write_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder);
    tvm_context_init(&context);
  }
  void TearDown() override { fs::remove_all(folder); }

  // One atom named `name` at xyz, written to `file`; the return code.
  int write_atom(const std::string &file, const std::string &name, const double xyz[3],
                 double occupancy, double bfactor, int32_t gzip = 0) {
    const Column element({"C"}), names({name}), blank({""}), resname({"ALA"}), chain({"A"});
    const int64_t number = -5;
    tvm_mmcif_atoms atoms{};
    atoms.count = 1;
    atoms.record_type = "A";
    atoms.element = element.view();
    atoms.atom_name = names.view();
    atoms.altloc = blank.view();
    atoms.residue_name = resname.view();
    atoms.chain = chain.view();
    atoms.insertion_code = blank.view();
    atoms.residue_number = &number;
    atoms.xyz = xyz;
    atoms.occupancy = &occupancy;
    atoms.bfactor = &bfactor;
    atoms.xyz_decimals = -1;
    const std::string path = (folder / file).string();
    tvm_mmcif_output output{path.c_str(), "/some/where/1abc.pdb.gz", "  a   title ", gzip};
    return tvm_structure_write_mmcif(&output, &atoms, &context);
  }
};

TEST_F(StructureWrite, ValuesAreQuotedByTheGrammarAndNumbersAreShortest) {
  const double xyz[3] = {0.1 + 0.2, 1e16, -0.0};
  // name -> its field: bare where the grammar allows, else quoted.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CA", "CA"},           {"", "."},               {"a b", "'a b'"},
      {"it's", "it's"},       {"it s'", "\"it s'\""},  {"'q", "\"'q\""},
      {"data_x", "'data_x'"}, {"LOOP_", "'LOOP_'"},    {"?", "'?'"},
      {".", "'.'"},           {"_x", "'_x'"},          {"#x", "'#x'"},
      {"[x", "'[x'"},         {"x#", "x#"},            {"a 'b\" c", "\n;a 'b\" c\n;\n"}};
  for (const auto &[name, field] : cases) {
    ASSERT_EQ(write_atom("one.cif", name, xyz, 1.0, std::nan("")), TVM_OK)
        << context.status.message;
    const std::string text = slurp(folder / "one.cif");
    const std::string row = "ATOM 1 C " + field + " . ALA A . ? 0.30000000000000004 1e+16 -0.0 "
                            "1.0 nan -5 ALA A " + field + " 1\n";
    EXPECT_NE(text.find("\nloop_\n_atom_site.group_PDB\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with(row + "#\n")) << name << "\n" << text;
  }
  const auto lines = lines_of(slurp(folder / "one.cif"));
  EXPECT_EQ(lines[0], "data_1abc");
  EXPECT_EQ(lines[2], "_entry.id 1abc");
  EXPECT_EQ(lines[4], "_struct.title 'a title'");
  // A value on two lines is refused before the file is touched.
  fs::remove(folder / "one.cif");
  EXPECT_EQ(write_atom("one.cif", "C\nA", xyz, 1.0, 2.0), TVM_BAD_ARGUMENT);
  EXPECT_NE(std::strstr(context.status.message, "on one line"), nullptr);
  EXPECT_FALSE(fs::exists(folder / "one.cif"));
  // A folder that is not there: one line naming the file.
  EXPECT_EQ(write_atom("none/one.cif", "CA", xyz, 1.0, 2.0), TVM_IO_ERROR);
  EXPECT_EQ(std::string(context.status.message),
            "cannot write " + (folder / "none/one.cif").string() + ": No such file or directory");
}

TEST_F(StructureWrite, AGzipCopyIsOneMemberOfTheTextWithoutNameOrTime) {
  const double xyz[3] = {1.5, 2.5, 3.5};
  ASSERT_EQ(write_atom("plain.cif", "CA", xyz, 0.5, 20.0), TVM_OK);
  const std::string plain = slurp(folder / "plain.cif");
  // The peak is the text, once; with gzip the text and its copy together.
  EXPECT_EQ(context.peak_bytes, static_cast<int64_t>(plain.size()));
  ASSERT_EQ(write_atom("packed.cif.gz", "CA", xyz, 0.5, 20.0, 1), TVM_OK);
  const std::string packed = slurp(folder / "packed.cif.gz");
  EXPECT_EQ(context.peak_bytes, static_cast<int64_t>(plain.size() + packed.size()));
  ASSERT_GT(packed.size(), 18u);
  EXPECT_EQ(packed.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10));
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  std::string out(plain.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(out, plain);
}

TEST_F(StructureWrite, APdbFileIsCopiedRecordByRecordWithItsOwnText) {
  const std::string pdb =
      "HEADER    TEST\n"
      "MODEL        1\n"
      "ATOM      1  CA  GLY A  10      11.104  6.134  -6.504  1.00 30.00           C\n"
      "ATOM      2  N   GLY A  10      12.000  6.000  -6.000  1.00 31.00\r\n"
      "HETATM    3 CA    CA A 101       1.000  2.000   3.000  0.50\n"
      "ENDMDL\n"
      "MODEL        2\n"
      "ATOM      4  CA AGLY A  10B     11.204  6.234  -6.604  1.00 32.00           C\n";
  const int64_t record_line[] = {2, 3};
  const double record_bfactor[] = {0.1, 7.0};
  const int64_t element_line[] = {3};
  const Column elements({"N"});
  const std::string path = (folder / "copy.cif").string();
  tvm_mmcif_output output{path.c_str(), "copy.pdb", nullptr, 0};
  ASSERT_EQ(tvm_structure_write_pdb_as_mmcif(&output, pdb.data(), static_cast<int64_t>(pdb.size()),
                                             2, record_line, record_bfactor, 1, element_line,
                                             elements.view(), &context),
            TVM_OK)
      << context.status.message;
  const auto lines = lines_of(slurp(folder / "copy.cif"));
  ASSERT_EQ(lines.size(), 5u + 19u + 5u);  // head, tags, rows and the closing #
  EXPECT_EQ(lines[24], "ATOM 1 C CA . GLY A . ? 11.104 6.134 -6.504 1.00 0.1 10 GLY A CA 1");
  EXPECT_EQ(lines[25], "ATOM 2 N N . GLY A . ? 12.000 6.000 -6.000 1.00 7.0 10 GLY A N 1");
  // No element columns: told from the name's columns, a calcium's two.
  EXPECT_EQ(lines[26], "HETATM 3 CA CA . CA A . ? 1.000 2.000 3.000 0.50 ? 101 CA A CA 1");
  EXPECT_EQ(lines[27], "ATOM 4 C CA A GLY A . B 11.204 6.234 -6.604 1.00 32.00 10 GLY A CA 2");
}

TEST_F(StructureWrite, PdbLimitsTellTheLengthTheyNeed) {
  const Column chains({"AB", "AB", "C"});
  const int64_t numbers[] = {1, 2};
  const double xyz[] = {1.0, std::nan(""), 1e6};
  tvm_pdb_columns columns{};
  columns.atoms = 3;
  columns.chain_count = 3;
  columns.chains = chains.view();
  columns.number_count = 2;
  columns.numbers = numbers;
  columns.coordinate_count = 3;
  columns.coordinates = xyz;  // a NaN: the extremes are unknown, no reason given
  char small[8];
  int64_t length = -1;
  EXPECT_EQ(tvm_structure_pdb_limits(&columns, small, sizeof small, &length, &context),
            TVM_BAD_ARGUMENT);
  const std::string want = "chain ids of several characters: AB of 2 chains";
  EXPECT_EQ(length, static_cast<int64_t>(want.size()));
  std::vector<char> text(static_cast<size_t>(length) + 1);
  ASSERT_EQ(tvm_structure_pdb_limits(&columns, text.data(), text.size(), &length, &context),
            TVM_OK);
  EXPECT_EQ(std::string(text.data()), want);
  columns.chains.data = nullptr;
  EXPECT_EQ(tvm_structure_pdb_limits(&columns, text.data(), text.size(), &length, &context),
            TVM_BAD_ARGUMENT);
}

}  // namespace
