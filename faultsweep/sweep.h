// The fault sweep's engine: runs an operation of the catalogue once clean,
// then once per chosen exchange and injection, and checks after each run
// what the next client and the other clients meet.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "catalogue.h"

namespace zimo::faultsweep {

// The card stays silent this long at the chosen exchange before it answers
// again (unless the operation ended first).
inline constexpr int kSilenceSeconds = 3;
// The serial character time-out of the swept card: the documented default
// (docs/configuration.md), which a silent exchange costs.
inline constexpr std::uint32_t kCharTimeoutMs = 2000;
// Room for a loaded two-core machine on top of what an operation may take.
inline constexpr int kMarginSeconds = 20;
// The next client and the other card's client: a plain query each, which
// must end within these.
inline constexpr int kNextClientSeconds = 60;
inline constexpr int kOtherClientSeconds = 10;

struct SweepOptions {
  bool fast = false;     // first, first opening and last exchange only
  bool verbose = false;  // one line per run on the error stream
  unsigned injections = kSilence | kKill | kStuckHandler;  // the kinds to try, where they apply
  // Only these exchanges (numbered from 0 in the clean run), in place of
  // the chosen ones, when not empty; one past the clean run's last counts
  // as not reached.
  std::vector<int> at = {};
};

// The row of one operation.
struct OperationResult {
  std::string name;
  int exchanges = 0;  // of the clean run
  int tried = 0;
  int passed = 0;
  int failed = 0;
  int unreached = 0;  // runs that ended before the chosen exchange came
  double seconds = 0;
  std::vector<std::string> failures;  // "kind k=N (LINE): what broke"
};

OperationResult SweepOperation(const Operation& op, const SweepOptions& options);
void PrintTable(std::ostream& out, const std::vector<OperationResult>& rows);

// A row as one tab-separated line and its failing cases one a line, for a
// sweep run in another process.
void WriteRow(std::ostream& out, const OperationResult& row);
bool ReadRow(std::istream& in, OperationResult* row);

// The child roles (the sweep program re-executed): the operation's own
// process, and the next client's.
inline constexpr char kRoleVariable[] = "FAULTSWEEP_ROLE";
int RunChildRole(const std::string& role);

// For the drivers' event handlers, in the operation's process: whether this
// run's handler is one that never returns, and the handler's part of that
// run (it tells the sweep it is stuck, then never returns).
bool HandlerMustStick();
[[noreturn]] void StickHandler();

// A client's handler that never returns costs at most this on top of a clean
// run (an NC question waits at most 30 s for its client's answer).
inline constexpr int kStuckHandlerSeconds = 30;

}  // namespace zimo::faultsweep
