// Drivers of the lab program's runs for the fault sweep: each starts the lab
// program (its batch run, or its windows driven by a script) as a process of
// its own against the swept card, as a user starts it, and reports its end.
#pragma once

#include <cstdint>
#include <string>

#include "catalogue.h"

namespace zimo::faultsweep::lab {

// The card the lab runs need: the linear personality downloaded and the
// servo clock running. The swept card is built before its set-up, so it
// carries no lab plant: the runs go to their end and export, with an
// encoder that stays where it is.
void LinearCard(cardsim::Card& card);

// The silence a lab run rides out: it stops after three polls in a row
// without an answer (docs/lab.md), each waiting out the serial time-out of
// 2 s (docs/configuration.md).
inline constexpr int kRidesOutSeconds = 3 * 2;

// `kabrun32 SETTINGS OUT` with the linear example's step: success is exit
// status 0 and the export written; the error text is the last line of its
// error stream; the result the export's number of lines and its header.
Outcome BatchRun(std::uint32_t device, const std::string& work);
// The same experiment through the lab program's windows (kabrun32-drive on
// a script); success is the script's exit status 0, the script checking
// that the experiment's last sample (the 1694th, docs/lab.md) was uploaded.
Outcome WindowsRun(std::uint32_t device, const std::string& work);

}  // namespace zimo::faultsweep::lab
