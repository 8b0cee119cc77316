// The atom records of an mmCIF file's first model: its _atom_site loop,
// parsed by gemmi's CIF parser, values taken from the author's fields
// (auth_*) where the file has them, as the PDB format's columns are.
#include <gemmi/cif.hpp>

#include <cctype>
#include <string>
#include <string_view>

#include "common/status.hpp"
#include "structure_files/atom_records.hpp"

namespace tolvanex::models::structure {
namespace {

// Turns mmCIF text into one AtomRecord per row of the first model. The parser builds a document,
// the first loop of _atom_site tags is found in it, and the wanted tags are resolved to column
// numbers once, before the rows are read. Each row's raw values then pass through value_of, which
// removes quoting and makes unknown values empty, and are converted to numbers or copied as text.
// Tags are compared without regard to case. Parser failures, missing columns and bad values all
// end as an Error that names the label.
bool same_tag(const std::string &tag, std::string_view name) {
  constexpr std::string_view prefix = "_atom_site.";
  if (tag.size() != prefix.size() + name.size()) return false;
  for (size_t k = 0; k < tag.size(); ++k) {
    char want = k < prefix.size() ? prefix[k] : name[k - prefix.size()];
    if (std::tolower(static_cast<unsigned char>(tag[k])) !=
        std::tolower(static_cast<unsigned char>(want)))
      return false;
  }
  return true;
}

// The prefix is written in lower case, so only the tag needs folding. A tag that is the bare
// prefix, with no item name after it, does not count.
bool is_atom_site(const std::string &tag) {
  constexpr std::string_view prefix = "_atom_site.";
  if (tag.size() <= prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(tag[k])) != prefix[k]) return false;
  return true;
}

// A value without its quotes; "" for the unknown (?) and inapplicable (.).
std::string_view value_of(const std::string &raw) {
  std::string_view v = raw;
  // Tested before quotes are removed: a bare ? becomes empty, while a quoted '?' stays a literal
  // question mark.
  if (v == "?" || v == ".") return {};
  // The size test keeps a lone quote character from serving as its own closing quote.
  if (v.size() >= 2 && (v[0] == '\'' || v[0] == '"') && v.back() == v[0])
    return v.substr(1, v.size() - 2);
  if (v.size() >= 2 && v[0] == ';') {
    v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
  }
  return v;
}

// A loop is judged by its first tag alone. The pointer leads into doc, which must outlive its use;
// nullptr means no such loop.
const gemmi::cif::Loop *atom_site_loop(const gemmi::cif::Document &doc) {
  for (const auto &block : doc.blocks)
    for (const auto &item : block.items)
      if (item.type == gemmi::cif::ItemType::Loop && !item.loop.tags.empty() &&
          is_atom_site(item.loop.tags[0]))
        return &item.loop;
  return nullptr;
}

// "label:12:5: message" from the parser as "label, line 12: malformed ...".
[[noreturn]] void parse_failure(const std::string &label, const std::string &what) {
  std::string message = what, line;
  // With label "a.cif", "a.cif:12:5: bad value" becomes "12:5: bad value", then line "12" and "5:
  // bad value", and at last "bad value".
  if (message.compare(0, label.size() + 1, label + ":") == 0) {
    message.erase(0, label.size() + 1);
    size_t colon = message.find(':');
    line = message.substr(0, colon);
    message.erase(0, colon == std::string::npos ? message.size() : colon + 1);
    colon = message.find(':');  // the column
    // A colon further in is taken as part of the message, so only a short column prefix is cut.
    if (colon != std::string::npos && colon < 8) message.erase(0, colon + 1);
    while (!message.empty() && message[0] == ' ') message.erase(0, 1);
  }
  if (size_t nl = message.find('\n'); nl != std::string::npos) message.resize(nl);
  if (line.empty())
    throw Error(TVM_IO_ERROR, "%s: malformed mmCIF file: %s", label.c_str(), message.c_str());
  throw Error(TVM_IO_ERROR, "%s, line %s: malformed mmCIF file: %s", label.c_str(),
              line.c_str(), message.c_str());
}

}  // namespace

std::vector<AtomRecord> mmcif_records(const std::string &text, const std::string &label) {
  gemmi::cif::Document doc;
  try {
    doc = gemmi::cif::read_memory(text.data(), text.size(), label.c_str());
  } catch (const std::bad_alloc &) {
    // Running out of memory must not be reported as a malformed file, so it bypasses the handler
    // below.
    throw;
  } catch (const std::exception &e) {
    parse_failure(label, e.what());
  }
  const gemmi::cif::Loop *loop = atom_site_loop(doc);
  if (loop == nullptr)
    throw Error(TVM_IO_ERROR, "%s: no _atom_site loop in the mmCIF file", label.c_str());
  // The order of the choices outranks the order of the columns: an auth_ column wins even when its
  // label_ twin stands before it. -1 means that none is there.
  auto pick = [&](std::initializer_list<std::string_view> choices) -> int {
    for (std::string_view choice : choices)
      for (size_t c = 0; c < loop->tags.size(); ++c)
        if (same_tag(loop->tags[c], choice)) return static_cast<int>(c);
    return -1;
  };
  const int x = pick({"Cartn_x"}), y = pick({"Cartn_y"}), z = pick({"Cartn_z"});
  const int atom = pick({"auth_atom_id", "label_atom_id"});
  const int residue = pick({"auth_comp_id", "label_comp_id"});
  const int chain = pick({"auth_asym_id", "label_asym_id"});
  const int number = pick({"auth_seq_id", "label_seq_id"});
  // The missing columns are gathered first, so that one error names them together, as in "x,
  // chain".
  std::string lacking;
  for (auto [c, name] : {std::pair{x, "x"}, {y, "y"}, {z, "z"}, {atom, "atom"},
                         {residue, "residue"}, {chain, "chain"}, {number, "number"}})
    if (c < 0) lacking += (lacking.empty() ? "" : ", ") + std::string(name);
  if (!lacking.empty())
    throw Error(TVM_IO_ERROR, "%s: the _atom_site loop lacks %s", label.c_str(),
                lacking.c_str());
  // These columns may be absent: text_at gives an empty value for -1, and each field below has its
  // own default.
  const int group = pick({"group_PDB"}), alt = pick({"label_alt_id"});
  const int icode = pick({"pdbx_PDB_ins_code"}), occ = pick({"occupancy"});
  const int biso = pick({"B_iso_or_equiv"}), model = pick({"pdbx_PDB_model_num"});
  const int element = pick({"type_symbol"});

  const size_t width = loop->tags.size();
  // The width is not zero, since atom_site_loop accepts only loops that have tags.
  const size_t rows = loop->values.size() / width;
  std::vector<AtomRecord> atoms;
  atoms.reserve(rows);
  std::string_view first_model;
  for (size_t r = 0; r < rows; ++r) {
    const std::string *row = loop->values.data() + r * width;
    auto text_at = [&](int c) { return c < 0 ? std::string_view{} : value_of(row[c]); };
    // Reading stops at the first row whose model differs from row 0's: models 1, 1, 2, 2 give two
    // records. Without the column, all rows are read.
    if (model >= 0) {
      std::string_view m = text_at(model);
      if (r == 0) first_model = m;
      else if (m != first_model) break;
    }
    auto fail = [&](const char *what, std::string_view v, const char *expected) {
      throw Error(TVM_IO_ERROR, "%s, _atom_site row %zu: %s '%.*s' is not %s", label.c_str(),
                  r + 1, what, static_cast<int>(v.size()), v.data(), expected);
    };
    auto real = [&](int c, const char *what, double blank) {
      std::string_view v = text_at(c);
      // blank == blank is false only for NaN, which marks a required value: an empty coordinate
      // then goes on to parse_real, which refuses it, while an empty occupancy returns 1.0 here.
      if (c < 0 || (v.empty() && blank == blank)) return blank;
      double value = 0;
      if (!parse_real(v, value)) fail(what, v, "a number");
      return value;
    };
    constexpr double required = __builtin_nan("");
    AtomRecord &a = atoms.emplace_back();
    a.x = real(x, "coordinate", required);
    a.y = real(y, "coordinate", required);
    a.z = real(z, "coordinate", required);
    a.occupancy = real(occ, "occupancy", 1.0);
    // ? or . (or no column at all) is no B-factor: NaN, not 0.0.
    a.bfactor = text_at(biso).empty() ? missing_bfactor : real(biso, "B-factor", 0.0);
    std::string_view n = text_at(number);
    // parse_integer must consume the whole text, so "12A" or an empty number is an error.
    if (!parse_integer(n, a.number)) fail("residue number", n, "an integer");
    a.hetero = text_at(group) == "HETATM";
    // The views point into doc, which ends with this function; assigning them to the record's
    // strings copies the text.
    a.name = text_at(atom);
    a.resname = text_at(residue);
    a.chain = text_at(chain);
    a.element = text_at(element);
    auto one = [&](int c, const char *what) {
      std::string_view v = text_at(c);
      // The length is in bytes, so a single character that takes several bytes in UTF-8 is refused
      // too.
      if (v.size() > 1)
        throw Error(TVM_IO_ERROR, "%s, _atom_site row %zu: %s '%.*s' is longer than one "
                    "character", label.c_str(), r + 1, what, static_cast<int>(v.size()),
                    v.data());
      return v.empty() ? ' ' : v[0];
    };
    a.altloc = one(alt, "alternate location");
    a.icode = one(icode, "insertion code");
  }
  return atoms;
}

}  // namespace tolvanex::models::structure
