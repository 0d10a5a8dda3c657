#include "checks.h"

#include <cctype>
#include <cstddef>

namespace zimo::faultsweep {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Whether the operation may leave `setting` as `after` holds it after a run
// that did not succeed.
bool LeftOnPurpose(const Operation& op, const std::string& setting,
                   const cardsim::Card::Snapshot& after) {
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
  if (answer_fault) {
    for (const char* words : {"ANSWER", "REPLY", "RESPONSE", "GARBLED", "NOT CARD TEXT"}) {
      if (u.find(words) != std::string::npos) return true;
    }
  }
  return false;
}

std::string ChangedSetting(const std::string& compare_line) {
  return compare_line.substr(0, compare_line.find(": "));
}

std::vector<std::string> SettingsLeftChanged(const Operation& op,
                                             const std::set<std::string>& clean_changes,
                                             const cardsim::Card::Snapshot& before,
                                             const cardsim::Card::Snapshot& after,
                                             bool succeeded) {
  std::vector<std::string> left;
  for (const std::string& change : cardsim::Card::Compare(before, after)) {
    const std::string setting = ChangedSetting(change);
    if (clean_changes.count(setting) != 0) continue;
    if (!succeeded && LeftOnPurpose(op, setting, after)) continue;
    left.push_back(change);
  }
  return left;
}

}  // namespace zimo::faultsweep
