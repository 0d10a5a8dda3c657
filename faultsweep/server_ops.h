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

}  // namespace zimo::faultsweep::server
