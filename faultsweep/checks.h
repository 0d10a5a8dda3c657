// The sweep's judgements of one run that need no card or process: whether an
// error text names the cause of a failure, and which settings a run left
// changed that it must not have.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cardsim/card.h"
#include "catalogue.h"
#include "corvan/internal/shared_table.h"

namespace zimo::faultsweep {

// The error text names the cause of a failure after the card fell silent:
// the silence (it did not answer, stopped answering, is silent), a time-out,
// a lost connection, or the controller not found when the program looked
// for it. A text that only names the card does not. After an answer that
// came late, twice, cut or garbled (`answer_fault`), a text that names a
// wrong answer or reply names the cause too.
bool NamesTheCause(const std::string& text, bool answer_fault = false);

// Whether `line` (a command line as the card received it, its line end
// and trailing blanks aside) is one of `declared`.
bool LineIn(const std::vector<std::string>& declared, const std::string& line);

// Whether a failed run's error text accounts for a silence that started at
// `line`: it names the cause (NamesTheCause), or `line` is one where the
// operation documents a fixed failure text and the error carries it.
bool FailureAccounted(const Operation& op, const std::string& line, const std::string& error,
                      bool answer_fault);

// The error text names the lost server after the server process died under
// the call: the object layer's code for a disconnected object
// (RPC_E_DISCONNECTED, by name or number), a disconnection or a lost
// connection, or the server said to have ended or gone. A silence, a
// time-out or a text naming only the card does not.
bool NamesTheLostServer(const std::string& text);

// What the operation's process saw of its server in a run: whether a call
// met the server gone, and the texts its answers gave back until one did.
struct ServerAnswers {
  bool met_lost_server = true;
  std::string said;
};

// Whether a call that failed with its server killed at the card's silent
// exchange (`line`) says why. The lost server always does. The card's
// silence (a text FailureAccounted takes) does only where the call failed
// on it before the kill: when no server call of the operation met the lost
// server (each was answered by the running server, so the kill came after
// the last of them), or when the running server had told the client of the
// silence before the kill met a later call (what it said accounts for the
// silence, and what it said in the clean run, `clean`, did not).
bool ServerKillFailureAccounted(const Operation& op, const std::string& line,
                                const std::string& error, const ServerAnswers& run,
                                const ServerAnswers& clean);

// The records of the shared device table that hold a process that is gone
// (`alive` tells whether one still runs and uses the table), one line each
// ("device 0: DownloadBusy holds process 123, which is gone"): a writer's
// busy mark (and the mark
// of a buffer a writer left open), a link's owner, a transport user, a
// variable-buffer users' owner. Once the next client after a run closed
// the card, none may hold the operation's process, a killed server or
// anyone else who is gone.
std::vector<std::string> RecordsOfEndedProcesses(
    const corvan::SharedDeviceTable& table, const std::function<bool(std::uint32_t)>& alive);

// The devices (other than `except`) that hold such a record. Such a record
// is the device's next holder's to clear (its open gives back what a gone
// process held): the next client opens each of them, as that holder, before
// the records are judged, so only what outlives its next holder is left.
std::vector<int> DevicesWithRecordsOfEndedProcesses(
    const corvan::SharedDeviceTable& table, const std::function<bool(std::uint32_t)>& alive,
    int except);

// The setting a line of the card's compare names: "I5" for "I5: 3 -> 0".
std::string ChangedSetting(const std::string& compare_line);
// The value a compare line names last ("I59: 3 -> 8": "8").
std::string ChangedTo(const std::string& compare_line);

// The settings `after` holds changed from `before` (one compare line each,
// "I5: 3 -> 0") that the run must not have left so. Not counted: a setting
// a clean run changes too (`clean_changes`, as ChangedSetting names them),
// and, after a run that did not succeed, a setting the operation declares
// it may leave (`Operation::left_on_failure`) when it holds the declared
// value. Nor a setting `after` holds at the value a fresh server start sets
// it to (`fresh_start`, setting to value as ChangedTo gives it; empty but
// after a server kill, whose next client starts a fresh server).
std::vector<std::string> SettingsLeftChanged(
    const Operation& op, const std::set<std::string>& clean_changes,
    const cardsim::Card::Snapshot& before, const cardsim::Card::Snapshot& after, bool succeeded,
    const std::map<std::string, std::string>& fresh_start = {});

}  // namespace zimo::faultsweep
