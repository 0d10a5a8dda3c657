#include "nc_ops.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "automation/activation.h"
#include "automation/dispatch.h"
#include "automation/event_sink.h"
#include "automation/variant.h"
#include "cardsim/card.h"
#include "card_fixture.h"
#include "core/server_ids.h"
#include "automation/interface_info.h"
#include "platform/registry.h"
#include "sweep.h"

namespace zimo::faultsweep::nc {
namespace {

using namespace std::chrono_literals;
using automation::Bstr;
using automation::Dispatch;
using automation::DispId;
using automation::HRESULT;
using automation::Variant;
using Clock = std::chrono::steady_clock;

// IZimoNC's members the drivers call.
enum : DispId {
  kOpen = 0x1,
  kClose = 0x2,
  kOpenFile = 0x3,
  kGetProgramStatus = 0x23,
  kGetCommandLong = 0x79,
  kCommand = 0x7D,
  kGetFirstError = 0x87,
  kGetNextError = 0x88,
  kSearchLine = 0xA1,
};

// The controller's events, as its type library describes them (only the
// search's progress and a question are answered here).
enum : DispId {
  kEventError = 1,
  kEventMessage = 2,
  kEventProgress = 3,
  kEventMessageQuery = 4,
  kEventSearchProgress = 5,
};
constexpr automation::ParamInfo kErrorParams[] = {
    {"Control", automation::VT_I4}, {"mode", automation::VT_I4}, {"type", automation::VT_I4},
    {"id", automation::VT_I4},      {"line", automation::VT_I4}, {"axis", automation::VT_I2},
    {"text", automation::VT_BSTR}};
constexpr automation::ParamInfo kMessageParams[] = {{"Control", automation::VT_I4},
                                                    {"text", automation::VT_BSTR}};
constexpr automation::ParamInfo kProgressParams[] = {{"Control", automation::VT_I4},
                                                     {"percent", automation::VT_I4}};
constexpr automation::ParamInfo kQueryParams[] = {{"Control", automation::VT_I4},
                                                  {"MessageId", automation::VT_I4},
                                                  {"text", automation::VT_BSTR}};
constexpr automation::ParamInfo kSearchParams[] = {{"Control", automation::VT_I4},
                                                   {"line", automation::VT_I4}};
constexpr automation::MemberInfo kEventMembers[] = {
    {kEventError, "Error", automation::kMethod, kErrorParams},
    {kEventMessage, "Message", automation::kMethod, kMessageParams},
    {kEventProgress, "Progress", automation::kMethod, kProgressParams},
    {kEventMessageQuery, "MessageQuery", automation::kMethod, kQueryParams, automation::VT_I4},
    {kEventSearchProgress, "SearchProgress", automation::kMethod, kSearchParams,
     automation::VT_I4},
};
const automation::InterfaceInfo kNcEvents{"_IZimoNCEvents", zimo::server::kIid_IZimoNCEvents,
                                          kEventMembers};

// The program the search runs through: a square, many times over, so that
// the search reports its progress.
constexpr int kProgramLines = 40;

// The controller this process opened in its set-up; kept to the process's
// end, so the operation finds it open.
std::shared_ptr<Dispatch>& Controller() {
  static std::shared_ptr<Dispatch> nc;
  return nc;
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return text;
}

HRESULT Call(Dispatch& o, DispId id, std::vector<Variant> args, Variant* result = nullptr) {
  return o.Invoke(id, automation::kMethod, args, result, nullptr);
}

std::string Text(const Variant& v) {
  return v.vt() == automation::VT_BSTR ? v.bstr().ToAnsi() : std::string();
}

// The controller's error list as a client reads it (GetFirstError, then
// GetNextError while there are more), one record a line.
std::string ErrorList(Dispatch& nc) {
  std::string list;
  Variant header, message, count;
  std::vector<Variant> first = {Variant(0), Variant::ByRef(&header, automation::VT_BSTR),
                                Variant::ByRef(&message, automation::VT_BSTR),
                                Variant::ByRef(&count, automation::VT_I4)};
  if (nc.Invoke(kGetFirstError, automation::kMethod, first, nullptr, nullptr) !=
      automation::S_OK) {
    return list;
  }
  const int total = count.vt() == automation::VT_I4 ? count.i4() : 0;
  for (int i = 0; i < total && i < 20; ++i) {
    if (i > 0) {
      header = Variant();
      message = Variant();
      std::vector<Variant> next = {Variant(0), Variant::ByRef(&header, automation::VT_BSTR),
                                   Variant::ByRef(&message, automation::VT_BSTR)};
      if (nc.Invoke(kGetNextError, automation::kMethod, next, nullptr, nullptr) !=
          automation::S_OK) {
        break;
      }
    }
    list += (list.empty() ? "" : " | ") + Text(header) + " " + Text(message);
  }
  return list;
}

bool SetDword(const std::string& path, const char* name, std::uint32_t value) {
  auto key = platform::RegistryKey::Create(platform::kHkeyLocalMachine, path);
  return key.ok() && key->SetDword(name, value).ok();
}

// A new NC object of this process's client.
std::shared_ptr<Dispatch> NewController(std::string* failure) {
  std::shared_ptr<Dispatch> nc;
  const HRESULT made = automation::CreateInstance("ZimoServer.ZimoNC.1", &nc);
  if (made != automation::S_OK || nc == nullptr) {
    *failure = "the server's NC object could not be made: " + Hex(made);
    return nullptr;
  }
  return nc;
}

// IZimoNC::Open of controller 0; the failure as text.
bool OpenController(Dispatch& nc, std::uint32_t device, std::string* failure) {
  Variant ok(std::int32_t{0});
  const HRESULT hr = Call(nc, kOpen, {Variant(static_cast<std::int32_t>(device)), Variant(0),
                                      Variant::ByRef(&ok, automation::VT_I4)});
  if (hr == automation::S_OK && ok.vt() == automation::VT_I4 && ok.i4() == 1) return true;
  *failure = "Open answered " + Hex(hr) + " with success " + ok.DebugString();
  const std::string errors = ErrorList(nc);
  if (!errors.empty()) *failure += "; errors: " + errors;
  return false;
}

// The outcome of a call that answered `hr`, with the controller's error
// list as the text a client reads after it. An error record that stops a
// program (its header's mode) counts as a failure too.
Outcome Seen(Dispatch& nc, HRESULT hr, const std::string& what) {
  Outcome out;
  const std::string errors = ErrorList(nc);
  out.success = hr == automation::S_OK && errors.empty();
  if (hr != automation::S_OK) out.error = what + " answered " + Hex(hr);
  if (!errors.empty()) out.error += (out.error.empty() ? "" : "; ") + std::string("errors: ") + errors;
  return out;
}

}  // namespace

bool MillCard(std::uint32_t device, const std::string&, std::string* failure) {
  const std::string base =
      "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device" + std::to_string(device) + "\\Nc0";
  bool ok = SetDword(base + "\\System", "OperationMode", 1);
  const char* letters = "XYZ";
  for (int i = 0; i < 3; ++i) {
    const std::string axis = base + "\\Axis" + letters[i] + "0";
    ok = ok && SetDword(axis, "Enabled", 1) && SetDword(axis, "Motor", static_cast<std::uint32_t>(i));
  }
  if (!ok) *failure = "the NC settings could not be written";
  return ok;
}

bool OpenedController(std::uint32_t device, const std::string& work, std::string* failure) {
  if (!MillCard(device, work, failure)) return false;
  auto nc = NewController(failure);
  if (nc == nullptr || !OpenController(*nc, device, failure)) return false;
  const std::string path = work + "/square.nc";
  {
    std::ofstream out(path, std::ios::binary);
    out << "G90 G1 F100\r\n";
    for (int i = 0; i < (kProgramLines - 2) / 4; ++i) out << "X1\r\nY1\r\nX0\r\nY0\r\n";
    out << "M30\r\n";
  }
  const HRESULT loaded = Call(*nc, kOpenFile, {Variant(0), Variant(0), Variant(Bstr::FromAnsi(path))});
  if (loaded != automation::S_OK) {
    *failure = "OpenFile answered " + Hex(loaded);
    return false;
  }
  Controller() = nc;
  return true;
}

void NcCard(cardsim::Card& card) {
  for (const std::string& line :
       zimo::nc::testing::NcCardFixture(ZIMO_NC_CARD_DATA, /*spran=*/false, false)) {
    card.Execute(line);
  }
  card.StartServoClock(1.0);
}

Outcome Open(std::uint32_t device, const std::string&) {
  std::string failure;
  auto nc = NewController(&failure);
  if (nc == nullptr) return {false, failure};
  if (!OpenController(*nc, device, &failure)) return {false, failure};
  Controller() = nc;
  return Seen(*nc, automation::S_OK, "Open");
}

Outcome Close(std::uint32_t, const std::string&) {
  auto nc = Controller();
  if (nc == nullptr) return {false, "the controller was not opened"};
  const HRESULT hr = Call(*nc, kClose, {Variant(0)});
  // A close the card did not answer is reported, the reason in the
  // controller's error list.
  return Seen(*nc, hr, "Close");
}

Outcome Reset(std::uint32_t, const std::string&) {
  auto nc = Controller();
  if (nc == nullptr) return {false, "the controller was not opened"};
  const HRESULT hr = Call(*nc, kCommand, {Variant(0), Variant(5093), Variant(0), Variant(0.0),
                                          Variant(Bstr::FromAnsi(""))});
  if (hr != automation::S_OK) return Seen(*nc, hr, "Command 5093");
  // The handshake's request bit (bit 1 of the host word at DPR 14280, word 2
  // of the host block) is cleared by the card's reset program, or by the
  // controller when the card did not answer in time (which it reports).
  const auto deadline = Clock::now() + 60s;
  for (;;) {
    Variant word;
    std::vector<Variant> args = {Variant(0), Variant(2), Variant::ByRef(&word, automation::VT_I4)};
    const HRESULT got = nc->Invoke(kGetCommandLong, automation::kMethod, args, nullptr, nullptr);
    if (got != automation::S_OK) return Seen(*nc, got, "GetCommandLong");
    if (word.vt() == automation::VT_I4 && (word.i4() & 2) == 0) break;
    if (Clock::now() > deadline) return {false, "the reset request was never cleared"};
    std::this_thread::sleep_for(5ms);
  }
  return Seen(*nc, automation::S_OK, "Command 5093");
}

Outcome Search(std::uint32_t, const std::string&) {
  auto nc = Controller();
  if (nc == nullptr) return {false, "the controller was not opened"};
  auto sink = automation::MakeEventSink(
      kNcEvents, [](DispId id, std::span<Variant>, Variant* result) {
        if (id == kEventSearchProgress || id == kEventMessageQuery) {
          if (HandlerMustStick()) StickHandler();
          // Go on searching (a question: the default answer).
          if (result != nullptr) *result = Variant(std::int32_t{1});
        }
        return automation::S_OK;
      });
  std::uint32_t cookie = 0;
  if (nc->Advise(zimo::server::kIid_IZimoNCEvents, sink, &cookie) != automation::S_OK) {
    return {false, "the controller's events could not be had"};
  }
  const HRESULT hr = Call(*nc, kSearchLine, {Variant(0), Variant(0), Variant(kProgramLines - 10)});
  (void)nc->Unadvise(zimo::server::kIid_IZimoNCEvents, cookie);
  return Seen(*nc, hr, "SearchLine");
}

}  // namespace zimo::faultsweep::nc
