// zimo-nc: a small client of the server's NC object. Opens one NC
// controller on a card, then carries out the steps of its command line in
// order (load a program, select a mode, send operator command ids, wait,
// print the program status, the positions and the error list) and closes
// the controller again.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "automation/activation.h"
#include "automation/event_sink.h"
#include "core/server_ids.h"
#include "nc/automation/nc_event_interface.h"
#include "open_hints.h"
#include "platform/registry.h"

namespace {

namespace automation = zimo::automation;
using automation::HRESULT;
using automation::Variant;

// The id in the heading of the record a cycle start leaves when the
// controller passes it on to the card ("Program auto cycle start commanded").
constexpr char kCycleStartRecord[] = "0x40110012";
// Its text (a start refused for want of its program lock is recorded under
// the same id, saying so).
constexpr char kCycleStartText[] = "Program auto cycle start commanded";

// The operator command of the rewind.
constexpr long kRewindCommand = 5096;

constexpr char kHelp[] =
    "usage: zimo-nc [-d DEVICE] [-c CONTROL] [-e] [--yes] [--] STEP...\n"
    "       zimo-nc --help\n"
    "Creates an NC object in ZimoServer (\"ZimoServer.ZimoNC\"; the server is\n"
    "started when it does not run), opens NC controller CONTROL on Zimo device\n"
    "DEVICE, carries out each STEP in the order given and closes the controller.\n"
    "\n"
    "Options:\n"
    "  -d, --device DEVICE    the card, 0 to 7 (default 0)\n"
    "  -c, --control CONTROL  the NC controller, 0 or 1 (default 0)\n"
    "  -e, --events           prints the controllers' events as they come (lines\n"
    "                         starting with \"event\")\n"
    "  --yes                  answers the controller's questions yes (default no)\n"
    "  --                     ends the options\n"
    "  -h, --help             prints this text and ends\n"
    "\n"
    "Steps:\n"
    "  load CS FILE           loads the part program FILE (a name relative to the\n"
    "                         current directory is taken from there) into\n"
    "                         coordinate system CS (0 or 1)\n"
    "  mode MODE              selects the operating mode: auto, manual, mdi or 1 to 3\n"
    "  cmd ID[,IV[,FV[,TEXT]]]\n"
    "                         sends the operator command ID (5000 to 5115) with its\n"
    "                         integer value IV, floating value FV and text TEXT\n"
    "                         (default 0, 0.0 and none); e.g. cmd 5057 selects X,\n"
    "                         cmd 5103 homes, cmd 5094 is cycle start, cmd 5090,0,150\n"
    "                         sets the feed override to 150 %. A homing (5103)\n"
    "                         first waits, at most a minute, until the controller\n"
    "                         sees the selected axis's motor at rest (a moment\n"
    "                         after the open, or once a move ends): before that it\n"
    "                         takes a homing for nothing. It then waits, at most two\n"
    "                         minutes, until the card reports the motor homed (a\n"
    "                         search already under way too): a mode change would\n"
    "                         abort the search. A search that ends without reaching\n"
    "                         home fails the step at once. A rewind (5096) fails,\n"
    "                         printing why, when the controller refused it (a\n"
    "                         program running), a coordinate system has no\n"
    "                         program, or a record that stops programs was listed\n"
    "                         meanwhile (the card left the rewind unanswered)\n"
    "  run MS                 cycle start, then waits until the program has ended\n"
    "                         (every coordinate system stopped again after a run\n"
    "                         or a part counted, and the program rewound for the\n"
    "                         next part), at most MS milliseconds. MS none (or 0)\n"
    "                         puts no limit on the program's running, for long\n"
    "                         jobs: the start must still be taken within a minute;\n"
    "                         a program stopped short of its end (a feed hold, an\n"
    "                         optional stop) is waited for until it goes on, with\n"
    "                         a line on the error stream each time it stops. A\n"
    "                         start the controller declines (as just after a\n"
    "                         mode change) is given again until one is passed on\n"
    "                         to the card (listed as an auto cycle start).\n"
    "                         Fails, printing why, when an error that stops\n"
    "                         programs (an alarm or a warning of the error list)\n"
    "                         is raised meanwhile, when the program stops short of\n"
    "                         its end (no part counted), or when a program is\n"
    "                         already running (another client's start)\n"
    "  wait MS                waits MS milliseconds\n"
    "  status                 prints, for each coordinate system, the program mode\n"
    "                         (0 stop, 1 run, 2 step, 3 hold, 4 jog hold, 5 jog stop)\n"
    "                         and the program's id, lines, executing line, parse\n"
    "                         line, repeat count and pass count\n"
    "  pos                    prints the letter and absolute position of every\n"
    "                         displayed axis of each coordinate system\n"
    "  errors                 prints the controller's error list, newest first, one\n"
    "                         record a line: heading, a tab, the message\n"
    "  parts                  prints the parts counted (PartsTotal)\n"
    "\n"
    "Example, on a card whose NC settings are in the registry of $ZIMO_HOME:\n"
    "  zimo-nc -d 0 load 0 square.nc cmd 5057 cmd 5103 mode auto \\\n"
    "          run 60000 status errors parts\n"
    "\n"
    "Exit status: 0 when every step succeeded; 1 when the server, the object or\n"
    "the controller could not be reached or opened, or a step failed (what\n"
    "failed and why is printed); 2 for a usage error.\n";

std::string HresultText(HRESULT hr) {
  char text[64];
  const char* what = "";
  switch (static_cast<uint32_t>(hr)) {
    case 0x80070057u: what = " (invalid argument)"; break;
    case 0x80004003u: what = " (missing pointer)"; break;
    case 0x80020005u: what = " (argument of the wrong kind)"; break;
    case 0x80020003u: what = " (no such member)"; break;
    case 0x80010108u: what = " (the server went away)"; break;
    case 0x800401F3u:  // no such ProgID
    case 0x80040154u: what = " (not registered; run `zimoserver -RegServer` once)"; break;
    case 0x80080005u: what = " (the server could not be started)"; break;
    default: break;
  }
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
  return text + std::string(what);
}

bool ParseLong(std::string_view text, long low, long high, long* out) {
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

bool ParseDouble(std::string_view text, double* out) {
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

std::string Ansi(const Variant& v) {
  automation::Bstr b;
  return automation::Succeeded(v.To(&b)) ? b.ToAnsi() : std::string();
}

int32_t Long(const Variant& v) {
  int32_t n = 0;
  return automation::Succeeded(v.To(&n)) ? n : 0;
}

// "ID[,IV[,FV[,TEXT]]]" in its parts (the text may hold commas).
std::vector<std::string> SplitCommand(const std::string& arg) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t comma = arg.find(',', start);
    if (comma == std::string::npos) break;
    parts.push_back(arg.substr(start, comma - start));
    start = comma + 1;
  }
  parts.push_back(arg.substr(start));
  return parts;
}

struct Step {
  std::string name;
  std::vector<std::string> args;
};

// The steps' argument counts.
int ArgCount(std::string_view step) {
  if (step == "load") return 2;
  if (step == "mode" || step == "cmd" || step == "wait" || step == "run") return 1;
  if (step == "status" || step == "pos" || step == "errors" || step == "parts") return 0;
  return -1;
}

// Checks a step's arguments; the error text, empty when they are good.
std::string CheckStep(const Step& s) {
  long n = 0;
  double f = 0.0;
  if (s.name == "load" && !ParseLong(s.args[0], 0, 1, &n)) return "load: CS must be 0 or 1";
  if (s.name == "mode" && s.args[0] != "auto" && s.args[0] != "manual" && s.args[0] != "mdi" &&
      !ParseLong(s.args[0], 1, 3, &n)) {
    return "mode: MODE must be auto, manual, mdi or 1 to 3";
  }
  if (s.name == "wait" && !ParseLong(s.args[0], 0, 3600000, &n)) {
    return "wait: MS must be a number of milliseconds up to 3600000";
  }
  if (s.name == "run" && s.args[0] != "none" && !ParseLong(s.args[0], 0, 3600000, &n)) {
    return "run: MS must be a number of milliseconds up to 3600000, or none (or 0) for no limit";
  }
  if (s.name == "cmd") {
    const std::vector<std::string> parts = SplitCommand(s.args[0]);
    if (!ParseLong(parts[0], INT32_MIN, INT32_MAX, &n)) return "cmd: ID must be a number";
    if (parts.size() > 1 && !ParseLong(parts[1], INT32_MIN, INT32_MAX, &n)) {
      return "cmd: IV must be a whole number";
    }
    if (parts.size() > 2 && !ParseDouble(parts[2], &f)) return "cmd: FV must be a number";
  }
  return {};
}

class NcClient {
 public:
  NcClient(std::shared_ptr<automation::Dispatch> nc, int32_t control)
      : nc_(std::move(nc)), control_(control) {}

  // A member by name; the failure, when any, is printed with `what`.
  HRESULT Call(const char* member, std::vector<Variant> args, const std::string& what) {
    const HRESULT hr = Invoke(*nc_, member, std::move(args));
    if (automation::Failed(hr)) {
      std::fprintf(stderr, "zimo-nc: %s failed: %s %s\n", what.c_str(), member,
                   HresultText(hr).c_str());
    }
    return hr;
  }
  HRESULT Get(const char* member, std::vector<Variant> args, Variant* value) {
    automation::DispId id = 0;
    HRESULT hr = nc_->GetIdOfName(member, &id);
    if (automation::Succeeded(hr)) {
      hr = nc_->Invoke(id, automation::kPropertyGet, args, value, nullptr);
    }
    if (automation::Failed(hr)) {
      std::fprintf(stderr, "zimo-nc: %s failed: %s\n", member, HresultText(hr).c_str());
    }
    return hr;
  }
  Variant C() const { return Variant(control_); }

  bool Open(int32_t device) {
    device_ = device;
    Variant ok(0);
    const HRESULT hr = Call("Open", {Variant(device), C(), Variant::ByRef(&ok, automation::VT_I4)},
                            "opening controller " + std::to_string(control_));
    if (automation::Failed(hr)) return false;
    if (hr != automation::S_OK || Long(ok) != 1) {
      std::fprintf(stderr,
                   "zimo-nc: controller %d could not be opened on device %d (is the card there, "
                   "and are its NC settings in the registry?)\n",
                   control_, device);
      return false;
    }
    return true;
  }
  void Close() { (void)Call("Close", {C()}, "closing"); }

  bool Run(const Step& s) {
    if (s.name == "load") {
      const int32_t cs = std::atoi(s.args[0].c_str());
      // The server reads the file: a name relative to this program's
      // directory means nothing there (it runs wherever it was started).
      std::error_code error;
      const std::filesystem::path path = std::filesystem::absolute(s.args[1], error);
      const std::string file = error ? s.args[1] : path.lexically_normal().string();
      const HRESULT hr = Call("OpenFile", {C(), Variant(cs), Text(file)}, "load");
      if (hr == automation::S_FALSE) {
        // The server reads the same file system: a file that cannot be read
        // here says why; otherwise the controller's error list does.
        const char* why = "the controller refused it (the errors step lists why)";
        errno = 0;
        if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
          std::fclose(f);
        } else if (errno != 0) {
          why = std::strerror(errno);
        }
        std::fprintf(stderr, "zimo-nc: load: %s could not be loaded into coordinate system %d: %s\n",
                     file.c_str(), cs, why);
      }
      return hr == automation::S_OK;
    }
    if (s.name == "mode") {
      int32_t mode = s.args[0] == "auto" ? 1 : s.args[0] == "manual" ? 2 : s.args[0] == "mdi" ? 3
                                                                        : std::atoi(s.args[0].c_str());
      return Call("SetMode", {C(), Variant(mode)}, "mode") == automation::S_OK;
    }
    if (s.name == "cmd") {
      if (std::strtol(SplitCommand(s.args[0])[0].c_str(), nullptr, 10) == kRewindCommand) {
        return Rewind(s.args[0]);
      }
      if (SplitCommand(s.args[0])[0] != "5103") return Command(s.args[0]);
      int32_t seen = -1;
      if (!SelectedMotorSeen(&seen)) return false;
      // A motor at rest is homed now; a motor homing already (another
      // client's homing, say) keeps its search, which the controller does
      // not start again: either way the search must end before the next
      // step, whose mode change would abort it.
      const int32_t motor =
          seen == kMotorAtRest || seen == kMotorHoming ? SelectedMotorNumber() : 0;
      if (!Command(s.args[0])) return false;
      return motor == 0 || AwaitHomed(motor);
    }
    if (s.name == "wait") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(s.args[0].c_str())));
      return true;
    }
    if (s.name == "run") {
      return RunProgram(s.args[0] == "none" ? 0 : std::atol(s.args[0].c_str()));
    }
    if (s.name == "status") return Status();
    if (s.name == "pos") return Positions();
    if (s.name == "errors") return Errors();
    if (s.name == "parts") {
      Variant n;
      if (automation::Failed(Get("PartsTotal", {C()}, &n))) return false;
      std::printf("parts %d\n", Long(n));
      return true;
    }
    return false;
  }

 private:
  static Variant Text(const std::string& s) { return Variant(automation::Bstr::FromAnsi(s)); }

  bool Command(const std::string& arg) {
    const std::vector<std::string> parts = SplitCommand(arg);
    const int32_t id = static_cast<int32_t>(std::strtol(parts[0].c_str(), nullptr, 10));
    const int32_t iv = parts.size() > 1 ? static_cast<int32_t>(std::strtol(parts[1].c_str(), nullptr, 10)) : 0;
    const double fv = parts.size() > 2 ? std::strtod(parts[2].c_str(), nullptr) : 0.0;
    Variant text = parts.size() > 3 ? Text(parts[3]) : Variant(automation::Bstr());
    const HRESULT hr = Call("Command", {C(), Variant(id), Variant(iv), Variant(fv), text},
                            "cmd " + parts[0]);
    if (hr == automation::S_FALSE) {
      std::fprintf(stderr, "zimo-nc: cmd %d: not an operator command id\n", id);
    }
    return hr == automation::S_OK;
  }

  // The operator's rewind (cmd 5096). The controller's command answers
  // only whether it knows the id; whether the rewind went through is read
  // from the controller after it: it refuses while a program runs (and
  // only tells the clients so, unrecorded), fails for a coordinate system
  // without a program, and lists a stop record when the card left an
  // exchange of it unanswered (each time anew). Any of these fails the
  // step, printing why.
  bool Rewind(const std::string& arg) {
    const std::string what = "cmd " + SplitCommand(arg)[0];
    std::vector<Record> before, after;
    int32_t changes = 0;
    if (!ReadErrors(&before, &changes, what.c_str())) return false;
    if (!Command(arg)) return false;
    if (!ReadErrors(&after, &changes, what.c_str())) return false;
    // A record that stops programs, listed by the rewind (newest first: the
    // last one found came first).
    const Record* cause = nullptr;
    for (const Record& r : after) {
      if (StopsPrograms(r) && std::find(before.begin(), before.end(), r) == before.end()) {
        cause = &r;
      }
    }
    if (cause != nullptr) {
      std::fprintf(stderr, "zimo-nc: %s: the rewind failed: %s\n", what.c_str(),
                   OneLine(*cause).c_str());
      return false;
    }
    const int32_t systems = NumCoordSystems();
    // The controller refuses while the card's program bit is on: a program
    // running, single-stepping or held.
    bool running = false, active = false, program_on = false;
    if (!ProgramModes(systems, &running, &active, what.c_str(), &program_on)) return false;
    if (program_on) {
      std::fprintf(stderr,
                   "zimo-nc: %s: the rewind was refused: a program is running, held or "
                   "single-stepping (stop it first)\n",
                   what.c_str());
      return false;
    }
    for (int32_t cs = 0; cs < systems; ++cs) {
      Variant loaded(0);
      if (automation::Failed(Get("ProgramLoaded", {C(), Variant(cs)}, &loaded))) return false;
      if (Long(loaded) == 0) {
        std::fprintf(stderr,
                     "zimo-nc: %s: the rewind failed: coordinate system %d has no program (load "
                     "one into each of the controller's %d)\n",
                     what.c_str(), cs, systems);
        return false;
      }
    }
    return true;
  }

  // One record of the error list: its heading and its message.
  struct Record {
    std::string heading;
    std::string message;
    bool operator==(const Record&) const = default;
  };

  // Whether the controller sees the selected axis's motor at rest: a
  // controller that plays the operator panel homes only a motor it sees at
  // rest, and takes a homing it gets before the card's first status reached
  // it (a moment after the open; longer on a busy machine), or while the
  // motor still moves, for nothing, without a word. Waits until it does, at
  // most kMotorSeenLimit; true too when no axis is selected (a homing then
  // does nothing either way) and when the motor is homing already, on the
  // handwheel or with its loop open (no wait changes that: the controller
  // declines the homing as it would at any time). `state_seen` takes the motion
  // state seen, -1 when no axis is selected.
  static constexpr int32_t kMotorAtRest = 0, kMotorHoming = 3;
  bool SelectedMotorSeen(int32_t* state_seen) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kMotorSeenLimit = std::chrono::seconds(60);
    constexpr int32_t kMoving = 1, kMovingToTarget = 2;
    constexpr int32_t kNotSeen = 6;  // not activated, or no status from the card
    const auto end = Clock::now() + kMotorSeenLimit;
    for (;;) {
      Variant state(0);
      const HRESULT hr = Call("GetSelectedAxisMotionMode",
                              {C(), Variant::ByRef(&state, automation::VT_I4)}, "cmd 5103");
      if (automation::Failed(hr)) return false;
      const int32_t seen = Long(state);
      if (hr == automation::S_FALSE ||
          (seen != kNotSeen && seen != kMoving && seen != kMovingToTarget)) {
        *state_seen = hr == automation::S_OK ? seen : -1;
        return true;
      }
      if (Clock::now() >= end) {
        const long long limit_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(kMotorSeenLimit).count();
        if (seen == kNotSeen) {
          std::fprintf(stderr,
                       "zimo-nc: cmd 5103: the controller has not seen the selected axis's motor "
                       "within %lld ms (the motor is not activated, or the card sends no status): "
                       "it would not home it\n",
                       limit_ms);
        } else {
          std::fprintf(stderr,
                       "zimo-nc: cmd 5103: the selected axis's motor still moves after %lld ms: "
                       "the controller homes a motor only at rest\n",
                       limit_ms);
        }
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The card's number (1 to 8) of the selected axis's motor, as the
  // controller's settings give it (value Motor of the key Axis<letter><cs>);
  // 0 when they do not tell.
  int32_t SelectedMotorNumber() {
    Variant letter(int16_t{0}), cs(0);
    if (Call("GetSelectedAxisChar", {C(), Variant::ByRef(&letter, automation::VT_I2)},
             "cmd 5103") != automation::S_OK ||
        automation::Failed(Get("CoordSystem", {C()}, &cs))) {
      return 0;
    }
    int16_t l = 0;
    (void)letter.To(&l);
    if (l < 'A' || l > 'Z') return 0;
    const std::string path = "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device" +
                             std::to_string(device_) + "\\Nc" + std::to_string(control_) +
                             "\\Axis" + static_cast<char>(l) + std::to_string(Long(cs) & 1);
    auto key = zimo::platform::RegistryKey::Open(zimo::platform::kHkeyLocalMachine, path,
                                                 zimo::platform::kKeyRead);
    if (!key.ok()) return 0;
    auto motor = key->GetDword("Motor");
    return motor.ok() && *motor < 8 ? static_cast<int32_t>(*motor) + 1 : 0;
  }

  // Waits until the card reports motor `motor` homed and no longer
  // searching, at most kHomingLimit. A mode change aborts every move of the
  // card, a homing search too: the steps after a homing wait for its end,
  // as an operator does. The card is asked itself (after the homing, which
  // the controller sent before its command returned), not a status copy
  // that may still be older than the homing.
  bool AwaitHomed(int32_t motor) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kHomingLimit = std::chrono::seconds(120);
    if (card_ == nullptr) {
      std::shared_ptr<automation::Dispatch> card;
      if (automation::Failed(automation::CreateInstance("ZimoServer.ZimoDevice.1", &card)) ||
          !card || Invoke(*card, "Open", {Variant(device_)}) != automation::S_OK) {
        std::fprintf(stderr, "zimo-nc: cmd 5103: the card could not be asked whether motor %d "
                             "is homed\n", motor);
        return false;
      }
      card_ = std::move(card);
    }
    const std::string ask = "#" + std::to_string(motor) + "?";
    const auto end = Clock::now() + kHomingLimit;
    bool searched = false;
    std::string last = "the card did not answer";
    for (;;) {
      Variant answer{automation::Bstr()};
      const HRESULT hr =
          Invoke(*card_, "GetResponse",
                 {Variant(device_), Text(ask), Variant::ByRef(&answer, automation::VT_BSTR)});
      if (hr == automation::RPC_E_DISCONNECTED) {
        std::fprintf(stderr, "zimo-nc: cmd 5103: the server went away while motor %d was homing\n",
                     motor);
        return false;
      }
      // Two words of six hex digits: bit 10 of the first, a home search
      // under way; bit 10 of the second, the home complete.
      const std::string reply = hr == automation::S_OK ? Ansi(answer) : std::string();
      if (reply.size() >= 12) {
        const bool searching =
            ((std::strtoul(reply.substr(0, 6).c_str(), nullptr, 16) >> 10) & 1u) != 0;
        const bool homed =
            ((std::strtoul(reply.substr(6, 6).c_str(), nullptr, 16) >> 10) & 1u) != 0;
        if (!searching && homed) return true;
        if (searching) {
          searched = true;
          last = "its search is still under way";
        } else if (searched) {
          std::fprintf(stderr,
                       "zimo-nc: cmd 5103: the home search of motor %d ended without its home "
                       "complete (aborted: a mode change, abort or kill, or the motor's loop "
                       "opened)\n",
                       motor);
          return false;
        } else {
          last = "no home search of it was seen";
        }
      } else {
        last = "the card did not answer \"" + ask + "\" when last asked";
      }
      if (Clock::now() >= end) {
        std::fprintf(stderr,
                     "zimo-nc: cmd 5103: motor %d of the selected axis was not homed within %lld "
                     "ms: %s\n",
                     motor,
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(kHomingLimit)
                             .count()),
                     last.c_str());
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  static HRESULT Invoke(automation::Dispatch& object, const char* member,
                        std::vector<Variant> args) {
    automation::DispId id = 0;
    const HRESULT named = object.GetIdOfName(member, &id);
    if (automation::Failed(named)) return named;
    return object.Invoke(id, automation::kMethod, args, nullptr, nullptr);
  }

  // The error list, newest first, and its change counter. With `unless`,
  // a list whose counter is still *unless is not walked again: `records`
  // keeps the list read before.
  bool ReadErrors(std::vector<Record>* records, int32_t* changes, const char* what,
                  const int32_t* unless = nullptr) {
    Variant header{automation::Bstr()}, message{automation::Bstr()}, count(0), changed(0);
    if (automation::Failed(Call("GetFirstError", {C(), Variant::ByRef(&header, automation::VT_BSTR),
                                                  Variant::ByRef(&message, automation::VT_BSTR),
                                                  Variant::ByRef(&count, automation::VT_I4),
                                                  Variant::ByRef(&changed, automation::VT_I4)},
                                what))) {
      return false;
    }
    if (changes != nullptr) *changes = Long(changed);
    if (unless != nullptr && *unless == Long(changed)) return true;
    records->clear();
    if (Long(count) <= 0) return true;
    records->push_back({Ansi(header), Ansi(message)});
    for (;;) {
      Variant more(0);
      if (automation::Failed(Call("GetNextError", {C(), Variant::ByRef(&header, automation::VT_BSTR),
                                                   Variant::ByRef(&message, automation::VT_BSTR),
                                                   Variant::ByRef(&more, automation::VT_I4)},
                                  what))) {
        return false;
      }
      if (Long(more) == 0) return true;
      records->push_back({Ansi(header), Ansi(message)});
    }
  }

  // A record that stops programs: a heading's severity, the word after its
  // kind ("Syntax Alarm(Inhibit): ...", "Axis Warning(X): ..."), is
  // "Alarm(Inhibit)" for the errors that kill the motors and "Warning" for
  // those that abort the programs; messages and notes say "Message".
  static bool StopsPrograms(const Record& r) {
    const size_t space = r.heading.find(' ');
    if (space == std::string::npos) return false;
    const std::string_view severity = std::string_view(r.heading).substr(space + 1);
    return severity.starts_with("Alarm(Inhibit)") || severity.starts_with("Warning");
  }

  // A record as one line: its heading without the time, then its message.
  static std::string OneLine(const Record& r) {
    std::string heading = r.heading.substr(0, r.heading.find(" @ "));
    if (!heading.empty() && heading.back() == ':') heading.pop_back();
    return heading + ": " + r.message;
  }

  int32_t PartsTotal(bool* ok) {
    Variant n;
    *ok = automation::Succeeded(Get("PartsTotal", {C()}, &n));
    return Long(n);
  }

  // The program mode of every coordinate system: any running (1), any
  // other than stop (0), and into *any_program_on any with the card's
  // program bit on (running 1, single-stepping 2, held 3); false when the
  // controller could not be asked.
  bool ProgramModes(int32_t systems, bool* any_running, bool* any_active,
                    const char* what = "run", bool* any_program_on = nullptr,
                    bool* any_held = nullptr) {
    *any_running = *any_active = false;
    if (any_program_on != nullptr) *any_program_on = false;
    if (any_held != nullptr) *any_held = false;
    for (int32_t cs = 0; cs < systems; ++cs) {
      Variant mode(0);
      if (automation::Failed(Call("GetProgramMode",
                                  {C(), Variant(cs), Variant::ByRef(&mode, automation::VT_I4)},
                                  what))) {
        return false;
      }
      if (Long(mode) == 1) *any_running = true;
      if (Long(mode) != 0) *any_active = true;
      if (any_program_on != nullptr && Long(mode) >= 1 && Long(mode) <= 3) *any_program_on = true;
      if (any_held != nullptr && Long(mode) == 3) *any_held = true;
    }
    return true;
  }

  // Cycle start, then the program's end. The run succeeded when the
  // program reached its end, which counts a part, with no error raised
  // meanwhile that stops programs (an alarm kills the motors, a warning
  // aborts the programs); such an error fails the run at once, its text
  // printed. The controller declines a start until a mode change's restart
  // is done or the axes are homed; the start is given again until the
  // program runs. A program already running when the step begins is not
  // this run's: a start then changes nothing, so the step fails.
  // A limit of 0 puts no limit on the program's running (a job of hours):
  // the start must still be taken within kStartLimit (the program seen
  // running; a start the controller passed on to the card gives it
  // kStartLimit more from the look that listed it); a program stopped
  // short of its end (an operator's hold or stop) is waited for as long as
  // it takes to go on, and each stop is said once on the error stream.
  bool RunProgram(long limit_ms) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kStartLimit = std::chrono::seconds(60);
    const bool unlimited = limit_ms == 0;
    const long start_ms = unlimited
                              ? static_cast<long>(
                                    std::chrono::duration_cast<std::chrono::milliseconds>(kStartLimit)
                                        .count())
                              : limit_ms;
    bool ok = false;
    const int32_t parts = PartsTotal(&ok);
    if (!ok) return false;
    const int32_t systems = NumCoordSystems();
    bool running = false, active = false;
    if (!ProgramModes(systems, &running, &active)) return false;
    if (running) {
      std::fprintf(stderr,
                   "zimo-nc: run: a program is already running (another client's start); a start "
                   "now would change nothing\n");
      return false;
    }
    // What was listed before the start is not this run's.
    std::vector<Record> before, now;
    int32_t changes = 0;
    if (!ReadErrors(&before, &changes, "run")) return false;
    now = before;
    // Where each coordinate system's program stood before the start.
    std::vector<int32_t> lines_before;
    if (!ExecutingLines(systems, &lines_before)) return false;

    auto end = Clock::now() + std::chrono::milliseconds(start_ms);
    auto next_start = Clock::now();
    bool started = false, stopped_short = false, passed_on = false;
    bool pass_on_looked = false;  // a look has listed the start passed on
    bool said_stopped = false;  // the stop the user was last told of lasts
    // The line of that stop: a program that went on and stopped again
    // between two looks (unseen running) stands at another line.
    int32_t told_line = -1;
    // The line of the stop seen now, and since when it is seen there. A
    // stop is told once it has lasted a second: the card stops at the
    // program's end a moment before the end is counted (longer on a busy
    // machine), which is no stop to tell.
    int32_t stop_line = -1;
    auto stop_since = Clock::now();
    for (bool first = true;; first = false) {
      if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // One look at the program: the parts, the modes, the error list and
      // the lines, in that order.
      const int32_t counted = PartsTotal(&ok);
      if (!ok) return false;
      bool held = false;
      if (!ProgramModes(systems, &running, &active, "run", nullptr, &held)) return false;
      // An error that stops programs, raised since the start.
      const int32_t seen = changes;
      if (!ReadErrors(&now, &changes, "run", &seen)) return false;
      std::vector<int32_t> lines_now;
      if (!ExecutingLines(systems, &lines_now)) return false;
      const auto looked = Clock::now();
      const Record* cause = nullptr;
      for (const Record& r : now) {  // newest first: the last one found came first
        if (StopsPrograms(r) && std::find(before.begin(), before.end(), r) == before.end()) {
          cause = &r;
        }
      }
      // A start the controller passed on to the card is listed as such (one
      // it declines, before the mode change's restart is done, is not):
      // it is not given again. On a busy machine a short program can run
      // to its end between two looks, unseen, and a second start would
      // make a second part.
      for (const Record& r : now) {
        if (r.heading.find(kCycleStartRecord) != std::string::npos &&
            r.message == kCycleStartText &&
            std::find(before.begin(), before.end(), r) == before.end()) {
          passed_on = true;
        }
      }
      if (cause != nullptr) {
        std::fprintf(stderr, "zimo-nc: run: the program was stopped by an error: %s\n",
                     OneLine(*cause).c_str());
        return false;
      }
      if (counted != parts) started = true;  // a program so short it was never seen running
      if (active) started = true;
      // A program that reached a stop between two looks (on a busy machine
      // it may have run from its start to its first stop unseen) stands at
      // another line than before the start: it has begun. A rewind (line 0)
      // is no beginning.
      for (int32_t cs = 0; cs < systems; ++cs) {
        const std::size_t i = static_cast<std::size_t>(cs);
        if (lines_now[i] != 0 && lines_now[i] != lines_before[i]) started = true;
      }
      if (started && !active && counted != parts) {
        return AwaitRewound(systems, unlimited ? Clock::now() + kStartLimit : end);
      }
      // Stopped without reaching its end (yet: the end's count may come a
      // moment after the card stopped).
      stopped_short = started && !active;
      // A feed hold is a stop too (the program stays in its run, held):
      // told as the program's own stops are.
      const bool standing = stopped_short || (started && held && !running);
      if (!standing || lines_now[0] != stop_line) stop_since = looked;
      stop_line = standing ? lines_now[0] : -1;
      // A start the controller passed on to the card: what is left is to see
      // the program run, which gets kStartLimit again from the first look
      // that listed the start (the server's view of the card's line and mode
      // can lag the card by seconds on a busy machine, and this process may
      // have been held up past the start's limit meanwhile). Not for ever:
      // the card may refuse the run it was sent (its motors' loops open) or
      // stop answering, and the program is then never seen running.
      if (unlimited && passed_on && !pass_on_looked) {
        pass_on_looked = true;
        end = std::max(end, looked + kStartLimit);
      }
      if (unlimited && started) {
        end = Clock::time_point::max();
        const bool told_now = !said_stopped || lines_now[0] != told_line;
        if (standing && told_now && looked - stop_since >= std::chrono::seconds(1)) {
          int32_t v[6] = {};
          (void)ProgramStatus(0, v, "run");
          std::fprintf(stderr,
                       "zimo-nc: run: the program is stopped at line %d of %d; waiting for it "
                       "to go on (no limit)\n",
                       lines_now[0], v[1]);
          told_line = lines_now[0];
          said_stopped = true;
        } else if (!standing) {
          said_stopped = false;
        }
      }
      if (Clock::now() >= end) {
        if (stopped_short) {
          int32_t v[6] = {};
          (void)ProgramStatus(0, v, "run");
          std::fprintf(stderr,
                       "zimo-nc: run: the program stopped at line %d of %d without reaching its "
                       "end (no part counted)\n",
                       v[2], v[1]);
        } else if (started) {
          std::fprintf(stderr, "zimo-nc: run: the program did not end within %ld ms\n", limit_ms);
        } else {
          // Errors listed before the start may be why it was not taken (the
          // motors of a killed run are still open loop, say): the oldest.
          const Record* oldest = nullptr;
          int count = 0;
          for (const Record& r : now) {
            if (StopsPrograms(r)) oldest = &r, ++count;
          }
          std::string why;
          if (oldest != nullptr) {
            why = ": the error list holds " + OneLine(*oldest);
            if (count > 1) why += " (and " + std::to_string(count - 1) + " more that stop programs)";
          } else {
            // Else the newest record since the first start: a declined
            // start says why (the axes not homed, say).
            for (const Record& r : now) {
              if (std::find(before.begin(), before.end(), r) != before.end()) continue;
              why = ": the newest record is " + OneLine(r);
              break;
            }
          }
          std::fprintf(stderr, "zimo-nc: run: the program did not start within %ld ms%s\n",
                       start_ms, why.c_str());
        }
        return false;
      }
      // The start (again, once a second, while the controller declines it),
      // given only on this look: a program not begun, no start passed on.
      // A look older than a moment (this process held up after it, on a
      // busy machine) is taken again first: another client's start meanwhile
      // may have run the program to a stop, which a start would run past.
      if (!started && !passed_on && Clock::now() >= next_start) {
        if (Clock::now() - looked > std::chrono::milliseconds(250)) continue;
        if (!Command("5094")) return false;
        next_start = Clock::now() + std::chrono::seconds(1);
      }
    }
  }

  // Where the program of each coordinate system stands (the line the card
  // reports executing; 0 without a program).
  bool ExecutingLines(int32_t systems, std::vector<int32_t>* lines) {
    lines->assign(static_cast<std::size_t>(systems), 0);
    for (int32_t cs = 0; cs < systems; ++cs) {
      int32_t v[6] = {};
      const HRESULT hr = ProgramStatus(cs, v, "run");
      if (automation::Failed(hr)) return false;
      if (hr == automation::S_OK) (*lines)[static_cast<std::size_t>(cs)] = v[2];
    }
    return true;
  }

  // After a program's end the controller rewinds it for the next part: the
  // card's line back to 0 and the first lines read again. That follows the
  // part's count by a moment (longer on a busy machine); what the steps
  // after a run show is the rewound program. Waits for it, until `end` at
  // most: the run has succeeded either way.
  bool AwaitRewound(int32_t systems, std::chrono::steady_clock::time_point end) {
    for (;;) {
      bool rewound = true;
      for (int32_t cs = 0; cs < systems && rewound; ++cs) {
        int32_t v[6] = {};
        const HRESULT hr = ProgramStatus(cs, v, "run");
        if (automation::Failed(hr)) return false;
        if (hr == automation::S_OK && v[1] > 0) rewound = v[2] == 0 && v[3] > 0;
      }
      if (rewound || std::chrono::steady_clock::now() >= end) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The program status of coordinate system `cs` (id, lines, line, parse
  // line, repeat, count) into v; S_FALSE when it has no program.
  HRESULT ProgramStatus(int32_t cs, int32_t v[6], const char* what) {
    Variant x[6] = {Variant(0), Variant(0), Variant(0), Variant(0), Variant(0), Variant(0)};
    std::vector<Variant> args = {C(), Variant(cs)};
    for (Variant& a : x) args.push_back(Variant::ByRef(&a, automation::VT_I4));
    const HRESULT hr = Call("GetProgramStatus", std::move(args), what);
    for (int i = 0; i < 6; ++i) v[i] = Long(x[i]);
    return hr;
  }

  int32_t NumCoordSystems() {
    Variant n;
    if (automation::Failed(Get("NumCoordSystems", {C()}, &n))) return 0;
    const int32_t count = Long(n);
    return count < 1 ? 1 : count > 2 ? 2 : count;
  }

  bool Status() {
    const int32_t systems = NumCoordSystems();
    for (int32_t cs = 0; cs < systems; ++cs) {
      Variant mode(0);
      if (automation::Failed(Call("GetProgramMode", {C(), Variant(cs),
                                                     Variant::ByRef(&mode, automation::VT_I4)},
                                  "status"))) {
        return false;
      }
      int32_t v[6] = {};
      const HRESULT hr = ProgramStatus(cs, v, "status");
      if (automation::Failed(hr)) return false;
      if (hr == automation::S_FALSE) {
        std::printf("cs %d: mode %d, no program\n", cs, Long(mode));
      } else {
        std::printf("cs %d: mode %d, program %d, lines %d, line %d, parse line %d, repeat %d, "
                    "count %d\n",
                    cs, Long(mode), v[0], v[1], v[2], v[3], v[4], v[5]);
      }
    }
    return true;
  }

  bool Positions() {
    // The positions the controller keeps are refreshed only when asked:
    // without this they read as they stood at the last refresh (0 at open).
    if (automation::Failed(Call("UpdateAllMotors", {C()}, "pos"))) return false;
    const int32_t systems = NumCoordSystems();
    for (int32_t cs = 0; cs < systems; ++cs) {
      for (int32_t motor = 0; motor < 9; ++motor) {
        Variant adr{automation::Bstr()}, pos{automation::Bstr()};
        const HRESULT hr = Call("GetMotorPosStr",
                                {C(), Variant(cs), Variant(motor), Variant(0), Variant(0),
                                 Variant::ByRef(&adr, automation::VT_BSTR),
                                 Variant::ByRef(&pos, automation::VT_BSTR)},
                                "pos");
        if (automation::Failed(hr)) return false;
        if (hr == automation::S_OK) {
          std::string text = Ansi(pos);
          text.erase(0, text.find_first_not_of(' '));
          std::printf("cs %d %s %s\n", cs, Ansi(adr).c_str(), text.c_str());
        }
      }
    }
    return true;
  }

  bool Errors() {
    std::vector<Record> records;
    if (!ReadErrors(&records, nullptr, "errors")) return false;
    std::printf("errors %zu\n", records.size());
    for (const Record& r : records) std::printf("%s\t%s\n", r.heading.c_str(), r.message.c_str());
    return true;
  }

  std::shared_ptr<automation::Dispatch> nc_;
  int32_t control_;
  int32_t device_ = 0;
  std::shared_ptr<automation::Dispatch> card_;  // a device object, made when first needed
};

// One event as a line: "event", its name, its arguments (texts quoted).
void PrintEvent(automation::DispId id, std::span<Variant> args) {
  const automation::MemberInfo* member =
      zimo::server::k_IZimoNCEvents.Find(id, automation::kMethod);
  std::string line = "event ";
  line += member != nullptr ? member->name : std::string_view("?");
  for (const Variant& a : args) {
    line += ' ';
    line += a.vt() == automation::VT_BSTR ? "\"" + Ansi(a) + "\"" : std::to_string(Long(a));
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  long device = 0, control = 0;
  bool print_events = false, answer_yes = false, options_done = false;
  std::vector<Step> steps;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_done && (arg == "-h" || arg == "--help")) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (!options_done && (arg == "-d" || arg == "--device" || arg == "-c" || arg == "--control")) {
      const bool is_device = arg == "-d" || arg == "--device";
      if (i + 1 >= argc ||
          !ParseLong(argv[i + 1], 0, is_device ? 7 : 1, is_device ? &device : &control)) {
        std::fprintf(stderr, "zimo-nc: %s needs a number from 0 to %d\n", arg.c_str(),
                     is_device ? 7 : 1);
        return 2;
      }
      ++i;
      continue;
    }
    if (!options_done && (arg == "-e" || arg == "--events")) {
      print_events = true;
      continue;
    }
    if (!options_done && arg == "--yes") {
      answer_yes = true;
      continue;
    }
    if (!options_done && arg == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "zimo-nc: unknown option %s\n%s", arg.c_str(), kHelp);
      return 2;
    }
    options_done = true;
    const int count = ArgCount(arg);
    if (count < 0) {
      std::fprintf(stderr, "zimo-nc: unknown step %s (see zimo-nc --help)\n", arg.c_str());
      return 2;
    }
    if (i + count >= argc) {
      std::fprintf(stderr, "zimo-nc: %s needs %d argument%s\n", arg.c_str(), count,
                   count == 1 ? "" : "s");
      return 2;
    }
    Step s{arg, {}};
    for (int k = 0; k < count; ++k) s.args.emplace_back(argv[++i]);
    if (const std::string why = CheckStep(s); !why.empty()) {
      std::fprintf(stderr, "zimo-nc: %s\n", why.c_str());
      return 2;
    }
    steps.push_back(std::move(s));
  }

  std::shared_ptr<automation::Dispatch> nc;
  const HRESULT created = automation::CreateInstance("ZimoServer.ZimoNC", &nc);
  if (automation::Failed(created) || !nc) {
    std::string why = HresultText(created);
    if (const std::string stale = zimo::tools::RegisteredServerProblem(); !stale.empty()) why = stale;
    std::fprintf(stderr, "zimo-nc: the NC object could not be created: %s\n", why.c_str());
    return 1;
  }
  std::mutex print_mu;
  std::shared_ptr<automation::EventSink> sink;
  uint32_t cookie = 0;
  if (print_events || answer_yes) {
    sink = automation::MakeEventSink(
        zimo::server::k_IZimoNCEvents,
        [&](automation::DispId id, std::span<Variant> args, Variant* result) -> HRESULT {
          std::lock_guard lock(print_mu);
          if (print_events) PrintEvent(id, args);
          if (result != nullptr) {
            // Questions: yes only when asked to; searches go on.
            *result = Variant(id == zimo::server::kNcEventMessageQuery ? (answer_yes ? 1 : 0) : 1);
          }
          return automation::S_OK;
        });
    const HRESULT advised = nc->Advise(zimo::server::kIid_IZimoNCEvents, sink, &cookie);
    if (automation::Failed(advised)) {
      std::fprintf(stderr, "zimo-nc: the events could not be received: %s\n",
                   HresultText(advised).c_str());
      return 1;
    }
  }

  NcClient client(nc, static_cast<int32_t>(control));
  if (!client.Open(static_cast<int32_t>(device))) return 1;
  bool ok = true;
  for (const Step& s : steps) {
    std::fflush(stdout);
    if (!client.Run(s)) {
      ok = false;
      break;
    }
  }
  std::fflush(stdout);
  client.Close();
  if (sink) (void)nc->Unadvise(zimo::server::kIid_IZimoNCEvents, cookie);
  return ok ? 0 : 1;
}
