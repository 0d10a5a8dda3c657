#include "nc_ops.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "automation/event_sink.h"
#include "card_fixture.h"
#include "cardsim/card.h"
#include "core/server_ids.h"
#include "nc/automation/nc_event_interface.h"
#include "platform/registry.h"
#include "server_rig.h"
#include "sweep.h"

namespace zimo::faultsweep::nc {
namespace {

using namespace std::chrono_literals;
using namespace rig;
using Clock = std::chrono::steady_clock;
using zimo::server::k_IZimoNCEvents;
using zimo::server::kIid_IZimoNCEvents;
using zimo::server::kNcEventMessageQuery;
using zimo::server::kNcEventSearchProgress;

// IZimoNC's members the drivers call.
enum : DispId {
  kOpen = 0x1,
  kClose = 0x2,
  kOpenFile = 0x3,
  kSetMode = 0x8,
  kGetProgramStatus = 0x23,
  kGetCurrentGValue = 0x31,
  kBufferMode = 0x34,
  kGetProgramMode = 0x35,
  kSpindleSelect = 0x3B,
  kPartsTotal = 0x6E,
  kCommand = 0x7D,
  kGetFirstError = 0x87,
  kGetNextError = 0x88,
  kSearchLine = 0xA1,
};

// The program the search runs through: a square, many times over, so that
// the search reports its progress.
constexpr int kProgramLines = 40;

// How long the drivers wait for the controller's work to be carried out. A
// set-up (and a next session) waits as long as the sweep waits for any step
// of its processes (kSetUpHangs): a crowded machine slows the card's clock
// and the server, and a set-up that gives up sooner fails the run for the
// machine's load. The operation's own waits give up after a minute: the
// sweep judges the call's time against its bound.
constexpr std::chrono::seconds kOperationWaits{60};

// The controller this process opened in its set-up; kept to the process's
// end, so the operation finds it open.
std::shared_ptr<Dispatch>& Controller() {
  static std::shared_ptr<Dispatch> nc;
  return nc;
}

// The controller's error list as a client reads it (GetFirstError, then
// GetNextError while there are more), the records apart by " | ";
// `stops` tells whether one of them is of a mode that stops a program (its
// header names the mode: "Warning" for a stop, "Alarm(Inhibit)" for a fatal
// error; a "Message", such as the card's report of a motor not homed, stops
// nothing).
std::string ErrorList(Dispatch& nc, bool* stops = nullptr) {
  if (stops != nullptr) *stops = false;
  std::string list;
  Variant header, message, count, changed;
  std::vector<Variant> first = {Variant(0), Variant::ByRef(&header, automation::VT_BSTR),
                                Variant::ByRef(&message, automation::VT_BSTR),
                                Variant::ByRef(&count, automation::VT_I4),
                                Variant::ByRef(&changed, automation::VT_I4)};
  // A read that failed is said with its code (the server gone, say), as a
  // client sees it.
  if (const HRESULT hr = nc.Invoke(kGetFirstError, automation::kMethod, first, nullptr, nullptr);
      hr != automation::S_OK) {
    return "the error list could not be read: " + Hex(hr);
  }
  const int total = count.vt() == automation::VT_I4 ? count.i4() : 0;
  for (int i = 0; i < total && i < 20; ++i) {
    if (i > 0) {
      header = Variant();
      message = Variant();
      Variant more;
      std::vector<Variant> next = {Variant(0), Variant::ByRef(&header, automation::VT_BSTR),
                                   Variant::ByRef(&message, automation::VT_BSTR),
                                   Variant::ByRef(&more, automation::VT_I4)};
      if (const HRESULT hr = nc.Invoke(kGetNextError, automation::kMethod, next, nullptr, nullptr);
          hr != automation::S_OK) {
        list += (list.empty() ? "" : " | ") + std::string("the rest could not be read: ") + Hex(hr);
        break;
      }
    }
    const std::string head = Text(header);
    if (stops != nullptr &&
        (head.find("Warning") != std::string::npos || head.find("Alarm") != std::string::npos)) {
      *stops = true;
    }
    list += (list.empty() ? "" : " | ") + head + " " + Text(message);
  }
  return list;
}

bool SetDword(const std::string& path, const char* name, std::uint32_t value) {
  auto key = platform::RegistryKey::Create(platform::kHkeyLocalMachine, path);
  return key.ok() && key->SetDword(name, value).ok();
}

// A value of the NC settings kept as text (a double among them).
bool SetText(const std::string& path, const char* name, const char* text) {
  auto key = platform::RegistryKey::Create(platform::kHkeyLocalMachine, path);
  return key.ok() && key->SetString(name, text).ok();
}

// A new NC object of this process's client.
std::shared_ptr<Dispatch> NewController(std::string* failure) {
  return NewObject("ZimoServer.ZimoNC.1", "NC", failure);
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
  bool stops = false;
  const std::string errors = ErrorList(nc, &stops);
  out.success = hr == automation::S_OK && !stops;
  if (hr != automation::S_OK) out.error = what + " answered " + Hex(hr);
  if (!out.success && !errors.empty()) {
    out.error += (out.error.empty() ? "" : "; ") + std::string("errors: ") + errors;
  }
  return out;
}

// The fill mode of coordinate system 0 (2 while a reset of its ring is asked
// for or under way); -1 when the call fails (its code in *failed).
int RingMode(Dispatch& nc, HRESULT* failed) {
  Variant mode;
  *failed = Call(nc, kBufferMode, {Variant(0), Variant(0)}, &mode, automation::kPropertyGet);
  if (*failed != automation::S_OK || mode.vt() != automation::VT_I4) return -1;
  return mode.i4();
}

// Waits until the ring reset the controller was asked for (by a load, a
// rewind, a search, a reset) has been carried out by its fill thread: the
// card work the operation set going ends there. Empty when it has, else
// what went wrong.
std::string WaitForRingReset(Dispatch& nc, std::chrono::seconds within) {
  const auto deadline = Clock::now() + within;
  for (;;) {
    HRESULT failed = automation::S_OK;
    const int mode = RingMode(nc, &failed);
    // The call's code is what a client has to go by (a server gone answers
    // RPC_E_DISCONNECTED).
    if (mode < 0) return "the controller's fill mode could not be read: " + Hex(failed);
    if (mode != 2) return std::string();
    if (Clock::now() > deadline) {
      return "the ring reset was not carried out within " + std::to_string(within.count()) + " s";
    }
    std::this_thread::sleep_for(2ms);
  }
}

// The panel's modes (SetMode) and the program states (GetProgramMode) the
// run drivers use.
constexpr std::int32_t kModeAuto = 1;
constexpr std::int32_t kModeManual = 2;
constexpr std::int32_t kProgramRunning = 1;

// The programs of the run entries: a square of one unit at a feed per
// minute, and ten moves to and fro, long enough to be cut short part-way.
constexpr char kRunProgram[] = "G90 G1 F100\r\nX1\r\nY1\r\nX0\r\nY0\r\nM30\r\n";
constexpr char kLongRunProgram[] =
    "G91 G1 F100\r\nX1\r\nX-1\r\nX1\r\nX-1\r\nX1\r\nX-1\r\nX1\r\nX-1\r\nX1\r\nX-1\r\nM30\r\n";

std::int32_t Long(Dispatch& nc, DispId id, std::vector<Variant> args,
                  std::uint16_t flags = automation::kPropertyGet) {
  Variant value;
  if (flags == automation::kMethod) {
    args.push_back(Variant::ByRef(&value, automation::VT_I4));
    if (Call(nc, id, std::move(args)) != automation::S_OK) return -1;
  } else if (Call(nc, id, std::move(args), &value, flags) != automation::S_OK) {
    return -1;
  }
  return value.vt() == automation::VT_I4 ? value.i4() : -1;
}

std::int32_t PartsTotal(Dispatch& nc) { return Long(nc, kPartsTotal, {Variant(0)}); }
std::int32_t ProgramMode(Dispatch& nc) {
  return Long(nc, kGetProgramMode, {Variant(0), Variant(0)}, automation::kMethod);
}
// The line the card reports for coordinate system 0 (GetProgramStatus),
// -1 when there is none.
std::int32_t CardLine(Dispatch& nc) {
  Variant id, lines, line, parse, repeat, count;
  const HRESULT hr = Call(nc, kGetProgramStatus,
                          {Variant(0), Variant(0), Variant::ByRef(&id, automation::VT_I4),
                           Variant::ByRef(&lines, automation::VT_I4),
                           Variant::ByRef(&line, automation::VT_I4),
                           Variant::ByRef(&parse, automation::VT_I4),
                           Variant::ByRef(&repeat, automation::VT_I4),
                           Variant::ByRef(&count, automation::VT_I4)});
  return hr == automation::S_OK && line.vt() == automation::VT_I4 ? line.i4() : -1;
}

HRESULT Command(Dispatch& nc, std::int32_t id) {
  return Call(nc, kCommand, {Variant(0), Variant(id), Variant(0), Variant(0.0),
                             Variant(Bstr::FromAnsi(""))});
}

// The operator's start as a client gives it: auto mode, then the cycle
// start (5094) again every half second until the card runs the program
// (the controller declines a start while the mode change's restart still
// resets the ring). Empty once it runs, else why not: a start the
// controller gave up on ends it at once with the record that says so (a
// client waits for that, not for a time of its own).
std::string StartInAuto(Dispatch& nc, std::chrono::seconds within) {
  if (const HRESULT hr = Call(nc, kSetMode, {Variant(0), Variant(kModeAuto)});
      hr != automation::S_OK) {
    return "SetMode(auto) answered " + Hex(hr);
  }
  const std::int32_t parts = PartsTotal(nc);
  const auto deadline = Clock::now() + within;
  for (;;) {
    if (const HRESULT hr = Command(nc, 5094); hr != automation::S_OK) {
      return "the cycle start (5094) answered " + Hex(hr);
    }
    const auto next = Clock::now() + 500ms;
    while (Clock::now() < next) {
      if (ProgramMode(nc) == kProgramRunning || PartsTotal(nc) != parts) return std::string();
      std::this_thread::sleep_for(5ms);
    }
    bool stops = false;
    if (const std::string errors = ErrorList(nc, &stops); stops) {
      return "the start was given up: " + errors;
    }
    if (Clock::now() > deadline) {
      return "the program did not start within " + std::to_string(within.count()) + " s";
    }
  }
}

// Waits for the end of the part the card runs: the part counted (PartsTotal
// past `parts`), the end's rewind done (a call under the buffer lock the end
// holds while it rewinds) and the ring reset it asks for carried out.
std::string WaitForPart(Dispatch& nc, std::int32_t parts) {
  const auto deadline = Clock::now() + 90s;
  while (PartsTotal(nc) == parts) {
    bool stops = false;
    const std::string errors = ErrorList(nc, &stops);
    if (stops) return "the run stopped: " + errors;
    if (Clock::now() > deadline) return "the part was not made within 90 s";
    std::this_thread::sleep_for(10ms);
  }
  (void)CardLine(nc);
  return WaitForRingReset(nc, kOperationWaits);
}

// The card of the run entries homes its motors before the run (a start of
// unhomed axes is declined): each jogged to its place and homed, waited
// for until its status says so (bit 10 of the second status word).
bool Homed(cardsim::Card& card) {
  for (int m = 1; m <= 3; ++m) {
    const cardsim::Reply reply = card.Execute("#" + std::to_string(m) + "?");
    if (reply.lines.empty() || reply.lines.front().size() < 12) return false;
    const unsigned long second = std::strtoul(reply.lines.front().substr(6, 6).c_str(), nullptr, 16);
    if (((second >> 10) & 1u) == 0) return false;
  }
  return true;
}

// Opens controller 0 and loads `program` (the rings' resets of both done).
bool OpenedWith(std::uint32_t device, const std::string& work, const char* program,
                std::string* failure) {
  if (!MillCard(device, work, failure)) return false;
  auto nc = NewController(failure);
  if (nc == nullptr || !OpenController(*nc, device, failure)) return false;
  if (std::string late = WaitForRingReset(*nc, kSetUpHangs); !late.empty()) {
    *failure = "after the open: " + late;
    return false;
  }
  const std::string path = work + "/run.nc";
  {
    std::ofstream out(path, std::ios::binary);
    out << program;
  }
  const HRESULT loaded =
      Call(*nc, kOpenFile, {Variant(0), Variant(0), Variant(Bstr::FromAnsi(path))});
  if (loaded != automation::S_OK) {
    *failure = "OpenFile answered " + Hex(loaded);
    return false;
  }
  if (std::string late = WaitForRingReset(*nc, kSetUpHangs); !late.empty()) {
    *failure = "after the load: " + late;
    return false;
  }
  Controller() = nc;
  return true;
}

}  // namespace

std::vector<std::string> RingResetLines() { return {"I57=1 OPEN ROT", "I57=1", "CLS I57=1"}; }

bool MillCard(std::uint32_t device, const std::string&, std::string* failure) {
  const std::string base =
      "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device" + std::to_string(device) + "\\Nc0";
  bool ok = SetDword(base + "\\System", "OperationMode", 1);
  const char* letters = "XYZ";
  for (int i = 0; i < 3; ++i) {
    const std::string axis = base + "\\Axis" + letters[i] + "0";
    ok = ok && SetDword(axis, "Enabled", 1) && SetDword(axis, "Motor", static_cast<std::uint32_t>(i));
    // The simulated plant lags its command by more than a real servo would:
    // following-error limits of a unit and half a unit (a run trips the
    // defaults and opens the motor's loop).
    ok = ok && SetText(axis, "fatalFollow", "1") && SetText(axis, "warnFollow", "0.5");
  }
  if (!ok) *failure = "the NC settings could not be written";
  return ok;
}

bool OpenedController(std::uint32_t device, const std::string& work, std::string* failure) {
  if (!MillCard(device, work, failure)) return false;
  auto nc = NewController(failure);
  if (nc == nullptr || !OpenController(*nc, device, failure)) return false;
  // The open's own ring reset goes before the load.
  if (std::string late = WaitForRingReset(*nc, kSetUpHangs); !late.empty()) {
    *failure = "after the open: " + late;
    return false;
  }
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
  // The load's ring reset belongs to the set-up, not to the operation after.
  if (std::string late = WaitForRingReset(*nc, kSetUpHangs); !late.empty()) {
    *failure = "after the load: " + late;
    return false;
  }
  Controller() = nc;
  return true;
}

namespace {

// The square of the search and load entries, written into `work`.
std::string SquareProgram(const std::string& work, const char* name) {
  const std::string path = work + "/" + name;
  std::ofstream out(path, std::ios::binary);
  out << "G90 G1 F100\r\n";
  for (int i = 0; i < (kProgramLines - 2) / 4; ++i) out << "X1\r\nY1\r\nX0\r\nY0\r\n";
  out << "M30\r\n";
  return path;
}

}  // namespace

bool OpenedEmpty(std::uint32_t device, const std::string& work, std::string* failure) {
  if (!MillCard(device, work, failure)) return false;
  auto nc = NewController(failure);
  if (nc == nullptr || !OpenController(*nc, device, failure)) return false;
  if (std::string late = WaitForRingReset(*nc, kSetUpHangs); !late.empty()) {
    *failure = "after the open: " + late;
    return false;
  }
  Controller() = nc;
  return true;
}

bool LoadedBoth(std::uint32_t device, const std::string& work, std::string* failure) {
  if (!OpenedController(device, work, failure)) return false;
  auto nc = Controller();
  const std::string path = SquareProgram(work, "square1.nc");
  const HRESULT loaded =
      Call(*nc, kOpenFile, {Variant(0), Variant(1), Variant(Bstr::FromAnsi(path))});
  if (loaded != automation::S_OK) {
    *failure = "OpenFile of coordinate system 1 answered " + Hex(loaded);
    return false;
  }
  if (std::string late = WaitForRingReset(*nc, kSetUpHangs); !late.empty()) {
    *failure = "after the second load: " + late;
    return false;
  }
  return true;
}

Outcome Load(std::uint32_t, const std::string& work) {
  auto nc = Controller();
  if (nc == nullptr) return {false, "the controller was not opened"};
  const std::string path = SquareProgram(work, "load.nc");
  const HRESULT hr = Call(*nc, kOpenFile, {Variant(0), Variant(0), Variant(Bstr::FromAnsi(path))});
  if (hr != automation::S_OK) return Seen(*nc, hr, "OpenFile");
  // The load ends with the reset of the ring it asks for.
  if (std::string late = WaitForRingReset(*nc, kOperationWaits); !late.empty()) return {false, late};
  return Seen(*nc, hr, "OpenFile");
}

Outcome Rewind(std::uint32_t, const std::string&) {
  auto nc = Controller();
  if (nc == nullptr) return {false, "the controller was not opened"};
  // The operator's rewind of every coordinate system: the command answers
  // whether it knows the id; a rewind the card left unanswered lists a stop
  // record (as zimo-nc reads it).
  const HRESULT hr = Call(*nc, kCommand, {Variant(0), Variant(5096), Variant(0), Variant(0.0),
                                          Variant(Bstr::FromAnsi(""))});
  if (hr != automation::S_OK) return Seen(*nc, hr, "Command 5096");
  // A call under the controller's lock returns once the rewind's work is
  // done; then the ring reset it asked for.
  Variant code;
  std::vector<Variant> args = {Variant(0), Variant(0), Variant(1),
                               Variant::ByRef(&code, automation::VT_I4)};
  (void)nc->Invoke(kGetCurrentGValue, automation::kMethod, args, nullptr, nullptr);
  if (std::string late = WaitForRingReset(*nc, kOperationWaits); !late.empty()) return {false, late};
  return Seen(*nc, hr, "Command 5096");
}

void NcCard(cardsim::Card& card) {
  for (const std::string& line :
       zimo::nc::testing::NcCardFixture(ZIMO_NC_CARD_DATA, /*spran=*/false, false)) {
    card.Execute(line);
  }
  card.StartServoClock(1.0);
}

bool NextSession(std::uint32_t device, const std::string& work, std::string* failure) {
  if (!MillCard(device, work, failure)) return false;
  auto nc = NewController(failure);
  if (nc == nullptr || !OpenController(*nc, device, failure)) return false;
  if (std::string late = WaitForRingReset(*nc, kSetUpHangs); !late.empty()) {
    *failure = "after the open: " + late;
    return false;
  }
  const HRESULT hr = Call(*nc, kClose, {Variant(0)});
  if (hr != automation::S_OK) {
    *failure = "Close answered " + Hex(hr);
    return false;
  }
  return true;
}

Outcome Open(std::uint32_t device, const std::string&) {
  std::string failure;
  auto nc = NewController(&failure);
  if (nc == nullptr) return {false, failure};
  if (!OpenController(*nc, device, &failure)) return {false, failure};
  Controller() = nc;
  // The open ends with the reset of the card's rings its start-up asked for.
  if (std::string late = WaitForRingReset(*nc, kOperationWaits); !late.empty()) return {false, late};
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
  // The reset ends, as its client sees it, with the panel's defaults set
  // again (the spindle selection among them) under the controller's lock,
  // then the reset of the rings that the rewind under that lock asked for.
  // A spindle selection other than the default shows when the defaults are
  // back; a reset whose card stopped answering ends earlier, with a stop
  // record.
  constexpr std::int32_t kDefaultSpindle = 2;
  constexpr std::int32_t kOtherSpindle = 3;
  if (Call(*nc, kSpindleSelect, {Variant(0), Variant(kOtherSpindle)}, nullptr,
           automation::kPropertyPut) != automation::S_OK) {
    return {false, "the spindle selection could not be set before the reset"};
  }
  const HRESULT hr = Call(*nc, kCommand, {Variant(0), Variant(5093), Variant(0), Variant(0.0),
                                          Variant(Bstr::FromAnsi(""))});
  if (hr != automation::S_OK) return Seen(*nc, hr, "Command 5093");
  const auto deadline = Clock::now() + 60s;
  for (;;) {
    Variant spindle;
    const HRESULT got = Call(*nc, kSpindleSelect, {Variant(0)}, &spindle,
                             automation::kPropertyGet);
    if (got != automation::S_OK) return Seen(*nc, got, "SpindleSelect");
    if (spindle.vt() == automation::VT_I4 && spindle.i4() == kDefaultSpindle) break;
    if (ErrorList(*nc).find("preparation was ended") != std::string::npos) {
      return Seen(*nc, automation::S_OK, "Command 5093");
    }
    if (Clock::now() > deadline) return {false, "the reset did not end within 60 s"};
    std::this_thread::sleep_for(2ms);
  }
  // A call that takes the controller's lock returns once the reset's work
  // under it (the rewinds) is done.
  Variant code;
  std::vector<Variant> args = {Variant(0), Variant(0), Variant(1),
                               Variant::ByRef(&code, automation::VT_I4)};
  (void)nc->Invoke(kGetCurrentGValue, automation::kMethod, args, nullptr, nullptr);
  if (std::string late = WaitForRingReset(*nc, kOperationWaits); !late.empty()) return {false, late};
  return Seen(*nc, automation::S_OK, "Command 5093");
}

Outcome Search(std::uint32_t, const std::string&) {
  auto nc = Controller();
  if (nc == nullptr) return {false, "the controller was not opened"};
  auto sink = automation::MakeEventSink(
      k_IZimoNCEvents, [](DispId id, std::span<Variant>, Variant* result) {
        if (id == kNcEventSearchProgress || id == kNcEventMessageQuery) {
          if (StickAtThisEvent()) StickHandler();
          // Go on searching (a question: the default answer).
          if (result != nullptr) *result = Variant(std::int32_t{1});
        }
        return automation::S_OK;
      });
  std::uint32_t cookie = 0;
  if (nc->Advise(kIid_IZimoNCEvents, sink, &cookie) != automation::S_OK) {
    return {false, "the controller's events could not be had"};
  }
  const HRESULT hr = Call(*nc, kSearchLine, {Variant(0), Variant(0), Variant(kProgramLines - 10)});
  (void)nc->Unadvise(kIid_IZimoNCEvents, cookie);
  // A search that found its line has the ring reset, so the card runs on
  // from there: the search's card work, done by the fill thread after the
  // call.
  if (std::string late = WaitForRingReset(*nc, kOperationWaits); !late.empty()) return {false, late};
  return Seen(*nc, hr, "SearchLine");
}

}  // namespace zimo::faultsweep::nc

namespace zimo::faultsweep::nc {

void NcRunCard(cardsim::Card& card) {
  NcCard(card);
  // Feed rates per minute.
  card.Execute("I190=60000");
  for (int m = 1; m <= 3; ++m) {
    card.Execute("#" + std::to_string(m) + "J/#" + std::to_string(m) + "HM");
  }
  const auto deadline = Clock::now() + kSetUpHangs;
  while (!Homed(card) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
}

bool LoadedForRun(std::uint32_t device, const std::string& work, std::string* failure) {
  return OpenedWith(device, work, kRunProgram, failure);
}

bool AbortedRun(std::uint32_t device, const std::string& work, std::string* failure) {
  if (!OpenedWith(device, work, kLongRunProgram, failure)) return false;
  Dispatch& nc = *Controller();
  if (std::string why = StartInAuto(nc, kSetUpHangs); !why.empty()) {
    *failure = why;
    return false;
  }
  // Cut short part-way: the operator's manual mode closes the ring, which
  // aborts the card's program where it stands.
  const auto deadline = Clock::now() + kSetUpHangs;
  const std::string within = " within " + std::to_string(kSetUpHangs.count()) + " s";
  while (CardLine(nc) < 3) {
    if (Clock::now() > deadline) {
      *failure = "the run did not reach its third line" + within;
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (Call(nc, kSetMode, {Variant(0), Variant(kModeManual)}) != automation::S_OK) {
    *failure = "SetMode(manual) failed";
    return false;
  }
  while (ProgramMode(nc) == kProgramRunning) {
    if (Clock::now() > deadline) {
      *failure = "the card's program did not stop in manual mode" + within;
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

Outcome CycleStart(std::uint32_t, const std::string&) {
  auto nc = Controller();
  if (nc == nullptr) return {false, "the controller was not opened"};
  const std::int32_t parts = PartsTotal(*nc);
  if (std::string why = StartInAuto(*nc, kOperationWaits); !why.empty()) {
    Outcome out = Seen(*nc, automation::S_OK, "CycleStart");
    out.success = false;
    out.error = why + (out.error.empty() ? "" : "; " + out.error);
    return out;
  }
  if (std::string why = WaitForPart(*nc, parts); !why.empty()) {
    Outcome out = Seen(*nc, automation::S_OK, "CycleStart");
    out.success = false;
    out.error = why + (out.error.empty() ? "" : "; " + out.error);
    return out;
  }
  Outcome out = Seen(*nc, automation::S_OK, "CycleStart");
  out.result = "parts " + std::to_string(PartsTotal(*nc) - parts);
  return out;
}

}  // namespace zimo::faultsweep::nc
