// What the server core offers the NC layer, and what the NC layer gives
// back, without the core depending on it: the NC controllers register their
// shutdown (stopping their threads), and the core registers how a card's DPR
// settings are applied again (its mirror). Either side may be absent: an
// unset hook does nothing.
#pragma once

#include <chrono>
#include <functional>

namespace zimo::server {

// Called by the server's shutdown first, before the USB watchdog stops.
void SetNcShutdown(std::function<void()> stop);
void RunNcShutdown();
// The same on a thread of its own, waited for at most `limit`. False when
// it has not ended by then: the thread is left running (a close's card part
// on a card that does not answer), and whatever it uses (the library, the
// card table) must stay until the process ends.
bool RunNcShutdownWithin(std::chrono::milliseconds limit);

// Applies card `device`'s DPR settings again (the NC open writes them into
// the card's key first).
void SetCardDprSettingsApplier(std::function<void(int device)> apply);
void ApplyCardDprSettingsFromNc(int device);

}  // namespace zimo::server
