/*
 * Provides the judgements the sweep applies to one faulted run: whether an error text names a
 * cause, whether a failure after a server kill is accounted for, which shared device records still
 * hold processes that are gone, and which card settings were left changed without leave. Text
 * checks uppercase the error and search it for fixed uppercase phrases. Setting checks parse the
 * lines from cardsim::Card::Compare and drop the changes that the clean run, a fresh server start
 * or left_on_failure explain.
 */
#include "checks.h"

#include <cctype>
#include <cstddef>
#include <utility>

#include "check_table.h"

namespace zimo::faultsweep {
namespace {

// Goes through unsigned char because std::toupper is undefined for negative values, which bytes
// above 127 give where char is signed.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Whether the operation may leave `setting` as `after` holds it after a run
// that did not succeed.
bool LeftOnPurpose(const Operation& op, const std::string& setting,
                   const cardsim::Card::Snapshot& after) {
  // Only the first entry that names the setting decides, and the value must equal exactly what the
  // run left. An I-variable past the end of the snapshot's i counts as not left on purpose.
  for (const LeftOnFailure& left : op.left_on_failure) {
    if (setting != "I" + std::to_string(left.ivar)) continue;
    const auto n = static_cast<std::size_t>(left.ivar);
    return n < after.i.size() && after.i[n] == left.value;
  }
  return false;
}

}  // namespace

bool NamesTheCause(const std::string& text, bool answer_fault) {
  const std::string u = Upper(text);
  for (const char* words :
       {"TIME-OUT", "TIMEOUT", "TIMED OUT", "TIME OUT", "SILENT", "SILENCE", "NOT ANSWER",
        "NO ANSWER", "STOPPED ANSWERING", "NOT RESPOND", "NO RESPONSE", "STOPPED RESPONDING",
        "CONNECTION", "CONTROLLER NOT FOUND", "NOT FOUND ON"}) {
    if (u.find(words) != std::string::npos) return true;
  }
  // Only under an answer fault do words about the answer itself count as naming the cause;
  // otherwise only the first list counts.
  if (answer_fault) {
    for (const char* words : {"ANSWER", "REPLY", "RESPONSE", "GARBLED", "NOT CARD TEXT"}) {
      if (u.find(words) != std::string::npos) return true;
    }
  }
  return false;
}

bool LineIn(const std::vector<std::string>& declared, const std::string& line) {
  std::string sent = line;
  // Trailing CR, LF and spaces are dropped, so a line as sent, such as "I5=0\r", matches a
  // declared "I5=0"; everything else must match exactly.
  while (!sent.empty() && (sent.back() == '\r' || sent.back() == '\n' || sent.back() == ' ')) {
    sent.pop_back();
  }
  for (const std::string& one : declared) {
    if (one == sent) return true;
  }
  return false;
}

bool FailureAccounted(const Operation& op, const std::string& line, const std::string& error,
                      bool answer_fault) {
  if (NamesTheCause(error, answer_fault)) return true;
  const DocumentedFailure& documented = op.documented_failure;
  // The emptiness test keeps an operation with no documented failure from excusing every error,
  // since an empty text is found in any string.
  return !documented.text.empty() && LineIn(documented.lines, line) &&
         error.find(documented.text) != std::string::npos;
}

bool NamesTheLostServer(const std::string& text) {
  const std::string u = Upper(text);
  for (const char* words : {"RPC_E_DISCONNECTED", "80010108", "DISCONNECTED", "LOST CONNECTION",
                            "CONNECTION LOST", "CONNECTION WAS LOST", "CONNECTION CLOSED",
                            "CONNECTION TO THE SERVER", "SERVER ENDED", "SERVER HAS ENDED",
                            "SERVER DIED", "SERVER IS GONE", "SERVER HAS GONE",
                            "SERVER WAS KILLED"}) {
    if (u.find(words) != std::string::npos) return true;
  }
  return false;
}

bool ServerKillFailureAccounted(const Operation& op, const std::string& line,
                                const std::string& error, const ServerAnswers& run,
                                const ServerAnswers& clean) {
  if (NamesTheLostServer(error)) return true;
  // A failure that does not name the lost server must still name a cause. When run.met_lost_server
  // is set, run.said must also name a cause and clean.said must not, so a cause text that the
  // clean run also produced does not account for the kill.
  if (!FailureAccounted(op, line, error, false)) return false;
  if (!run.met_lost_server) return true;
  return FailureAccounted(op, line, run.said, false) &&
         !FailureAccounted(op, line, clean.said, false);
}

namespace {

// The records of device `d`'s block that hold a process that is gone.
std::vector<std::string> RecordsOn(const corvan::SharedDeviceBlock& b, int d,
                                   const std::function<bool(std::uint32_t)>& alive) {
  std::vector<std::string> left;
  const auto ended = [&](std::uint32_t pid) {
    return pid != 0 && pid != corvan::kNoOwner && !alive(pid);
  };
  const std::string device = "device " + std::to_string(d) + ": ";
  const auto held = [&](const char* field, std::uint32_t pid) {
    left.push_back(Body(Check::kRecordHeld, device + field + " ",
                        " " + std::to_string(pid) + ", which is gone"));
  };
  // DownloadBusy may hold kBufferLeftOpen instead of a pid; that mark is reported as such and is
  // not tested as a pid. A held record reads, for example, "device 2: SerialOwnerProcessId holds
  // process 4711, which is gone".
  if (b.DownloadBusy == corvan::kBufferLeftOpen) {
    left.push_back(Body(Check::kRecordLeftOpenMark, device, ""));
  } else if (ended(b.DownloadBusy)) {
    held("DownloadBusy", b.DownloadBusy);
  }
  if (ended(b.SerialOwnerProcessId)) held("SerialOwnerProcessId", b.SerialOwnerProcessId);
  if (ended(b.EthOwnerProcessId)) held("EthOwnerProcessId", b.EthOwnerProcessId);
  if (ended(b.VbgOwnerProcessId)) held("VbgOwnerProcessId", b.VbgOwnerProcessId);
  for (std::uint32_t pid : b.TransportUserPids) {
    if (ended(pid)) held("TransportUserPids", pid);
  }
  return left;
}

}  // namespace

std::vector<std::string> RecordsOfEndedProcesses(
    const corvan::SharedDeviceTable& table, const std::function<bool(std::uint32_t)>& alive) {
  std::vector<std::string> left;
  for (int d = 0; d < corvan::kRealDevices; ++d) {
    for (std::string& record : RecordsOn(table.Devices[d], d, alive)) {
      left.push_back(std::move(record));
    }
  }
  return left;
}

std::vector<int> DevicesWithRecordsOfEndedProcesses(
    const corvan::SharedDeviceTable& table, const std::function<bool(std::uint32_t)>& alive,
    int except) {
  std::vector<int> devices;
  for (int d = 0; d < corvan::kRealDevices; ++d) {
    if (d != except && !RecordsOn(table.Devices[d], d, alive).empty()) devices.push_back(d);
  }
  return devices;
}

// Returns the text before the first ": ", or the whole line when there is none, so "I5: 1 -> 0"
// gives "I5".
std::string ChangedSetting(const std::string& compare_line) {
  return compare_line.substr(0, compare_line.find(": "));
}

// Returns the text after the last " -> ", or an empty string when there is none, so "I5: 1 -> 0"
// gives "0".
std::string ChangedTo(const std::string& compare_line) {
  const std::size_t arrow = compare_line.rfind(" -> ");
  return arrow == std::string::npos ? std::string() : compare_line.substr(arrow + 4);
}

std::vector<std::string> SettingsLeftChanged(
    const Operation& op, const std::set<std::string>& clean_changes,
    const cardsim::Card::Snapshot& before, const cardsim::Card::Snapshot& after, bool succeeded,
    const std::map<std::string, std::string>& fresh_start) {
  std::vector<std::string> left;
  for (const std::string& change : cardsim::Card::Compare(before, after)) {
    const std::string setting = ChangedSetting(change);
    // A change goes unreported when the clean run made it too, or when a fresh server start sets
    // that setting to the same new value. Only for a run that did not succeed is a change also
    // excused when left_on_failure allows the value left; a run that succeeded gets no such leave.
    if (clean_changes.count(setting) != 0) continue;
    const auto fresh = fresh_start.find(setting);
    if (fresh != fresh_start.end() && fresh->second == ChangedTo(change)) continue;
    if (!succeeded && LeftOnPurpose(op, setting, after)) continue;
    left.push_back(change);
  }
  return left;
}

}  // namespace zimo::faultsweep
