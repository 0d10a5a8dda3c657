// Drivers of ZimoServer's own life for the fault sweep: its start, whose
// card-open pass opens every configured card for the server, and its end,
// which closes them. Each runs in a client process, as a client meets them.
#pragma once

#include <cstdint>
#include <string>

#include "catalogue.h"

namespace zimo::cardsim {
class Card;
}

namespace zimo::faultsweep::server_life {

// The card's I10 holds this value (the card set-up of both operations); a
// client's query answered with it is a right answer.
inline constexpr char kKnownI10[] = "3713707";
void KnownCard(cardsim::Card& card);

// The first client's device object starts the server (its card-open pass
// runs before the server serves any call); the client then opens the card
// and asks for I10. Success: the card's own value.
Outcome CardOpenPass(std::uint32_t device, const std::string& work);
// A client asks for I10 through the device object; then the server is told
// to end (SIGTERM, as a system's shutdown does) while the client still holds
// its object; the client waits for the server's end within the documented
// limits (the card close's 5 s per card and the 1 s pause, with room for a
// loaded machine). A server that does not end makes the process end with
// status 3, which the sweep names.
Outcome Shutdown(std::uint32_t device, const std::string& work);
// A download through the device object with the client's handler of its
// events attached (Message, Progress, Error), as a client that shows the
// download's report does.
Outcome DownloadWithEvents(std::uint32_t device, const std::string& work);
// The same, with a handler that runs `before_sticking` at the event it
// sticks at (the sweep's proof: one that takes a card's lock first).
Outcome DownloadWithEventsStickingAfter(std::uint32_t device, const std::string& work,
                                        void (*before_sticking)());

}  // namespace zimo::faultsweep::server_life
