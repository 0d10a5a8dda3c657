#include "server_rig.h"

#include <cstdio>

#include "automation/activation.h"
#include "sweep.h"

namespace zimo::faultsweep::rig {

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return text;
}

HRESULT Call(Dispatch& o, DispId id, std::vector<Variant> args, Variant* result,
             std::uint16_t flags) {
  return o.Invoke(id, flags, args, result, nullptr);
}

std::string Text(const Variant& v) {
  return v.vt() == automation::VT_BSTR ? v.bstr().ToAnsi() : std::string();
}

std::shared_ptr<Dispatch> NewObject(const char* prog_id, const char* what, std::string* failure) {
  std::shared_ptr<Dispatch> o;
  // A server a crowded machine starts slowly is waited for (as the sweep's
  // processes wait in the library's open): only a hang fails here, and a
  // run's own bound still holds the call that makes the object.
  automation::ActivationOptions slow_start;
  slow_start.timeout = kSetUpHangs;
  const HRESULT made = automation::CreateInstance(prog_id, &o, slow_start);
  if (made != automation::S_OK || o == nullptr) {
    *failure = std::string("the server's ") + what + " object could not be made: " + Hex(made);
    return nullptr;
  }
  return o;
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
  const std::string said = Text(text);
  if ((!have_code || code.i4() == 0) && said.empty()) return std::string();
  return "LastCommError " + (have_code ? std::to_string(code.i4()) : std::string("?")) + ": " +
         said;
}

std::shared_ptr<Dispatch> OpenedDevice(std::uint32_t device, std::string* failure) {
  std::shared_ptr<Dispatch> o = NewObject("ZimoServer.ZimoDevice.1", "device", failure);
  if (o == nullptr) return nullptr;
  const HRESULT opened = Call(*o, kDeviceOpen, {Variant(static_cast<std::int32_t>(device))});
  if (opened != automation::S_OK) {
    *failure = "Open failed: " + Hex(opened) + " " + LastError(*o, device);
    return nullptr;
  }
  return o;
}

}  // namespace zimo::faultsweep::rig
