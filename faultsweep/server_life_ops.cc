/*
 * Drives ZimoServer's own start and end, and a download watched through its events, from a client
 * process, each returning an Outcome. AskI10 is the shared check: it asks GetResponse for I10 and
 * accepts only kKnownI10. CardOpenPass and Shutdown both end with that check; Shutdown also
 * signals the server's process, named in the shared device table, while holding the card's lock,
 * and waits for that process to be gone. DownloadReported creates its own device object and
 * attaches an event sink before Open, collecting Error events and, at the event the rig picks,
 * running the caller's hook and then sticking.
 */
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

#include "automation/event_sink.h"
#include "cardsim/card.h"
#include "corvan/command_api.h"
#include "core/device_event_interface.h"
#include "core/server_ids.h"
#include "link/library_app.h"
#include "platform/process.h"
#include "server_rig.h"
#include "sweep.h"

namespace zimo::faultsweep::server_life {
namespace {

using namespace std::chrono_literals;
using namespace rig;
using zimo::server::k_IZimoDeviceEvents;
using zimo::server::kEventError;

// Dispatch ids of the device object's methods called here that the rig does not name; kDownload is
// the same id server_ops.cc uses.
enum : DispId {
  kGetResponse = 0x17,
  kDownload = 0x3e,
};

// GetResponse(device, "I10") as a client asks it: success only for the
// card's own value.
Outcome AskI10(Dispatch& o, std::uint32_t device) {
  // The answer is a by-reference BSTR out-argument; if the call leaves it any other type, the text
  // stays empty and the check fails.
  Variant answer;
  std::vector<Variant> args = {Variant(static_cast<std::int32_t>(device)),
                               Variant(Bstr::FromAnsi("I10")),
                               Variant::ByRef(&answer, automation::VT_BSTR)};
  const HRESULT hr = o.Invoke(kGetResponse, automation::kMethod, args, nullptr, nullptr);
  std::string text = answer.vt() == automation::VT_BSTR ? answer.bstr().ToAnsi() : std::string();
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  Outcome out;
  // Both parts must hold: an S_OK call that answers a wrong value, say "0", still fails, and so
  // does a right text under a failed HRESULT.
  out.success = hr == automation::S_OK && text == kKnownI10;
  if (!out.success) {
    out.error = "GetResponse I10 answered " + Hex(hr) + " with '" + text + "'";
    // The device's last error is added only when it has text, after " | ".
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
  // The server's process id comes from the shared device table; with no table it is 0, and the
  // kill below is skipped.
  const corvan::SharedDeviceTable* table = corvan::App().table();
  const pid_t server = table != nullptr ? static_cast<pid_t>(table->ServerProcessId) : 0;
  // Another user of the card holds its lock while the server ends: the
  // server's close of the card waits for it only so long.
  const bool locked = LockZimo(device) != ZIMO_LOCK_REFUSED;
  // A pid of 0 or less is never passed to kill, where it would signal a process group; a failed
  // signal releases the lock and reports, keeping the I10 error if there was one.
  if (server <= 0 || ::kill(server, SIGTERM) != 0) {
    if (locked) (void)ReleaseZimo(device);
    return {false, "the server's process could not be told to end" +
                       (asked.error.empty() ? std::string() : " | " + asked.error)};
  }
  // The server's end is the call: the sweep holds it to the row's bound
  // (the clean run's time, scaled, and the card closes a fault may cost),
  // and ends this process if the server outlives it.
  while (platform::IsProcessAlive(server)) std::this_thread::sleep_for(5ms);
  if (locked) (void)ReleaseZimo(device);
  // The result is the I10 query's, asked before the signal; the server's end shows only in this
  // process getting here at all.
  return asked;
}

namespace {

// Creates the object itself rather than through OpenedDevice, so the sink is advised before the
// card is opened and sees every event of the download.
Outcome DownloadReported(std::uint32_t device, const std::string& work,
                         void (*before_sticking)()) {
  std::string failure;
  std::shared_ptr<Dispatch> o = NewObject("ZimoServer.ZimoDevice.1", "device", &failure);
  if (o == nullptr) return {false, failure};
  // The error text and its mutex are shared with the sink lambda, so they stay valid if the
  // handler is still running, or stuck, after this call returns.
  auto errors = std::make_shared<std::string>();
  auto mu = std::make_shared<std::mutex>();
  auto sink = automation::MakeEventSink(
      k_IZimoDeviceEvents,
      [errors, mu, before_sticking](DispId id, std::span<Variant> args, Variant*) {
        // The stick check comes first, so an event the handler sticks at is never recorded; the
        // hook, when given, runs just before the handler sticks.
        if (StickAtThisEvent()) {
          if (before_sticking != nullptr) before_sticking();
          StickHandler();
        }
        // Only Error events with at least five arguments are recorded, as "error <args[2]> line
        // <args[3]>", joined by " | ".
        if (id == kEventError && args.size() >= 5) {
          std::lock_guard lock(*mu);
          *errors += (errors->empty() ? "" : " | ") + std::string("error ") +
                     std::to_string(args[2].i4()) + " line " + std::to_string(args[3].i4());
        }
        return automation::S_OK;
      });
  std::uint32_t cookie = 0;
  // A refused Advise returns before the card is opened.
  if (o->Advise(zimo::server::kIid_IZimoDeviceEvents, sink, &cookie) != automation::S_OK) {
    return {false, "the device's events could not be had"};
  }
  const HRESULT opened = Call(*o, kDeviceOpen, {Variant(static_cast<std::int32_t>(device))});
  if (opened != automation::S_OK) return {false, "Open failed: " + Hex(opened)};
  // The file is OPEN PLC 11 CLEAR, P400=0 through P411=11, then CLOSE: fourteen lines.
  const std::string path = work + "/reported.pmc";
  {
    std::ofstream out(path);
    out << "OPEN PLC 11 CLEAR\n";
    for (int i = 0; i < 12; ++i) out << "P" << 400 + i << "=" << i << "\n";
    out << "CLOSE\n";
  }
  // Arguments: the device, the file's path, three zeros and a 1, as Download in server_ops.cc
  // gives them.
  const HRESULT hr = Call(*o, kDownload,
                          {Variant(static_cast<std::int32_t>(device)),
                           Variant(Bstr::FromAnsi(path)), Variant(0), Variant(0), Variant(0),
                           Variant(1)});
  Outcome out;
  {
    // Taken because the sink may still be appending from its own thread.
    std::lock_guard lock(*mu);
    // Success needs both an S_OK download and no Error event; either alone fails.
    out.success = hr == automation::S_OK && errors->empty();
    if (hr != automation::S_OK) out.error = "Download answered " + Hex(hr);
    if (!errors->empty()) out.error += (out.error.empty() ? "" : " | ") + *errors;
  }
  const std::string last = LastError(*o, device);
  if (!last.empty()) out.error += (out.error.empty() ? "" : " | ") + last;
  // When the handler must stick, the sink is left advised and Unadvise is not called.
  if (!HandlerMustStick()) (void)o->Unadvise(zimo::server::kIid_IZimoDeviceEvents, cookie);
  return out;
}

}  // namespace

Outcome DownloadWithEvents(std::uint32_t device, const std::string& work) {
  return DownloadReported(device, work, nullptr);
}

Outcome DownloadWithEventsStickingAfter(std::uint32_t device, const std::string& work,
                                        void (*before_sticking)()) {
  return DownloadReported(device, work, before_sticking);
}

}  // namespace zimo::faultsweep::server_life
