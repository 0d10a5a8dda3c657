// Fuzz target: the trajectory point-file reader over any bytes, for the
// caps of both trajectories. Whatever the file holds, every command sent is
// a variable assignment of a plain number, the points stay within the cap,
// and the count sent is the number of points sent.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_replay.h"
#include "labprog/point_file.h"
#include "recording_fakes.h"

namespace zimo::testing {

const int kFuzzGeneratedInputs = 2000;

std::vector<std::uint8_t> FuzzGenerate(std::mt19937& random) {
  static const char* const kPieces[] = {
      "5", "923", "2000", "-3", "2.5", "3.5", "40000", "&H10", "1E3", "12.50", "-0.5", "+.25",
      ".", "-", ",", ",,", "\"", " ", "\t", "\r\n", "\n", "\r", "$$$***", "P1=5", "abc", "0"};
  std::vector<std::uint8_t> bytes;
  const size_t pieces = random() % 120;
  for (size_t i = 0; i < pieces; ++i) {
    if (random() % 10 == 0) {
      bytes.push_back(static_cast<std::uint8_t>(random()));
      continue;
    }
    const std::string piece = kPieces[random() % (sizeof kPieces / sizeof *kPieces)];
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  return bytes;
}

}  // namespace zimo::testing

namespace {

void Check(std::string_view text, const zimo::labprog::PointFileTarget& target) {
  using namespace zimo::labprog;
  const PointFile file = ParsePointFile(text, target.cap);
  if (file.points.size() > static_cast<size_t>(target.cap)) std::abort();
  if (file.status != PointFileStatus::kRead && !file.points.empty()) std::abort();

  testing::RecordingCommandPath link;
  link.OnlineFlag = -1;
  SendPointFile(link, target, file, 10);
  if (file.status != PointFileStatus::kRead) {
    if (!link.sent.empty()) std::abort();
    return;
  }
  if (link.sent.size() != file.points.size() + 2) std::abort();
  for (size_t i = 0; i < file.points.size(); ++i) {
    const std::string head = std::string(1, target.letter) + std::to_string(target.base + i) + "=";
    const std::string& command = link.sent[i];
    if (command.compare(0, head.size(), head) != 0) std::abort();
    if (!IsPlainNumber(std::string_view(command).substr(head.size()))) std::abort();
  }
  if (link.sent.back() != std::string(target.count_assignment) + " " +
                              std::to_string(file.points.size())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Check(text, zimo::labprog::kTrajectory1Points);
  Check(text, zimo::labprog::kTrajectory2Points);
  return 0;
}
