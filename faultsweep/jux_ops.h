// Drivers of the older backend's operations for the fault sweep: jux170's
// periodic command table, ticked as a form's controls tick it, on the swept
// card's serial line.
#pragma once

#include <cstdint>
#include <string>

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
// its own value on eight passes in a row, or a bound of 20 s. Success, with
// the values shown as the result, is such a run of passes; a card silent
// for a while only delays it. Otherwise the error text says what the table
// showed wrong: an entry holding another entry's value, or no such run.
Outcome Table(std::uint32_t device, const std::string& work);

}  // namespace zimo::faultsweep::jux170
