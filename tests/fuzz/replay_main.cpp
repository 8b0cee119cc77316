// Replays fuzz inputs through a harness without libFuzzer, so that the seed
// corpora (and any crash input kept beside them) run as an ordinary test in
// every build, sanitizer and valgrind runs included. Arguments are files or
// directories of files; a failed check aborts inside the harness. The replay
// also fails when the corpus lacks an input of a kind the harness requires
// (every limit of the bad input, every valid path).
#include "fuzz_input.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

// The input being replayed, named on stderr when a check (or a sanitizer
// with abort_on_error) aborts the run.
std::string current_input;

extern "C" void name_current_input(int) {
  const char prefix[] = "\nwhile replaying ";
  [[maybe_unused]] ssize_t w = write(STDERR_FILENO, prefix, sizeof prefix - 1);
  w = write(STDERR_FILENO, current_input.data(), current_input.size());
  w = write(STDERR_FILENO, "\n", 1);
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

void replay_file(const std::filesystem::path &file) {
  current_input = file.string();
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char **argv) {
  tolvanex::fuzz::tally_enabled() = true;
  std::signal(SIGABRT, name_current_input);
  std::size_t replayed = 0;
  for (int k = 1; k < argc; ++k) {
    const std::filesystem::path arg(argv[k]);
    if (std::filesystem::is_directory(arg)) {
      for (const auto &entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file()) {
          replay_file(entry.path());
          ++replayed;
        }
    } else {
      replay_file(arg);
      ++replayed;
    }
  }
  std::printf("replayed %zu inputs\n", replayed);
  for (const auto &[kind, count] : tolvanex::fuzz::tallies())
    std::printf("  %6ld  %s\n", count, kind.c_str());
  int missing = 0;
  for (const char *kind : tolvanex::fuzz::required_cases())
    if (tolvanex::fuzz::tallies().count(kind) == 0) {
      std::printf("corpus holds no input of kind: %s\n", kind);
      ++missing;
    }
  // An empty replay means a missing corpus, not a pass.
  return replayed > 0 && missing == 0 ? 0 : 1;
}
