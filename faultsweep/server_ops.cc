#include "server_ops.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "automation/activation.h"
#include "automation/dispatch.h"
#include "automation/interface_info.h"
#include "automation/variant.h"

namespace zimo::faultsweep::server {
namespace {

using automation::Bstr;
using automation::Dispatch;
using automation::DispId;
using automation::HRESULT;
using automation::Variant;

// The device object's methods the drivers call.
enum : DispId {
  kOpen = 0x1,
  kLastCommError = 0x1f,
  kGetLastCommErrorStr = 0x20,
  kDownload = 0x3e,
  kDownloadAndRunRoughPhasePLC = 0xa7,
};

HRESULT Call(Dispatch& o, DispId id, std::vector<Variant> args, Variant* result = nullptr,
             std::uint16_t flags = automation::kMethod) {
  return o.Invoke(id, flags, args, result, nullptr);
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return text;
}

// The device object of a client of its own, opened on the device; the
// failure as text when it cannot be had.
std::shared_ptr<Dispatch> OpenedDevice(std::uint32_t device, std::string* failure) {
  std::shared_ptr<Dispatch> o;
  const HRESULT made = automation::CreateInstance("ZimoServer.ZimoDevice.1", &o);
  if (made != automation::S_OK || o == nullptr) {
    *failure = "the server's device object could not be made: " + Hex(made);
    return nullptr;
  }
  const HRESULT opened = Call(*o, kOpen, {Variant(static_cast<std::int32_t>(device))});
  if (opened != automation::S_OK) {
    *failure = "Open failed: " + Hex(opened);
    return nullptr;
  }
  return o;
}

// The server's last communication error of the device, as a client reads it.
std::string LastError(Dispatch& o, std::uint32_t device) {
  Variant code;
  if (Call(o, kLastCommError, {Variant(static_cast<std::int32_t>(device))}, &code,
           automation::kPropertyGet) != automation::S_OK ||
      code.i4() == 0) {
    return std::string();
  }
  Variant text;
  std::vector<Variant> args = {Variant(static_cast<std::int32_t>(device)),
                               Variant::ByRef(&text, automation::VT_BSTR)};
  (void)o.Invoke(kGetLastCommErrorStr, automation::kMethod, args, nullptr, nullptr);
  return "error " + std::to_string(code.i4()) + ": " +
         (text.vt() == automation::VT_BSTR ? text.bstr().ToAnsi() : std::string());
}

Outcome Seen(Dispatch& o, std::uint32_t device, HRESULT hr, bool success) {
  Outcome out;
  out.success = hr == automation::S_OK && success;
  if (hr != automation::S_OK) out.error = "HRESULT " + Hex(hr);
  const std::string last = LastError(o, device);
  if (!last.empty()) out.error += (out.error.empty() ? "" : " | ") + last;
  return out;
}

}  // namespace

Outcome Download(std::uint32_t device, const std::string& work) {
  std::string failure;
  auto o = OpenedDevice(device, &failure);
  if (o == nullptr) return {false, failure};
  const std::string path = work + "/server.pmc";
  {
    std::ofstream out(path);
    out << "OPEN PLC 9 CLEAR\n";
    for (int i = 0; i < 12; ++i) out << "P" << 200 + i << "=" << i << "\n";
    out << "CLOSE\n";
  }
  const HRESULT hr = Call(*o, kDownload,
                          {Variant(static_cast<std::int32_t>(device)),
                           Variant(Bstr::FromAnsi(path)), Variant(0), Variant(0), Variant(0),
                           Variant(1)});
  return Seen(*o, device, hr, true);
}

Outcome RoughPhase(std::uint32_t device, const std::string&) {
  std::string failure;
  auto o = OpenedDevice(device, &failure);
  if (o == nullptr) return {false, failure};
  Variant success;
  std::vector<Variant> args = {Variant(static_cast<std::int32_t>(device)),
                               Variant(static_cast<std::int16_t>(1)),
                               Variant::ByRef(&success, automation::VT_I4)};
  const HRESULT hr = o->Invoke(kDownloadAndRunRoughPhasePLC, automation::kMethod, args, nullptr,
                               nullptr);
  return Seen(*o, device, hr, success.vt() == automation::VT_I4 && success.i4() == 1);
}

}  // namespace zimo::faultsweep::server
