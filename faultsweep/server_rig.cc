/*
 * Every server object the sweep makes is wrapped so that each call's HRESULT is checked for a lost
 * server. Until one is met, the texts the server gave back are kept in a bounded log guarded by
 * one mutex. NewObject waits out a slow activation and wraps the object; OpenedDevice then opens
 * it on the device and reports a failure through LastError, which reads both the error code and
 * the error text. Callers clear the log with ForgetServerSaid before a run's call and read it with
 * ServerSaidBeforeLost.
 */
#include "server_rig.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>

#include "automation/activation.h"
#include "sweep.h"

namespace zimo::faultsweep::rig {
namespace {

// Set once and never cleared; it is atomic so MetLostServer can read it without the mutex.
std::atomic<bool> g_met_lost_server{false};
std::mutex g_said_mu;
std::string g_said;  // ServerSaidBeforeLost
// When the log grows past this, its oldest characters are erased, so the first line kept may start
// mid-text.
constexpr std::size_t kSaidKept = 64 * 1024;
constexpr std::size_t kOneTextKept = 1024;

// Runs with g_said_mu held. Only text values are kept, each cut to 1024 bytes plus a newline; an
// empty text adds nothing. For example, a 3000-byte text adds 1025 bytes.
void KeepSaid(const Variant& v) {
  if (v.vt() != automation::VT_BSTR) return;
  std::string text = v.bstr().ToAnsi().substr(0, kOneTextKept);
  if (text.empty()) return;
  g_said += text + "\n";
  if (g_said.size() > kSaidKept) g_said.erase(0, g_said.size() - kSaidKept);
}

// Notes a call's answer: a server gone, or (until one was) the texts the
// answer gave back in `result` and the out arguments.
HRESULT Noted(HRESULT hr, std::span<Variant> args = {}, const Variant* result = nullptr) {
  std::lock_guard<std::mutex> lock(g_said_mu);
  // The disconnect is recorded before the check, so the call that meets a lost server adds no
  // texts, and neither does any later call.
  if (hr == automation::RPC_E_DISCONNECTED) g_met_lost_server.store(true);
  if (g_met_lost_server.load()) return hr;
  // Only by-reference arguments can carry texts back; arguments passed by value are skipped.
  for (const Variant& arg : args) {
    if (arg.is_byref()) KeepSaid(arg.Deref());
  }
  if (result != nullptr) KeepSaid(*result);
  return hr;
}

// A server object whose calls are passed on unchanged, each one's answer
// noted.
class WatchedObject : public Dispatch {
 public:
  explicit WatchedObject(std::shared_ptr<Dispatch> o) : o_(std::move(o)) {}
  HRESULT Invoke(DispId id, std::uint16_t flags, std::span<Variant> args, Variant* result,
                 automation::ExcepInfo* excep) override {
    // Noted runs after the wrapped call has returned, so args and result hold what the server
    // wrote into them.
    return Noted(o_->Invoke(id, flags, args, result, excep), args, result);
  }
  HRESULT GetIdOfName(std::string_view name, DispId* id) override {
    return Noted(o_->GetIdOfName(name, id));
  }
  const automation::InterfaceInfo* TypeInfo() const override { return o_->TypeInfo(); }
  std::vector<automation::Guid> Interfaces() const override { return o_->Interfaces(); }
  HRESULT Advise(const automation::Guid& iid, std::shared_ptr<Dispatch> sink,
                 std::uint32_t* cookie) override {
    return Noted(o_->Advise(iid, std::move(sink), cookie));
  }
  HRESULT Unadvise(const automation::Guid& iid, std::uint32_t cookie) override {
    return Noted(o_->Unadvise(iid, cookie));
  }

 private:
  std::shared_ptr<Dispatch> o_;
};

}  // namespace

std::shared_ptr<Dispatch> Watched(std::shared_ptr<Dispatch> o) {
  // A null object passes through unwrapped, so callers can test the result the same way.
  if (o == nullptr) return nullptr;
  return std::make_shared<WatchedObject>(std::move(o));
}

bool MetLostServer() { return g_met_lost_server.load(); }

std::string ServerSaidBeforeLost() {
  std::lock_guard<std::mutex> lock(g_said_mu);
  return g_said;
}

void ForgetServerSaid() {
  std::lock_guard<std::mutex> lock(g_said_mu);
  g_said.clear();
}

std::string Hex(HRESULT hr) {
  char text[16];
  // Prints eight uppercase hex digits of the bit pattern, so a failing HRESULT shows in full; 16
  // bytes holds the eight digits and the terminator.
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return text;
}

HRESULT Call(Dispatch& o, DispId id, std::vector<Variant> args, Variant* result,
             std::uint16_t flags) {
  // No exception information is asked for, so the HRESULT alone reports a failure.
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
  return Watched(std::move(o));
}

std::string LastError(Dispatch& o, std::uint32_t device) {
  Variant code;
  const HRESULT got_code = Call(o, kLastCommError, {Variant(static_cast<std::int32_t>(device))},
                                &code, automation::kPropertyGet);
  // The code counts only when the read succeeded and gave a 32-bit integer; otherwise "?" is
  // printed in its place.
  const bool have_code = got_code == automation::S_OK && code.vt() == automation::VT_I4;
  Variant text;
  std::vector<Variant> args = {Variant(static_cast<std::int32_t>(device)),
                               Variant::ByRef(&text, automation::VT_BSTR)};
  const HRESULT got_text =
      o.Invoke(kGetLastCommErrorStr, automation::kMethod, args, nullptr, nullptr);
  const std::string said = Text(text);
  // A read that failed is what the client saw of the error: its code says
  // why (the server gone, say).
  std::string unread;
  if (got_code != automation::S_OK) unread += " (LastCommError not read: " + Hex(got_code) + ")";
  if (got_text != automation::S_OK) {
    unread += " (GetLastCommErrorStr not read: " + Hex(got_text) + ")";
  }
  // The result is empty only when there is no nonzero code, no text, and both reads were answered.
  // For example, code 5 with no text gives "LastCommError 5: ".
  if ((!have_code || code.i4() == 0) && said.empty() && unread.empty()) return std::string();
  return "LastCommError " + (have_code ? std::to_string(code.i4()) : std::string("?")) + ": " +
         said + unread;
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
