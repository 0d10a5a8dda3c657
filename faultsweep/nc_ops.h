// Drivers of the NC controller's operations for the fault sweep: each runs
// one operation through the server's ZimoNC object, as an NC client does, in
// the calling process; the controller runs in the server. The card is a PCI
// card (the controller works through its dual-ported RAM) behind the
// server, with the NC's card programs on it. An operation that needs the
// controller open has it opened by its set-up, before the sweep counts the
// exchanges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue.h"

namespace zimo::cardsim {
class Card;
}

namespace zimo::faultsweep::nc {

// The ring reset offers an older card the line that turns I57 on again for
// 10 s after the first offer the card missed (server/nc/NOTES.md), and the
// run drivers give the cycle start again until the card runs: a shorter
// silence there is ridden out.
inline constexpr int kRidesOutSeconds = 10;
// A client's close of a controller returns within 2 s whatever the card does
// (docs/nc.md); its card work ends apart.
inline constexpr double kCloseReturnsWithinSeconds = 2;
// The lines the ring reset offers an older card again until it takes them:
// the one that turns I57 on again, as the reset sends it (the buffer left
// open, left closed, or closed with the program cleared). A silence at
// these is ridden out; at any other line of the reset it is reported.
std::vector<std::string> RingResetLines();

// An NC client's next session after a server kill: controller 0 opened
// (its set-up and the rings' reset it asks for) and closed again.
bool NextSession(std::uint32_t device, const std::string& work, std::string* failure);

// The card of every NC operation: the NC's card programs (the words its
// PLCs fill, the routines the blocks call, the reset program) and the servo
// clock running at wall time.
void NcCard(cardsim::Card& card);

// Writes a three-axis mill's settings for controller 0 of `device` and puts
// the NC's card programs on the card (set-up of every NC operation).
bool MillCard(std::uint32_t device, const std::string& work, std::string* failure);
// MillCard, then controller 0 opened by a client of this process, with a
// program loaded into coordinate system 0; it ends once the rings' resets
// the open and the load asked for are done.
bool OpenedController(std::uint32_t device, const std::string& work, std::string* failure);

// MillCard, then controller 0 opened (no program loaded).
bool OpenedEmpty(std::uint32_t device, const std::string& work, std::string* failure);
// OpenedController, then a program loaded into coordinate system 1 too (the
// rewind needs one in each).
bool LoadedBoth(std::uint32_t device, const std::string& work, std::string* failure);
// OpenFile of a program into coordinate system 0 of the open controller, to
// the end of the ring reset the load asks for.
Outcome Load(std::uint32_t device, const std::string& work);
// The operator's rewind (command 5096) of both coordinate systems, to the
// end of its work under the controller's lock and the ring reset it asks
// for; a rewind the card left unanswered fails with its stop record.
Outcome Rewind(std::uint32_t device, const std::string& work);

// IZimoNC::Open of controller 0 on the card, to the end of the ring reset
// its start-up asks for.
Outcome Open(std::uint32_t device, const std::string& work);
// IZimoNC::Close of the open controller (its last client).
Outcome Close(std::uint32_t device, const std::string& work);
// The reset handshake (operator command 5093), the card's start-up commands
// it sends and the reset of the rings it asks for; it ends, as its client
// sees it, when the panel's defaults are back and the rings are reset.
Outcome Reset(std::uint32_t device, const std::string& work);
// The card of the run entries: NcCard, feed rates per minute and its three
// motors homed (a start of unhomed axes is declined).
void NcRunCard(cardsim::Card& card);
// MillCard, then controller 0 opened with a short program loaded, in manual
// mode.
bool LoadedForRun(std::uint32_t device, const std::string& work, std::string* failure);
// MillCard, then controller 0 opened with a program of ten moves, started
// in auto mode and cut short on its third line by the operator's manual
// mode (the ring closed, the card's program aborted where it stood).
bool AbortedRun(std::uint32_t device, const std::string& work, std::string* failure);
// The operator's start of the loaded program as a client gives it: auto
// mode, then the cycle start until the card runs the program, to the end of
// the part (counted, the end's rewind and its ring reset done). After
// AbortedRun this is the resume: the mode change restarts the program from
// the line the card reached and the start runs it on from there.
Outcome CycleStart(std::uint32_t device, const std::string& work);
// SearchLine to the program's last line, with a client listening to the
// search's progress events, to the end of the ring reset the found line
// asks for.
Outcome Search(std::uint32_t device, const std::string& work);

}  // namespace zimo::faultsweep::nc
