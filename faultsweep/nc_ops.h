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

#include "catalogue.h"

namespace zimo::cardsim {
class Card;
}

namespace zimo::faultsweep::nc {

// The card of every NC operation: the NC's card programs (the words its
// PLCs fill, the routines the blocks call, the reset program) and the servo
// clock running at wall time.
void NcCard(cardsim::Card& card);

// Writes a three-axis mill's settings for controller 0 of `device` and puts
// the NC's card programs on the card (set-up of every NC operation).
bool MillCard(std::uint32_t device, const std::string& work, std::string* failure);
// MillCard, then controller 0 opened by a client of this process, with a
// program loaded into coordinate system 0.
bool OpenedController(std::uint32_t device, const std::string& work, std::string* failure);

// IZimoNC::Open of controller 0 on the card.
Outcome Open(std::uint32_t device, const std::string& work);
// IZimoNC::Close of the open controller (its last client).
Outcome Close(std::uint32_t device, const std::string& work);
// The reset handshake (operator command 5093) and the card's start-up
// commands it sends; the call's end is the handshake's.
Outcome Reset(std::uint32_t device, const std::string& work);
// SearchLine to the program's last line, with a client listening to the
// search's progress events.
Outcome Search(std::uint32_t device, const std::string& work);

}  // namespace zimo::faultsweep::nc
