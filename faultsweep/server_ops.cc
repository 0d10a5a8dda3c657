/*
 * Drivers of the server's device-object methods for the fault sweep, each run in a client process
 * and each returning an Outcome. Most open the device through the rig's OpenedDevice, invoke one
 * method by dispatch id and fold the HRESULT, the method's own result and the device's last error
 * into the Outcome through Seen. WithSuccess serves methods whose last argument is an out success
 * flag, and RunFlagged drives a table of such methods by their arguments. DownloadAsynch watches a
 * threaded download through its events and publishes its object in g_asynch_object, so
 * AbortAsynch, called from another thread, can stop it. Gather, VariableBuffer and StepAndRestore
 * chain several calls and keep the first failure's cause.
 */
#include "server_ops.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "automation/event_sink.h"
#include "automation/safe_array.h"
#include "core/device_event_interface.h"
#include "core/server_ids.h"
#include "library_ops.h"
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
  // Dispatch ids of the device object's methods called here; kDeviceOpen and kLastCommError come
  // from the rig.
  kDownload = 0x3e,
  kDownloadAsynch = 0x3f,
  kAbortDownload = 0x3c,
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
  kDPRBackGroundVar = 0x8,
  kDPRVarBufRemove = 0xb,
  kDPRVarBufInit = 0xf,
  kDownloadFile = 0x3b,
  kDownloadFirmwareFile = 0x3d,
  kDoACurrentLoopStep = 0xa9,
  kDoACurrentLoopStepBrush = 0xaa,
  kRestoreModifiedIVars = 0xb3,
  kMultiDownload = 0xc6,
  kAddDownloadFile = 0xc7,
  kGetVarloNodes = 0xbe,
};

// What a client's handler of the device's events has seen of a download:
// its messages and errors, and whether its end ("END." and then the final
// Progress) came.
struct DownloadEvents {
  // Guards every field below: the sink writes them on the events' thread, and DownloadAsynch reads
  // them while it waits.
  std::mutex mu;
  // Notified only when ended becomes true.
  std::condition_variable cv;
  std::string messages;
  std::string errors;
  // Set by a Message event whose text is exactly "END.".
  bool saw_end_message = false;
  // Set only by a Progress of 100 that comes after "END."; a Progress of 100 before it does not
  // end the run.
  bool ended = false;
};

// Success needs an S_OK HRESULT and the caller's flag. The error text holds the HRESULT in hex
// when it is not S_OK and the device's last error whenever that has text, joined by " | ", so a
// successful outcome can still carry text.
Outcome Seen(Dispatch& o, std::uint32_t device, HRESULT hr, bool success) {
  Outcome out;
  out.success = hr == automation::S_OK && success;
  if (hr != automation::S_OK) out.error = "HRESULT " + Hex(hr);
  const std::string last = LastError(o, device);
  if (!last.empty()) out.error += (out.error.empty() ? "" : " | ") + last;
  return out;
}

}  // namespace

// Downloads a file of PLC 9 with P200 through P211. The flag given to Seen is true, so only the
// HRESULT decides.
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
  // Only a VT_I4 of exactly 1 counts as success; an untouched variant, another type or any other
  // value fails.
  Variant success;
  // Argument order: the device, the caller's arguments moved in unchanged, then the flag.
  std::vector<Variant> args = {Variant(static_cast<std::int32_t>(device))};
  for (Variant& v : in) args.push_back(std::move(v));
  args.push_back(Variant::ByRef(&success, automation::VT_I4));
  const HRESULT hr = o->Invoke(id, automation::kMethod, args, nullptr, nullptr);
  return Seen(*o, device, hr, success.vt() == automation::VT_I4 && success.i4() == 1);
}

Outcome Unopened(const std::string& failure) { return {false, failure}; }

}  // namespace

// A single short 1 goes between the device and the success flag.
Outcome PositionLimit(std::uint32_t device, const std::string&) {
  return WithSuccess(device, kDownloadPosLimitPLC, {Variant(static_cast<std::int16_t>(1))});
}

// Shorts 1, 1000 and 500 and a long 1 go between the device and the flag.
Outcome PositionStep(std::uint32_t device, const std::string&) {
  return WithSuccess(device, kDoAPositionLoopStep,
                     {Variant(static_cast<std::int16_t>(1)), Variant(static_cast<std::int16_t>(1000)),
                      Variant(static_cast<std::int16_t>(500)), Variant(1)});
}

// A short 1 and longs 1 and 0 go between the device and the flag.
Outcome AutoTune(std::uint32_t device, const std::string&) {
  return WithSuccess(device, kDownloadAutoTuningPLC,
                     {Variant(static_cast<std::int16_t>(1)), Variant(1), Variant(0)});
}

// The device object of the threaded download under way, for its stop.
static std::mutex g_asynch_mu;
// Shared ownership lets AbortAsynch keep its own reference while it calls, even if DownloadAsynch
// resets this pointer meanwhile.
static std::shared_ptr<Dispatch> g_asynch_object;

// Copies the pointer under the lock and calls outside it, so the lock is never held across a call
// to the server; with no download under way it does nothing.
void AbortAsynch(std::uint32_t device) {
  std::shared_ptr<Dispatch> o;
  {
    std::lock_guard lock(g_asynch_mu);
    o = g_asynch_object;
  }
  if (o != nullptr) (void)Call(*o, kAbortDownload, {Variant(static_cast<std::int32_t>(device))});
}

Outcome DownloadAsynch(std::uint32_t device, const std::string& work) {
  std::string failure;
  // Creates the object itself so its sink is advised before Open.
  std::shared_ptr<Dispatch> o = NewObject("ZimoServer.ZimoDevice.1", "device", &failure);
  if (o == nullptr) return Unopened(failure);
  {
    std::lock_guard lock(g_asynch_mu);
    // Published before Advise and Open, so a stop can reach the object from this point on.
    g_asynch_object = o;
  }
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
  // A refused start returns at once as a failure, without waiting for events.
  if (hr != automation::S_OK) return Seen(*o, device, hr, false);
  // The client waits for the run's end as its events tell it; a run that
  // never ends is the sweep's to find (its bound is far below this). A
  // server that dies sends no event: between them the client asks the
  // server something, as a client that waits for events must.
  std::string server_gone;
  // Held while waiting and dropped around each server call, so the sink can take the mutex and
  // record events during the call.
  std::unique_lock lock(seen->mu);
  // A ten-minute cap on the whole wait.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  // wait_for returns true once ended is set; each one-second time-out instead probes the server
  // with LastCommError. The loop ends at the run's end, at the cap, or at a failed probe.
  while (!seen->cv.wait_for(lock, std::chrono::seconds(1), [&] { return seen->ended; }) &&
         std::chrono::steady_clock::now() < give_up) {
    lock.unlock();
    Variant code;
    const HRESULT asked = Call(*o, kLastCommError, {Variant(static_cast<std::int32_t>(device))},
                               &code, automation::kPropertyGet);
    lock.lock();
    // A failed probe counts as the server lost only if the run had not ended meanwhile, since
    // ended is read again under the lock.
    if (asked != automation::S_OK && !seen->ended) {
      server_gone = "the connection to the server was lost (" + Hex(asked) + ")";
      break;
    }
  }
  const bool ended = seen->ended;
  // Clean means the end came, no Error event arrived and some message contains "Total Errors: 0";
  // an end alone is not enough.
  const bool clean = ended && seen->errors.empty() &&
                     seen->messages.find("Total Errors: 0") != std::string::npos;
  std::string text = seen->messages;
  if (!seen->errors.empty()) text += " | errors: " + seen->errors;
  // Says which way the end failed to come: the server was lost, or nothing came before the cap.
  if (!ended) text += server_gone.empty() ? " | the run's end never came" : " | " + server_gone;
  lock.unlock();
  (void)o->Unadvise(zimo::server::kIid_IZimoDeviceEvents, cookie);
  {
    std::lock_guard hold(g_asynch_mu);
    g_asynch_object.reset();
  }
  // S_OK is passed, so only the clean flag and the device's last error decide; the collected
  // messages lead the error text even on success.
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
  // The client stops at its first failed call, as a program would: each
  // further call to a card that stays silent waits out time-outs of its own,
  // and the row's bound is one call's.
  const auto step = [&](const char* name, DispId id, std::vector<Variant> in, std::int32_t want) {
    // After the first failure every further step is skipped.
    if (!failed.empty()) return;
    Variant value;
    std::vector<Variant> args = {d};
    for (Variant& v : in) args.push_back(std::move(v));
    args.push_back(Variant::ByRef(&value, automation::VT_I4));
    const HRESULT hr = o->Invoke(id, automation::kMethod, args, nullptr, nullptr);
    // A step fails on a non-S_OK call, a non-VT_I4 value or a value other than want, for example
    // SetGather answering 1 where 0 is wanted.
    if ((hr != automation::S_OK || value.vt() != automation::VT_I4 || value.i4() != want) &&
        failed.empty()) {
      // The cause as the client reads it right away, as after an action.
      failed = std::string(name) + " failed (" + Hex(hr) + ", " + value.DebugString() + "): " +
               LastError(*o, device);
    }
  };
  // A method with no result: the client reads LastCommError after it.
  const auto action = [&](const char* name, DispId id) {
    // Skipped after any earlier failure, as in step.
    if (!failed.empty()) return;
    const HRESULT hr = Call(*o, id, {d});
    Variant code;
    const HRESULT got = Call(*o, kLastCommError, {d}, &code, automation::kPropertyGet);
    // Fails when the method's call is not S_OK, when LastCommError cannot be read, or when its
    // code is not 0.
    if ((hr != automation::S_OK || got != automation::S_OK || code.i4() != 0) && failed.empty()) {
      // The cause as the client reads it right away, before later calls
      // leave their own errors.
      failed = std::string(name) + " failed: " + Hex(hr) + ", " + LastError(*o, device);
    }
  };
  // Order: clear, two SetGather sources (0 and 1, each wanting 0), InitPlotGather and StartGather
  // (each wanting 1), 200 ms of gathering, StopGather, then collection.
  action("ClearGather", kClearGather);
  step("SetGather", kSetGather, {Variant(0), Variant(Bstr::FromAnsi("X:$0")), Variant(1)}, 0);
  step("SetGather", kSetGather, {Variant(1), Variant(Bstr::FromAnsi("D:$28")), Variant(1)}, 0);
  step("InitPlotGather", kInitPlotGather, {Variant(0), Variant(1)}, 1);
  step("StartGather", kStartGather, {}, 1);
  // The pause runs only while nothing has failed, so a failing run spends no time gathering.
  if (failed.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  action("StopGather", kStopGather);
  // Only the collected flag is checked and must be exactly 1; the source and sample counts are not
  // judged.
  if (failed.empty()) {
    Variant sources, samples, collected;
    std::vector<Variant> args = {d, Variant::ByRef(&sources, automation::VT_I4),
                                 Variant::ByRef(&samples, automation::VT_I4),
                                 Variant::ByRef(&collected, automation::VT_I4)};
    const HRESULT hr = o->Invoke(kCollectGatherData, automation::kMethod, args, nullptr, nullptr);
    if (hr != automation::S_OK || collected.vt() != automation::VT_I4 || collected.i4() != 1) {
      failed = "CollectGatherData failed (" + Hex(hr) + ", " + collected.DebugString() + ")";
    }
  }
  // S_OK is passed, so failed alone decides; its cause leads the error text.
  Outcome out = Seen(*o, device, automation::S_OK, failed.empty());
  if (!failed.empty()) out.error = failed + (out.error.empty() ? "" : " | " + out.error);
  return out;
}

// A short 1 goes between the device and the success flag.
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

namespace zimo::faultsweep::server {
namespace {

// One argument a client gives a flagged method.
struct Arg {
  // The argument's form: a short, a long or a double carried in value, a file in the run's folder,
  // or a text given as it is.
  enum Kind { kShort, kLong, kDouble, kFile, kText } kind;
  // A double holds each of the three number forms; ArgVariant casts it back to the form kind
  // names.
  double value = 0;            // kShort, kLong, kDouble
  // Serves both file kinds: a name joined to the run's folder for kFile, the text itself for
  // kText.
  const char* file = nullptr;  // kFile: a file of that name in the run's folder; kText: the text
};

// Short, Long and Double fill only kind and value; File and Str set the file field.
Arg Short(int v) { return {Arg::kShort, static_cast<double>(v)}; }
Arg Long(int v) { return {Arg::kLong, static_cast<double>(v)}; }
Arg Double(double v) { return {Arg::kDouble, v}; }
Arg File(const char* name) { return {Arg::kFile, 0, name}; }
Arg Str(const char* text) { return {Arg::kText, 0, text}; }

struct FlaggedRow {
  // The Flagged value RunFlagged looks rows up by.
  Flagged method;
  // The method's dispatch id on the device object.
  DispId id;
  std::vector<Arg> args;  // between the device and the success flag
};

// The arguments are those the library's rows of the same procedures use
// (library_ops.cc), so a server row and its library row can be read side
// by side.
const std::vector<FlaggedRow>& FlaggedRows() {
  // A function-local static, built once on first use; rows are searched in order, and the first
  // row whose method matches is used.
  static const std::vector<FlaggedRow> rows = {
      {Flagged::kParabolicMove, 0xac, {Short(1), Short(1000), Short(500), Long(1)}},
      {Flagged::kGantryPositionStep, 0xad, {Short(1), Short(2), Short(1000), Short(500), Long(1)}},
      {Flagged::kGantryParabolicMove, 0xae, {Short(1), Short(2), Short(1000), Short(500), Long(1)}},
      {Flagged::kGantryParabolic, 0xaf, {Short(1), Short(2)}},
      {Flagged::kGantryAutoTune, 0xb8, {Short(1), Short(2), Long(1), Long(0)}},
      {Flagged::kGantryAutoTuneTravel, 0xb9,
       {Short(1), Short(2), Long(1), Long(0), Double(1000.0), Long(500)}},
      {Flagged::kCurrentFeedbackTest, 0x9b,
       {Short(2), Double(10.0), Short(1500), Long(0), Long(0)}},
      {Flagged::kVoltageSixStepTest, 0x9d, {Short(1), Double(20.0), Long(0), Long(0)}},
      {Flagged::kCurrentSixStepTest, 0x9f, {Short(1), Double(20.0), Long(0), Long(0)}},
      {Flagged::kUvwSixStepTest, 0xa4, {Short(1), Double(20.0)}},
      {Flagged::kOpenLoopTest, 0xa0,
       {Short(1), Short(10), Short(100), Short(2), Long(0), Long(0)}},
      {Flagged::kOpenLoopTest1, 0xa1,
       {Short(1), Short(10), Short(100), Short(2), Long(0), Long(0)}},
      {Flagged::kOpenLoopTestFirstGen, 0xbd,
       {Short(1), Short(10), Short(100), Short(2), Long(0), Long(0)}},
      {Flagged::kCurrentGather, 0xbc, {Long(0x3), Long(1)}},
      {Flagged::kRingUpload, 0x9a, {File("ring.cfg")}},
      // Motor 1's commanded and actual position and output.
      {Flagged::kQuickGather, 0x87, {Long(0x7), Long(1)}},
      {Flagged::kInitGather, 0x8b, {Long(0), Double(1.0)}},
      {Flagged::kRingIVariable, 0xc0, {Long(0), Long(50), Str("5")}},
      // Motor 1's position feedback pointed at an incremental entry of the
      // second encoder's register.
      {Flagged::kIVarForFeedback, 0xa6, {Short(103), Long(0xC00C), Long(3)}},
  };
  return rows;
}

// kFile joins the run's folder and the name, so File("ring.cfg") becomes work + "/ring.cfg"; kText
// passes the text unchanged. A kind outside the switch gives an empty Variant.
Variant ArgVariant(const Arg& a, const std::string& work) {
  switch (a.kind) {
    case Arg::kShort: return Variant(static_cast<std::int16_t>(a.value));
    case Arg::kLong: return Variant(static_cast<std::int32_t>(a.value));
    case Arg::kDouble: return Variant(a.value);
    case Arg::kFile: return Variant(Bstr::FromAnsi(work + "/" + a.file));
    case Arg::kText: return Variant(Bstr::FromAnsi(a.file));
  }
  return Variant();
}

// A method with no result but its HRESULT (S_FALSE when it failed); the
// client reads the device's last error after a failure.
Outcome Plain(Dispatch& o, std::uint32_t device, DispId id, std::vector<Variant> in,
              const char* name) {
  std::vector<Variant> args = {Variant(static_cast<std::int32_t>(device))};
  for (Variant& v : in) args.push_back(std::move(v));
  const HRESULT hr = o.Invoke(id, automation::kMethod, args, nullptr, nullptr);
  // The flag given to Seen is true, so only the HRESULT decides; S_FALSE is not S_OK and therefore
  // fails. The method's name leads the error text.
  Outcome out = Seen(o, device, hr, true);
  if (!out.success) out.error = std::string(name) + " failed: " + out.error;
  return out;
}

// A current-loop step of either form and then the restore of what it
// changed, each as its client checks it.
Outcome StepAndRestore(std::uint32_t device, DispId step, const char* name) {
  std::string failure;
  auto o = OpenedDevice(device, &failure);
  if (o == nullptr) return Unopened(failure);
  // A by-reference BSTR out-argument the step fills; its value is not checked.
  Variant sample_time;
  // Arguments: the device, shorts 1 and 10, 1000, 1, the out-argument, 50.0, a short 4 and 0.
  std::vector<Variant> args = {Variant(static_cast<std::int32_t>(device)),
                               Variant(static_cast<std::int16_t>(1)),
                               Variant(static_cast<std::int16_t>(10)),
                               Variant(1000),
                               Variant(1),
                               Variant::ByRef(&sample_time, automation::VT_BSTR),
                               Variant(50.0),
                               Variant(static_cast<std::int16_t>(4)),
                               Variant(0)};
  const HRESULT hr = o->Invoke(step, automation::kMethod, args, nullptr, nullptr);
  Outcome out = Seen(*o, device, hr, true);
  if (!out.success) out.error = std::string(name) + " failed: " + out.error;
  // The restore runs whether or not the step succeeded; a failed restore fails the whole outcome,
  // and its cause follows the step's.
  const Outcome restored = Plain(*o, device, kRestoreModifiedIVars,
                                 {Variant(static_cast<std::int16_t>(1))}, "RestoreModifiedIVars");
  if (!restored.success) {
    out.success = false;
    out.error += (out.error.empty() ? "" : " | ") + restored.error;
  }
  return out;
}

// Whether the device's LastCommError, read right after a method whose result
// says nothing of the card, is 0.
bool NoCommError(Dispatch& o, const Variant& device) {
  // False also when the property call fails or the code comes back as anything other than a VT_I4.
  Variant code;
  const HRESULT got = Call(o, kLastCommError, {device}, &code, automation::kPropertyGet);
  return got == automation::S_OK && code.vt() == automation::VT_I4 && code.i4() == 0;
}

// The stream is a temporary, so the file is written and closed before the statement ends, and so
// before any call that reads it.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// PlcText(11, 400), for example, gives OPEN PLC 11 CLEAR, then P400=0 through P411=11, then CLOSE.
std::string PlcText(int plc, int first_p) {
  std::string text = "OPEN PLC " + std::to_string(plc) + " CLEAR\n";
  for (int i = 0; i < 12; ++i) {
    text += "P" + std::to_string(first_p + i) + "=" + std::to_string(i) + "\n";
  }
  return text + "CLOSE\n";
}

}  // namespace

// Builds each variant from the matching row's arguments in order and hands them to WithSuccess,
// which adds the device first and the flag last.
Outcome RunFlagged(Flagged method, std::uint32_t device, const std::string& work) {
  for (const FlaggedRow& row : FlaggedRows()) {
    if (row.method != method) continue;
    std::vector<Variant> in;
    for (const Arg& a : row.args) in.push_back(ArgVariant(a, work));
    return WithSuccess(device, row.id, std::move(in));
  }
  // Reached only when no row names the method.
  return {false, "no such flagged method in the sweep's table"};
}

Outcome DownloadFile(std::uint32_t device, const std::string& work) {
  std::string failure;
  auto o = OpenedDevice(device, &failure);
  if (o == nullptr) return Unopened(failure);
  const std::string path = work + "/sent.pmc";
  // PLC 11 with P400 through P411.
  WriteText(path, PlcText(11, 400));
  const Variant d(static_cast<std::int32_t>(device));
  const HRESULT hr = Call(*o, kDownloadFile, {d, Variant(Bstr::FromAnsi(path))});
  // The call's result says nothing of the card: the client reads
  // LastCommError after it.
  return Seen(*o, device, hr, NoCommError(*o, d));
}

// Asks for the station and answering counts through two by-reference VT_I4 out-arguments.
Outcome RingScan(std::uint32_t device, const std::string&) {
  std::string failure;
  auto o = OpenedDevice(device, &failure);
  if (o == nullptr) return Unopened(failure);
  const Variant d(static_cast<std::int32_t>(device));
  Variant stations, active;
  std::vector<Variant> args = {d, Variant::ByRef(&stations, automation::VT_I4),
                               Variant::ByRef(&active, automation::VT_I4)};
  const HRESULT hr = o->Invoke(kGetVarloNodes, automation::kMethod, args, nullptr, nullptr);
  // The counts cannot tell a node that did not answer from an absent one:
  // the client reads LastCommError after the scan.
  Outcome out = Seen(*o, device, hr, NoCommError(*o, d));
  // The counts are reported as result whether or not the scan succeeded.
  out.result = "stations " + stations.DebugString() + " answered " + active.DebugString();
  return out;
}

Outcome Firmware(std::uint32_t device, const std::string& work) {
  std::string failure;
  auto o = OpenedDevice(device, &failure);
  if (o == nullptr) return Unopened(failure);
  // library::WriteFirmwareImage writes the image into the run's folder and returns its path.
  const std::string path = library::WriteFirmwareImage(work);
  return Plain(*o, device, kDownloadFirmwareFile, {Variant(Bstr::FromAnsi(path))},
               "DownloadFirmwareFile");
}

Outcome DownloadList(std::uint32_t device, const std::string& work) {
  std::string failure;
  auto o = OpenedDevice(device, &failure);
  if (o == nullptr) return Unopened(failure);
  const Variant d(static_cast<std::int32_t>(device));
  // The first file is PLC 12 with P500 to P511, the second PLC 13 with P520 to P531: 500 + 20 ×
  // (13 − 12) = 520.
  int plc = 12;
  for (const char* name : {"first.pmc", "second.pmc"}) {
    const std::string path = work + "/" + name;
    WriteText(path, PlcText(plc, 500 + 20 * (plc - 12)));
    ++plc;
    Variant added;
    // AddDownloadFile gets the device, an empty string, "sweep", the file's path and a
    // by-reference VT_I4 result.
    std::vector<Variant> args = {d, Variant(Bstr::FromAnsi("")), Variant(Bstr::FromAnsi("sweep")),
                                 Variant(Bstr::FromAnsi(path)),
                                 Variant::ByRef(&added, automation::VT_I4)};
    const HRESULT hr = o->Invoke(kAddDownloadFile, automation::kMethod, args, nullptr, nullptr);
    // A refused call, a result of another type or a result of 0 stops the run before
    // MultiDownload, naming the file.
    if (hr != automation::S_OK || added.vt() != automation::VT_I4 || added.i4() == 0) {
      return {false, std::string("AddDownloadFile could not list ") + name + " (" + Hex(hr) + ")"};
    }
  }
  // MultiDownload gets two empty strings, "sweep", 1, 0, 0 and 1, with the success flag added last
  // by WithSuccess.
  return WithSuccess(device, kMultiDownload,
                     {Variant(Bstr::FromAnsi("")), Variant(Bstr::FromAnsi("")),
                      Variant(Bstr::FromAnsi("sweep")), Variant(1), Variant(0), Variant(0),
                      Variant(1)});
}

Outcome CurrentLoop(std::uint32_t device, const std::string&) {
  return StepAndRestore(device, kDoACurrentLoopStep, "DoACurrentLoopStep");
}

Outcome CurrentLoopBrush(std::uint32_t device, const std::string&) {
  return StepAndRestore(device, kDoACurrentLoopStepBrush, "DoACurrentLoopStepBrush");
}

Outcome VariableBuffer(std::uint32_t device, const std::string&) {
  std::string failure;
  auto o = OpenedDevice(device, &failure);
  if (o == nullptr) return Unopened(failure);
  const Variant d(static_cast<std::int32_t>(device));
  std::string failed;
  // DPRBackGroundVar has no result: the client reads LastCommError after it.
  const HRESULT on = Call(*o, kDPRBackGroundVar, {d, Variant(1)});
  if (on != automation::S_OK || !NoCommError(*o, d)) {
    failed = "DPRBackGroundVar failed: " + Hex(on) + ", " + LastError(*o, device);
  }
  // The arrays' upper bound names the entry count (from 1 here).
  const std::uint32_t addresses[] = {0x0, 0x28, 0x3D};
  // Three VT_I4 entries indexed from 1; memcpy copies the three 32-bit addresses, 12 bytes, into
  // them.
  automation::SafeArray address_array = automation::SafeArray::Vector(automation::VT_I4, 3, 1);
  std::memcpy(address_array.bytes().data(), addresses, sizeof addresses);
  // The type array is created with the same shape and handed over without values being written
  // into it.
  automation::SafeArray type_array = automation::SafeArray::Vector(automation::VT_I4, 3, 1);
  Variant handle;
  std::vector<Variant> init = {d, Variant(std::move(address_array)), Variant(std::move(type_array)),
                               Variant::ByRef(&handle, automation::VT_I4)};
  const HRESULT made = o->Invoke(kDPRVarBufInit, automation::kMethod, init, nullptr, nullptr);
  // A handle counts only as a positive VT_I4 coming back with an S_OK call.
  const bool have = made == automation::S_OK && handle.vt() == automation::VT_I4 && handle.i4() > 0;
  // Moving the lists stops the card's service and starts it again: the
  // client reads LastCommError after the init and the removal too.
  if ((!have || !NoCommError(*o, d)) && failed.empty()) {
    failed = "DPRVarBufInit failed (" + Hex(made) + ", " + handle.DebugString() + "): " +
             LastError(*o, device);
  }
  // The removal runs whenever a handle came, even after an earlier failure, so the buffer made
  // here is removed.
  if (have) {
    const HRESULT removed = Call(*o, kDPRVarBufRemove, {d, Variant(handle.i4())});
    if ((removed != automation::S_OK || !NoCommError(*o, d)) && failed.empty()) {
      failed = "DPRVarBufRemove failed: " + Hex(removed) + ", " + LastError(*o, device);
    }
  }
  // S_OK is passed, so the recorded failure alone decides; its cause leads the error text.
  Outcome out = Seen(*o, device, automation::S_OK, failed.empty());
  if (!failed.empty()) out.error = failed + (out.error.empty() ? "" : " | " + out.error);
  return out;
}

}  // namespace zimo::faultsweep::server
