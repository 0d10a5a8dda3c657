// The slope and magnitude estimators: numbers measured by the client come
// from a text file, the network's estimate goes to the card as P1023.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "corvan/command_api.h"
#include "corvan/tuning_api.h"
#include "link/procedure_run.h"
#include "tuning/tuning.h"

namespace zimo::corvan::tuning {

// Reads whole numbers separated by white space and stores them as floats, so `out` must hold
// `count` of them. Reading stops at `count` values or at the first text that is not a number. The
// result is true only when exactly `count` were read: a short file fails, and numbers after the
// first `count` are ignored.
bool ReadEstimatorInputs(const char* file, int count, float* out) {
  if (file == nullptr) return false;
  std::FILE* in = std::fopen(file, "r");
  if (in == nullptr) return false;
  int read = 0;
  long value = 0;
  while (read < count && std::fscanf(in, "%ld", &value) == 1) {
    out[read++] = static_cast<float>(value);
  }
  std::fclose(in);
  return read == count;
}

int RunEstimator(CardCommandPath& path, int device, const char* file, int count,
                 int (*network)(void*, const float*, float*)) {
  float inputs[kSlopeInputs];
  // The input buffer holds kSlopeInputs floats, so a larger count is refused before the file is
  // opened.
  if (count > kSlopeInputs || !ReadEstimatorInputs(file, count, inputs)) return 0;
  float estimate = 0.0f;
  network(nullptr, inputs, &estimate);
  // "%f" with '.' whatever the process's locale: the card reads no other.
  char command[kCommandSize];
  const int head = std::snprintf(command, sizeof command, "P1023=");
  // One byte is kept back for the terminator written below, so an estimate of 1.5 gives the
  // command "P1023=1.500000".
  const auto done = std::to_chars(command + head, command + sizeof command - 1,
                                  static_cast<double>(estimate), std::chars_format::fixed, 6);
  if (done.ec != std::errc()) return 0;
  *done.ptr = '\0';
  ProgramWriter w(path, device);
  w.Line("%s", command);
  // 1 only when the card acknowledged the assignment; a card error or no answer gives 0.
  return (w.status() & kStatusMask) == kStatusAck ? 1 : 0;
}

}  // namespace zimo::corvan::tuning

extern "C" {

std::int32_t Slope(std::uint32_t device, const char* path) {
  zimo::corvan::ProcedureRun run(zimo::corvan::IndexFromDeviceNumber(device));
  using namespace zimo::corvan::tuning;
  return run.Result<std::int32_t>(
      RunEstimator(zimo::corvan::LibraryCommandPath(), zimo::corvan::IndexFromDeviceNumber(device),
                   path, kSlopeInputs, &SlopeNetwork),
      0);
}

std::int32_t MagEstimation(std::uint32_t device, const char* path) {
  zimo::corvan::ProcedureRun run(zimo::corvan::IndexFromDeviceNumber(device));
  using namespace zimo::corvan::tuning;
  return run.Result<std::int32_t>(
      RunEstimator(zimo::corvan::LibraryCommandPath(), zimo::corvan::IndexFromDeviceNumber(device),
                   path, kMagnitudeInputs, &MagnitudeNetwork),
      0);
}

}  // extern "C"
