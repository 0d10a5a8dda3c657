// The fault sweep's engine: runs an operation of the catalogue once clean,
// then once per chosen exchange and injection, and checks after each run
// what the next client and the other clients meet.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "catalogue.h"

namespace zimo::faultsweep {

// A short silence: the card stays silent this long at the chosen exchange
// before it answers again (unless the operation ended first). A long one
// lasts until the operation has ended.
inline constexpr int kSilenceSeconds = 3;
// A step around the operation that is not what a run checks (the
// operation's process opening the card, the server's other client getting
// its first answer, a server a crowded machine starts slowly, ...): it fails
// only when it hangs, however slowly a crowded machine runs it.
inline constexpr std::chrono::seconds kSetUpHangs{600};
// The serial character time-out of the swept card: the documented default
// (docs/configuration.md), which a silent exchange costs.
inline constexpr std::uint32_t kCharTimeoutMs = 2000;
// The Ethernet link's time-out for one request (docs/architecture.md).
inline constexpr std::uint32_t kEthTimeOutMs = 10000;
// Room for a loaded machine on top of what an operation may take (a run's
// bound also holds the clean run's own time three times: the load a run
// meets may be several times the clean run's).
inline constexpr int kMarginSeconds = 30;
// Room for a loaded machine on top of a bound the operation documents
// itself (Operation::returns_within_seconds) and twice its clean call.
inline constexpr int kOwnBoundMarginSeconds = 5;
// The other card's client, and the other client of the server between two
// of its answers (on top of four times its longest wait in the clean run,
// and of the call's own bound where the operation holds the serving
// thread).
inline constexpr int kOtherClientSeconds = 10;
// A late answer comes this long after the caller's time-out; a split one's
// second piece one of these gaps after its first (by the exchange: k, k+1
// and k+2 get each once), from a short delay on the way to a segment a
// network sends again.
inline constexpr int kLateAfterTimeOutMs = 1000;
inline constexpr int kSplitGapsMs[] = {300, 50, 2000};
// A late answer on USB: the card refuses the host's reads this long (the
// driver's transfers wait for it; they have no time-out of their own).
inline constexpr int kUsbLateMs = 3000;

struct SweepOptions {
  bool fast = false;     // first, first opening and last exchange only
  bool verbose = false;  // one line per run on the error stream
  // The kinds to try, where they apply.
  unsigned injections = kCardFaults | kStuckHandler | kAnswerFaults | kAbort | kBrokenOff |
                        kServerKill | kDprFaults;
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
  // The other client of the server (in a process of its own): its longest
  // wait for an answer through the fault runs, and the bound it was held to
  // (negative: no such client, the operation is not behind a server).
  double other_wait = -1;
  double other_bound = -1;
  std::vector<std::string> failures;  // "kind k=N (LINE): [invariant] what broke"
};

OperationResult SweepOperation(const Operation& op, const SweepOptions& options);
void PrintTable(std::ostream& out, const std::vector<OperationResult>& rows);
// The proof's verdict on a broken operation's row: empty when the sweep
// failed it naming the invariant it breaks, in a failure of the check it
// must trip (Operation::check), else what was missing.
std::string ProofVerdict(const Operation& broken, const OperationResult& row);

// Whether a file is there, and its whole text (empty when it is not): the
// flag files the sweep and its processes tell each other by.
bool Exists(const std::string& path);
std::string ReadAll(const std::string& path);
// The injection names, as --injection takes them, and their bits.
const char* InjectionName(unsigned bit);
unsigned InjectionBit(const std::string& name);  // 0: no such injection

// A row as one tab-separated line and its failing cases one a line, for a
// sweep run in another process.
void WriteRow(std::ostream& out, const OperationResult& row);
bool ReadRow(std::istream& in, OperationResult* row);

// The processes of process group `group` that still run (one that has
// ended but is not collected yet, a zombie, does not). The operation's
// process leads a group of its own, so these are it and what it started
// (a server it starts has a session of its own and is not among them).
std::vector<pid_t> ProcessesOfGroup(pid_t group);

// The child roles (the sweep program re-executed): the operation's own
// process, the next client's, and the server's other client.
inline constexpr char kRoleVariable[] = "FAULTSWEEP_ROLE";
int RunChildRole(const std::string& role);

// For the drivers' event handlers, in the operation's process: whether this
// run's handler is one that never returns; whether the event a handler is
// called for now is the one it sticks at (each call counts an event: the
// run's events are numbered from 0, and a clean run's count is the number of
// events a stuck run may stick at); and the handler's part of that event (it
// tells the sweep it is stuck, then never returns).
bool HandlerMustStick();
bool StickAtThisEvent();
[[noreturn]] void StickHandler();

// A client's handler that never returns costs at most this on top of a clean
// run (an NC question waits at most 30 s for its client's answer).
inline constexpr int kStuckHandlerSeconds = 30;

}  // namespace zimo::faultsweep
