#include "server_life_ops.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "automation/activation.h"
#include "automation/dispatch.h"
#include "automation/event_sink.h"
#include "automation/interface_info.h"
#include "automation/variant.h"
#include "cardsim/card.h"
#include "core/server_ids.h"
#include "link/library_app.h"
#include "platform/process.h"
#include "sweep.h"

namespace zimo::faultsweep::server_life {
namespace {

using namespace std::chrono_literals;
using automation::Bstr;
using automation::Dispatch;
using automation::DispId;
using automation::HRESULT;
using automation::Variant;
using Clock = std::chrono::steady_clock;

enum : DispId {
  kOpen = 0x1,
  kGetResponse = 0x17,
  kLastCommError = 0x1f,
  kGetLastCommErrorStr = 0x20,
  kDownload = 0x3e,
};

// The server's documented end: its cards closed within 5 s each (two cards
// here), the 1 s pause; the rest is room for a loaded machine.
constexpr auto kServerEndLimit = 40s;

// The device object's events, as its type library describes them.
enum : DispId { kEventMessage = 1, kEventProgress = 2, kEventError = 3 };
constexpr automation::ParamInfo kMessageParams[] = {
    {"Device", automation::VT_I4}, {"Msg", automation::VT_BSTR}, {"bNewLine", automation::VT_I4}};
constexpr automation::ParamInfo kProgressParams[] = {{"Device", automation::VT_I4},
                                                     {"dwPercent", automation::VT_I4}};
constexpr automation::ParamInfo kErrorParams[] = {{"Device", automation::VT_I4},
                                                  {"FileName", automation::VT_BSTR},
                                                  {"ErrorID", automation::VT_I4},
                                                  {"LineNum", automation::VT_I4},
                                                  {"line", automation::VT_BSTR}};
constexpr automation::MemberInfo kEventMembers[] = {
    {kEventMessage, "Message", automation::kMethod, kMessageParams},
    {kEventProgress, "Progress", automation::kMethod, kProgressParams},
    {kEventError, "Error", automation::kMethod, kErrorParams},
};
const automation::InterfaceInfo kDeviceEvents{"_IZimoDeviceEvents",
                                              zimo::server::kIid_IZimoDeviceEvents, kEventMembers};

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return text;
}

HRESULT Call(Dispatch& o, DispId id, std::vector<Variant> args, Variant* result = nullptr,
             std::uint16_t flags = automation::kMethod) {
  return o.Invoke(id, flags, args, result, nullptr);
}

std::string LastError(Dispatch& o, std::uint32_t device) {
  Variant code;
  const bool have_code =
      Call(o, kLastCommError, {Variant(static_cast<std::int32_t>(device))}, &code,
           automation::kPropertyGet) == automation::S_OK &&
      code.vt() == automation::VT_I4;
  Variant text;
  std::vector<Variant> args = {Variant(static_cast<std::int32_t>(device)),
                               Variant::ByRef(&text, automation::VT_BSTR)};
  (void)o.Invoke(kGetLastCommErrorStr, automation::kMethod, args, nullptr, nullptr);
  const std::string said = text.vt() == automation::VT_BSTR ? text.bstr().ToAnsi() : std::string();
  if ((!have_code || code.i4() == 0) && said.empty()) return std::string();
  return "LastCommError " + (have_code ? std::to_string(code.i4()) : std::string("?")) + ": " +
         said;
}

// A device object opened on `device`, or the failure.
std::shared_ptr<Dispatch> OpenedDevice(std::uint32_t device, std::string* failure) {
  std::shared_ptr<Dispatch> o;
  const HRESULT made = automation::CreateInstance("ZimoServer.ZimoDevice.1", &o);
  if (made != automation::S_OK || o == nullptr) {
    *failure = "the server's device object could not be made: " + Hex(made);
    return nullptr;
  }
  const HRESULT opened = Call(*o, kOpen, {Variant(static_cast<std::int32_t>(device))});
  if (opened != automation::S_OK) {
    *failure = "Open failed: " + Hex(opened) + " " + LastError(*o, device);
    return nullptr;
  }
  return o;
}

// GetResponse(device, "I10") as a client asks it: success only for the
// card's own value.
Outcome AskI10(Dispatch& o, std::uint32_t device) {
  Variant answer;
  std::vector<Variant> args = {Variant(static_cast<std::int32_t>(device)),
                               Variant(Bstr::FromAnsi("I10")),
                               Variant::ByRef(&answer, automation::VT_BSTR)};
  const HRESULT hr = o.Invoke(kGetResponse, automation::kMethod, args, nullptr, nullptr);
  std::string text = answer.vt() == automation::VT_BSTR ? answer.bstr().ToAnsi() : std::string();
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  Outcome out;
  out.success = hr == automation::S_OK && text == kKnownI10;
  if (!out.success) {
    out.error = "GetResponse I10 answered " + Hex(hr) + " with '" + text + "'";
    const std::string last = LastError(o, device);
    if (!last.empty()) out.error += " | " + last;
  }
  return out;
}

}  // namespace

void KnownCard(cardsim::Card& card) { card.Execute(std::string("I10=") + kKnownI10); }

Outcome CardOpenPass(std::uint32_t device, const std::string&) {
  std::string failure;
  auto o = OpenedDevice(device, &failure);
  if (o == nullptr) return {false, failure};
  return AskI10(*o, device);
}

Outcome Shutdown(std::uint32_t device, const std::string&) {
  std::string failure;
  auto o = OpenedDevice(device, &failure);
  if (o == nullptr) return {false, failure};
  const Outcome asked = AskI10(*o, device);
  const corvan::SharedDeviceTable* table = corvan::App().table();
  const pid_t server = table != nullptr ? static_cast<pid_t>(table->ServerProcessId) : 0;
  if (server <= 0 || ::kill(server, SIGTERM) != 0) {
    return {false, "the server's process could not be told to end" +
                       (asked.error.empty() ? std::string() : " | " + asked.error)};
  }
  const auto deadline = Clock::now() + kServerEndLimit;
  while (platform::IsProcessAlive(server)) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "the server did not end within %lld s of its SIGTERM\n",
                   static_cast<long long>(kServerEndLimit.count()));
      std::fflush(stderr);
      std::_Exit(3);
    }
    std::this_thread::sleep_for(5ms);
  }
  return asked;
}

Outcome DownloadWithEvents(std::uint32_t device, const std::string& work) {
  std::shared_ptr<Dispatch> o;
  const HRESULT made = automation::CreateInstance("ZimoServer.ZimoDevice.1", &o);
  if (made != automation::S_OK || o == nullptr) {
    return {false, "the server's device object could not be made: " + Hex(made)};
  }
  auto errors = std::make_shared<std::string>();
  auto mu = std::make_shared<std::mutex>();
  auto sink = automation::MakeEventSink(
      kDeviceEvents, [errors, mu](DispId id, std::span<Variant> args, Variant*) {
        if (HandlerMustStick()) StickHandler();
        if (id == kEventError && args.size() >= 5) {
          std::lock_guard lock(*mu);
          *errors += (errors->empty() ? "" : " | ") + std::string("error ") +
                     std::to_string(args[2].i4()) + " line " + std::to_string(args[3].i4());
        }
        return automation::S_OK;
      });
  std::uint32_t cookie = 0;
  if (o->Advise(zimo::server::kIid_IZimoDeviceEvents, sink, &cookie) != automation::S_OK) {
    return {false, "the device's events could not be had"};
  }
  const HRESULT opened = Call(*o, kOpen, {Variant(static_cast<std::int32_t>(device))});
  if (opened != automation::S_OK) return {false, "Open failed: " + Hex(opened)};
  const std::string path = work + "/reported.pmc";
  {
    std::ofstream out(path);
    out << "OPEN PLC 11 CLEAR\n";
    for (int i = 0; i < 12; ++i) out << "P" << 400 + i << "=" << i << "\n";
    out << "CLOSE\n";
  }
  const HRESULT hr = Call(*o, kDownload,
                          {Variant(static_cast<std::int32_t>(device)),
                           Variant(Bstr::FromAnsi(path)), Variant(0), Variant(0), Variant(0),
                           Variant(1)});
  Outcome out;
  {
    std::lock_guard lock(*mu);
    out.success = hr == automation::S_OK && errors->empty();
    if (hr != automation::S_OK) out.error = "Download answered " + Hex(hr);
    if (!errors->empty()) out.error += (out.error.empty() ? "" : " | ") + *errors;
  }
  const std::string last = LastError(*o, device);
  if (!last.empty()) out.error += (out.error.empty() ? "" : " | ") + last;
  if (!HandlerMustStick()) (void)o->Unadvise(zimo::server::kIid_IZimoDeviceEvents, cookie);
  return out;
}

}  // namespace zimo::faultsweep::server_life
