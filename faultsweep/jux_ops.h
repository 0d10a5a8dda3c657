// Drivers of the older backend's operations for the fault sweep: jux170's
// periodic command table, ticked as a form's controls tick it, on the swept
// card's serial line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue.h"

namespace zimo::faultsweep::jux170 {

// The values the table's entries show: P1, P2 and P3 hold 111, 222 and 333.
void TableCard(cardsim::Card& card);

// The silence the table rides out: its ticks go on, and the card's replies
// are read or dropped once it answers again, well within the bound.
inline constexpr int kRidesOutSeconds = 10;

// Opens the card through jux170 on its serial line (the library's device
// is closed first: the line takes one user), puts P1, P2 and P3 in the
// table and ticks it as a control's timer does, until every entry has shown
// its own value on eight passes in a row, or the card has left the table's
// reads unanswered for longer than the ride-out (and the time-outs of the
// reads the silence leaves waiting, as long as this machine makes them), or
// forty passes. Success, with the values shown as the result, is such a run
// of passes; a card silent for a while only delays it, however slow the
// machine. An entry that showed another entry's value
// is what its control showed the user, so it is the run's result (which no
// clean run produces); no such run of passes is a failure that says so,
// with jux170's last error.
Outcome Table(std::uint32_t device, const std::string& work);

// The lines the table offers the card again until they are answered: I6,
// which the set-up retries, and the entries, which every tick asks again.
std::vector<std::string> TableLines();

// The lines jux170's open offers the card again a counted number of times
// (its callers: the table, Vocto's transfers): the status query ("?"),
// asked once, then in up to three rounds, and, when none was answered, in a
// second try of the whole check with the time-out doubled
// (jux/src/serial.cc); beside it the lines whose answers the open only
// reads to clear them ("@0I1=2@0" before the rounds, "@0" after the card
// was found), sent again with each try. The open's time-out counts polls
// of the port (the control's Timeout, 1000), not milliseconds, so the tries
// last about a second and a half on a quiet machine and longer on a
// crowded one: a 3 s silence at them is outlasted there and not always
// elsewhere. Retried, not ridden out: a short silence there may end in the
// clean result or in a failed open, which names the card not found ("...
// Check jumper settings, cable, timeout.", 3012).
std::vector<std::string> OpenLines();

// TableCard with P4 at 0.
void OneShotCard(cardsim::Card& card);
// A one-shot entry ("P4=444 P4", as a button sends a command once) beside a
// periodic one (P1), ticked until the one-shot's reply came and P1 showed
// its own value on eight passes in a row, or 20 s. Success: both; the
// result is the one-shot's reply and P1's value (a late or another entry's
// reply taken for the one-shot's changes it).
Outcome OneShot(std::uint32_t device, const std::string& work);
// TableLines, and the one-shot's line, which the table sends anew when its
// reply did not come in two reads (jux/src/command_table.cc).
std::vector<std::string> OneShotLines();

}  // namespace zimo::faultsweep::jux170
