#include "nc/automation/nc_event_interface.h"

#include "core/server_ids.h"

namespace zimo::server {
namespace {

using automation::kMethod;
using automation::MemberInfo;
using automation::ParamInfo;
using automation::VT_BSTR;
using automation::VT_I2;
using automation::VT_I4;

// Error: mode (NCERRORMODE), type (NCERRORTYPE), the message id, the
// program line and the axis letter (a space when none) as a 16-bit value.
constexpr ParamInfo kErrorParams[] = {{"Control", VT_I4}, {"mode", VT_I4}, {"type", VT_I4},
                                      {"id", VT_I4},      {"line", VT_I4}, {"axis", VT_I2},
                                      {"text", VT_BSTR}};
constexpr ParamInfo kMessageParams[] = {{"Control", VT_I4}, {"text", VT_BSTR}};
constexpr ParamInfo kProgressParams[] = {{"Control", VT_I4}, {"percent", VT_I4}};
constexpr ParamInfo kQueryParams[] = {{"Control", VT_I4}, {"MessageId", VT_I4}, {"text", VT_BSTR}};
constexpr ParamInfo kSearchParams[] = {{"Control", VT_I4}, {"line", VT_I4}};
// MessageQuery and SearchProgress return the client's answer.
constexpr MemberInfo kEventMembers[] = {
    {kNcEventError, "Error", kMethod, kErrorParams},
    {kNcEventMessage, "Message", kMethod, kMessageParams},
    {kNcEventProgress, "Progress", kMethod, kProgressParams},
    {kNcEventMessageQuery, "MessageQuery", kMethod, kQueryParams, VT_I4},
    {kNcEventSearchProgress, "SearchProgress", kMethod, kSearchParams, VT_I4},
};

}  // namespace

const automation::InterfaceInfo k_IZimoNCEvents{"_IZimoNCEvents", kIid_IZimoNCEvents,
                                                kEventMembers};

}  // namespace zimo::server
