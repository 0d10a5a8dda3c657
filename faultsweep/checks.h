// The sweep's judgements of one run that need no card or process: whether an
// error text names the cause of a failure, and which settings a run left
// changed that it must not have.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "cardsim/card.h"
#include "catalogue.h"

namespace zimo::faultsweep {

// The error text names the cause of a failure after the card fell silent:
// the silence (it did not answer, stopped answering, is silent), a time-out,
// a lost connection, or the controller not found when the program looked
// for it. A text that only names the card does not. After an answer that
// came late, twice, cut or garbled (`answer_fault`), a text that names a
// wrong answer or reply names the cause too.
bool NamesTheCause(const std::string& text, bool answer_fault = false);

// The setting a line of the card's compare names: "I5" for "I5: 3 -> 0".
std::string ChangedSetting(const std::string& compare_line);

// The settings `after` holds changed from `before` (one compare line each,
// "I5: 3 -> 0") that the run must not have left so. Not counted: a setting
// a clean run changes too (`clean_changes`, as ChangedSetting names them),
// and, after a run that did not succeed, a setting the operation declares
// it may leave (`Operation::left_on_failure`) when it holds the declared
// value.
std::vector<std::string> SettingsLeftChanged(const Operation& op,
                                             const std::set<std::string>& clean_changes,
                                             const cardsim::Card::Snapshot& before,
                                             const cardsim::Card::Snapshot& after,
                                             bool succeeded);

}  // namespace zimo::faultsweep
