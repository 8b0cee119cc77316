// tvm_structure_read and the accessors of its result: the C entries, thin
// over the reading (structure_input.cpp, pdb_records.cpp,
// mmcif_records.cpp), the selection policy (selection.cpp) and the column
// packing (columns.cpp).
#include <memory>
#include <string>
#include <vector>

#include "common/context.hpp"
#include "common/status.hpp"
#include "structure_files/atom_records.hpp"
#include "structure_files/columns.hpp"
#include "structure_files/selection.hpp"
#include "structure_files/structure_result.hpp"
#include "tolvanex_models.h"

using tolvanex::models::Error;
using tolvanex::models::guarded;
using tolvanex::models::Run;
namespace st = tolvanex::models::structure;

namespace {

// What the parsed records hold: the structs and their strings' heap
// (names longer than the short-string buffer are rare).
int64_t records_bytes(const std::vector<st::AtomRecord> &records) {
  // Counted by capacity, not size, because a vector keeps its spare slots allocated. The caller's
  // vector is const, so its hold and its release get the same figure.
  return static_cast<int64_t>(records.capacity() * sizeof(st::AtomRecord));
}

}  // namespace

extern "C" {

TVM_API int tvm_structure_read(const char *path, const tvm_structure_options *options,
                               tvm_structure **result, tvm_context *context) noexcept {
  // All the work sits inside the lambda: this function is noexcept, so an exception that got past
  // guarded would end the process.
  return guarded(context, [&](Run &run) {
    // Tested first because the next line writes through it. Clearing *result before the other
    // checks means a failed call leaves null there, not a stale pointer.
    if (result == nullptr) throw Error(TVM_BAD_ARGUMENT, "result: a place for the result is needed");
    *result = nullptr;
    if (path == nullptr) throw Error(TVM_BAD_ARGUMENT, "path: a file name is needed");
    if (options == nullptr) throw Error(TVM_BAD_ARGUMENT, "options: options are needed");
    const std::string label = path;
    st::FileContent content = st::read_structure_file(path, label, run);
    // Taken while the text is still there: the size is needed for the release below, after the
    // bytes have been emptied.
    const int64_t text_bytes = static_cast<int64_t>(content.bytes.size());
    // Held by a unique_ptr until the end, so a throw from any later step frees the half-filled
    // structure.
    auto out = std::make_unique<tvm_structure>();
    {
      const std::vector<st::AtomRecord> records =
          content.format == st::Format::mmcif ? st::mmcif_records(content.bytes, label)
                                              : st::pdb_records(content.bytes, label);
      // Added before the text is released, since both are alive at this point and the peak has to
      // include them together.
      run.hold(records_bytes(records));
      content.bytes = {};
      run.release(text_bytes);
      const st::Selection selection = st::select_atoms(records, *options, label);
      st::pack_columns(records, selection, options->calpha_only != 0, *out);
      run.hold(out->bytes());
      // A refusal here comes after packing, but *result is still null and the columns go with the
      // unique_ptr.
      st::check_calpha_count(selection, *options, label);
      run.release(records_bytes(records));
    }
    out->counts[TVM_COUNT_FORMAT] = static_cast<int64_t>(content.format);
    *result = out.release();
  });
}

TVM_API void tvm_structure_free(tvm_structure *structure) noexcept { delete structure; }

TVM_API int64_t tvm_structure_count(const tvm_structure *s, int32_t which) noexcept {
  // The valid range follows the array: with 10 counts, which = 9 is the last one and 10 gives -1.
  if (s == nullptr || which < 0 || which >= static_cast<int32_t>(s->counts.size())) return -1;
  return s->counts[which];
}

TVM_API const double *tvm_structure_reals(const tvm_structure *s, int32_t which) noexcept {
  // The pointer returned belongs to the structure and dies with tvm_structure_free. An empty
  // column may also give null, so null alone does not prove a bad selector.
  if (s == nullptr) return nullptr;
  switch (which) {
    case TVM_COORDINATES: return s->xyz.data();
    case TVM_BFACTORS: return s->bfactor.data();
    case TVM_OCCUPANCIES: return s->occupancy.data();
    default: return nullptr;
  }
}

TVM_API const int64_t *tvm_structure_integers(const tvm_structure *s, int32_t which) noexcept {
  if (s == nullptr || which < 0 || which >= static_cast<int32_t>(s->integers.size()))
    return nullptr;
  return s->integers[which].data();
}

TVM_API const char *tvm_structure_text(const tvm_structure *s, int32_t which) noexcept {
  if (s == nullptr || which < 0 || which >= static_cast<int32_t>(s->text.size())) return nullptr;
  // Raw column bytes with no terminator added here, unlike the notes, which come from c_str().
  return s->text[which].data();
}

TVM_API const char *tvm_structure_note(const tvm_structure *s, int32_t which) noexcept {
  if (s == nullptr || which < 0 || which >= static_cast<int32_t>(s->notes.size())) return nullptr;
  return s->notes[which].c_str();
}

}  // extern "C"
