#include "jux_ops.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "cardsim/card.h"
#include "corvan/device_api.h"
#include "jux/jux170.h"

namespace zimo::faultsweep::jux170 {
namespace {

using Clock = std::chrono::steady_clock;

struct Shown {
  const char* command;
  const char* value;
};
constexpr Shown kEntries[] = {{"P1", "111"}, {"P2", "222"}, {"P3", "333"}};
constexpr int kEntryCount = 3;
// The card's serial line as the sweep registers it for device 0.
constexpr int kComPort = 1;
constexpr int kWholePasses = 8;
// The passes a run may take in all: a silence the table rides out spoils a
// few (its reads give up after at least a second each), late or garbled
// answers one each; a table that never settles is stopped here.
constexpr int kMostPasses = 40;
// The waits a silence leaves after the card answers again, with room to
// spare: the two reads of the entry whose command it swallowed, then the
// next send's read and flush of the reply still owed. Each lasts one
// time-out, counted in polls, so its length in time is this machine's: a
// tick that ended in a time-out lasted at least one, and the shortest such
// tick is taken as its length.
constexpr int kWaitsAfterSilence = 6;
// A control's timer period.
constexpr auto kTick = std::chrono::milliseconds(20);
// A button's one-shot: P4 written and read back, sent once (again only when
// its reply did not come).
constexpr char kOneShotLine[] = "P4=444 P4";
constexpr short kOneShotKind = 4;

std::string ErrorText(tagMCardInfo* record) {
  char text[256] = {};
  PGetLastErrorString(record, text, sizeof text);
  return std::to_string(PGetLastError(record)) + " " + text;
}

// The card opened through jux170 on the sweep's serial line, as a form's
// host opens it (the library's own handle on the device given up first):
// the record, or null with the cause.
tagMCardInfo* OpenThroughJux(std::uint32_t device, const char* name, std::string* failure) {
  (void)ShutdownZimoDevice(device, 1);
  tagMCardInfo image;
  std::memset(&image, 0, sizeof(image));
  std::strncpy(image.name, name, sizeof(image.name) - 1);
  image.method = 2;
  image.com_port = kComPort;
  image.baud_rate = 38400;
  image.retries = 3;
  image.timeout = 2000;
  tagMCardInfo* record = JUXInit(&image);
  if (record == nullptr || record->connected == 0) {
    *failure = "the card did not open through jux170: " + ErrorText(record);
    if (record != nullptr) JUXShutDown(&record);
    return nullptr;
  }
  // A read waits at least a second of polls for its reply.
  record->timeout = 10000;
  record->last_error = 0;
  return record;
}

// The card's silence as the table meets it: since the last tick whose reads
// were all answered. It is given up on once it outlasts the ride-out and the
// waits it leaves (a time-out counts polls, so a busy machine's is longer).
class TableTicks {
 public:
  explicit TableTicks(tagMCardInfo* record) : record_(record) {}
  // One tick of the table; false once the card's silence is given up on.
  bool Tick() {
    record_->last_error = 0;
    const auto tick = Clock::now();
    send_ = update_commands_in_table(record_, send_);
    const auto now = Clock::now();
    if (record_->last_error == 0) {
      answered_ = now;
    } else {
      error_ = ErrorText(record_);
      timeout_ = std::min(timeout_, now - tick);
    }
    if (timeout_ == Clock::duration::max()) return true;
    return now - answered_ <= std::chrono::seconds(kRidesOutSeconds) + kWaitsAfterSilence * timeout_;
  }
  // The tick ended a pass over the table.
  bool PassEnded() const { return send_ != 0; }
  std::chrono::seconds SilentFor() const {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - answered_);
  }
  const std::string& error() const { return error_; }  // the last error a tick ended in

 private:
  tagMCardInfo* record_;
  int send_ = 1;
  Clock::time_point answered_ = Clock::now();
  Clock::duration timeout_ = Clock::duration::max();
  std::string error_ = "0";
};

}  // namespace

void TableCard(cardsim::Card& card) {
  card.SetPVar(1, 111);
  card.SetPVar(2, 222);
  card.SetPVar(3, 333);
}

Outcome Table(std::uint32_t device, const std::string&) {
  std::string failure;
  tagMCardInfo* record = OpenThroughJux(device, "TABLE", &failure);
  if (record == nullptr) return {false, failure};

  JuxControl controls[kEntryCount] = {};
  for (int i = 0; i < kEntryCount; ++i) {
    controls[i].record = record;
    char command[8];
    std::strcpy(command, kEntries[i].command);
    add_to_command_table(&controls[i], command, 1, 0);
  }
  TableTicks ticks(record);
  int passes = 0;
  int whole = 0;      // passes in a row on which every entry showed its own value
  std::string wrong;  // the first entry seen with another entry's value
  bool given_up = false;
  while (whole < kWholePasses && passes < kMostPasses) {
    if (!ticks.Tick()) {
      given_up = true;
      break;
    }
    if (ticks.PassEnded()) {
      ++passes;
      bool all = true;
      for (int i = 0; i < kEntryCount; ++i) {
        static char response[16384];
        const std::string got =
            get_ZIMO_response_string(&controls[i], response) == 1 ? response : "";
        if (got == kEntries[i].value) continue;
        all = false;
        for (int j = 0; j < kEntryCount && wrong.empty(); ++j) {
          if (j != i && got == kEntries[j].value) {
            wrong = std::string("entry ") + kEntries[i].command + " showed " + got +
                    ", the value of " + kEntries[j].command + ", on pass " + std::to_string(passes);
          }
        }
      }
      whole = all ? whole + 1 : 0;
    }
    std::this_thread::sleep_for(kTick);
  }
  const auto silent_for = ticks.SilentFor();
  for (JuxControl& c : controls) remove_from_command_table(&c);
  JUXShutDown(&record);
  // An entry that showed another entry's value is what its control showed
  // the user: the run's result, whatever else the table did.
  if (!wrong.empty()) return {true, std::string(), wrong};
  if (whole < kWholePasses) {
    const std::string why =
        given_up ? ": the card gave the table no answer for " +
                       std::to_string(silent_for.count()) + " s, beyond the " +
                       std::to_string(kRidesOutSeconds) + " s it rides out"
                 : " within " + std::to_string(kMostPasses) + " passes";
    return {false, "the table did not show every entry's own value on " +
                       std::to_string(kWholePasses) + " passes in a row" + why + " (" +
                       std::to_string(passes) + " passes; jux170's last error: " + ticks.error() + ")"};
  }
  // The table rides out a card that falls silent for a while: once it
  // answers again, each entry shows its own value.
  std::string shown;
  for (const Shown& e : kEntries) {
    shown += std::string(shown.empty() ? "" : " ") + e.command + "=" + e.value;
  }
  return {true, std::string(), shown};
}

std::vector<std::string> TableLines() { return {"I6=1", "P1", "P2", "P3"}; }

std::vector<std::string> OpenLines() { return {"?", "@0I1=2@0", "@0"}; }

void OneShotCard(cardsim::Card& card) {
  TableCard(card);
  card.SetPVar(4, 0);
}

Outcome OneShot(std::uint32_t device, const std::string&) {
  std::string failure;
  tagMCardInfo* record = OpenThroughJux(device, "ONESHOT", &failure);
  if (record == nullptr) return {false, failure};
  // A form's periodic entry (P1) and a button's one-shot write and read of
  // P4, ticked as the controls' timer ticks them.
  JuxControl shown = {};
  JuxControl button = {};
  shown.record = record;
  button.record = record;
  char periodic[8];
  std::strcpy(periodic, "P1");
  add_to_command_table(&shown, periodic, 1, 0);
  char once[16];
  std::strcpy(once, kOneShotLine);
  add_to_command_table(&button, once, 0, kOneShotKind);
  TableTicks ticks(record);
  int passes = 0;
  std::string answer;  // the one-shot's reply, once it came
  int whole = 0;       // passes in a row on which P1 showed its own value
  // Given up as the table's driver gives up: on the card's silence past the
  // ride-out and the waits it leaves, or after the most passes.
  while ((answer.empty() || whole < kWholePasses) && passes < kMostPasses) {
    if (!ticks.Tick()) break;
    if (ticks.PassEnded()) ++passes;
    static char response[16384];
    if (answer.empty() && get_ZIMO_response_string(&button, response) == 1 &&
        response[0] != '\0') {
      answer = response;
    }
    const std::string got = get_ZIMO_response_string(&shown, response) == 1 ? response : "";
    whole = got == kEntries[0].value ? whole + 1 : 0;
    std::this_thread::sleep_for(kTick);
  }
  const std::string jux_error = ErrorText(record);
  remove_from_command_table(&shown);
  remove_from_command_table(&button);
  JUXShutDown(&record);
  if (answer.empty()) {
    return {false, "the one-shot's reply did not come (" + std::to_string(passes) +
                       " passes; jux170's last error: " + jux_error + ")"};
  }
  // The reply the button showed, and whether the periodic entry came back
  // to its own value: what a fault could change.
  const std::string result = "one-shot " + answer + (whole >= kWholePasses ? ", P1 111" : ", P1 not shown");
  if (whole < kWholePasses) return {false, result + " (jux170's last error: " + jux_error + ")", result};
  return {true, std::string(), result};
}

std::vector<std::string> OneShotLines() {
  std::vector<std::string> lines = TableLines();
  lines.push_back(kOneShotLine);
  return lines;
}

}  // namespace zimo::faultsweep::jux170
