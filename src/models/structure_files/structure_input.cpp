// A structure file's bytes: read whole, gunzipped when they are gzip data,
// and its format told from the content (a name may lie: .pdb files that are
// mmCIF, .gz files that are plain).
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/context.hpp"
#include "common/size_format.hpp"
#include "common/status.hpp"
#include "structure_files/atom_records.hpp"

namespace tolvanex::models::structure {
namespace {

struct FileCloser {
  void operator()(std::FILE *f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct Inflater {
  z_stream stream{};
  bool open = false;
  Inflater() {
    // 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
      throw Error(TVM_OUT_OF_MEMORY, "out of memory (zlib)");
    open = true;
  }
  ~Inflater() {
    if (open) inflateEnd(&stream);
  }
  Inflater(const Inflater &) = delete;
  Inflater &operator=(const Inflater &) = delete;
};

bool is_gzip(const std::string &bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

// The last four bytes of a gzip member: its uncompressed size modulo 2^32.
size_t gzip_stated_size(const std::string &bytes) {
  if (bytes.size() < 4) return 0;
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + bytes.size() - 4);
  return size_t{p[0]} | size_t{p[1]} << 8 | size_t{p[2]} << 16 | size_t{p[3]} << 24;
}

// Deflate expands at most 1032-fold: a stated size beyond that is forged
// (or a multi-member file's last member), never a reason to allocate.
size_t plausible_size(const std::string &bytes) {
  return std::min(gzip_stated_size(bytes), 1032 * bytes.size() + 64);
}

// Every member of the gzip data, one after the other (as gzip -d does). The
// text grows as it comes; past memory_limit's share (it needs about 11
// times its size in all) reading stops.
std::string gunzip(const std::string &bytes, const std::string &label, size_t memory_limit) {
  std::string out;
  out.reserve(std::max(plausible_size(bytes), 4 * bytes.size()));
  Inflater z;
  z.stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  size_t left = bytes.size();
  constexpr size_t chunk = size_t{1} << 20;
  constexpr size_t max_in = size_t{1} << 30;
  int rc = Z_OK;
  for (;;) {
    if (z.stream.avail_in == 0) {
      size_t n = std::min(left, max_in);
      z.stream.avail_in = static_cast<uInt>(n);
      left -= n;
    }
    size_t before = out.size();
    out.resize(before + chunk);
    z.stream.next_out = reinterpret_cast<Bytef *>(out.data() + before);
    z.stream.avail_out = static_cast<uInt>(chunk);
    rc = inflate(&z.stream, Z_NO_FLUSH);
    out.resize(before + (chunk - z.stream.avail_out));
    if (memory_limit != 0 && 11.0 * static_cast<double>(out.size()) > static_cast<double>(memory_limit))
      throw Error(TVM_TOO_LARGE,
                  "reading structure file %s needs more than the %s allowed (its text "
                  "alone is over %s)",
                  label.c_str(), format_size(static_cast<double>(memory_limit)).c_str(),
                  format_size(static_cast<double>(out.size())).c_str());
    if (rc == Z_STREAM_END) {
      // Another member may follow; trailing zero padding ends the data.
      if (z.stream.avail_in == 0 && left == 0) break;
      if (z.stream.avail_in >= 2 && z.stream.next_in[0] == 0x1f && z.stream.next_in[1] == 0x8b) {
        inflateReset(&z.stream);
        continue;
      }
      break;
    }
    if (rc == Z_MEM_ERROR) throw Error(TVM_OUT_OF_MEMORY, "out of memory (zlib)");
    if (rc == Z_BUF_ERROR && z.stream.avail_in == 0 && left == 0)
      throw Error(TVM_IO_ERROR,
                  "cannot read structure file %s: truncated gzip data (the file ends "
                  "before the end of its compressed stream)",
                  label.c_str());
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      throw Error(TVM_IO_ERROR, "cannot read structure file %s: bad gzip data (%s)",
                  label.c_str(), z.stream.msg != nullptr ? z.stream.msg : "corrupt stream");
  }
  out.shrink_to_fit();
  return out;
}

// The first line that is neither blank nor a '#' comment starts with data_.
bool looks_like_mmcif(const std::string &text) {
  size_t k = 0, n = text.size();
  while (k < n) {
    size_t end = text.find_first_of("\r\n", k);
    if (end == std::string::npos) end = n;
    size_t a = k;
    while (a < end && (text[a] == ' ' || text[a] == '\t')) ++a;
    if (a < end && text[a] != '#') return text.compare(a, 5, "data_") == 0;
    k = end + 1;
  }
  return false;
}

}  // namespace

FileContent read_structure_file(const std::string &path, const std::string &label, Run &run) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      throw Error(TVM_IO_ERROR, "structure file not found: %s", label.c_str());
    throw Error(TVM_IO_ERROR, "cannot read structure file %s: %s", label.c_str(),
                std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode))
    throw Error(TVM_IO_ERROR, "structure file %s is not a regular file", label.c_str());
  File file(std::fopen(path.c_str(), "rb"));
  if (!file)
    throw Error(TVM_IO_ERROR, "cannot read structure file %s: %s", label.c_str(),
                std::strerror(errno));
  std::string bytes;
  bytes.resize(static_cast<size_t>(info.st_size));
  size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file.get());
  if (got != bytes.size())
    throw Error(TVM_IO_ERROR, "cannot read structure file %s: %s", label.c_str(),
                std::ferror(file.get()) ? std::strerror(errno) : "the file shrank while read");
  // Reading keeps the text and its records (about 10 times the text for
  // mmCIF, whose parsed table holds every value as a string).
  const bool gz = is_gzip(bytes);
  const size_t text_size = gz ? std::max(plausible_size(bytes), bytes.size()) : bytes.size();
  const double estimate = (gz ? 1.0 : 0.0) * static_cast<double>(bytes.size()) +
                          11.0 * static_cast<double>(text_size);
  run.estimate(static_cast<int64_t>(estimate));
  const size_t memory_limit = static_cast<size_t>(run.budget());
  if (memory_limit != 0 && estimate > static_cast<double>(memory_limit))
    throw Error(TVM_TOO_LARGE,
                "reading structure file %s needs about %s, more than the %s allowed",
                label.c_str(), format_size(estimate).c_str(),
                format_size(static_cast<double>(memory_limit)).c_str());
  FileContent content;
  run.hold(static_cast<int64_t>(bytes.size()));
  if (gz) {
    content.bytes = gunzip(bytes, label, memory_limit);
    run.hold(static_cast<int64_t>(content.bytes.size()));
    run.release(static_cast<int64_t>(bytes.size()));
  } else {
    content.bytes = std::move(bytes);
  }
  content.format = looks_like_mmcif(content.bytes) ? Format::mmcif : Format::pdb;
  return content;
}

}  // namespace tolvanex::models::structure
