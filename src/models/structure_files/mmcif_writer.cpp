// The mmCIF writer every host calls: the kept atoms of a structure (or a
// trajectory's frames) and the records of a PDB file, as one _atom_site
// loop. The values are quoted and the numbers written here once, so that
// Python's and R's copies of one structure have the same bytes.
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/context.hpp"
#include "common/status.hpp"
#include "structure_files/real_text.hpp"
#include "structure_files/text_columns.hpp"
#include "structure_files/unicode_text.hpp"
#include "tolvanex_models.h"

using tolvanex::models::Error;
using tolvanex::models::guarded;
using tolvanex::models::Run;

namespace tolvanex::models::structure {
namespace {

// Writes atoms as one mmCIF data block holding a single _atom_site loop, plain or gzipped. There
// are two C entry points, one for atoms given as columns and one for the text of a PDB file. Both
// start the text with document_head, fill a Row for each atom and let append_row add it, and only
// when the whole text stands in memory does write_file open the output. Names travel as code
// points and are quoted by cif_value, while numbers enter a Row already written. The order of
// these tags is the order of the fields in each row.
constexpr const char *atom_site_tags[] = {
    "group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id",
    "label_asym_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x", "Cartn_y", "Cartn_z",
    "occupancy", "B_iso_or_equiv", "auth_seq_id", "auth_comp_id", "auth_asym_id",
    "auth_atom_id", "pdbx_PDB_model_num"};

// Matches a prefix without regard to ASCII case: "DATA_x" counts as reserved, but "database" does
// not, as its fifth character is no underscore.
bool starts_reserved(std::u32string_view v) {
  static constexpr std::string_view reserved[] = {"data_", "loop_", "save_", "global_", "stop_"};
  for (std::string_view word : reserved) {
    if (v.size() < word.size()) continue;
    bool same = true;
    for (size_t k = 0; k < word.size() && same; ++k) {
      char32_t c = v[k];
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      same = c == static_cast<char32_t>(word[k]);
    }
    if (same) return true;
  }
  return false;
}

std::string quoted_text(std::u32string_view v) {
  std::string s = encode_utf8(v);
  std::string shown;
  // Line breaks are shown as \n and \r so that the error message stays on one line.
  for (char c : s) shown += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
  return shown;
}

// One value: bare where the grammar allows it, else in single quotes,
// double quotes, or a text field when it holds both; '.' when empty.
std::string cif_value(std::u32string_view v) {
  if (v.empty()) return ".";
  // No form below can hold a line break: in the text field, a ';' at the start of a second line
  // would end the value early.
  for (char32_t c : v)
    if (c == '\r' || c == '\n')
      throw Error(TVM_BAD_ARGUMENT, "an mmCIF value on one line is expected, got '%s'",
                  quoted_text(v).c_str());
  bool blank = false, single = false, dquote = false;
  for (char32_t c : v) {
    blank = blank || is_blank(c);
    single = single || c == '\'';
    dquote = dquote || c == '"';
  }
  const std::u32string_view special = U"_#$'\"[];";
  // Quotes matter only at the start of a bare value: O5' stays bare, 'A does not. A literal "." or
  // "?" is quoted, since bare it would mean that there is no value.
  const bool bare = !blank && special.find(v[0]) == std::u32string_view::npos && v != U"." &&
                    v != U"?" && !starts_reserved(v);
  const std::string text = encode_utf8(v);
  if (bare) return text;
  // C 1 becomes 'C 1', and C 1' becomes "C 1'", because its apostrophe rules out single quotes.
  if (!single) return "'" + text + "'";
  if (!dquote) return "\"" + text + "\"";
  // A text field opens and closes with a ';' at the start of a line, hence the breaks around both.
  // The row goes on after the last break, which is valid because a loop's values may span lines.
  return "\n;" + text + "\n;\n";
}

std::string cif_value(std::string_view bytes) { return cif_value(decode_utf8(bytes)); }

// A number given as its text: trimmed, '?' for none.
std::string number_text(std::u32string_view v) {
  // The digits are passed on as they stand in the file, so "  11.100" keeps its trailing zeros.
  const std::u32string_view s = strip(v);
  return s.empty() ? "?" : encode_utf8(s);
}

// The fields of one _atom_site row, as text; numbers already written.
struct Row {
  bool hetero = false;
  // Raw text, which append_row still has to quote.
  std::u32string element, name, altloc, resname, chain, number, icode;
  // Written out as they are, without quoting, so each must already be a single bare token.
  std::string x, y, z, occupancy, bfactor;
  int64_t model = 1;
};

void append_row(std::string &out, int64_t serial, const Row &r) {
  // These are views into r, which has to stay unchanged until the values are built.
  const std::u32string_view icode = strip(r.icode), number = strip(r.number);
  const std::string chain = cif_value(r.chain), resname = cif_value(r.resname),
                    name = cif_value(r.name);
  // The entries must match atom_site_tags in number and order. The author's residue name, chain
  // and atom name fill the label_ fields too, while label_seq_id is '.'. A blank altloc becomes
  // '.', a blank insertion code or missing element '?'.
  const std::string values[] = {r.hetero ? "HETATM" : "ATOM", std::to_string(serial),
                                r.element.empty() ? "?" : cif_value(r.element), name,
                                cif_value(strip(r.altloc)), resname, chain, ".",
                                icode.empty() ? "?" : cif_value(icode), r.x, r.y, r.z,
                                r.occupancy, r.bfactor, cif_value(number), resname, chain, name,
                                std::to_string(r.model)};
  bool first = true;
  for (const std::string &v : values) {
    if (!first) out += ' ';
    out += v;
    first = false;
  }
  out += '\n';
}

// The data block's name: a file's last path component before its first
// '.', every character but letters, digits and -_. made '_'.
std::u32string block_name(std::string_view label) {
  while (label.size() > 1 && label.back() == '/') label.remove_suffix(1);
  // "/data/1abc.pdb.gz" gives "1abc", and "dir/" gives "dir", since trailing slashes went first. A
  // label of "/" alone is left whole.
  if (const size_t slash = label.rfind('/'); slash != std::string_view::npos && label.size() > 1)
    label.remove_prefix(slash + 1);
  label = label.substr(0, label.find('.'));
  std::u32string name = decode_utf8(label);
  for (char32_t &c : name) {
    // Blanks must go, as they would end the name on the data_ line. Characters beyond ASCII stay
    // unless they are blanks.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || (c >= 0x80 && !is_blank(c));
    if (!keep) c = '_';
  }
  // A file name that begins with '.' leaves nothing before the dot and gets the fixed name.
  return name.empty() ? U"tolvanex" : name;
}

std::string heading(const char *title) {
  if (title == nullptr) return "";
  const std::u32string t = decode_utf8(title);
  std::u32string out;
  // Splits at blanks and joins the words with single spaces, so "  Two   words " gives "Two
  // words"; a title of blanks alone gives "".
  for (size_t k = 0; k < t.size();) {
    while (k < t.size() && is_blank(t[k])) ++k;
    const size_t a = k;
    while (k < t.size() && !is_blank(t[k])) ++k;
    if (k > a) out.append(out.empty() ? U"" : U" ").append(t, a, k - a);
  }
  return encode_utf8(out);
}

std::string document_head(const tvm_mmcif_output &output) {
  const std::string block = encode_utf8(block_name(output.name != nullptr ? output.name : ""));
  // After data_ the name stands as it is, but as a value it may need quotes: for "loop_a" the
  // block is data_loop_a and the id 'loop_a'.
  const std::string id = cif_value(block);
  std::string out = "data_" + block + "\n#\n_entry.id " + id + "\n";
  // A missing title and one of blanks alone both come back empty, and the _struct items are then
  // left out.
  if (const std::string title = heading(output.title); !title.empty())
    out += "_struct.entry_id " + id + "\n_struct.title " + cif_value(title) + "\n";
  out += "#\nloop_\n";
  for (const char *tag : atom_site_tags) out.append("_atom_site.").append(tag).append("\n");
  return out;
}

// One gzip member that depends on the data alone: no name, time 0,
// operating system unknown (the bytes Python's and R's copies share).
std::string gzip_member(const std::string &data) {
  z_stream z{};
  // Negative window bits make zlib write a raw deflate stream, without header or trailer; both are
  // added by hand below.
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Error(TVM_OUT_OF_MEMORY, "out of memory (zlib)");
  // Room for the worst case lets the single deflate call with Z_FINISH reach the end of the
  // stream.
  std::string body(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef *>(body.data());
  z.avail_out = static_cast<uInt>(body.size());
  const int rc = deflate(&z, Z_FINISH);
  // total_out is read before deflateEnd, and the stream is freed before rc is tested, so a failed
  // compression does not leak it.
  body.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw Error(TVM_INTERNAL, "zlib could not compress the text");
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(data.data()),
                          static_cast<uInt>(data.size()));
  // The length is given because the header contains zero bytes, at the first of which a plain C
  // string would end.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10);
  out += body;
  // The gzip trailer holds the CRC and the length of the uncompressed data, each with the lowest
  // byte first: 0x01020304 goes out as 04 03 02 01.
  const uint32_t words[] = {static_cast<uint32_t>(crc), static_cast<uint32_t>(data.size())};
  for (uint32_t w : words)
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((w >> (8 * b)) & 0xFF));
  return out;
}

// Closes the file when write_file leaves by an exception. The result of fclose is lost here, so
// the normal path closes the file itself.
struct FileCloser {
  void operator()(std::FILE *f) const noexcept { std::fclose(f); }
};

// The text (held by the caller) or its gzip copy (held here beside it).
void write_file(const tvm_mmcif_output &output, const std::string &plain, Run &run) {
  std::string packed;
  if (output.gzip) {
    packed = gzip_member(plain);
    // Counted beside the plain text, because both are in memory until the file is written.
    run.hold(static_cast<int64_t>(packed.size()));
  }
  const std::string &text = output.gzip ? packed : plain;
  // Binary mode keeps the line ends as they are on every platform, so the bytes do not change.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(output.path, "wb"));
  if (!file) throw Error(TVM_IO_ERROR, "cannot write %s: %s", output.path, std::strerror(errno));
  if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
      std::fflush(file.get()) != 0)
    throw Error(TVM_IO_ERROR, "cannot write %s: %s", output.path, std::strerror(errno));
  // Ownership is given up before fclose, or the deleter would close the file a second time. The
  // close is checked because buffered data can still fail to reach the disk at that point.
  std::FILE *f = file.release();
  if (std::fclose(f) != 0)
    throw Error(TVM_IO_ERROR, "cannot write %s: %s", output.path, std::strerror(errno));
  // Balances the hold above; without gzip, packed is empty and this releases 0.
  run.release(static_cast<int64_t>(packed.size()));
}

void check_output(const tvm_mmcif_output *output) {
  if (output == nullptr || output->path == nullptr || *output->path == '\0')
    throw Error(TVM_BAD_ARGUMENT, "output: a file name to write is needed");
}

std::string fixed_text(double v, int decimals) {
  // The longest result fits: a sign, 309 digits before the point, the point and 17 decimals make
  // 328 characters.
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string atoms_text(const tvm_mmcif_output &output, const tvm_mmcif_atoms &a) {
  if (a.count < 0) throw Error(TVM_BAD_ARGUMENT, "atoms: a count of 0 or more is needed");
  const tvm_text_column *columns[] = {&a.element, &a.atom_name, &a.altloc, &a.residue_name,
                                      &a.chain, &a.insertion_code};
  const char *names[] = {"element", "atom_name", "altloc", "residue_name", "chain",
                         "insertion_code"};
  for (int c = 0; c < 6; ++c) check_column(*columns[c], a.count, names[c]);
  // Null arrays are accepted when there are no atoms; the result is then a loop with tags and no
  // rows.
  if (a.count > 0 && (a.record_type == nullptr || a.residue_number == nullptr ||
                      a.xyz == nullptr || a.occupancy == nullptr || a.bfactor == nullptr))
    throw Error(TVM_BAD_ARGUMENT,
                "atoms: record types, residue numbers, coordinates, occupancies and B-factors "
                "are needed");
  // The upper bound also keeps fixed_text within its buffer.
  if (a.xyz_decimals > 17)
    throw Error(TVM_BAD_ARGUMENT, "xyz_decimals: -1 or 0 to 17, not %d", a.xyz_decimals);
  std::string out = document_head(output);
  // One Row serves all atoms to reuse its strings. The loop must set every field, or a value would
  // carry over from the atom before.
  Row r;
  for (int64_t k = 0; k < a.count; ++k) {
    r.hetero = a.record_type[k] == 'H';
    r.element = decode_utf8(text_at(a.element, k));
    r.name = decode_utf8(text_at(a.atom_name, k));
    r.altloc = decode_utf8(text_at(a.altloc, k));
    r.resname = decode_utf8(text_at(a.residue_name, k));
    r.chain = decode_utf8(text_at(a.chain, k));
    r.icode = decode_utf8(text_at(a.insertion_code, k));
    r.number = decode_utf8(std::to_string(a.residue_number[k]));
    // xyz holds three doubles per atom, so atom 2 reads entries 6 to 8. With xyz_decimals at -1,
    // real_text chooses the digits.
    std::string *xyz[] = {&r.x, &r.y, &r.z};
    for (int d = 0; d < 3; ++d)
      *xyz[d] = a.xyz_decimals >= 0 ? fixed_text(a.xyz[3 * k + d], a.xyz_decimals)
                                    : real_text(a.xyz[3 * k + d]);
    r.occupancy = real_text(a.occupancy[k]);
    r.bfactor = real_text(a.bfactor[k]);
    // The model array is optional; without it, all atoms belong to model 1.
    r.model = a.model != nullptr ? a.model[k] : 1;
    append_row(out, k + 1, r);
  }
  out += "#\n";
  return out;
}

// --- a PDB file's records --------------------------------------------------

// Python's int() of a MODEL record's number: a sign and digits.
bool model_number(std::u32string_view s, int64_t &value) {
  s = strip(s);
  size_t k = 0;
  bool negative = false;
  if (k < s.size() && (s[k] == '+' || s[k] == '-')) negative = s[k++] == '-';
  // A sign with no digits after it is no number. value is set only on success.
  if (k == s.size()) return false;
  int64_t v = 0;
  for (; k < s.size(); ++k) {
    // The bound is tested before the multiplication, so v * 10 + 9 cannot overflow; a number too
    // long for it is refused, not wrapped.
    if (s[k] < '0' || s[k] > '9' || v > (INT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<int64_t>(s[k] - '0');
  }
  value = negative ? -v : v;
  return true;
}

// Counts from 0 and excludes the end: format columns 11-14 are (10, 14). A line too short gives
// what it has, or an empty view.
std::u32string_view columns(std::u32string_view line, size_t from, size_t to) {
  if (from >= line.size()) return {};
  return line.substr(from, std::min(to, line.size()) - from);
}

// The model a MODEL record starts: its number in columns 11-14, else its
// first word after "MODEL"; the previous one's next when neither reads.
int64_t next_model(std::u32string_view line, int64_t model) {
  int64_t value = 0;
  const std::u32string_view field = strip(columns(line, 10, 14));
  // Text in these columns settles the matter: if it is no number, the model is the previous plus
  // one, and the first word is not tried.
  if (!field.empty()) return model_number(field, value) ? value : model + 1;
  // For the short line "MODEL 3" the columns above are empty, and the word after "MODEL" gives 3.
  std::u32string_view rest = columns(line, 5, line.size());
  size_t a = 0;
  while (a < rest.size() && is_blank(rest[a])) ++a;
  size_t b = a;
  while (b < rest.size() && !is_blank(rest[b])) ++b;
  if (b == a) return model + 1;
  return model_number(rest.substr(a, b - a), value) ? value : model + 1;
}

// A record's element when the reader gave none: columns 77-78, or the
// letters of the atom name's first two columns (one when it starts in
// column 14).
std::u32string record_element(std::u32string_view line, std::u32string_view name) {
  // The line must already be padded to 80 characters, since line[12] is read below without a
  // check.
  const std::u32string_view element = strip(columns(line, 76, 78));
  if (!element.empty()) return std::u32string(element);
  std::u32string letters;
  // "FE  " gives FE, " CA " gives C, and "1HB " gives H because digits are skipped. With no letter
  // at all, the name's first character is used.
  for (char32_t c : columns(line, 12, 14))
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) letters += c;
  if (line[12] == ' ') letters = letters.substr(0, 1);
  return letters.empty() ? std::u32string(name.substr(0, 1)) : letters;
}

bool starts_with(std::u32string_view line, std::u32string_view word) {
  return line.size() >= word.size() && line.substr(0, word.size()) == word;
}

std::vector<std::u32string_view> split_lines(std::u32string_view text) {
  // '\r' ends lines only in a text without any '\n'. In a text with "\r\n" the split is at '\n',
  // and the '\r' left over is cut from the line below.
  const char32_t end = text.find(U'\n') == std::u32string_view::npos &&
                               text.find(U'\r') != std::u32string_view::npos
                           ? U'\r'
                           : U'\n';
  std::vector<std::u32string_view> lines;
  for (size_t k = 0;;) {
    size_t stop = text.find(end, k);
    std::u32string_view line =
        text.substr(k, stop == std::u32string_view::npos ? text.npos : stop - k);
    while (!line.empty() && line.back() == U'\r') line.remove_suffix(1);
    // Empty lines are kept, so an index here is the 0-based line number in the file. The views
    // point into text, which must outlive them.
    lines.push_back(line);
    if (stop == std::u32string_view::npos) break;
    k = stop + 1;
  }
  return lines;
}

std::string pdb_text_as_mmcif(const tvm_mmcif_output &output, std::u32string_view text,
                              const std::unordered_map<int64_t, double> &bfactors,
                              const std::unordered_map<int64_t, std::u32string> &elements) {
  std::string out = document_head(output);
  const std::vector<std::u32string_view> lines = split_lines(text);
  int64_t model = 1, serial = 0;
  Row r;
  std::u32string line;
  for (size_t number = 0; number < lines.size(); ++number) {
    // The number holds for the records that follow until the next MODEL line; records before the
    // first one belong to model 1.
    if (starts_with(lines[number], U"MODEL ")) {
      model = next_model(lines[number], model);
      continue;
    }
    if (!starts_with(lines[number], U"ATOM  ") && !starts_with(lines[number], U"HETATM")) continue;
    line.assign(lines[number]);
    // Short lines are padded so that each fixed column below exists; substr throws when it starts
    // beyond the end.
    if (line.size() < 80) line.resize(80, U' ');
    // A view of the reused buffer, valid only until the next record is assigned to it.
    const std::u32string_view l = line;
    r.hetero = starts_with(l, U"HETATM");
    r.name = std::u32string(strip(l.substr(12, 4)));
    // The maps are keyed by 0-based line number, the same count as AtomRecord::line for PDB files.
    const auto element = elements.find(static_cast<int64_t>(number));
    r.element = element != elements.end() ? element->second : record_element(l, r.name);
    r.altloc = std::u32string(l.substr(16, 1));
    r.resname = std::u32string(strip(l.substr(17, 4)));
    r.chain = std::u32string(strip(l.substr(21, 1)));
    r.number = std::u32string(l.substr(22, 4));
    r.icode = std::u32string(l.substr(26, 1));
    r.x = number_text(l.substr(30, 8));
    r.y = number_text(l.substr(38, 8));
    r.z = number_text(l.substr(46, 8));
    r.occupancy = number_text(l.substr(54, 6));
    const auto b = bfactors.find(static_cast<int64_t>(number));
    // A B-factor given for this line replaces the one in the file; otherwise the file's own digits
    // are kept.
    r.bfactor = b != bfactors.end() ? real_text(b->second) : number_text(l.substr(60, 6));
    r.model = model;
    // Serials are counted anew over the written records and run on across models; those in the
    // file are not read.
    append_row(out, ++serial, r);
  }
  out += "#\n";
  return out;
}

}  // namespace
}  // namespace tolvanex::models::structure

namespace st = tolvanex::models::structure;

extern "C" {

// Being noexcept, this would end the process if an exception got out, so the throwing work runs
// inside guarded. The output is checked before the atoms.
TVM_API int tvm_structure_write_mmcif(const tvm_mmcif_output *output,
                                      const tvm_mmcif_atoms *atoms,
                                      tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    st::check_output(output);
    if (atoms == nullptr) throw Error(TVM_BAD_ARGUMENT, "atoms: the atoms to write are needed");
    // About 120 bytes a row, built whole before the file is opened, so
    // that a bad value writes nothing.
    run.estimate(120 * atoms->count);
    const std::string text = st::atoms_text(*output, *atoms);
    run.hold(static_cast<int64_t>(text.size()));
    st::write_file(*output, text, run);
  });
}

// Writes the ATOM and HETATM records of all models in pdb_text. record_bfactor and element
// override the file's values on the lines named in record_line and element_line; records on other
// lines keep what the text gives.
TVM_API int tvm_structure_write_pdb_as_mmcif(const tvm_mmcif_output *output,
                                             const char *pdb_text, int64_t pdb_length,
                                             int64_t records, const int64_t *record_line,
                                             const double *record_bfactor,
                                             int64_t elements, const int64_t *element_line,
                                             tvm_text_column element,
                                             tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    st::check_output(output);
    if (pdb_length < 0 || (pdb_length > 0 && pdb_text == nullptr))
      throw Error(TVM_BAD_ARGUMENT, "pdb_text: the PDB file's text is needed");
    if (records < 0 || (records > 0 && (record_line == nullptr || record_bfactor == nullptr)))
      throw Error(TVM_BAD_ARGUMENT, "record_line, record_bfactor: %lld records need both",
                  static_cast<long long>(records));
    if (elements < 0 || (elements > 0 && element_line == nullptr))
      throw Error(TVM_BAD_ARGUMENT, "element_line: %lld elements need their lines",
                  static_cast<long long>(elements));
    st::check_column(element, elements, "element");
    // The text as code points and the copy: about 6 times the file.
    run.estimate(6 * pdb_length);
    std::unordered_map<int64_t, double> bfactors;
    // If a line is named twice, the later value wins.
    for (int64_t k = 0; k < records; ++k) bfactors[record_line[k]] = record_bfactor[k];
    std::unordered_map<int64_t, std::u32string> named;
    // Empty elements are left out of the map, so that record_element still derives one for those
    // lines.
    for (int64_t k = 0; k < elements; ++k)
      if (std::string_view e = st::text_at(element, k); !e.empty())
        named[element_line[k]] = st::decode_utf8(e);
    const std::u32string text =
        st::decode_utf8(std::string_view(pdb_text, static_cast<size_t>(pdb_length)));
    // Each code point takes four bytes, so an 80-character record counts as 320. The text stays
    // held while the copy is built and written.
    run.hold(static_cast<int64_t>(text.size() * sizeof(char32_t)));
    const std::string copy = st::pdb_text_as_mmcif(*output, text, bfactors, named);
    run.hold(static_cast<int64_t>(copy.size()));
    st::write_file(*output, copy, run);
  });
}

}  // extern "C"
