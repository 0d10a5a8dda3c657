// Replay driver for the fuzz targets when libFuzzer is not there: runs every
// file named on the command line through the target, then the target's
// generated inputs from a fixed seed. A fault aborts under the sanitizers.
//
// `--part K/N` (first argument) replays only the K-th of N interleaved shares
// of both: the files and generated inputs whose position modulo N is K. Every
// share draws the whole generated sequence, so the N shares together replay
// exactly the inputs a run without the option does, and ctest can run them
// side by side as short tests.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "fuzz_replay.h"

namespace {

struct Share {
  long index = 0;
  long count = 1;
  bool Mine(long position) const { return position % count == index; }
};

// Reads "K/N" with 0 <= K < N; false for anything else.
bool ReadShare(const char* text, Share* share) {
  char* end = nullptr;
  const long k = std::strtol(text, &end, 10);
  if (end == text || *end != '/') return false;
  const char* rest = end + 1;
  const long n = std::strtol(rest, &end, 10);
  if (end == rest || *end != '\0' || n < 1 || k < 0 || k >= n) return false;
  share->index = k;
  share->count = n;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Share share;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--part") == 0) {
    if (argc < 3 || !ReadShare(argv[2], &share)) {
      std::fprintf(stderr, "--part wants K/N with 0 <= K < N\n");
      return 2;
    }
    first = 3;
  }
  int files = 0;
  for (int i = first; i < argc; ++i) {
    if (!share.Mine(i - first)) continue;
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++files;
  }
  std::mt19937 random(1);
  int generated = 0;
  for (int i = 0; i < zimo::testing::kFuzzGeneratedInputs; ++i) {
    const std::vector<std::uint8_t> input = zimo::testing::FuzzGenerate(random);
    if (!share.Mine(i)) continue;
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++generated;
  }
  std::printf("share %ld/%ld: %d generated inputs and %d files: no fault\n", share.index,
              share.count, generated, files);
  return 0;
}
