// The fault sweep: runs each operation of the catalogue (catalogue.cc)
// against a card that falls silent at each chosen exchange and answers
// again later, and with its calling process killed there; then checks that
// the call ended in time with a failure that names the cause, that the next
// client in another process gets a right answer from a card with no buffer
// left open and no setting left changed, and that another card's client was
// served meanwhile. Prints one row per operation and the failing cases.
//
//   fault_sweep [--fast] [--verbose] [--jobs N] [--injection KIND]
//               [--at K[,K...]] [OPERATION...]
//     (all operations when none is named)
//   fault_sweep --list
//
// Exit status: 0 when every case passed, 1 when any failed, 2 for bad
// arguments (an unknown operation name).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "temp_home.h"

#include "catalogue.h"
#include "proof_ops.h"
#include "sweep.h"

namespace {

void ListOperations(std::ostream& out) {
  for (const zimo::faultsweep::Operation& op : zimo::faultsweep::Catalogue()) {
    out << op.name << "  [" << op.module << "]  " << op.holds
        << "\n";
  }
  out << "broken operations (--proof):\n";
  for (const zimo::faultsweep::Operation& op : zimo::faultsweep::ProofCatalogue()) {
    out << op.name << "  breaks [" << op.breaks << "]  " << op.holds << "\n";
  }
}

constexpr char kRowFileVariable[] = "FAULTSWEEP_ROW_FILE";

void Usage(std::ostream& out) {
  out << "usage: fault_sweep [--fast] [--verbose] [--jobs N] [--injection KIND] [--at K[,K...]]\n"
         "                   [OPERATION...]\n"
         "       fault_sweep --proof [--verbose] [--jobs N] [BROKEN-OPERATION...]\n"
         "       fault_sweep --list\n"
         "  --fast     inject at the first, the first opening, the next and the last exchange\n"
         "  --verbose  one line per run on the error stream\n"
         "  --jobs N   sweep N operations at once, each in a process of its own\n"
         "  --injection silent|silent-long|killed|stuck|late|twice|split|garbled|lost|\n"
         "             abort|broken-off|server-killed|dpr-cut|dpr-cut-long\n"
         "             only this kind of fault (repeatable; every kind when not given):\n"
         "             silent: the card silent for a few seconds; silent-long: until the\n"
         "             operation ended; killed: the calling process killed; stuck: a\n"
         "             client's event handler that never returns; late, twice, split,\n"
         "             garbled: the card's answer later than the caller's time-out, sent\n"
         "             twice, in two pieces with a gap, or as bytes no card sends; abort:\n"
         "             ZimoAbortDownload from another thread while the card owes the\n"
         "             answer; broken-off: half the answer, then the card silent for good;\n"
         "             server-killed: the ZimoServer process killed (rows behind a server);\n"
         "             lost: the answer never arrives; dpr-cut, dpr-cut-long: the\n"
         "             card's processor stops (silent, its DPR no longer serviced) for\n"
         "             a few seconds or until the operation ended\n"
         "  --at K[,K...]\n"
         "             inject at these exchanges only (from 0, as the failing cases\n"
         "             name them; repeatable); one the clean run does not reach counts\n"
         "             as not reached\n"
         "  --proof    sweep the broken operations (all when none is named): each must\n"
         "             fail on the invariant it breaks\n"
         "  --list     the operations of the catalogue and the broken ones\n"
         "Example: fault_sweep --fast download.plain tuning.rough-phase\n"
         "Exit status: 0 all passed, 1 a case failed, 2 bad arguments.\n";
}

// This program again, for a child role: its running file even when the
// build has replaced the file on disk meanwhile.
std::string SelfPath() { return "/proc/self/exe"; }

// Sweeps the operations `jobs` at a time, each in a process of its own that
// hands its row back in a file; the rows in the order given.
std::vector<zimo::faultsweep::OperationResult> SweepInProcesses(
    const std::vector<const zimo::faultsweep::Operation*>& ops,
    const zimo::faultsweep::SweepOptions& options, int jobs) {
  using namespace zimo::faultsweep;
  zimo::testing::TempHome folder;
  struct Running {
    std::size_t index;
    zimo::platform::Process process;
  };
  std::vector<OperationResult> rows(ops.size());
  std::vector<Running> running;
  std::size_t next = 0;
  const auto row_file = [&](std::size_t i) {
    return (folder.path() / ("row" + std::to_string(i))).string();
  };
  const auto collect = [&](Running& r) {
    rows[r.index].name = ops[r.index]->name;
    std::ifstream in(row_file(r.index));
    OperationResult row;
    if (ReadRow(in, &row)) {
      rows[r.index] = row;
    } else {
      rows[r.index].tried = rows[r.index].failed = 1;
      rows[r.index].failures.push_back("the sweep's own process ended without a row (exit " +
                                       std::to_string(r.process.exit_code().value_or(-1)) + ")");
    }
  };
  while (next < ops.size() || !running.empty()) {
    while (next < ops.size() && static_cast<int>(running.size()) < jobs) {
      zimo::platform::SpawnOptions spawn;
      spawn.environment.push_back(std::string(kRowFileVariable) + "=" + row_file(next));
      std::vector<std::string> argv = {SelfPath()};
      if (options.fast) argv.push_back("--fast");
      if (options.verbose) argv.push_back("--verbose");
      for (unsigned bit = 1; bit != 0; bit <<= 1) {
        if ((options.injections & bit) != 0 && InjectionBit(InjectionName(bit)) == bit &&
            options.injections != SweepOptions().injections) {
          argv.push_back("--injection");
          argv.push_back(InjectionName(bit));
        }
      }
      if (!options.at.empty()) {
        std::string at;
        for (int k : options.at) at += (at.empty() ? "" : ",") + std::to_string(k);
        argv.push_back("--at");
        argv.push_back(at);
      }
      argv.push_back(ops[next]->name);
      auto spawned = zimo::platform::Spawn(argv, spawn);
      if (!spawned.ok()) {
        rows[next].name = ops[next]->name;
        rows[next].tried = rows[next].failed = 1;
        rows[next].failures.push_back("the sweep's own process did not start");
        ++next;
        continue;
      }
      running.push_back({next, std::move(spawned.value())});
      ++next;
    }
    for (auto it = running.begin(); it != running.end();) {
      if (!it->process.IsRunning()) {
        collect(*it);
        it = running.erase(it);
      } else {
        ++it;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zimo::faultsweep;
  if (const char* role = std::getenv(kRoleVariable)) {
    // A helper host a broken operation of the proof starts (proof_ops.h).
    if (std::string(role) == proof::kKeeperRole) return proof::RunCardKeeper();
    return RunChildRole(role);
  }
  SweepOptions options;
  std::vector<const Operation*> chosen;
  std::vector<std::string> unknown;
  int jobs = 1;
  bool injection_chosen = false;
  bool proof = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--jobs" || arg == "--injection" || arg == "--at") && i + 1 == argc) {
      std::cerr << "fault_sweep: " << arg << " needs a value\n";
      return 2;
    }
    if (arg == "--fast") {
      options.fast = true;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--jobs" && i + 1 < argc) {
      jobs = std::atoi(argv[++i]);
      if (jobs < 1) {
        std::cerr << "fault_sweep: --jobs takes a number of at least 1\n";
        return 2;
      }
    } else if (arg == "--injection" && i + 1 < argc) {
      const std::string kind = argv[++i];
      const unsigned bit = InjectionBit(kind);
      if (bit == 0) {
        std::cerr << "fault_sweep: --injection takes silent, silent-long, killed, stuck, late, "
                     "twice, split, garbled, lost, abort, broken-off, server-killed, dpr-cut or dpr-cut-long, not '"
                  << kind << "'\n";
        return 2;
      }
      if (!injection_chosen) options.injections = 0;
      injection_chosen = true;
      options.injections |= bit;
    } else if (arg == "--at" && i + 1 < argc) {
      // Exchange numbers, comma-separated: digits only, each a whole int.
      const std::string list = argv[++i];
      std::size_t start = 0;
      for (;;) {
        const std::size_t comma = list.find(',', start);
        const std::string word = list.substr(start, comma - start);
        int k = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), k);
        if (word.empty() || error != std::errc() || end != word.data() + word.size() ||
            word[0] == '-') {
          std::cerr << "fault_sweep: --at takes exchange numbers from 0, separated by commas, "
                       "not '"
                    << list << "'\n";
          return 2;
        }
        options.at.push_back(k);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (arg == "--proof") {
      proof = true;
    } else if (arg == "--list") {
      ListOperations(std::cout);
      return 0;
    } else if (arg == "--help" || arg == "-h") {
      Usage(std::cout);
      return 0;
    } else if (const Operation* op = FindOperation(arg)) {
      chosen.push_back(op);
    } else {
      unknown.push_back(arg);
    }
  }
  if (!unknown.empty()) {
    for (const std::string& name : unknown) {
      std::cerr << "fault_sweep: unknown operation '" << name << "'\n";
    }
    std::cerr << "known operations:\n";
    ListOperations(std::cerr);
    return 2;
  }
  // Each exchange once, in order.
  std::sort(options.at.begin(), options.at.end());
  options.at.erase(std::unique(options.at.begin(), options.at.end()), options.at.end());
  if (proof) {
    // The proof: the broken operations, each with the injection that shows
    // what it breaks (a real operation named here is refused).
    for (const Operation* op : chosen) {
      if (*op->breaks == '\0') {
        std::cerr << "fault_sweep: --proof takes broken operations, not '" << op->name << "'\n";
        return 2;
      }
    }
    if (chosen.empty()) {
      for (const Operation& op : ProofCatalogue()) chosen.push_back(&op);
    }
  } else if (chosen.empty()) {
    for (const Operation& op : Catalogue()) chosen.push_back(&op);
  }
  std::vector<OperationResult> rows;
  // The proof tries each broken operation's own injection at the first, the
  // first opening and the last exchange.
  if (proof) {
    options.injections = ~0u;
    options.fast = true;
  }
  if (jobs > 1 && chosen.size() > 1) {
    rows = SweepInProcesses(chosen, options, jobs);
  } else {
    for (const Operation* op : chosen) {
      rows.push_back(SweepOperation(*op, options));
      if (options.verbose) {
        std::cerr << op->name << ": " << rows.back().passed << " of " << rows.back().tried
                  << " passed\n";
      }
    }
  }
  bool failed = false;
  for (const OperationResult& row : rows) failed = failed || row.failed > 0;
  if (const char* row_file = std::getenv(kRowFileVariable)) {
    std::ofstream out(row_file);
    for (const OperationResult& row : rows) WriteRow(out, row);
    return failed ? 1 : 0;
  }
  PrintTable(std::cout, rows);
  if (!proof) return failed ? 1 : 0;
  // The proof's table: each broken operation and the invariant that caught
  // it.
  bool missed = false;
  std::cout << "\nproof: broken operation, the invariant it breaks, the verdict\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string verdict = ProofVerdict(*chosen[i], rows[i]);
    missed = missed || !verdict.empty();
    std::cout << "  " << std::left << std::setw(30) << chosen[i]->name << std::setw(18)
              << (std::string("[") + chosen[i]->breaks + "]")
              << (verdict.empty() ? std::string("caught") : "MISSED: " + verdict) << "\n";
  }
  return missed ? 1 : 0;
}
