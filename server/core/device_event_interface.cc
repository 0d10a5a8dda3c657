/*
 * Builds the static description of _IZimoDeviceEvents: one parameter table per event, tied by a
 * member table to each event's DISPID and name, which the exported interface record then pairs
 * with its name and IID.
 */
#include "core/device_event_interface.h"

#include "core/server_ids.h"

namespace zimo::server {
namespace {

using automation::kMethod;
using automation::MemberInfo;
using automation::ParamInfo;
using automation::VT_BSTR;
using automation::VT_I4;

// Each table lists an event's arguments in order, with the device always first.
constexpr ParamInfo kMessage[] = {{"Device", VT_I4}, {"Msg", VT_BSTR}, {"bNewLine", VT_I4}};
constexpr ParamInfo kProgress[] = {{"Device", VT_I4}, {"dwPercent", VT_I4}};
constexpr ParamInfo kError[] = {{"Device", VT_I4},
                                {"FileName", VT_BSTR},
                                {"ErrorID", VT_I4},
                                {"LineNum", VT_I4},
                                {"line", VT_BSTR}};
constexpr MemberInfo kEventMembers[] = {
    {kEventMessage, "Message", kMethod, kMessage},
    {kEventProgress, "Progress", kMethod, kProgress},
    {kEventError, "Error", kMethod, kError},
};

}  // namespace

// The one definition that both the server and its clients use for this interface.
const automation::InterfaceInfo k_IZimoDeviceEvents{"_IZimoDeviceEvents", kIid_IZimoDeviceEvents,
                                                    kEventMembers};

}  // namespace zimo::server
