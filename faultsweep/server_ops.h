// Drivers of ZimoServer's device methods for the fault sweep: each runs one
// method through the server's device object, as an automation client does,
// in the calling process; the server does the card work in its own.
#pragma once

#include <cstdint>
#include <string>

#include "catalogue.h"

namespace zimo::faultsweep::server {

Outcome Download(std::uint32_t device, const std::string& work);
Outcome RoughPhase(std::uint32_t device, const std::string& work);
// The threaded download: the call returns at once; the client learns the
// run's end and its errors from the object's events ("END." after the
// totals, then the final Progress).
Outcome DownloadAsynch(std::uint32_t device, const std::string& work);
Outcome PositionLimit(std::uint32_t device, const std::string& work);
Outcome PositionStep(std::uint32_t device, const std::string& work);
Outcome AutoTune(std::uint32_t device, const std::string& work);
// A gather set up, run and uploaded through the device object's methods.
Outcome Gather(std::uint32_t device, const std::string& work);

}  // namespace zimo::faultsweep::server
