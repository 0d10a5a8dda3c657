// _IZimoDeviceEvents, the device object's event interface, as the server
// fires it and clients receive it: Message, Progress and Error, each with
// the operation's device first. Depends on the object layer only, so
// clients can use it.
#pragma once

#include "automation/interface_info.h"

namespace zimo::server {

extern const automation::InterfaceInfo k_IZimoDeviceEvents;

// Event DISPIDs of _IZimoDeviceEvents.
inline constexpr automation::DispId kEventMessage = 1;
inline constexpr automation::DispId kEventProgress = 2;
inline constexpr automation::DispId kEventError = 3;

}  // namespace zimo::server
