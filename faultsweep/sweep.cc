#include "sweep.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iomanip>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "automation/activation.h"
#include "automation/dispatch.h"
#include "automation/variant.h"
#include "cardsim/card.h"
#include "check_table.h"
#include "checks.h"
#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "corvan/download_api.h"
#include "corvan/identify_api.h"
#include "eth_test_fixture.h"
#include "host/device_server.h"
#include "host/driver_host.h"
#include "host/host_config.h"
#include "library_harness.h"
#include "link/device_registry.h"
#include "link/library_app.h"
#include "link/server_activation.h"
#include "platform/file_mapping.h"
#include "platform/home.h"
#include "platform/process.h"
#include "serial_card_fixture.h"
#include "server_rig.h"
#include "temp_home.h"

namespace zimo::faultsweep {

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using corvan::testing::SerialCard;
using corvan::testing::StandInServer;

constexpr char kOperationVariable[] = "FAULTSWEEP_OPERATION";
constexpr char kFlagVariable[] = "FAULTSWEEP_FLAG";
constexpr std::uint32_t kSweptDevice = 0;
constexpr std::uint32_t kOtherDevice = 1;
// How often the sweep and its processes look for what they wait on (files,
// a process's end, the card's log).
constexpr auto kPoll = 10ms;
// How long the sweep waits for a step of one of its processes that may
// start the server: a minute past the process's own wait for the server's
// activation (kSetUpHangs), so that a slow start ends in the process's own
// report, not in a kill taken for a hang.
constexpr auto kChildHangs = kSetUpHangs + 60s;

// How long the operation's processes and its next client may take before
// the sweep calls them hung.
std::chrono::seconds HangLimit(const Operation& op) {
  return op.hangs_after_seconds > 0 ? std::chrono::seconds(op.hangs_after_seconds) : kChildHangs;
}

// This program again, for a child role: its running file even when the
// build has replaced the file on disk meanwhile.
std::string SelfPath() { return "/proc/self/exe"; }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The command lines of the card's log (control characters, logged as "^X"
// and the like, are the link's own handling of the exchanges around them).
std::vector<std::string> CommandLines(const std::vector<std::string>& log) {
  std::vector<std::string> lines;
  for (const std::string& entry : log) {
    if (entry.size() == 2 && entry[0] == '^') continue;
    lines.push_back(entry);
  }
  return lines;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A line that opens or closes something on the card, or changes a setting.
bool OpensOrCloses(const std::string& line) {
  const std::string u = Upper(line);
  for (const char* start : {"OPEN", "CLOSE", "CLS", "DEFINE", "DEF ", "DELETE", "DEL ", "ENABLE",
                            "ENA ", "DISABLE", "DIS ", "UNDEF", "GAT", "ENDG", "END GAT"}) {
    if (u.rfind(start, 0) == 0) return true;
  }
  if (u.find(" ENA PLC") != std::string::npos || u.find(" DIS PLC") != std::string::npos) {
    return true;
  }
  // An I-variable write.
  if (u.size() > 2 && u[0] == 'I' && std::isdigit(static_cast<unsigned char>(u[1]))) {
    return u.find('=') != std::string::npos;
  }
  return false;
}

// Which exchanges of a clean run of `lines` to inject at.
std::vector<int> ChooseExchanges(const std::vector<std::string>& lines, bool fast) {
  const int n = static_cast<int>(lines.size());
  std::set<int> chosen;
  if (n == 0) return {};
  chosen.insert(0);
  chosen.insert(n - 1);
  if (fast) {
    // The first line that opens a buffer, else the first that changes
    // anything.
    int opening = -1;
    for (int k = 0; k < n && opening < 0; ++k) {
      if (Upper(lines[static_cast<std::size_t>(k)]).rfind("OPEN", 0) == 0) opening = k;
    }
    for (int k = 0; k < n && opening < 0; ++k) {
      if (OpensOrCloses(lines[static_cast<std::size_t>(k)])) opening = k;
    }
    // The opening itself and the first exchange inside what it opened.
    if (opening >= 0) chosen.insert(opening);
    if (opening >= 0 && opening + 1 < n) chosen.insert(opening + 1);
    return {chosen.begin(), chosen.end()};
  }
  if (n <= 40) {
    for (int k = 0; k < n; ++k) chosen.insert(k);
    return {chosen.begin(), chosen.end()};
  }
  for (int k = 0; k < n; ++k) {
    if (OpensOrCloses(lines[static_cast<std::size_t>(k)])) chosen.insert(k);
  }
  constexpr int kSpread = 20;
  for (int i = 1; i < kSpread; ++i) chosen.insert(i * (n - 1) / kSpread);
  return {chosen.begin(), chosen.end()};
}

// Runs `ask` on a thread of its own and gives its answer, or `late` when it
// did not answer within `seconds` (the thread is then left to end by
// itself: it holds nothing of the caller's).
std::string AnsweredWithin(int seconds, std::function<std::string()> ask, const std::string& late) {
  auto reply = std::make_shared<std::promise<std::string>>();
  std::future<std::string> got = reply->get_future();
  std::thread([reply, ask = std::move(ask)] { reply->set_value(ask()); }).detach();
  if (got.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) return late;
  return got.get();
}

// One sweep's cards: device 0 (the swept card) and device 1 (another card,
// for the other clients) on serial ports of their own, the home, and a
// stand-in for the server's device table. Made afresh for every run, so no
// run meets what another left.
class Rig {
 public:
  explicit Rig(Link link) : link_(link) {
    if (Served()) RegisterServer();
    if (link == Link::kPci || link == Link::kServerPci || link == Link::kUsb) {
      // The PCI (or USB) card behind a driver host inside this process,
      // which the operation's process reaches through the driver's device.
      const bool usb = link == Link::kUsb;
      const auto location = usb ? corvan::kLocationUsb : corvan::kLocationPci;
      (void)corvan::RegisterDevice(kSweptDevice, location, 0, nullptr);
      if (!usb) (void)corvan::SetLocationRegDword(location, 0, "EnableInterrupts", 0);
      devices_ = std::make_unique<drivers::host::DeviceServer>(host_.kernel());
      devices_->Start();
      drivers::host::CardConfig config;
      std::string error;
      if (drivers::host::ParseCardConfig(usb ? "usb older" : "pci older", &config, &error) &&
          host_.AddCard(config, &card_id_) == 0) {
        (void)corvan::testing::WaitForDriverDevice(usb ? "ZimoUSB0" : "ZimoPCI0");
      }
    } else if (link == Link::kEthUdp || link == Link::kEthTcp || link == Link::kServerEth) {
      // The card on a loopback address of its own; the server's cards keep
      // their DPR mirror on, as the driver host's do.
      const std::string address = corvan::testing::UniqueLoopbackAddress();
      const bool tcp = link == Link::kEthTcp;
      (void)corvan::RegisterDevice(kSweptDevice, corvan::kLocationEthernet, 0, nullptr);
      (void)corvan::SetLocationRegDword(corvan::kLocationEthernet, 0, "IPAddress",
                                        corvan::testing::AddressNumber(address));
      (void)corvan::SetLocationRegDword(corvan::kLocationEthernet, 0, "TCPMode", tcp ? 1 : 0);
      if (link == Link::kServerEth) {
        (void)corvan::SetLocationRegDword(corvan::kLocationEthernet, 0, "DPRAutoActive", 1);
      }
      eth_ = std::make_unique<corvan::testing::EthCard>(address, !tcp, tcp);
    } else {
      (void)corvan::RegisterDevice(kSweptDevice, corvan::kLocationSerial, 1, nullptr);
      (void)corvan::SetLocationRegDword(corvan::kLocationSerial, 1, "SerCharTimeout",
                                        kCharTimeoutMs);
      card_ = std::make_unique<SerialCard>(1);
    }
    (void)corvan::RegisterDevice(kOtherDevice, corvan::kLocationSerial, 2, nullptr);
    (void)corvan::SetLocationRegDword(corvan::kLocationSerial, 2, "SerCharTimeout",
                              corvan::testing::kTestCharTimeoutMs);
    other_ = std::make_unique<SerialCard>(2);
    if (!Served()) server_ = std::make_unique<StandInServer>();
    // A server the operation starts: the other card's client opens once the
    // operation runs (its open would start the server first).
    if (link != Link::kServerStart) OpenOther(kSetUpHangs);
  }
  ~Rig() {
    if (card_) card_->card().StopServoThread();
    if (eth_) eth_->card().StopServoThread();
    if (other_open_) ShutdownZimoDevice(kOtherDevice, 1);
    corvan::App().End();
    server_.reset();
    devices_.reset();
    if (server_pid_ > 0 || later_server_pid_ > 0) {
      // The server ends once its last client has gone; one that does not
      // is stopped, so that no run meets the server of another. (After a
      // server kill, the one the next client started too.)
      const auto deadline = Clock::now() + 60s;
      for (pid_t pid : {server_pid_, later_server_pid_}) {
        if (pid <= 0) continue;
        while (platform::IsProcessAlive(pid) && Clock::now() < deadline) {
          std::this_thread::sleep_for(10ms);
        }
        if (platform::IsProcessAlive(pid)) ::kill(pid, SIGKILL);
      }
      (void)platform::UnlinkHomeSharedMemory();
    }
  }

  // The running server's process id, from the shared device table it
  // created (0 when none runs).
  static pid_t RunningServer() {
    auto mapping = platform::FileMapping::Open(corvan::kSharedTableName);
    if (!mapping.ok()) return 0;
    const corvan::SharedDeviceTable* table = corvan::SharedTableAt(mapping->data());
    return table != nullptr ? static_cast<pid_t>(table->ServerProcessId) : 0;
  }

  // Kills the running server (SIGKILL) and waits for its end; its id in
  // *killed. Empty when it is gone, else why not. (A killed process ends
  // once its threads leave the kernel; on a machine busy with its disk that
  // can take many seconds: only a process that never ends fails here.)
  std::string KillServer(pid_t* killed) {
    *killed = RunningServer();
    if (*killed <= 0) return Body(Check::kServerNotFound, "", "");
    if (::kill(*killed, SIGKILL) != 0) return Body(Check::kServerNotKilled, "", "");
    const auto deadline = Clock::now() + kChildHangs;
    while (platform::IsProcessAlive(*killed)) {
      if (Clock::now() > deadline) {
        return Body(Check::kKilledServerLingers, "",
                    " " + std::to_string(kChildHangs.count()) + " s");
      }
      std::this_thread::sleep_for(kPoll);
    }
    return std::string();
  }

  // A server started after the first (by the next client, after a kill):
  // waited for as the first is when the rig goes.
  void AlsoWaitForServer(pid_t pid) {
    if (pid > 0 && pid != server_pid_) later_server_pid_ = pid;
  }

  // Whether the swept card is reached through a running ZimoServer.
  bool Served() const {
    return link_ == Link::kServerSerial || link_ == Link::kServerPci ||
           link_ == Link::kServerStart || link_ == Link::kServerEth;
  }
  // Whether the swept card is on Ethernet, or on USB.
  bool Ethernet() const { return eth_ != nullptr; }
  bool Usb() const { return link_ == Link::kUsb; }

  bool ok() { return card_ != nullptr || eth_ != nullptr || host_.SimCard(card_id_) != nullptr; }
  cardsim::Card& card() {
    return card_ ? card_->card() : eth_ ? eth_->card() : *host_.SimCard(card_id_);
  }
  std::string home() const { return home_.path().string(); }

  // A plain query on the other card, from this process, while the swept
  // operation is in its fault: empty when answered right within the bound,
  // else the failure.
  std::string OtherClientServed() {
    if (!other_open_ && link_ == Link::kServerStart) OpenOther(std::chrono::seconds(0));
    if (!other_open_) return Failure(Check::kOtherCardNotOpen);
    const std::string expected = std::to_string(other_->card().IVar(10)) + "\r";
    const std::string late =
        Failure(Check::kOtherCardLate, " " + std::to_string(kOtherClientSeconds) + " s");
    const std::string answer = AnsweredWithin(
        kOtherClientSeconds,
        [] {
          char buffer[128] = {};
          const std::uint32_t word =
              ZimoGetResponseExA(kOtherDevice, buffer, sizeof buffer, "I10");
          char status[32];
          std::snprintf(status, sizeof status, " (status %08X)", word);
          return std::string(buffer) + status;
        },
        late);
    if (answer == late) return late;
    if (answer.rfind(expected + " (status 8", 0) != 0) {
      return Failure(Check::kOtherCardWrong, " '" + answer + "' for I10, not " + expected);
    }
    return std::string();
  }

 private:
  // Opens the other card, asked again until `within` has passed: before the
  // run it is a set-up step, and a crowded machine can slow the card's
  // answer to the open past the port's time-out. (Once the operation runs,
  // one open: its failure is then the other client's.)
  void OpenOther(std::chrono::seconds within) {
    const auto deadline = Clock::now() + within;
    while (!(other_open_ = OpenZimoDevice(kOtherDevice) == 1) && Clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
    }
    if (Served() && server_pid_ == 0 && corvan::App().table() != nullptr) {
      server_pid_ = static_cast<pid_t>(corvan::App().table()->ServerProcessId);
    }
  }

  // Registers ZimoServer's classes in the home.
  static void RegisterServer() {
    platform::SpawnOptions quiet;
    quiet.quiet = true;
    auto reg = platform::Spawn({(zimo::testing::BinDir() / "zimoserver").string(), "-RegServer"},
                               quiet);
    if (reg.ok()) (void)reg->Wait(120s);
  }

  Link link_;
  zimo::testing::TempHome home_;
  pid_t server_pid_ = 0;
  pid_t later_server_pid_ = 0;
  drivers::host::DriverHost host_;
  std::unique_ptr<drivers::host::DeviceServer> devices_;
  int card_id_ = -1;
  std::unique_ptr<SerialCard> card_;
  std::unique_ptr<corvan::testing::EthCard> eth_;
  std::unique_ptr<SerialCard> other_;
  std::unique_ptr<StandInServer> server_;
  bool other_open_ = false;
};

constexpr char kStuckVariable[] = "FAULTSWEEP_STUCK";

// `stuck_at`: the event (from 0) the operation's handler sticks at; < 0: none.
platform::Result<platform::Process> SpawnRole(const std::string& role, const std::string& op,
                                              const std::string& flag, int stuck_at = -1) {
  platform::SpawnOptions options;
  if (stuck_at >= 0) {
    options.environment.push_back(std::string(kStuckVariable) + "=" + std::to_string(stuck_at));
  }
  options.environment.push_back(std::string(kRoleVariable) + "=" + role);
  options.environment.push_back(std::string(kOperationVariable) + "=" + op);
  options.environment.push_back(std::string(kFlagVariable) + "=" + flag);
  return platform::Spawn({SelfPath()}, options);
}

// Waits for `done` or the child's end or the bound; true when done.
template <typename Done>
bool WaitFor(Done done, platform::Process& child, std::chrono::seconds bound) {
  const auto deadline = Clock::now() + bound;
  while (!done()) {
    if (!child.IsRunning() || Clock::now() > deadline) return done();
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

// A run's kind: clean (no fault), or the bit of its injection.
using Kind = unsigned;
constexpr Kind kClean = 0;

struct InjectionInfo {
  unsigned bit;
  const char* name;
};
constexpr InjectionInfo kInjections[] = {
    {kSilence, "silent"}, {kLongSilence, "silent-long"}, {kKill, "killed"},
    {kStuckHandler, "stuck"}, {kLate, "late"}, {kTwice, "twice"}, {kSplit, "split"},
    {kGarbled, "garbled"}, {kAbort, "abort"}, {kBrokenOff, "broken-off"},
    {kServerKill, "server-killed"}, {kDprCut, "dpr-cut"}, {kDprCutLong, "dpr-cut-long"},
    {kLost, "lost"}};

// The card holds exchange k's answer back (until the silence ends, or the
// kill).
bool Silent(Kind kind) {
  return kind == kSilence || kind == kLongSilence || kind == kKill || kind == kServerKill;
}
// A silence that ends after kSilenceSeconds, or one that lasts as long as
// the operation (the DPR cuts silence the card too: its processor stops).
bool ShortSilence(Kind kind) { return kind == kSilence || kind == kDprCut; }
bool LongSilence(Kind kind) { return kind == kLongSilence || kind == kDprCutLong; }
bool AnswerFault(Kind kind) { return (kind & kAnswerFaults) != 0; }

// What a clean run showed: the exchanges, the time, the settings it
// leaves changed on purpose.
struct Baseline {
  std::vector<std::string> lines;
  double seconds = 0;
  std::set<std::string> changed;
  std::string result;       // what the clean run produced (Outcome::result)
  double other_wait = 0;    // the server's other client's longest wait
  int events = 0;           // the client's handler was called this often
  ServerAnswers server;     // what the operation's process saw of its server
  // Measured after the clean run when server kills follow: the settings a
  // fresh server start changes on the card the clean run left (its start
  // applies the card's settings of the location key), with their values.
  bool measure_fresh_start = false;
  std::map<std::string, std::string> fresh_start;
};

struct RunResult {
  bool reached = true;
  std::string outcome;  // what the call reported, for the verbose account
  std::vector<std::string> broken;
  double other_wait = -1;  // the server's other client's longest wait, s
  double other_bound = -1;
};

// The steady clock in ms, as every process of the machine reads it.
long long SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             Clock::now().time_since_epoch())
      .count();
}

// The server's other client: a process of its own that asks the server for
// the other card's I10 over and over (and, beside an NC operation or while
// another client's event handler is stuck, the other NC controller's status)
// until told to stop, and the card's once more then.
// It keeps its state in a file:
// "<answers> <longest ms> <since ms or -1> <began ms or -1> <a wrong answer,
// if any>", where `since` is when the call now under way began and `began`
// when the last answered call began.
class Watch {
 public:
  Watch(const Operation& op, const std::string& flag, bool ask_controller) : flag_(flag) {
    if (ask_controller) std::ofstream(flag_ + ".controller") << "ask";
    auto spawned = SpawnRole("watch", op.name, flag_);
    if (spawned.ok()) process_.emplace(std::move(spawned.value()));
  }
  ~Watch() {
    if (process_ && process_->IsRunning()) {
      (void)process_->Signal(SIGKILL);
      (void)process_->Wait(30s);
    }
  }

  // Empty once it had its first answers; else the failure.
  std::string WaitReady(std::chrono::seconds bound) {
    if (!process_) return Failure(Check::kWatchNotSpawned);
    if (!WaitFor([&] { return Exists(flag_ + ".ready"); }, *process_, bound)) {
      return Failure(Check::kWatchNotReady, " " + std::to_string(bound.count()) +
                                                " s before the operation began: " +
                                                ReadAll(flag_ + ".failed"));
    }
    return std::string();
  }

  // Waits until a call it began after now has been answered, for at most
  // `bound` (or until it has ended): a server that goes on with a killed
  // client's call on its serving thread has ended that call then. No
  // verdict: a call still unanswered counts as waiting when it stops.
  void WaitServedAfterNow(std::chrono::seconds bound) {
    if (!process_) return;
    const long long now = SteadyMs();
    (void)WaitFor(
        [&] {
          std::istringstream state(ReadAll(flag_ + ".state"));
          long long answers = 0, longest = 0, since = -1, began = -1;
          state >> answers >> longest >> since >> began;
          return began >= now;
        },
        *process_, bound);
  }

  // Tells it to stop, waits for its last call to end within `bound`, and
  // gives its longest wait in s (a call still under way counts as long as
  // it has waited), with a wrong answer it got in `wrong`.
  double Stop(std::chrono::seconds bound, std::string* wrong) {
    std::ofstream(flag_ + ".stop") << "stop";
    if (process_) (void)WaitFor([] { return false; }, *process_, bound);
    const long long now = SteadyMs();
    std::istringstream state(ReadAll(flag_ + ".state"));
    long long answers = 0, longest = 0, since = -1, began = -1;
    state >> answers >> longest >> since >> began;
    std::getline(state >> std::ws, *wrong);
    if (since >= 0) longest = std::max(longest, now - since);
    if (process_ && process_->IsRunning()) {
      (void)process_->Signal(SIGKILL);
      (void)process_->Wait(30s);
    }
    return static_cast<double>(longest) / 1000.0;
  }

 private:
  std::string flag_;
  std::optional<platform::Process> process_;
};

// Whether `line` is one the operation offers the card again until it is
// answered: one of its declared ride-out lines, as sent (the same setting
// written otherwise, such as a set-up's "i57=1" sent once, is not).
std::string Shown(const std::string& line) {
  std::string out = line.size() > 32 ? line.substr(0, 29) + "..." : line;
  return out;
}

// What each link sends after a time-out to put the card's protocol settings
// back (serial and VME; the bus and DPR channels of the PCI card), and the
// serial open's own settings line, whose answer the open does not wait for.
const std::vector<std::string> kLinkRestoreLines = {"I3=2 I6=1", "I3=2 I6=1 I63=1I64=1",
                                                    "I3=2 I6=1 I63=1 I64=1",
                                                    "I3=2I6=1I63=1I64=1"};

// The lines a silence left unanswered, each once with how often, for a
// failing case's text.
std::string LeftUnanswered(const std::vector<std::string>& silenced) {
  std::vector<std::pair<std::string, int>> seen;
  for (const std::string& line : silenced) {
    auto it =
        std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == line; });
    if (it == seen.end()) {
      seen.emplace_back(line, 1);
    } else {
      ++it->second;
    }
  }
  std::string text;
  for (std::size_t i = 0; i < seen.size() && i < 8; ++i) {
    text += (text.empty() ? "" : ", ") + Shown(seen[i].first) +
            (seen[i].second > 1 ? " x" + std::to_string(seen[i].second) : "");
  }
  if (seen.size() > 8) text += ", ...";
  return text.empty() ? text : " (lines left unanswered: " + text + ")";
}

bool OfferedAgain(const Operation& op, const std::string& line) {
  return LineIn(op.rides_out_lines, line);
}

// The I-variables `line` sets ("I57=1 OPEN ROT": I57 to 1) that the card
// does not hold now, as "I57 is 0, the line sets 1"; empty when it holds
// them all.
std::string LineNotHeld(cardsim::Card& card, const std::string& line) {
  std::istringstream words(Upper(line));
  std::string left;
  for (std::string word; words >> word;) {
    const std::size_t eq = word.find('=');
    if (word.size() < 4 || word[0] != 'I' || eq == std::string::npos || eq < 2) continue;
    const std::string number = word.substr(1, eq - 1);
    const std::string value = word.substr(eq + 1);
    if (number.find_first_not_of("0123456789") != std::string::npos || value.empty() ||
        value.find_first_not_of("-0123456789") != std::string::npos) {
      continue;
    }
    const int n = std::atoi(number.c_str());
    const long want = std::atol(value.c_str());
    if (card.IVar(n) != want) {
      left += (left.empty() ? "" : ", ") + std::string("I") + number + " is " +
              std::to_string(card.IVar(n)) + ", the line sets " + value;
    }
  }
  return left;
}

// How long a late answer comes and a split answer's gap, for the swept
// card's link.
// The time-out a caller waits for one answer: the Ethernet link's request
// time-out, or the serial card's character time-out.
std::uint32_t AnswerTimeOutMs(bool ethernet) {
  return ethernet ? kEthTimeOutMs : kCharTimeoutMs;
}

std::chrono::microseconds FaultTime(Kind kind, int k, bool ethernet, bool usb = false) {
  if (kind == kSplit) return std::chrono::milliseconds(kSplitGapsMs[k % 3]);
  if (usb) return std::chrono::milliseconds(kUsbLateMs);
  return std::chrono::milliseconds(AnswerTimeOutMs(ethernet) + kLateAfterTimeOutMs);
}

cardsim::AnswerFault CardFault(Kind kind) {
  switch (kind) {
    case kLate: return cardsim::AnswerFault::kLate;
    case kTwice: return cardsim::AnswerFault::kTwice;
    case kSplit: return cardsim::AnswerFault::kSplit;
    case kGarbled: return cardsim::AnswerFault::kGarbled;
    case kLost:
      return cardsim::AnswerFault::kLost;
    default: return cardsim::AnswerFault::kNone;
  }
}

std::string OneDecimal(double v) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << v;
  return text.str();
}

// What the operation's process saw of its server (written with its result).
ServerAnswers Answers(const std::string& flag) {
  return {ReadAll(flag + ".lost-server") != "0", ReadAll(flag + ".server-said")};
}

// After a server kill or a long silence, the settings left changed
// (`changes`) of those the operation's next session puts back when it
// opens: that session is run,
// and each must then be back at its value `before`; one that is not stays
// reported, with what it holds after the session. The other changes are
// returned as they are.
std::vector<std::string> AfterNextSession(const Operation& op, Rig& rig, cardsim::Card& card,
                                          const cardsim::Card::Snapshot& before,
                                          const std::vector<std::string>& changes,
                                          RunResult* result) {
  const auto restored = [&](const std::string& change) {
    for (int n : op.restored_by_next_session) {
      if (ChangedSetting(change) == "I" + std::to_string(n)) return true;
    }
    return false;
  };
  if (op.next_session == nullptr ||
      std::none_of(changes.begin(), changes.end(), restored)) {
    return changes;
  }
  const std::string flag = rig.home() + "/session";
  auto spawned = SpawnRole("session", op.name, flag);
  std::string failed;
  if (!spawned.ok()) {
    failed = spawned.status().ToString();
  } else {
    platform::Process session = std::move(spawned.value());
    corvan::testing::ScopedChildProcess started(session.pid());
    if (!session.Wait(kChildHangs).ok()) {
      (void)session.Signal(SIGKILL);
      (void)session.Wait(30s);
      failed = "it did not end (hung)";
    } else if (ReadAll(flag + ".result") != "1") {
      failed = ReadAll(flag + ".result").substr(1);
    }
  }
  if (!failed.empty()) {
    result->broken.push_back(Failure(Check::kNextSession, ": " + failed));
  }
  const cardsim::Card::Snapshot now = card.TakeSnapshot();
  std::map<std::string, std::string> still;
  for (const std::string& change : cardsim::Card::Compare(before, now)) {
    still[ChangedSetting(change)] = ChangedTo(change);
  }
  std::vector<std::string> left;
  for (const std::string& change : changes) {
    if (!restored(change)) {
      left.push_back(change);
    } else if (const auto it = still.find(ChangedSetting(change)); it != still.end()) {
      left.push_back(change + " (after the next session's open: " + it->second + ")");
    }
  }
  return left;
}

// Waits until every process of the operation's group has ended: the
// processes its process started end with it, some a moment after it (the
// lab program, which its parent's death kills). Empty once they have, else
// the failure naming which still ran when they were given up (then killed).
std::string WaitForGroupEnd(pid_t group, std::chrono::seconds hangs_after) {
  const auto started = Clock::now();
  const auto deadline = started + hangs_after;
  std::vector<pid_t> running = ProcessesOfGroup(group);
  while (!running.empty() && Clock::now() < deadline) {
    // Each look reads the whole process list: after the first second (the
    // processes that end with their parent have by then) less often.
    std::this_thread::sleep_for(Clock::now() - started < 1s ? kPoll : 100ms);
    running = ProcessesOfGroup(group);
  }
  if (running.empty()) return std::string();
  std::string pids;
  for (pid_t pid : running) pids += (pids.empty() ? "" : ", ") + std::to_string(pid);
  (void)::kill(-group, SIGKILL);
  return Failure(Check::kGroupLingers,
                 " " + std::to_string(hangs_after.count()) + " s of it (" + pids + ")");
}

RunResult RunOnce(const Operation& op, Kind kind, int k, Baseline* baseline) {
  RunResult result;
  Rig rig(op.link);
  if (!rig.ok()) {
    result.broken.push_back(Failure(Check::kCardNotStarted));
    return result;
  }
  cardsim::Card& card = rig.card();
  if (op.prepare != nullptr) op.prepare(card);
  const std::string flag = rig.home() + "/op";
  auto spawned = SpawnRole("operation", op.name, flag, kind == kStuckHandler ? k : -1);
  if (!spawned.ok()) {
    result.broken.push_back(
        Failure(Check::kOperationNotSpawned, ": " + spawned.status().ToString()));
    return result;
  }
  platform::Process child = std::move(spawned.value());
  corvan::testing::ScopedChildProcess started(child.pid());
  if (!WaitFor([&] { return Exists(flag + ".open"); }, child, kChildHangs)) {
    (void)child.Signal(SIGKILL);
    (void)child.Wait(30s);
    result.broken.push_back(
        Failure(Check::kOperationNotOpen, ": " + ReadAll(flag + ".open-failed")));
    return result;
  }
  // The server's other client, asking through the whole run (a server the
  // operation starts has none before it).
  std::optional<Watch> watch;
  // (Not when the server itself is killed: its other clients lose it too.)
  if (rig.Served() && op.link != Link::kServerStart && !op.ends_server && kind != kServerKill) {
    // (While a client's handler is stuck, the other NC controller's status
    // too: the server serves its other clients meanwhile, whatever they
    // ask.)
    watch.emplace(op, rig.home() + "/watch", kind == kStuckHandler);
    const std::string ready = watch->WaitReady(kChildHangs);
    if (!ready.empty()) {
      result.broken.push_back(ready);
      return result;
    }
  }
  card.script().ClearLog();
  const cardsim::Card::Snapshot before = card.TakeSnapshot();
  if (Silent(kind)) card.script().SilenceAfter(k, -1);
  if (kind == kBrokenOff) {
    // Half of exchange k's answer, then a card silent for good.
    card.script().FaultAnswerAfter(k, cardsim::AnswerFault::kBrokenOff);
    card.script().SilenceAfter(k + 1, -1);
  }
  // The card owes exchange k's answer until the caller's abort returned.
  if (kind == kAbort) card.script().HoldRepliesAfter(k);
  if (kind == kDprCut || kind == kDprCutLong) card.script().StopAfter(k);
  if (AnswerFault(kind)) {
    card.script().FaultAnswerAfter(k, CardFault(kind),
                                   FaultTime(kind, k, rig.Ethernet(), rig.Usb()));
  }
  std::ofstream(flag + ".go") << "go";
  const auto go = Clock::now();
  // The bound of the operation's call: the clean run's time three times (a
  // loaded machine), and what the fault may cost on top: the silence and three
  // character time-outs, a ride-out the operation documents, a late answer,
  // a client's handler that never answers a question. The lab program's
  // runs stop on their own after three silent polls (about 19 s,
  // docs/lab.md).
  const double fault_cost =
      kind == kStuckHandler ? kStuckHandlerSeconds
      : std::string(op.module) == "labprog"
          ? 40.0
          : std::max(kSilenceSeconds, op.rides_out_seconds) +
                3.0 * (rig.Ethernet() ? kEthTimeOutMs : kCharTimeoutMs) / 1000.0 +
                (AnswerFault(kind) ? std::chrono::duration<double>(
                                         FaultTime(kind, k, rig.Ethernet(), rig.Usb()))
                                         .count()
                                   : 0.0);
  // An operation that documents a bound of its own whatever the card does
  // is held to it; a client's stuck handler is the client's own wait.
  const bool own_bound = op.returns_within_seconds > 0 && kind != kStuckHandler;
  const double bound =
      kind == kClean ? 600.0
      : own_bound    ? 2 * baseline->seconds + op.returns_within_seconds + kOwnBoundMarginSeconds
                     : 3 * baseline->seconds + fault_cost + kMarginSeconds;
  const auto hard_limit = go + std::chrono::seconds(static_cast<int>(bound) + 30);
  bool faulted = false;  // the fault's moment came
  bool cleared = false;
  std::string injected_line;  // the command line of exchange k in this run
  Clock::time_point faulted_at;
  bool hung = false;
  pid_t killed_server = 0;  // the server a server kill ended
  bool kill_after_call = false;  // the call had ended before the server kill
  // The operation's own exchanges: those before its result (the close of
  // the device after it is the client's, not the operation's).
  std::vector<std::string> lines;
  bool reported = false;
  // The buffer the card held open when the call returned, before the
  // operation's process closed its device and before the next client (on
  // some links the next client's open closes a buffer an earlier user left
  // open).
  std::string open_at_result;
  while (child.IsRunning()) {
    if (!reported && Exists(flag + ".result")) {
      reported = true;
      lines = CommandLines(card.script().received());
      open_at_result = card.OpenBuffer();
      std::ofstream(flag + ".seen") << "seen";
    }
    // The fault's moment: exchange k reached, or the client's handler stuck.
    if (kind != kClean && !faulted &&
        (kind == kStuckHandler
             ? Exists(flag + ".stuck")
             : static_cast<int>(CommandLines(card.script().received()).size()) > k)) {
      faulted = true;
      faulted_at = Clock::now();
      if (kind != kStuckHandler) {
        const std::vector<std::string> so_far = CommandLines(card.script().received());
        if (static_cast<int>(so_far.size()) > k) {
          injected_line = so_far[static_cast<std::size_t>(k)];
        }
      }
      // The other card's client, from this process (the swept card behind a
      // server: through the server's other client, below).
      if (!rig.Served()) {
        const std::string other = rig.OtherClientServed();
        if (!other.empty()) result.broken.push_back(other);
      }
      if (kind == kAbort) {
        // Another thread of the operation's process aborts the download
        // while the card owes exchange k's answer; the answer then comes.
        std::ofstream(flag + ".abort") << "abort";
        (void)WaitFor([&] { return Exists(flag + ".aborted"); }, child,
                      std::chrono::duration_cast<std::chrono::seconds>(
                          std::max(hard_limit - Clock::now(), Clock::duration::zero())));
        card.script().HoldReplies(false);
      }
      if (kind == kKill) {
        (void)child.Signal(SIGKILL);
        (void)child.Wait(30s);
        break;
      }
      if (kind == kServerKill) {
        // The server dies while it waits for the answer; the card then
        // answers again, for the next client. (A call that had already
        // ended, its exchange k given up first on a loaded machine, did not
        // meet the kill: the run counts as not reached.)
        kill_after_call = Exists(flag + ".result");
        const std::string killed = rig.KillServer(&killed_server);
        if (!killed.empty()) result.broken.push_back(Tagged(Check::kServerNotKilled, killed));
        card.script().ClearSilence();
        cleared = true;
      }
    }
    // A short silence ends; a long one lasts as long as the operation.
    if (ShortSilence(kind) && faulted && !cleared &&
        Clock::now() - faulted_at >= std::chrono::seconds(kSilenceSeconds)) {
      card.script().ClearSilence();
      cleared = true;
    }
    if (Clock::now() > hard_limit) {
      hung = true;
      (void)child.Signal(SIGKILL);
      (void)child.Wait(30s);
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  (void)child.Wait(30s);
  // Nothing is judged, and no next client runs, while a process the
  // operation started is still ending: its records are the table's until
  // it has gone.
  const std::string lingering = WaitForGroupEnd(child.pid(), HangLimit(op));
  if (!lingering.empty()) result.broken.push_back(lingering);
  card.script().ClearSilence();
  card.script().ClearAnswerFault();
  card.script().HoldReplies(false);
  if (!reported) lines = CommandLines(card.script().received());
  if ((kind != kClean && !faulted) || kill_after_call) {
    result.reached = false;
    return result;
  }

  // Whether each line the silence left unanswered is one of `lines`: a
  // silence is owed a ride-out only where no other line went unanswered in
  // it (a question asked meanwhile from another thread may fail the call,
  // which must then name the cause).
  // The link's own line that restores the card's protocol settings after
  // each time-out goes with the line offered again, not with the operation.
  const std::vector<std::string> silenced = card.script().SilencedLines();
  const auto only_lines_of = [&](const std::vector<std::string>& lines) {
    if (silenced.empty()) return LineIn(lines, injected_line);
    return std::all_of(silenced.begin(), silenced.end(), [&](const std::string& line) {
      return LineIn(lines, line) || LineIn(kLinkRestoreLines, line);
    });
  };
  // A short silence at a line the operation offers again until it is
  // answered: the call must ride it out (succeed), and the card must hold
  // what the line sets.
  const bool ridden_line = ShortSilence(kind) && op.rides_out_seconds > kSilenceSeconds &&
                           only_lines_of(op.rides_out_lines);
  // A long silence at such a line: the operation may still succeed when it
  // needed no answer to it any more (a periodic question asked once more
  // as the run ended), and then with the clean run's result.
  const bool offered_at_end = LongSilence(kind) && OfferedAgain(op, injected_line);
  // A short silence at a line offered again a counted number of times: a
  // success is held as strictly as a ride-out; a failure as anywhere else.
  // (Beside lines it offers again until answered, as jux170's table does
  // after its open.)
  std::vector<std::string> retried_or_ridden = op.retried_lines;
  retried_or_ridden.insert(retried_or_ridden.end(), op.rides_out_lines.begin(),
                           op.rides_out_lines.end());
  const bool retried_line =
      ShortSilence(kind) && !op.retried_lines.empty() && only_lines_of(retried_or_ridden);
  // The call: its end, its result and its text.
  if (kind != kKill) {
    const std::string reported = ReadAll(flag + ".result");
    std::istringstream in(reported);
    std::string success, elapsed_ms, produced, error;
    std::getline(in, success);
    std::getline(in, elapsed_ms);
    std::getline(in, produced);
    std::getline(in, error, '\0');
    const std::string said = error.empty() ? std::string() : " (text: " + error + ")";
    result.outcome = success == "1" ? "succeeded with '" + produced + "'" : "failed: " + error;
    if (hung) {
      result.broken.push_back(
          Failure(Check::kCallHung, " " + std::to_string(int(bound) + 30) + " s"));
    } else if (reported.empty()) {
      auto code = child.exit_code();
      result.broken.push_back(Failure(Check::kNoResult, "the operation's process ",
                                      " (exit code " +
                                          (code ? std::to_string(*code) : std::string("?")) +
                                          ")"));
    } else if (kind == kClean) {
      if (success != "1") result.broken.push_back(Failure(Check::kCleanRunFailed, ": " + error));
      baseline->lines = lines;
      baseline->events = std::atoi(ReadAll(flag + ".events").c_str());
      baseline->seconds = std::atof(elapsed_ms.c_str()) / 1000.0;
      baseline->result = produced;
      baseline->server = Answers(flag);
    } else {
      const double call = std::atof(elapsed_ms.c_str()) / 1000.0;
      if (call > bound) {
        result.broken.push_back(Failure(Check::kCallBeyondBound,
                                        "the call took " + OneDecimal(call) + " s, ",
                                        " " + OneDecimal(bound) + " s"));
      }
      if (kind == kServerKill) {
        // The server died under the call: a failure that says so, never
        // success (unless the driver found the card's own answer through
        // a server started again).
        if (success == "1" && !op.may_succeed) {
          result.broken.push_back(
              Failure(Check::kSuccessServerKilled, " (result '" + produced + "')"));
        } else if (success != "1" && !ServerKillFailureAccounted(op, injected_line, error,
                                                                 Answers(flag), baseline->server)) {
          // (A failure may name instead the card's silence, which began at
          // k, where that failed the call before the kill.)
          result.broken.push_back(Failure(
              Check::kLostServerNotNamed,
              " or connection: " + (error.empty() ? std::string("(none)") : error) +
                  (Answers(flag).met_lost_server ? "" : " (every server call was answered)")));
        }
      } else if (kind == kStuckHandler || (op.may_succeed && success == "1")) {
        // The card answered throughout (a stuck handler is the client's), or
        // the driver found the card's own answer: the result may be either.
      } else if (kind == kAbort) {
        // A download its caller stopped did not do what it was asked: it
        // fails, counts the abort as an error, and says so.
        if (success == "1") {
          result.broken.push_back(Failure(Check::kSuccessAborted, said));
        } else if (error.empty()) {
          result.broken.push_back(Failure(Check::kAbortNoText));
        } else if (Upper(error).find("TOTAL ERRORS: 0") != std::string::npos) {
          result.broken.push_back(Failure(Check::kAbortNoErrorCounted, ": " + error));
        } else if (Upper(error).find("ABORT") == std::string::npos &&
                   !NamesTheCause(error, false)) {
          result.broken.push_back(Failure(Check::kAbortNoCause, " nor a time-out: " + error));
        }
      } else if (ridden_line || (retried_line && success == "1")) {
        if (success != "1") {
          result.broken.push_back(Failure(
              Check::kRideOutFailed,
              " at a line it offers again until answered: it reported failure" + said));
        } else if (produced != baseline->result) {
          result.broken.push_back(
              Failure(Check::kRideOutProduced,
                      " '" + produced + "', the clean run '" + baseline->result + "'"));
        }
      } else if (success == "1" && offered_at_end) {
        if (produced != baseline->result) {
          result.broken.push_back(Failure(Check::kSuccessAfterAskedAgain,
                                          "reported success with '" + produced + "' ",
                                          ", the clean run '" + baseline->result + "'"));
        }
      } else if (success == "1" && AnswerFault(kind)) {
        // The answer came, late, twice, cut or garbled: a success must
        // carry what the card holds, as a clean run's does.
        if (produced != baseline->result) {
          result.broken.push_back(Failure(Check::kAnswerNotClean,
                                          "reported success with '" + produced + "', ",
                                          " '" + baseline->result + "'"));
        }
      } else if (success == "1") {
        result.broken.push_back(
            Failure(Check::kSuccessUnanswered, said + LeftUnanswered(silenced)));
      } else if (error.empty()) {
        result.broken.push_back(Failure(Check::kNoText, " the caller can read was 0)"));
      } else if (!FailureAccounted(op, injected_line, error,
                                   AnswerFault(kind) || kind == kBrokenOff)) {
        result.broken.push_back(Failure(Check::kNoCause, ": " + error));
      }
    }
  }

  if (watch) {
    // (The server serves the others while it waits for a client's handler
    // to answer an event: a stuck handler's wait is not theirs.)
    const bool holds_serving_thread = std::string(op.module) == "server";
    const double other_bound =
        kind == kClean ? 600.0
                       : kOtherClientSeconds + 4 * baseline->other_wait +
                             (holds_serving_thread
                                  ? bound - (kind == kStuckHandler ? kStuckHandlerSeconds : 0)
                                  : 0.0);
    // A killed client's server call runs on to its end: the card is looked
    // at after it, once the other client was served again (a server that
    // never ends it keeps that client waiting past its bound).
    if (kind == kKill) {
      watch->WaitServedAfterNow(std::chrono::seconds(static_cast<int>(other_bound) + 30));
    }
    std::string wrong;
    const double waited = watch->Stop(std::chrono::seconds(static_cast<int>(other_bound) + 30),
                                      &wrong);
    watch.reset();
    if (kind == kClean) {
      baseline->other_wait = waited;
    } else {
      result.other_wait = waited;
      result.other_bound = other_bound;
      if (waited > other_bound) {
        result.broken.push_back(Failure(Check::kWatchWaited,
                                        " " + OneDecimal(waited) +
                                            " s for an answer, beyond its bound of " +
                                            OneDecimal(other_bound) + " s"));
      }
    }
    if (!wrong.empty()) result.broken.push_back(Failure(Check::kWatchWrong, " " + wrong));
  }
  // The next client, in another process: a plain query answered right
  // (after a firmware download cut short, first told of the card's mode and
  // the download again).
  const bool bootstrap_left = card.InBootstrap();
  const std::string query_flag = rig.home() + "/query";
  // The next client is held to being served right, not to a time: its open
  // may start the server again, put back what a killed writer kept, close a
  // buffer left open and wake the card, and on a crowded machine each of
  // those runs many times slower than in the clean run. A next client that
  // waits for the card or a lock without end hangs, and fails here.
  auto query = SpawnRole("query", op.name, query_flag);
  if (!query.ok()) {
    result.broken.push_back(Failure(Check::kNextNotSpawned));
  } else {
    platform::Process next = std::move(query.value());
    corvan::testing::ScopedChildProcess next_started(next.pid());
    auto code = next.Wait(HangLimit(op));
    if (!code.ok()) {
      (void)next.Signal(SIGKILL);
      (void)next.Wait(30s);
      result.broken.push_back(
          Failure(Check::kNextHung, " " + std::to_string(HangLimit(op).count()) + " s (hung)"));
    } else {
      if (op.next_client == NextClient::kFirmwareAgain) {
        const std::string told = ReadAll(query_flag + ".bootstrap");
        if (told != (bootstrap_left ? "1" : "0")) {
          result.broken.push_back(Failure(Check::kNextToldBootstrap,
                                          std::string(" ") + (told == "1" ? "" : "not ") +
                                              "in bootstrap mode ('" + told + "'); it is " +
                                              (bootstrap_left ? "" : "not ") + "in it"));
        }
        const std::string again = ReadAll(query_flag + ".again");
        if (bootstrap_left && again.rfind('1', 0) != 0) {
          result.broken.push_back(Failure(
              Check::kNextFirmwareAgain,
              ": " + (again.empty() ? std::string("no result") : again.substr(1))));
        }
      }
      // The card names the variable in its answer while I9 bit 0 is set.
      const std::string value = std::to_string(card.IVar(10));
      const std::string expected =
          "ACK " + ((card.IVar(9) & 1) != 0 ? "I10=" + value : value) + "\r";
      const std::string answer = ReadAll(query_flag + ".result");
      if (answer != expected) {
        std::string shown = answer;
        std::replace(shown.begin(), shown.end(), '\r', ' ');
        result.broken.push_back(Failure(
            Check::kNextAnswer, " '" + shown + "', the card holds " + std::to_string(card.IVar(10))));
      }
      if (kind == kServerKill) {
        // The next client's activation started a fresh server (whether its
        // open then got the card or not).
        const std::string named = ReadAll(query_flag + ".server");
        const pid_t next_server = std::atoi(named.c_str());
        rig.AlsoWaitForServer(next_server);
        if (named.empty()) {
          result.broken.push_back(
              Failure(Check::kNextNoFreshServer, " (it mapped no server's table)"));
        } else if (next_server <= 0 || next_server == killed_server) {
          result.broken.push_back(Failure(Check::kNextNoFreshServer,
                                          " (its table names process " +
                                              std::to_string(next_server) + ", the killed one " +
                                              std::to_string(killed_server) + ")"));
        }
      }
      // Whatever ended (the operation's process, killed or not, the
      // server), the table the next client closed holds no record of a
      // process that has ended, and no put-back lines are left unsent.
      std::istringstream records(ReadAll(query_flag + ".records"));
      for (std::string record; std::getline(records, record);) {
        // (Each built from its entry by the next client, RecordsOfEndedProcesses.)
        if (!record.empty()) result.broken.push_back(Tagged(Check::kRecordHeld, record));
      }
    }
  }
  // The card's own state.
  if (ridden_line || (retried_line && ReadAll(flag + ".result").rfind("1\n", 0) == 0)) {
    const std::string not_held = LineNotHeld(card, injected_line);
    if (!not_held.empty()) {
      result.broken.push_back(Failure(Check::kRideOutLineNotTaken, ": " + not_held));
    }
  }
  const std::string open = card.OpenBuffer();
  if (!open.empty()) result.broken.push_back(Failure(Check::kBufferLeftOpen, "buffer " + open + " ", ""));
  // A download its caller stopped, on a card that answered throughout, has
  // closed what it opened by the time it returns (its lock goes then, and
  // another client's lines would land in the buffer).
  if (kind == kAbort && open.empty() && !open_at_result.empty()) {
    result.broken.push_back(Failure(Check::kBufferOpenAtAbort, "buffer " + open_at_result + " ", ""));
  }
  if (op.card_check != nullptr) {
    const std::string wrong = op.card_check(card);
    // (Built from its entry by the operation's card check.)
    if (!wrong.empty()) result.broken.push_back(Tagged(Check::kBufferLines, wrong));
  }
  const cardsim::Card::Snapshot after = card.TakeSnapshot();
  if (kind == kClean) {
    for (const std::string& change : cardsim::Card::Compare(before, after)) {
      baseline->changed.insert(ChangedSetting(change));
    }
    if (baseline->measure_fresh_start && rig.Served() && !op.ends_server &&
        result.broken.empty()) {
      // What a server started afresh does to the card the clean run left:
      // the server ended (killed: the rig's own clients keep it alive) and a
      // next client that starts another.
      pid_t ended = 0;
      const std::string not_ended = rig.KillServer(&ended);
      const std::string fresh_flag = rig.home() + "/fresh";
      std::string why = not_ended;
      std::optional<platform::Process> fresh;
      if (why.empty()) {
        auto spawned = SpawnRole("query", op.name, fresh_flag);
        if (spawned.ok()) {
          fresh.emplace(std::move(spawned.value()));
        } else {
          why = spawned.status().ToString();
        }
      }
      if (!fresh) {
        result.broken.push_back(Failure(Check::kFreshStartNotMeasured, ": " + why));
      } else {
        platform::Process& next = *fresh;
        corvan::testing::ScopedChildProcess next_started(next.pid());
        if (!next.Wait(kChildHangs).ok()) {
          (void)next.Signal(SIGKILL);
          (void)next.Wait(30s);
          result.broken.push_back(Failure(Check::kFreshStartHung));
        }
        rig.AlsoWaitForServer(std::atoi(ReadAll(fresh_flag + ".server").c_str()));
        for (const std::string& change : cardsim::Card::Compare(after, card.TakeSnapshot())) {
          baseline->fresh_start[ChangedSetting(change)] = ChangedTo(change);
        }
      }
    }
  } else {
    // A run that did not report success (a killed one reports nothing) may
    // leave the settings its operation declares at their stated values.
    const bool succeeded = ReadAll(flag + ".result").rfind("1\n", 0) == 0;
    // After a server kill the next client started a fresh server: what
    // such a start does after a clean run is no fault of the kill.
    const std::map<std::string, std::string> none;
    std::vector<std::string> changes = SettingsLeftChanged(
        op, baseline->changed, before, after, succeeded,
        kind == kServerKill ? baseline->fresh_start : none);
    // So may a card silent until the operation ended: the lines that would
    // have put them back were never answered.
    if (kind == kServerKill || (LongSilence(kind) && !succeeded)) {
      changes = AfterNextSession(op, rig, card, before, changes, &result);
    }
    std::string left;
    for (const std::string& change : changes) {
      left += (left.empty() ? "" : ", ") + change;
    }
    if (!left.empty()) result.broken.push_back(Failure(Check::kSettingsLeftChanged, ": " + left));
  }
  return result;
}

}  // namespace

std::vector<pid_t> ProcessesOfGroup(pid_t group) {
  std::vector<pid_t> members;
  if (group <= 0) return members;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid pgrp ...": the name may hold blanks and ')'.
    const std::string stat = ReadAll(entry.path().string() + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long long parent = 0, pgrp = 0;
    if (!(fields >> state >> parent >> pgrp) || pgrp != group) continue;
    const auto pid = static_cast<pid_t>(std::atoll(name.c_str()));
    if (platform::IsProcessAlive(pid)) members.push_back(pid);
  }
  return members;
}

const char* InjectionName(unsigned bit) {
  for (const InjectionInfo& i : kInjections) {
    if (i.bit == bit) return i.name;
  }
  return "clean";
}

unsigned InjectionBit(const std::string& name) {
  for (const InjectionInfo& i : kInjections) {
    if (name == i.name) return i.bit;
  }
  return 0;
}

OperationResult SweepOperation(const Operation& op, const SweepOptions& options) {
  OperationResult row;
  row.name = op.name;
  const auto start = Clock::now();
  Baseline baseline;
  baseline.measure_fresh_start = (options.injections & kServerKill) != 0 && *op.breaks == '\0';
  RunResult clean = RunOnce(op, kClean, 0, &baseline);
  row.exchanges = static_cast<int>(baseline.lines.size());
  if (!clean.broken.empty()) {
    row.tried = row.failed = 1;
    for (const std::string& b : clean.broken) row.failures.push_back("clean run: " + b);
    row.seconds = Seconds(Clock::now() - start);
    return row;
  }
  const std::vector<int> points =
      !options.at.empty()    ? options.at
      : !op.tried_at.empty() ? op.tried_at
                             : ChooseExchanges(baseline.lines, options.fast);
  // The server is killed at each exchange of the whole run, however long:
  // what a fresh server must clean up differs from line to line.
  std::vector<int> every(static_cast<std::size_t>(row.exchanges));
  std::iota(every.begin(), every.end(), 0);
  const std::vector<int>& kill_points =
      options.at.empty() && !options.fast ? every : points;
  // A stuck handler is tried at the events the clean run's handler got, as
  // the exchanges are chosen (the first and the last when fast; every one
  // of up to 40; else the first, the last and 20 evenly spaced), and at the
  // first when it got none (a handler that is never called cannot stick).
  std::vector<int> events;
  {
    // (A broken operation of the proof: the first event only.)
    const int n = *op.breaks != '\0' ? 1 : std::max(baseline.events, 1);
    std::set<int> chosen = {0, n - 1};
    if (!options.fast) {
      for (int e = 0; e < n && n <= 40; ++e) chosen.insert(e);
      for (int i = 1; i < 20 && n > 40; ++i) chosen.insert(i * (n - 1) / 20);
    }
    events.assign(chosen.begin(), chosen.end());
  }
  // Every entry whose card is behind a server has its server killed too
  // (a broken operation of the proof only when it names the injection).
  const bool served = op.link == Link::kServerSerial || op.link == Link::kServerPci ||
                      op.link == Link::kServerStart || op.link == Link::kServerEth;
  const unsigned applies = op.injections | (served && *op.breaks == '\0' ? kServerKill : 0u);
  for (const InjectionInfo& injection : kInjections) {
    const Kind kind = injection.bit;
    if ((applies & options.injections & kind) == 0) continue;
    for (int k : kind == kStuckHandler ? events
                 : kind == kServerKill     ? kill_points
                                           : points) {
      if (kind != kStuckHandler && k >= row.exchanges) {
        // Asked for beyond the clean run's exchanges: never reached.
        ++row.tried;
        ++row.unreached;
        continue;
      }
      const std::string line = kind == kStuckHandler
                                   ? "event " + std::to_string(k)
                                   : Shown(baseline.lines[static_cast<std::size_t>(k)]);
      RunResult run = RunOnce(op, kind, k, &baseline);
      ++row.tried;
      if (run.other_wait >= 0) {
        row.other_wait = std::max(row.other_wait, run.other_wait);
        row.other_bound = row.other_bound < 0 ? run.other_bound
                                              : std::min(row.other_bound, run.other_bound);
      }
      if (!run.reached) {
        ++row.unreached;
      } else if (run.broken.empty()) {
        ++row.passed;
      } else {
        ++row.failed;
        for (std::string b : run.broken) {
          std::replace(b.begin(), b.end(), '\n', ' ');
          std::replace(b.begin(), b.end(), '\r', ' ');
          row.failures.push_back(std::string(injection.name) + " k=" + std::to_string(k) + " (" +
                                 line + "): " + b);
        }
      }
      if (options.verbose) {
        std::fprintf(stderr, "%s %s k=%d (%s): %s\n", op.name, injection.name, k, line.c_str(),
                     !run.reached ? "not reached"
                     : run.broken.empty()
                         ? ("ok, " + run.outcome).c_str()
                         : (run.broken.front() + "; the call " + run.outcome).c_str());
      }
    }
  }
  row.seconds = Seconds(Clock::now() - start);
  return row;
}

std::string ProofVerdict(const Operation& broken, const OperationResult& row) {
  const std::string tag = std::string("[") + broken.breaks + "]";
  bool tagged = false;
  for (const std::string& f : row.failures) {
    const std::size_t at = f.find(tag);
    if (at == std::string::npos) continue;
    tagged = true;
    // The failure is of the check it must trip: its tag and, after it, its
    // text, and no longer text of another check (the abort's "reported
    // failure with no error text" begins the text of another).
    const CheckEntry* of = CheckOfFailure(f);
    if (of != nullptr && std::string(of->tag) == broken.breaks &&
        std::string(of->text) == broken.check) {
      return std::string();
    }
  }
  if (row.failed == 0) return "the sweep passed it";
  if (!tagged) return "the sweep failed it, but not on " + tag;
  return "the sweep failed it on " + tag + ", but not on the check \"" +
         std::string(broken.check) + "\"";
}

void PrintTable(std::ostream& out, const std::vector<OperationResult>& rows) {
  out << std::left << std::setw(26) << "operation" << std::right << std::setw(10) << "exchanges"
      << std::setw(7) << "tried" << std::setw(8) << "passed" << std::setw(8) << "failed"
      << std::setw(11) << "unreached" << std::setw(9) << "seconds" << std::setw(14)
      << "others waited" << "\n";
  for (const OperationResult& r : rows) {
    out << std::left << std::setw(26) << r.name << std::right << std::setw(10) << r.exchanges
        << std::setw(7) << r.tried << std::setw(8) << r.passed << std::setw(8) << r.failed
        << std::setw(11) << r.unreached << std::setw(9) << std::fixed << std::setprecision(1)
        << r.seconds;
    if (r.other_wait >= 0) {
      out << std::setw(7) << r.other_wait << " of " << std::setprecision(0) << r.other_bound;
    }
    out << "\n";
  }
  bool any = false;
  for (const OperationResult& r : rows) {
    for (const std::string& f : r.failures) {
      if (!any) out << "\nfailing cases:\n";
      any = true;
      out << "  " << r.name << " " << f << "\n";
    }
  }
}

void WriteRow(std::ostream& out, const OperationResult& r) {
  out << r.name << "\t" << r.exchanges << "\t" << r.tried << "\t" << r.passed << "\t"
      << r.failed << "\t" << r.unreached << "\t" << r.seconds << "\t" << r.other_wait << "\t"
      << r.other_bound << "\n";
  for (const std::string& f : r.failures) out << f << "\n";
}

bool ReadRow(std::istream& in, OperationResult* r) {
  std::string head;
  if (!std::getline(in, head)) return false;
  std::istringstream fields(head);
  std::getline(fields, r->name, '\t');
  fields >> r->exchanges >> r->tried >> r->passed >> r->failed >> r->unreached >> r->seconds >>
      r->other_wait >> r->other_bound;
  if (!fields) return false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) r->failures.push_back(line);
  }
  return true;
}

namespace {
std::atomic<int> g_events{0};  // the events the operation's handler was called for
}  // namespace

bool HandlerMustStick() {
  const char* stuck = std::getenv(kStuckVariable);
  return stuck != nullptr && *stuck != '\0';
}

bool StickAtThisEvent() {
  const int event = g_events.fetch_add(1);
  const char* stuck = std::getenv(kStuckVariable);
  return stuck != nullptr && *stuck != '\0' && std::atoi(stuck) == event;
}

void StickHandler() {
  if (const char* flag = std::getenv(kFlagVariable)) {
    std::ofstream(std::string(flag) + ".stuck") << "stuck";
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

namespace {

// The server's other client (see Watch): asks until told to stop.
int RunWatch(const std::string& flag, const Operation& op) {
  using automation::Variant;
  std::string failure;
  std::shared_ptr<automation::Dispatch> device = rig::OpenedDevice(kOtherDevice, &failure);
  std::shared_ptr<automation::Dispatch> nc;
  const bool with_controller = std::string(op.module) == "nc" || Exists(flag + ".controller");
  if (device != nullptr && with_controller) {
    nc = rig::NewObject("ZimoServer.ZimoNC.1", "NC", &failure);
  }
  if (device == nullptr || (with_controller && nc == nullptr)) {
    std::ofstream(flag + ".failed") << failure;
    return 10;
  }
  // The other card's I10, through the server.
  const auto ask_card = [&] {
    Variant answer;
    std::vector<Variant> args = {Variant(static_cast<std::int32_t>(kOtherDevice)),
                                 Variant(automation::Bstr::FromAnsi("I10")),
                                 Variant::ByRef(&answer, automation::VT_BSTR)};
    const automation::HRESULT hr = device->Invoke(0x17 /* GetResponse */, automation::kMethod,
                                                  args, nullptr, nullptr);
    return rig::Hex(hr) + " " + rig::Text(answer);
  };
  // The other controller's program status (controller 1): any answer is
  // service.
  const auto ask_controller = [&] {
    Variant id, lines, line, parse, repeat, count;
    std::vector<Variant> args = {Variant(1), Variant(0),
                                 Variant::ByRef(&id, automation::VT_I4),
                                 Variant::ByRef(&lines, automation::VT_I4),
                                 Variant::ByRef(&line, automation::VT_I4),
                                 Variant::ByRef(&parse, automation::VT_I4),
                                 Variant::ByRef(&repeat, automation::VT_I4),
                                 Variant::ByRef(&count, automation::VT_I4)};
    (void)nc->Invoke(0x23 /* GetProgramStatus */, automation::kMethod, args, nullptr, nullptr);
  };
  long long answers = 0, longest = 0, began = -1;
  std::string wrong;
  const auto state = [&](long long since) {
    {
      std::ofstream out(flag + ".state.tmp");
      out << answers << " " << longest << " " << since << " " << began << " " << wrong << "\n";
    }
    std::filesystem::rename(flag + ".state.tmp", flag + ".state");
  };
  const auto timed = [&](auto ask) {
    const long long since = SteadyMs();
    state(since);
    ask();
    longest = std::max(longest, SteadyMs() - since);
    ++answers;
    began = since;
    state(-1);
  };
  std::string first;
  timed([&] { first = ask_card(); });
  if (first.rfind("00000000 ", 0) != 0) {
    std::ofstream(flag + ".failed") << "the other card's I10 through the server: " << first;
    return 10;
  }
  if (nc != nullptr) timed(ask_controller);
  longest = 0;  // what the operation's own start costs is not its fault's
  std::ofstream(flag + ".ready") << "ready";
  const auto card_answered_right = [&] {
    const std::string got = ask_card();
    if (got != first && wrong.empty()) {
      // (The details of the check's failure, which the sweep builds.)
      wrong = "'" + got + "' for the other card's I10, first '" + first + "'";
      std::replace(wrong.begin(), wrong.end(), '\r', ' ');
      std::replace(wrong.begin(), wrong.end(), '\n', ' ');
    }
  };
  while (!Exists(flag + ".stop")) {
    timed(card_answered_right);
    if (nc != nullptr) timed(ask_controller);
    std::this_thread::sleep_for(20ms);
  }
  // Once more after the run: what the operation left on the other card
  // (its last work may come after the last answer above).
  timed(card_answered_right);
  return 0;
}

}  // namespace

int RunChildRole(const std::string& role) {
  corvan::testing::LibraryClock clock;
  // A server a crowded machine starts slowly is waited for: the runs check
  // what the server and the card do, not how soon a loaded host starts it.
  corvan::SetServerActivationTimeoutForTesting(kSetUpHangs);
  const char* flag_value = std::getenv(kFlagVariable);
  const char* op_name = std::getenv(kOperationVariable);
  if (flag_value == nullptr || op_name == nullptr) return 9;
  const std::string flag = flag_value;
  if (role == "watch") {
    const Operation* op = FindOperation(op_name);
    return op == nullptr ? 11 : RunWatch(flag, *op);
  }
  if (role == "query") {
    if (OpenZimoDevice(kSweptDevice) != 1) {
      char text[256] = {};
      ZimoGetErrorStrA(kSweptDevice, text, sizeof text);
      std::ofstream(flag + ".result") << "open failed: " << text;
      // An open that failed on the card had found (or started) its server
      // and mapped the server's table first.
      if (const corvan::SharedDeviceTable* table = corvan::App().table()) {
        std::ofstream(flag + ".server") << table->ServerProcessId;
      }
      return 10;
    }
    const Operation* swept = FindOperation(op_name);
    if (swept != nullptr && swept->next_client == NextClient::kFirmwareAgain) {
      // Told whether the card waits for its firmware; if so, the image
      // again, as the user who learns of it does.
      const bool bootstrap = ZimoInBootStrapMode(kSweptDevice) == 1;
      std::ofstream(flag + ".bootstrap") << (bootstrap ? "1" : "0");
      if (bootstrap) {
        const Outcome again =
            swept->run(kSweptDevice, std::filesystem::path(flag).parent_path().string());
        std::ofstream(flag + ".again") << (again.success ? "1" : "0") << again.error;
      }
    }
    char buffer[256] = {};
    const std::uint32_t word = ZimoGetResponseExA(kSweptDevice, buffer, sizeof buffer, "I10");
    const bool ack = (word & corvan::kStatusMask) == corvan::kStatusAck;
    char status[16];
    std::snprintf(status, sizeof status, "%08X", word);
    std::ofstream(flag + ".result") << (ack ? std::string("ACK ") : std::string(status) + " ")
                                    << buffer;
    ShutdownZimoDevice(kSweptDevice, 1);
    // The server this client's open found (or started), and what its table
    // holds of processes that are gone once this client closed (this
    // client among them); and the put-back lines a writer kept for a card
    // and nobody sent.
    if (const corvan::SharedDeviceTable* table = corvan::App().table()) {
      std::ofstream(flag + ".server") << table->ServerProcessId;
      std::ofstream records(flag + ".records");
      const auto self = static_cast<std::uint32_t>(platform::CurrentProcessId());
      const auto alive = [self](std::uint32_t pid) {
        return pid != self && platform::IsProcessAlive(static_cast<pid_t>(pid));
      };
      // A gone process's record on another device (one the operation's
      // process opened besides the swept card) waits for that device's next
      // holder: this client is that holder too, and opens and closes it.
      for (int d : DevicesWithRecordsOfEndedProcesses(*table, alive, kSweptDevice)) {
        const auto device = static_cast<std::uint32_t>(d);
        if (OpenZimoDevice(device) != 1) {
          char text[256] = {};
          ZimoGetErrorStrA(device, text, sizeof text);
          records << Body(Check::kRecordHolderCannotOpen, "device " + std::to_string(d) + ": ",
                          std::string(": ") + text)
                  << "\n";
          continue;
        }
        ShutdownZimoDevice(device, 1);
      }
      for (const std::string& left : RecordsOfEndedProcesses(*table, alive)) {
        records << left << "\n";
      }
      std::error_code error;
      for (const auto& file : std::filesystem::directory_iterator(platform::RunDir(), error)) {
        const std::string name = file.path().filename().string();
        if (name.rfind("ZimoRestore", 0) != 0) continue;
        std::string first = ReadAll(file.path().string());
        first = first.substr(0, first.find('\n'));
        records << Body(Check::kRecordPutBackUnsent, "", " " + name + " (" + first + ")") << "\n";
      }
    }
    return 0;
  }
  if (role == "session") {
    // The operation's next session after a server kill (its client's next
    // open), in a process of its own.
    const Operation* op = FindOperation(op_name);
    std::string failure = "the operation has no next session";
    const bool done = op != nullptr && op->next_session != nullptr &&
                      op->next_session(kSweptDevice,
                                       std::filesystem::path(flag).parent_path().string(),
                                       &failure);
    std::ofstream(flag + ".result") << (done ? std::string("1") : "0" + failure);
    return done ? 0 : 10;
  }
  if (role != "operation") return 99;
  // A process group of its own, which what it starts joins: the sweep waits
  // for the whole group to end. (Out of the terminal's group it no longer
  // gets its Ctrl-C: it ends with the sweep instead.)
  const pid_t sweep = ::getppid();
  (void)::setpgid(0, 0);
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != sweep) return 12;
  const Operation* op = FindOperation(op_name);
  if (op == nullptr) return 11;
  // A server the operation starts: nothing opens the card before it.
  const bool opens = op->link != Link::kServerStart;
  if (opens && OpenZimoDevice(kSweptDevice) != 1) {
    char text[256] = {};
    ZimoGetErrorStrA(kSweptDevice, text, sizeof text);
    std::ofstream(flag + ".open-failed") << text;
    return 10;
  }
  if (op->setup != nullptr) {
    std::string failure;
    if (!op->setup(kSweptDevice, std::filesystem::path(flag).parent_path().string(), &failure)) {
      std::ofstream(flag + ".open-failed") << "the operation's set-up failed: " << failure;
      return 10;
    }
  }
  std::ofstream(flag + ".open") << "open";
  // (The sweep may wait for the server's other client before it says go; a
  // sweep that has ended says nothing more.)
  const auto deadline = Clock::now() + 2 * kSetUpHangs;
  while (!Exists(flag + ".go")) {
    if (Clock::now() > deadline || ::getppid() != sweep) return 12;
    std::this_thread::sleep_for(kPoll);
  }
  const std::string work = std::filesystem::path(flag).parent_path().string();
  // A download's caller that stops it from another thread when told to
  // (the abort injection).
  std::atomic<bool> ended{false};
  std::thread aborter;
  if ((op->injections & kAbort) != 0) {
    aborter = std::thread([&] {
      while (!ended) {
        if (Exists(flag + ".abort")) {
          if (op->abort != nullptr) {
            op->abort(kSweptDevice);
          } else {
            ZimoAbortDownload(kSweptDevice);
          }
          std::ofstream(flag + ".aborted") << "aborted";
          return;
        }
        std::this_thread::sleep_for(kPoll);
      }
    });
  }
  const auto start = Clock::now();
  rig::ForgetServerSaid();
  const Outcome outcome = op->run(kSweptDevice, work);
  ended = true;
  if (aborter.joinable()) aborter.join();
  const double ms = Seconds(Clock::now() - start) * 1000.0;
  {
    std::ofstream out(flag + ".result.tmp");
    std::string produced = outcome.result;
    std::replace(produced.begin(), produced.end(), '\n', ' ');
    out << (outcome.success ? "1" : "0") << "\n" << static_cast<long long>(ms) << "\n"
        << produced << "\n" << outcome.error;
  }
  std::ofstream(flag + ".events") << g_events.load();
  // Whether a server call of the run met its server gone (a run whose
  // server is killed: the kill met the call, or came after its last call).
  std::ofstream(flag + ".lost-server") << (rig::MetLostServer() ? "1" : "0");
  std::ofstream(flag + ".server-said") << rig::ServerSaidBeforeLost();
  std::filesystem::rename(flag + ".result.tmp", flag + ".result");
  // The sweep takes the card's log of the operation before the close.
  const auto seen_deadline = Clock::now() + kSetUpHangs;
  while (!Exists(flag + ".seen") && Clock::now() < seen_deadline) {
    std::this_thread::sleep_for(kPoll);
  }
  if (opens) ShutdownZimoDevice(kSweptDevice, 1);
  // A handler that never returns still runs: the process ends without its
  // exit handlers, which would wait for it or free what it uses.
  if (HandlerMustStick()) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace zimo::faultsweep
