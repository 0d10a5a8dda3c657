// _IZimoNCEvents, the NC object's event interface, as the server fires it
// and clients receive it: Error, Message, Progress (never raised),
// MessageQuery and SearchProgress, each with the raising Control first.
// Depends on the object layer only, so clients can use it.
#pragma once

#include "automation/interface_info.h"

namespace zimo::server {

extern const automation::InterfaceInfo k_IZimoNCEvents;

// Event DISPIDs of _IZimoNCEvents.
inline constexpr automation::DispId kNcEventError = 1;
inline constexpr automation::DispId kNcEventMessage = 2;
inline constexpr automation::DispId kNcEventProgress = 3;  // never raised
inline constexpr automation::DispId kNcEventMessageQuery = 4;
inline constexpr automation::DispId kNcEventSearchProgress = 5;

}  // namespace zimo::server
