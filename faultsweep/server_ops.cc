#include "server_ops.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "automation/event_sink.h"
#include "core/device_event_interface.h"
#include "core/server_ids.h"
#include "server_rig.h"

namespace zimo::faultsweep::server {
namespace {

using namespace rig;
using zimo::server::k_IZimoDeviceEvents;
using zimo::server::kEventError;
using zimo::server::kEventMessage;
using zimo::server::kEventProgress;

// The device object's methods the drivers call (beside the rig's).
enum : DispId {
  kDownload = 0x3e,
  kDownloadAsynch = 0x3f,
  kCollectGatherData = 0x8d,
  kSetGather = 0x86,
  kClearGather = 0x8a,
  kStartGather = 0x90,
  kStopGather = 0x91,
  kInitPlotGather = 0x92,
  kDownloadPosLimitPLC = 0xa3,
  kDownloadAndRunRoughPhasePLC = 0xa7,
  kDoAPositionLoopStep = 0xab,
  kDownloadAutoTuningPLC = 0xb7,
};

// What a client's handler of the device's events has seen of a download:
// its messages and errors, and whether its end ("END." and then the final
// Progress) came.
struct DownloadEvents {
  std::mutex mu;
  std::condition_variable cv;
  std::string messages;
  std::string errors;
  bool saw_end_message = false;
  bool ended = false;
};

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

namespace {

// A method whose last argument is its success flag (1 when it succeeded).
Outcome WithSuccess(std::uint32_t device, DispId id, std::vector<Variant> in) {
  std::string failure;
  auto o = OpenedDevice(device, &failure);
  if (o == nullptr) return {false, failure};
  Variant success;
  std::vector<Variant> args = {Variant(static_cast<std::int32_t>(device))};
  for (Variant& v : in) args.push_back(std::move(v));
  args.push_back(Variant::ByRef(&success, automation::VT_I4));
  const HRESULT hr = o->Invoke(id, automation::kMethod, args, nullptr, nullptr);
  return Seen(*o, device, hr, success.vt() == automation::VT_I4 && success.i4() == 1);
}

Outcome Unopened(const std::string& failure) { return {false, failure}; }

}  // namespace

Outcome PositionLimit(std::uint32_t device, const std::string&) {
  return WithSuccess(device, kDownloadPosLimitPLC, {Variant(static_cast<std::int16_t>(1))});
}

Outcome PositionStep(std::uint32_t device, const std::string&) {
  return WithSuccess(device, kDoAPositionLoopStep,
                     {Variant(static_cast<std::int16_t>(1)), Variant(static_cast<std::int16_t>(1000)),
                      Variant(static_cast<std::int16_t>(500)), Variant(1)});
}

Outcome AutoTune(std::uint32_t device, const std::string&) {
  return WithSuccess(device, kDownloadAutoTuningPLC,
                     {Variant(static_cast<std::int16_t>(1)), Variant(1), Variant(0)});
}

Outcome DownloadAsynch(std::uint32_t device, const std::string& work) {
  std::string failure;
  std::shared_ptr<Dispatch> o = NewObject("ZimoServer.ZimoDevice.1", "device", &failure);
  if (o == nullptr) return Unopened(failure);
  auto seen = std::make_shared<DownloadEvents>();
  auto sink = automation::MakeEventSink(
      k_IZimoDeviceEvents, [seen](DispId id, std::span<Variant> args, Variant*) {
        std::lock_guard lock(seen->mu);
        if (id == kEventMessage && args.size() >= 2) {
          const std::string text = Text(args[1]);
          seen->messages += (seen->messages.empty() ? "" : " | ") + text;
          if (text == "END.") seen->saw_end_message = true;
        } else if (id == kEventError && args.size() >= 5) {
          seen->errors += (seen->errors.empty() ? "" : " | ") + std::string("line ") +
                          std::to_string(args[3].i4()) + " error " +
                          std::to_string(args[2].i4()) + ": " + Text(args[4]);
        } else if (id == kEventProgress && args.size() >= 2 && seen->saw_end_message &&
                   args[1].i4() == 100) {
          seen->ended = true;
          seen->cv.notify_all();
        }
        return automation::S_OK;
      });
  std::uint32_t cookie = 0;
  if (o->Advise(zimo::server::kIid_IZimoDeviceEvents, sink, &cookie) != automation::S_OK) {
    return Unopened("the device's events could not be had");
  }
  const HRESULT opened = Call(*o, kDeviceOpen, {Variant(static_cast<std::int32_t>(device))});
  if (opened != automation::S_OK) return Unopened("Open failed: " + Hex(opened));
  const std::string path = work + "/threaded.pmc";
  {
    std::ofstream out(path);
    out << "OPEN PLC 10 CLEAR\n";
    for (int i = 0; i < 12; ++i) out << "P" << 300 + i << "=" << i << "\n";
    out << "CLOSE\n";
  }
  const HRESULT hr = Call(*o, kDownloadAsynch,
                          {Variant(static_cast<std::int32_t>(device)),
                           Variant(Bstr::FromAnsi(path)), Variant(0), Variant(0), Variant(0),
                           Variant(1)});
  if (hr != automation::S_OK) return Seen(*o, device, hr, false);
  // The client waits for the run's end as its events tell it; a run that
  // never ends is the sweep's to find (its bound is far below this).
  std::unique_lock lock(seen->mu);
  const bool ended =
      seen->cv.wait_for(lock, std::chrono::minutes(10), [&] { return seen->ended; });
  const bool clean = ended && seen->errors.empty() &&
                     seen->messages.find("Total Errors: 0") != std::string::npos;
  std::string text = seen->messages;
  if (!seen->errors.empty()) text += " | errors: " + seen->errors;
  if (!ended) text += " | the run's end never came";
  lock.unlock();
  (void)o->Unadvise(zimo::server::kIid_IZimoDeviceEvents, cookie);
  Outcome out = Seen(*o, device, automation::S_OK, clean);
  out.error = text + (out.error.empty() ? "" : " | " + out.error);
  return out;
}

Outcome Gather(std::uint32_t device, const std::string&) {
  std::string failure;
  auto o = OpenedDevice(device, &failure);
  if (o == nullptr) return Unopened(failure);
  const Variant d(static_cast<std::int32_t>(device));
  std::string failed;
  // A method whose out value must be `want`.
  const auto step = [&](const char* name, DispId id, std::vector<Variant> in, std::int32_t want) {
    Variant value;
    std::vector<Variant> args = {d};
    for (Variant& v : in) args.push_back(std::move(v));
    args.push_back(Variant::ByRef(&value, automation::VT_I4));
    const HRESULT hr = o->Invoke(id, automation::kMethod, args, nullptr, nullptr);
    if ((hr != automation::S_OK || value.vt() != automation::VT_I4 || value.i4() != want) &&
        failed.empty()) {
      // The cause as the client reads it right away, as after an action.
      failed = std::string(name) + " failed (" + Hex(hr) + ", " + value.DebugString() + "): " +
               LastError(*o, device);
    }
  };
  // A method with no result: the client reads LastCommError after it.
  const auto action = [&](const char* name, DispId id) {
    const HRESULT hr = Call(*o, id, {d});
    Variant code;
    const HRESULT got = Call(*o, kLastCommError, {d}, &code, automation::kPropertyGet);
    if ((hr != automation::S_OK || got != automation::S_OK || code.i4() != 0) && failed.empty()) {
      // The cause as the client reads it right away, before later calls
      // leave their own errors.
      failed = std::string(name) + " failed: " + Hex(hr) + ", " + LastError(*o, device);
    }
  };
  action("ClearGather", kClearGather);
  step("SetGather", kSetGather, {Variant(0), Variant(Bstr::FromAnsi("X:$0")), Variant(1)}, 0);
  step("SetGather", kSetGather, {Variant(1), Variant(Bstr::FromAnsi("D:$28")), Variant(1)}, 0);
  step("InitPlotGather", kInitPlotGather, {Variant(0), Variant(1)}, 1);
  step("StartGather", kStartGather, {}, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  action("StopGather", kStopGather);
  Variant sources, samples, collected;
  std::vector<Variant> args = {d, Variant::ByRef(&sources, automation::VT_I4),
                               Variant::ByRef(&samples, automation::VT_I4),
                               Variant::ByRef(&collected, automation::VT_I4)};
  const HRESULT hr = o->Invoke(kCollectGatherData, automation::kMethod, args, nullptr, nullptr);
  if ((hr != automation::S_OK || collected.vt() != automation::VT_I4 || collected.i4() != 1) &&
      failed.empty()) {
    failed = "CollectGatherData failed (" + Hex(hr) + ", " + collected.DebugString() + ")";
  }
  Outcome out = Seen(*o, device, automation::S_OK, failed.empty());
  if (!failed.empty()) out.error = failed + (out.error.empty() ? "" : " | " + out.error);
  return out;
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
