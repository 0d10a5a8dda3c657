// What the server core offers the NC layer, and what the NC layer gives
// back, without the core depending on it: the NC controllers register their
// shutdown (stopping their threads), and the core registers how a card's DPR
// settings are applied again (its mirror). Either side may be absent: an
// unset hook does nothing.
#pragma once

#include <functional>

namespace zimo::server {

// Called by the server's shutdown first, before the USB watchdog stops.
void SetNcShutdown(std::function<void()> stop);
void RunNcShutdown();

// Applies card `device`'s DPR settings again (the NC open writes them into
// the card's key first).
void SetCardDprSettingsApplier(std::function<void(int device)> apply);
void ApplyCardDprSettingsFromNc(int device);

}  // namespace zimo::server
