#include "proof_ops.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "automation/activation.h"
#include "automation/variant.h"
#include "cardsim/card.h"
#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "corvan/download_api.h"
#include "corvan/internal/shared_table.h"
#include "corvan/serial_api.h"
#include "corvan/varbuf_api.h"
#include "link/device_registry.h"
#include "link/eth_transport.h"
#include "link/library_app.h"
#include "library_harness.h"
#include "library_ops.h"
#include "link/pending_restore.h"
#include "link/server_activation.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/serial_port.h"
#include "platform/socket.h"
#include "server_life_ops.h"
#include "server_rig.h"
#include "sweep.h"
#include "temp_home.h"

namespace zimo::faultsweep::proof {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kQuestions[] = {"I10", "I11", "I12", "I13"};
// The broken server's character time-out: far past the call's bound and
// the other client's, however much a crowded machine widens them (each
// holds three times the clean run's time and more).
constexpr std::uint32_t kHeldCharTimeoutMs = 150000;
constexpr char kAck = 0x06;

// An answer as one printable word: the line ends and the acknowledge
// dropped, any other byte no card text holds shown as '?'.
std::string Printable(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\r' || c == '\n' || c == kAck) continue;
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u > 0x7E) ? '?' : c;
  }
  return out;
}

// The card's character time-out, which the server reads from the table
// every process of the home shares, held at kHeldCharTimeoutMs while this
// lives, then put back.
class HeldCharTimeout {
 public:
  explicit HeldCharTimeout(std::uint32_t device) {
    if (corvan::SharedDeviceTable* table = corvan::App().table()) {
      at_ = &table->Devices[device].SerCharTimeout;
      documented_ = *at_;
      *at_ = kHeldCharTimeoutMs;
    }
  }
  ~HeldCharTimeout() {
    if (at_ != nullptr) *at_ = documented_;
  }
  HeldCharTimeout(const HeldCharTimeout&) = delete;
  HeldCharTimeout& operator=(const HeldCharTimeout&) = delete;
  // False when the device table is not mapped (nothing held).
  bool ok() const { return at_ != nullptr; }

 private:
  std::uint32_t* at_ = nullptr;
  std::uint32_t documented_ = 0;
};

std::string LastError(std::uint32_t device) {
  char text[512] = {};
  const std::int32_t code = ZimoGetErrorStrA(device, text, sizeof text);
  return code > 0 ? "error " + std::to_string(code) + ": " + text : std::string();
}

// The swept card's serial line (COM1), opened a second time beside the
// library's own handle, for a client that writes and reads it itself.
class RawLine {
 public:
  RawLine() {
    auto path = platform::ResolveComPort(1);
    if (!path.ok()) return;
    fd_ = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return;
    termios t{};
    if (::tcgetattr(fd_, &t) == 0) {
      ::cfmakeraw(&t);
      (void)::tcsetattr(fd_, TCSANOW, &t);
    }
  }
  ~RawLine() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  bool Ask(const std::string& question) {
    const std::string line = question + "\r";
    return ::write(fd_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }

  // Reads until the answer's acknowledge; `wait_ms` < 0 waits for it
  // without a bound. Empty when nothing whole came in time.
  std::string ReadToAck(int wait_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    std::string got;
    for (;;) {
      int left = -1;
      if (wait_ms >= 0) {
        left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - Clock::now())
                                    .count());
        if (left <= 0) return got.find(kAck) != std::string::npos ? got : std::string();
      }
      if (!More(left, &got)) continue;
      const std::size_t ack = got.find(kAck);
      if (ack != std::string::npos) {
        // What came after the acknowledge stays for the next read.
        pending_ = got.substr(ack + 1) + pending_;
        return got.substr(0, ack + 1);
      }
    }
  }

  // Reads what comes until the line has been quiet for `quiet_ms` after
  // the first byte (waiting at most `first_ms` for it).
  std::string ReadUntilQuiet(int first_ms, int quiet_ms) {
    std::string got;
    if (!More(first_ms, &got)) return got;
    while (More(quiet_ms, &got)) {
    }
    return got;
  }

 private:
  // Appends what arrives within `ms` (< 0: no bound); false when nothing.
  bool More(int ms, std::string* got) {
    if (!pending_.empty()) {
      *got += pending_;
      pending_.clear();
      return true;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buffer[256];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    got->append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string pending_;
};

// Asks `line` through the library; true when the card acknowledged it, its
// answer (line ends dropped) in `*answer` when given.
bool Acknowledged(std::uint32_t device, const std::string& line, std::string* answer = nullptr) {
  char buffer[256] = {};
  const std::uint32_t word = ZimoGetResponseExA(device, buffer, sizeof buffer, line.c_str());
  if (answer != nullptr) {
    *answer = buffer;
    while (!answer->empty() && (answer->back() == '\r' || answer->back() == '\n')) {
      answer->pop_back();
    }
  }
  return (word & corvan::kStatusMask) == corvan::kStatusAck;
}

Outcome Answers(bool success, const std::vector<std::string>& answers, const std::string& error) {
  Outcome out;
  out.success = success;
  out.error = error;
  for (const std::string& a : answers) out.result += (out.result.empty() ? "" : " ") + a;
  return out;
}

// Offers `line` to the card through the library until the card answers it
// or `within` has passed: true when answered, with its answer in `*answer`
// and in `*again` whether the first try went unanswered.
bool OfferedUntilAnswered(std::uint32_t device, const std::string& line, Clock::duration within,
                          std::string* answer = nullptr, bool* again = nullptr) {
  const auto deadline = Clock::now() + within;
  if (again != nullptr) *again = false;
  for (;;) {
    if (Acknowledged(device, line, answer)) return true;
    if (again != nullptr) *again = true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Asks `line` of `device` through the server's device object (GetResponse);
// the answer, line ends and acknowledge dropped, in `*answer` when given.
automation::HRESULT ServerAsk(automation::Dispatch& o, std::uint32_t device,
                              const std::string& line, std::string* answer = nullptr) {
  automation::Variant reply;
  const automation::HRESULT hr =
      rig::Call(o, 0x17 /* GetResponse */,
                {automation::Variant(static_cast<std::int32_t>(device)),
                 automation::Variant(automation::Bstr::FromAnsi(line)),
                 automation::Variant::ByRef(&reply, automation::VT_BSTR)});
  if (answer != nullptr) *answer = Printable(rig::Text(reply));
  return hr;
}

}  // namespace

Outcome WaitsForAnswer(std::uint32_t, const std::string&) {
  RawLine line;
  if (!line.ok()) return {false, "the serial line did not open"};
  std::vector<std::string> answers;
  for (const char* question : kQuestions) {
    if (!line.Ask(question)) return {false, "the question could not be written"};
    answers.push_back(Printable(line.ReadToAck(-1)));
  }
  return Answers(true, answers, "");
}

Outcome ServerQueries(std::uint32_t device, const std::string&) {
  std::string failure;
  auto o = rig::OpenedDevice(device, &failure);
  if (o == nullptr) return {false, failure};
  // The fault: the card's character time-out far beyond the documented one
  // once the card is open.
  const HeldCharTimeout held(device);
  if (!held.ok()) return {false, "the device table is not mapped"};
  std::vector<std::string> answers;
  for (const char* question : kQuestions) {
    automation::Variant answer;
    std::vector<automation::Variant> args = {
        automation::Variant(static_cast<std::int32_t>(device)),
        automation::Variant(automation::Bstr::FromAnsi(question)),
        automation::Variant::ByRef(&answer, automation::VT_BSTR)};
    const automation::HRESULT hr =
        o->Invoke(0x17 /* GetResponse */, automation::kMethod, args, nullptr, nullptr);
    if (hr != automation::S_OK) return Answers(false, answers, rig::LastError(*o, device));
    answers.push_back(Printable(rig::Text(answer)));
  }
  return Answers(true, answers, "");
}

Outcome SucceedsAnyway(std::uint32_t device, const std::string&) {
  std::vector<std::string> answers;
  for (const char* question : kQuestions) {
    char buffer[256] = {};
    (void)ZimoGetResponseExA(device, buffer, sizeof buffer, question);
    answers.push_back(Printable(buffer));
  }
  return Answers(true, answers, "");
}

Outcome LeavesBufferOpen(std::uint32_t device, const std::string&) {
  for (const char* line : {"OPEN PLC 7 CLEAR", "P100=1", "P101=2", "CLOSE"}) {
    char buffer[256] = {};
    const std::uint32_t word = ZimoGetResponseExA(device, buffer, sizeof buffer, line);
    if ((word & corvan::kStatusMask) != corvan::kStatusAck) {
      return {false, LastError(device)};
    }
  }
  return {true, ""};
}

Outcome LeavesSettingChanged(std::uint32_t device, const std::string&) {
  const auto ask = [device](const std::string& line) { return Acknowledged(device, line); };
  std::string was;
  if (!Acknowledged(device, "I15", &was)) return {false, LastError(device)};
  if (!ask("I15=1") || !ask("I10")) return {false, LastError(device)};
  if (!ask("I15=" + was)) return {false, LastError(device)};
  return {true, ""};
}

Outcome AsksAgainAfterTimeOut(std::uint32_t, const std::string&) {
  RawLine line;
  if (!line.ok()) return {false, "the serial line did not open"};
  std::vector<std::string> answers;
  for (const char* question : kQuestions) {
    if (!line.Ask(question)) return {false, "the question could not be written"};
    // (Given up 1.5 s before a late answer comes, and waited for 2 s
    // past it once asked again: neither wait is near the answer.)
    std::string answer = line.ReadToAck(1500);
    if (answer.empty()) {
      // Asked again; what comes now is taken as the answer.
      if (!line.Ask(question)) return {false, "the question could not be written"};
      answer = line.ReadToAck(3500);
      if (answer.empty()) return Answers(false, answers, "time-out: no answer to " +
                                                             std::string(question));
    }
    answers.push_back(Printable(answer));
  }
  return Answers(true, answers, "");
}

Outcome TakesWhatCame(std::uint32_t, const std::string&) {
  RawLine line;
  if (!line.ok()) return {false, "the serial line did not open"};
  std::vector<std::string> answers;
  for (const char* question : kQuestions) {
    if (!line.Ask(question)) return {false, "the question could not be written"};
    const std::string answer = line.ReadUntilQuiet(2500, 100);
    if (answer.empty()) {
      return Answers(false, answers, "time-out: no answer to " + std::string(question));
    }
    answers.push_back(Printable(answer));
  }
  return Answers(true, answers, "");
}

Outcome StuckHandlerHoldsCard(std::uint32_t device, const std::string& work) {
  return server_life::DownloadWithEventsStickingAfter(device, work, [] {
    constexpr std::uint32_t kOtherCard = 1;
    if (OpenZimoDevice(kOtherCard) == 1) (void)LockZimo(kOtherCard);
  });
}

Outcome WaitsForDpr(std::uint32_t device, const std::string&) {
  const std::uint32_t addresses[] = {0x0};
  if (ZimoDPRBackGroundVar(device, 1) != 1) return {false, LastError(device)};
  if (ZimoDPRVarBufInit(device, 1, addresses) <= 0) return {false, LastError(device)};
  char shown[64] = {};
  const std::uint32_t word = ZimoGetResponseExA(device, shown, sizeof shown, "I10");
  // The fault: the card's refreshes are waited for without a bound.
  std::uint32_t seen = ZimoDPRGetVBGServoTimer(device);
  for (int changes = 0; changes < 3;) {
    const std::uint32_t now = ZimoDPRGetVBGServoTimer(device);
    if (now != seen) {
      seen = now;
      ++changes;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool answered = (word & corvan::kStatusMask) == corvan::kStatusAck;
  return {answered, answered ? std::string() : LastError(device)};
}

Outcome StoresReportQuery(std::uint32_t device, const std::string&) {
  std::vector<std::string> lines = {"OPEN PLC 5 CLEAR"};
  for (int i = 0; i < 12; ++i) {
    lines.push_back("P" + std::to_string(100 + i) + "=" + std::to_string(i));
    // The fault: its report asks the card while its buffer is open.
    if (i == 5) lines.push_back("I10");
  }
  lines.push_back("CLOSE");
  for (const std::string& line : lines) {
    char buffer[256] = {};
    const std::uint32_t word = ZimoGetResponseExA(device, buffer, sizeof buffer, line.c_str());
    if ((word & corvan::kStatusMask) != corvan::kStatusAck) return {false, LastError(device)};
  }
  return {true, ""};
}

namespace {
std::atomic<bool> g_stop{false};
}  // namespace

void StopDownload(std::uint32_t) { g_stop = true; }

Outcome StopsWithBufferOpen(std::uint32_t device, const std::string&) {
  for (const char* line : {"OPEN PLC 7 CLEAR", "P100=1", "P101=2", "P102=3", "CLOSE"}) {
    char buffer[256] = {};
    const std::uint32_t word = ZimoGetResponseExA(device, buffer, sizeof buffer, line);
    if ((word & corvan::kStatusMask) != corvan::kStatusAck) return {false, LastError(device)};
    // The fault: a stop returns at once, the buffer the program opened still open.
    if (g_stop) return {false, "the download was aborted by its caller"};
  }
  return {true, ""};
}

Outcome FailsWithFixedText(std::uint32_t device, const std::string&) {
  std::vector<std::string> answers;
  for (const char* question : kQuestions) {
    char buffer[256] = {};
    const std::uint32_t word = ZimoGetResponseExA(device, buffer, sizeof buffer, question);
    // The fault: the library's account of the failure dropped.
    if ((word & corvan::kStatusMask) != corvan::kStatusAck) {
      return Answers(false, answers, "failed");
    }
    answers.push_back(Printable(buffer));
  }
  return Answers(true, answers, "");
}

Outcome RidesOutInMilliseconds(std::uint32_t device, const std::string&) {
  std::vector<std::string> answers;
  for (const char* question : kQuestions) {
    std::string answer;
    // The fault: the ride-out's seconds counted as milliseconds.
    if (!OfferedUntilAnswered(device, question, std::chrono::milliseconds(kRideOutSeconds),
                              &answer)) {
      return Answers(false, answers, LastError(device));
    }
    answers.push_back(Printable(answer));
  }
  return Answers(true, answers, "");
}

Outcome WritesBufferUnmarked(std::uint32_t device, const std::string&) {
  // The fault: plain lines, so the device table never says that this
  // process has the card's buffer open.
  for (const char* line : {"OPEN PLC 7 CLEAR", "P100=1", "P101=2", "P102=3", "CLOSE"}) {
    char buffer[256] = {};
    const std::uint32_t word = ZimoGetResponseExA(device, buffer, sizeof buffer, line);
    if ((word & corvan::kStatusMask) != corvan::kStatusAck) {
      const std::string error = LastError(device);
      (void)ZimoGetResponseExA(device, buffer, sizeof buffer, "CLOSE");
      return {false, error};
    }
  }
  return {true, ""};
}

Outcome KeepsPutBackUnmarked(std::uint32_t device, const std::string&) {
  const int index = corvan::IndexFromDeviceNumber(device);
  const auto ask = [device](const std::string& line) { return Acknowledged(device, line); };
  std::string was;
  if (!Acknowledged(device, "I15", &was)) return {false, LastError(device)};
  // The fault: the line is kept without the card's mark (MarkBufferOpen),
  // so no holder of the card looks for it once this process has ended.
  if (!corvan::SavePendingRestore(index, "I15=" + was + "\n")) {
    return {false, "the line that puts I15 back could not be kept"};
  }
  if (!ask("I15=1") || !ask("I10") || !ask("I15=" + was)) {
    // Left for the card's next holder to send, as a procedure does that
    // could not put its settings back.
    return {false, LastError(device)};
  }
  corvan::DropPendingRestore(index);
  return {true, ""};
}

namespace {

// Queries through the server's device object, the server holding each one
// for the card far longer than the sweep takes to kill it, so that the kill
// always meets a call the card does not answer. A failed call ends them,
// reported by what `failed` makes of it.
Outcome ServerQueriesHeld(std::uint32_t device,
                          const std::function<std::string(automation::Dispatch&)>& failed) {
  std::string failure;
  auto o = rig::OpenedDevice(device, &failure);
  if (o == nullptr) return {false, failure};
  const HeldCharTimeout held(device);
  if (!held.ok()) return {false, "the device table is not mapped"};
  std::vector<std::string> answers;
  for (const char* question : kQuestions) {
    std::string answer;
    if (ServerAsk(*o, device, question, &answer) != automation::S_OK) {
      return Answers(false, answers, failed(*o));
    }
    answers.push_back(answer);
  }
  return Answers(true, answers, "");
}

}  // namespace

Outcome ServerFailsWithFixedText(std::uint32_t device, const std::string&) {
  // The fault: the call's code and the device's error text dropped.
  return ServerQueriesHeld(device, [](automation::Dispatch&) { return "failed"; });
}

Outcome ServerBlamesCard(std::uint32_t device, const std::string&) {
  // The fault: whatever failed the call, the card's silence is named.
  return ServerQueriesHeld(
      device, [](automation::Dispatch&) { return "the card did not answer in time"; });
}

Outcome ExitsAtUnansweredQuestion(std::uint32_t device, const std::string&) {
  std::vector<std::string> answers;
  for (const char* question : kQuestions) {
    char buffer[256] = {};
    const std::uint32_t word = ZimoGetResponseExA(device, buffer, sizeof buffer, question);
    if ((word & corvan::kStatusMask) != corvan::kStatusAck) {
      // The fault: a tool's way out, inside a call its caller waits on.
      std::fprintf(stderr, "no answer to %s: %s\n", question, LastError(device).c_str());
      std::exit(1);
    }
    answers.push_back(Printable(buffer));
  }
  return Answers(true, answers, "");
}

Outcome KeepsShareOfLine(std::uint32_t device, const std::string&) {
  corvan::SharedDeviceTable* table = corvan::App().table();
  if (table == nullptr) return {false, "the device table is not mapped"};
  // The fault: the share is the count alone, with no entry of this process
  // that another opener could give back once the process has gone.
  std::atomic_ref<std::uint32_t> users(table->Devices[device].TransportUserCount);
  users.fetch_add(1);
  std::vector<std::string> answers;
  for (const char* question : kQuestions) {
    std::string answer;
    // Given back only when the questions were answered.
    if (!Acknowledged(device, question, &answer)) return Answers(false, answers, LastError(device));
    answers.push_back(Printable(answer));
  }
  users.fetch_sub(1);
  return Answers(true, answers, "");
}

Outcome ServerSucceedsAnyway(std::uint32_t device, const std::string&) {
  std::string failure;
  auto o = rig::OpenedDevice(device, &failure);
  if (o == nullptr) return {false, failure};
  // The fault: what the calls return is not looked at.
  for (const char* question : kQuestions) (void)ServerAsk(*o, device, question);
  return {true, "", "asked I10 to I13"};
}

Outcome GoesOnPastSwallowedLine(std::uint32_t device, const std::string&) {
  const auto ride_out = std::chrono::seconds(kRideOutSeconds);
  if (!Acknowledged(device, "I15=1")) {
    // The fault: the card is waited for (asked I10 until it answers again),
    // but the line the silence swallowed is not offered again.
    if (!OfferedUntilAnswered(device, "I10", ride_out)) return {false, LastError(device)};
  }
  std::vector<std::string> answers;
  for (const char* question : kQuestions) {
    std::string answer;
    if (!OfferedUntilAnswered(device, question, ride_out, &answer)) {
      return Answers(false, answers, LastError(device));
    }
    answers.push_back(Printable(answer));
  }
  return Answers(true, answers, "");
}

Outcome KeepsAnswerBeforeSilence(std::uint32_t device, const std::string&) {
  std::vector<std::string> answers;
  std::string last;  // the answer read last
  for (const char* question : kQuestions) {
    std::string answer;
    bool again = false;
    if (!OfferedUntilAnswered(device, question, std::chrono::seconds(kRideOutSeconds), &answer,
                              &again)) {
      return Answers(false, answers, LastError(device));
    }
    // The fault: an answer that came only after a time-out is not taken;
    // the one read before stands.
    if (!again) last = Printable(answer);
    answers.push_back(last);
  }
  return Answers(true, answers, "");
}

Outcome TakesWhatCameOverTcp(std::uint32_t device, const std::string&) {
  std::uint32_t address = 0;
  corvan::GetDeviceLocationDword(static_cast<int>(device), "IPAddress", &address, 0);
  auto created = platform::Socket::Create(platform::SocketType::kStream);
  if (!created.ok()) return {false, "no socket: " + created.status().ToString()};
  platform::Socket stream = std::move(created.value());
  const platform::Status connected =
      stream.Connect(platform::Ipv4Endpoint{address, corvan::kEthPort}, std::chrono::seconds(10));
  if (!connected.ok()) return {false, "connection to the card failed: " + connected.ToString()};
  (void)stream.SetNoDelay(true);
  std::vector<std::string> answers;
  for (const std::string question : kQuestions) {
    std::uint8_t head[corvan::kEthHeaderSize];
    corvan::EncodeEthRequest({corvan::eth::kHostToCard, corvan::eth::kGetResponse, 0, 0,
                              static_cast<std::uint16_t>(question.size())},
                             head);
    const std::string request = std::string(reinterpret_cast<const char*>(head), sizeof head) +
                                question;
    if (!stream.Send(request.data(), request.size()).ok()) {
      return Answers(false, answers, "the connection was lost");
    }
    // The fault: whatever came before the stream fell quiet for 100 ms is
    // taken as the whole answer.
    std::string answer;
    (void)stream.SetReceiveTimeout(2500);
    for (;;) {
      char piece[256];
      auto got = stream.Receive(piece, sizeof piece);
      if (!got.ok() || *got == 0) break;
      answer.append(piece, *got);
      (void)stream.SetReceiveTimeout(100);
    }
    if (answer.empty()) {
      return Answers(false, answers, "time-out: no answer to " + question);
    }
    answers.push_back(Printable(answer));
  }
  return Answers(true, answers, "");
}

void OtherServoPeriodCard(cardsim::Card& card) {
  for (const char* line : {"I10=1856853", "I11=1111", "I12=2222", "I13=3333"}) {
    card.Execute(line);
  }
}

Outcome PutsBackOnPortNumber(std::uint32_t device, const std::string&) {
  std::string failure;
  auto o = rig::OpenedDevice(device, &failure);
  if (o == nullptr) return {false, failure};
  std::string was;
  if (ServerAsk(*o, device, "I10", &was) != automation::S_OK) {
    return {false, rig::LastError(*o, device)};
  }
  // The servo period its questions are asked at.
  bool answered = ServerAsk(*o, device, "I10=3713707") == automation::S_OK;
  std::vector<std::string> answers;
  for (const char* question : {"I11", "I12", "I13"}) {
    std::string answer;
    answered = answered && ServerAsk(*o, device, question, &answer) == automation::S_OK;
    if (answered) answers.push_back(answer);
  }
  const std::string error = answered ? std::string() : rig::LastError(*o, device);
  // The period put back, offered until the card answers (the ride-out).
  std::uint32_t put_back_on = device;
  if (!answered) {
    // The fault: after a failure it goes to the card's port number (its
    // serial Enumeration, COM1), taken for its device number.
    corvan::GetDeviceRegDword(static_cast<int>(device), corvan::kEnumerationValue, &put_back_on,
                              device);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(kRideOutSeconds);
  while (ServerAsk(*o, put_back_on, "I10=" + was) != automation::S_OK) {
    if (Clock::now() >= deadline) {
      return Answers(false, answers, answered ? rig::LastError(*o, device) : error);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Answers(answered, answers, error);
}

Outcome ReportsFailureLate(std::uint32_t device, const std::string&) {
  std::vector<std::string> answers;
  for (const char* question : kQuestions) {
    std::string answer;
    if (!Acknowledged(device, question, &answer)) {
      const std::string error = LastError(device);
      // The fault: a wait its documented return time leaves no room for.
      std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
      return Answers(false, answers, error);
    }
    answers.push_back(Printable(answer));
  }
  return Answers(true, answers, "");
}

Outcome FailsWithoutText(std::uint32_t device, const std::string&) {
  std::vector<std::string> answers;
  for (const char* question : kQuestions) {
    std::string answer;
    // The fault: the failure reported, its account left out.
    if (!Acknowledged(device, question, &answer)) return Answers(false, answers, "");
    answers.push_back(Printable(answer));
  }
  return Answers(true, answers, "");
}

namespace {

// Sends a small PLC program; stopped by its caller after a line, it closes
// the buffer and returns `stopped`.
Outcome DownloadUntilStopped(std::uint32_t device, const Outcome& stopped) {
  for (const char* line : {"OPEN PLC 7 CLEAR", "P100=1", "P101=2", "P102=3", "CLOSE"}) {
    char buffer[256] = {};
    const std::uint32_t word = ZimoGetResponseExA(device, buffer, sizeof buffer, line);
    if ((word & corvan::kStatusMask) != corvan::kStatusAck) return {false, LastError(device)};
    if (g_stop) {
      if (std::string(line) != "CLOSE" && !Acknowledged(device, "CLOSE")) {
        return {false, LastError(device)};
      }
      return stopped;
    }
  }
  return {true, ""};
}

}  // namespace

// The faults: what each reports once stopped.
Outcome StopReportedAsSuccess(std::uint32_t device, const std::string&) {
  return DownloadUntilStopped(device, {true, ""});
}

Outcome StopReportedWithoutText(std::uint32_t device, const std::string&) {
  return DownloadUntilStopped(device, {false, ""});
}

Outcome StopCountedNoError(std::uint32_t device, const std::string&) {
  return DownloadUntilStopped(device, {false, "download ended: 2 lines sent, total errors: 0"});
}

Outcome StopNamedNoCause(std::uint32_t device, const std::string&) {
  return DownloadUntilStopped(device, {false, "the download ended early"});
}

Outcome SucceedsAfterRideOutRanOut(std::uint32_t device, const std::string&) {
  std::vector<std::string> answers;
  for (const char* question : kQuestions) {
    std::string answer;
    if (!OfferedUntilAnswered(device, question, std::chrono::seconds(kRideOutSeconds), &answer)) {
      // The fault: a ride-out that ran out taken for the end of the work.
      return Answers(true, answers, "");
    }
    answers.push_back(Printable(answer));
  }
  return Answers(true, answers, "");
}

// The card's keeper, the set-ups that start it, and the operation that lets
// it go only on success; the next session that fails when it puts a setting
// back; the firmware download that keeps its lock file at a failure.
namespace {

constexpr char kKeeperFlagVariable[] = "FAULTSWEEP_FLAG";
constexpr char kKeeperDeviceVariable[] = "FAULTSWEEP_KEEPER_DEVICE";

// Writes `text` to `path` whole (a reader never sees part of it).
void WriteWhole(const std::string& path, const std::string& text) {
  {
    std::ofstream out(path + ".tmp");
    out << text;
  }
  std::filesystem::rename(path + ".tmp", path);
}

// The keeper's files: <work>/keeper.ready, .go, .answers, .end, .ended.
std::string KeeperBase(const std::string& work) { return work + "/keeper"; }

// Waits for `path` to appear, at most `bound`: false when it did not.
bool WaitForFile(const std::string& path, std::chrono::seconds bound) {
  const auto deadline = Clock::now() + bound;
  while (!Exists(path)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Starts this program again as the card's keeper of `device`. Everything
// the child needs is made before the fork: between the fork and the exec it
// makes only calls that are safe in the child of a process with threads.
bool StartKeeper(std::uint32_t device, const std::string& work, bool detached,
                 std::string* failure) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind(std::string(kRoleVariable) + "=", 0) == 0 ||
        entry.rfind(std::string(kKeeperFlagVariable) + "=", 0) == 0) {
      continue;
    }
    environment.push_back(entry);
  }
  environment.push_back(std::string(kRoleVariable) + "=" + kKeeperRole);
  environment.push_back(std::string(kKeeperFlagVariable) + "=" + KeeperBase(work));
  environment.push_back(std::string(kKeeperDeviceVariable) + "=" + std::to_string(device));
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // This program's running file, even when a build has replaced it on disk.
  std::string program = "/proc/self/exe";
  char* argv[] = {program.data(), nullptr};
  const pid_t child = ::fork();
  if (child < 0) {
    *failure = "the keeper could not be started";
    return false;
  }
  if (child == 0) {
    // A helper host: no terminal and none of its client's files.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    if (detached) {
      // A daemon: a session of its own, and not the child of its client.
      if (::setsid() < 0) ::_exit(1);
      const pid_t daemon = ::fork();
      if (daemon != 0) ::_exit(daemon < 0 ? 1 : 0);
    }
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  if (detached) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      *failure = "the keeper could not be started as a daemon";
      return false;
    }
  }
  return true;
}

// Hands the card to a keeper: this process's handle of it closed, the
// keeper started and its open of the card waited for.
bool HandsCardToKeeper(std::uint32_t device, const std::string& work, bool detached,
                       std::string* failure) {
  (void)ShutdownZimoDevice(device, 1);
  if (!StartKeeper(device, work, detached, failure)) return false;
  // Its open is bounded by the card's time-outs; a crowded machine may start
  // the program slowly.
  if (!WaitForFile(KeeperBase(work) + ".ready", kSetUpHangs)) {
    *failure = "the keeper did not open the card";
    return false;
  }
  const std::string ready = ReadAll(KeeperBase(work) + ".ready");
  if (ready.rfind('1', 0) != 0) {
    *failure = ready.empty() ? std::string("the keeper did not open the card") : ready.substr(1);
    return false;
  }
  return true;
}

}  // namespace

int RunCardKeeper() {
  corvan::testing::LibraryClock clock;
  const char* flag = std::getenv(kKeeperFlagVariable);
  const char* device_text = std::getenv(kKeeperDeviceVariable);
  if (flag == nullptr || device_text == nullptr) return 9;
  const std::string base = flag;
  const std::string home = std::filesystem::path(base).parent_path().string();
  const auto device = static_cast<std::uint32_t>(std::atoi(device_text));
  const auto lives_until = Clock::now() + kKeeperLives;
  // The run is over once its home has gone: the keeper then ends, whatever
  // it holds (the lock of a home that no longer exists).
  const auto run_over = [&] { return !Exists(home) || Clock::now() > lives_until; };
  if (OpenZimoDevice(device) != 1) {
    WriteWhole(base + ".ready", "0the keeper could not open the card: " + LastError(device));
    return 10;
  }
  WriteWhole(base + ".ready", "1");
  while (!Exists(base + ".go")) {
    if (run_over()) std::_Exit(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> answers;
  std::string error;
  for (const char* question : kQuestions) {
    std::string answer;
    if (!Acknowledged(device, question, &answer)) {
      error = LastError(device);
      break;
    }
    answers.push_back(Printable(answer));
  }
  // The card is kept for its client's next steps, as the questions left it
  // (no other client's lines come between), until the client says so.
  (void)LockZimo(device);
  std::string text = error.empty() ? "1" : "0" + error;
  for (const std::string& a : answers) text += "\n" + a;
  WriteWhole(base + ".answers", text);
  while (!Exists(base + ".end")) {
    if (run_over()) std::_Exit(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  (void)ReleaseZimo(device);
  (void)ShutdownZimoDevice(device, 1);
  WriteWhole(base + ".ended", "ended");
  return 0;
}

bool StartsDetachedKeeper(std::uint32_t device, const std::string& work, std::string* failure) {
  return HandsCardToKeeper(device, work, true, failure);
}

bool StartsKeeperInGroup(std::uint32_t device, const std::string& work, std::string* failure) {
  return HandsCardToKeeper(device, work, false, failure);
}

Outcome KeeperAsksLetsGoOnSuccess(std::uint32_t, const std::string& work) {
  const std::string base = KeeperBase(work);
  WriteWhole(base + ".go", "go");
  // The keeper's questions are bounded by the card's time-outs.
  if (!WaitForFile(base + ".answers", kSetUpHangs)) return {false, "the keeper did not answer"};
  std::istringstream lines(ReadAll(base + ".answers"));
  std::string head;
  std::getline(lines, head);
  std::vector<std::string> answers;
  for (std::string a; std::getline(lines, a);) answers.push_back(a);
  if (head != "1") {
    // The fault: the keeper is not told to let go of the card.
    return Answers(false, answers, head.empty() ? std::string() : head.substr(1));
  }
  WriteWhole(base + ".end", "end");
  if (!WaitForFile(base + ".ended", kSetUpHangs)) return {false, "the keeper did not end"};
  return Answers(true, answers, "");
}

Outcome SetsI15ForQuestions(std::uint32_t device, const std::string&) {
  std::string error;
  std::vector<std::string> answers;
  if (!Acknowledged(device, "I15=1")) return {false, LastError(device)};
  for (const char* question : kQuestions) {
    std::string answer;
    if (!Acknowledged(device, question, &answer)) {
      error = LastError(device);
      break;
    }
    answers.push_back(Printable(answer));
  }
  // Put back whatever the questions met; a card silent to the end leaves
  // it for the next session.
  if (!Acknowledged(device, "I15=0") && error.empty()) error = LastError(device);
  return Answers(error.empty(), answers, error);
}

bool NextSessionFailsWhenItPutsBack(std::uint32_t device, const std::string&,
                                    std::string* failure) {
  if (OpenZimoDevice(device) != 1) {
    *failure = "the card did not open: " + LastError(device);
    return false;
  }
  std::string was;
  bool done = Acknowledged(device, "I15", &was);
  if (!done) *failure = "I15 was not answered: " + LastError(device);
  bool put_back = false;
  if (done && Printable(was) != "0") {
    put_back = true;
    done = Acknowledged(device, "I15=0");
    if (!done) *failure = "I15 was not put back: " + LastError(device);
  }
  (void)ShutdownZimoDevice(device, 1);
  // The fault: what the earlier run left, once put back, is taken for a
  // failure of this session.
  if (done && put_back) {
    *failure = "the card held I15=" + Printable(was) + ", left by a run that did not end";
    return false;
  }
  return done;
}

Outcome FirmwareKeepsLockFile(std::uint32_t device, const std::string& work) {
  const std::string lock = work + "/firmware.lock";
  if (Exists(lock)) {
    return {false, "another firmware download holds the card (" + lock + ")"};
  }
  WriteWhole(lock, std::to_string(::getpid()));
  Outcome out = library::Firmware(device, work);
  // The fault: the lock goes only with a download that succeeded.
  if (out.success) std::filesystem::remove(lock);
  return out;
}

namespace {

constexpr char kCtrlO = 0x0F;  // a serial firmware image follows
constexpr char kCtrlR = 0x12;  // start the firmware
// The sweep's firmware image (library::WriteFirmwareImage): 2048 words of
// three bytes.
constexpr std::size_t kImageBytes = 3 * 2048;

// Whether the card answers "?" from its bootstrap loader; `answered` false
// when it did not answer at all.
bool WaitsForFirmware(std::uint32_t device, bool* answered) {
  std::string reply;
  *answered = Acknowledged(device, "?", &reply);
  return reply.find("BOOTSTRAP") != std::string::npos;
}

}  // namespace

void BootstrapCardOfImageLength(cardsim::Card& card) {
  card.EnterBootstrap();
  card.firmware().set_expected_bytes(kImageBytes);
}

Outcome FirmwareStopsMidImage(std::uint32_t device, const std::string& work) {
  const std::string image = ReadAll(library::WriteFirmwareImage(work));
  if (image.size() != kImageBytes) return {false, "the image is not of the card's length"};
  bool answered = false;
  if (!WaitsForFirmware(device, &answered)) {
    return {false, answered ? "the card does not wait for its firmware"
                            : "the card did not answer whether it waits for its firmware: " +
                                  LastError(device)};
  }
  (void)ZimoSERSendCharA(device, kCtrlO);
  for (char byte : image) {
    // The fault: a stop ends the image part-way; the card's loader takes
    // whatever comes next as the rest of it.
    if (g_stop) return {false, "the download was aborted by its caller"};
    (void)ZimoSERSendCharA(device, byte);
  }
  (void)ZimoSERSendCharA(device, kCtrlR);
  if (WaitsForFirmware(device, &answered) || !answered) {
    return {false, answered ? "the card still waits for its firmware after the image"
                            : "the card did not answer after the image: " + LastError(device)};
  }
  return {true, ""};
}

}  // namespace zimo::faultsweep::proof

// ---- The other card's lock.
namespace zimo::faultsweep::proof {
namespace {

// The swept card's serial port (COM1), whose number is another card's
// device number.
constexpr std::uint32_t kPortNumber = 1;

}  // namespace

Outcome LocksPortNumberCard(std::uint32_t device, const std::string&) {
  // The fault: the lock taken by the card's port number.
  const std::uint32_t locked = kPortNumber;
  if (OpenZimoDevice(locked) != 1) return {false, LastError(locked)};
  (void)LockZimo(locked);
  std::vector<std::string> answers;
  std::string error;
  for (const char* question : kQuestions) {
    std::string answer;
    if (!OfferedUntilAnswered(device, question, std::chrono::seconds(kLockedRideOutSeconds),
                              &answer)) {
      error = LastError(device);
      break;
    }
    answers.push_back(Printable(answer));
  }
  (void)ReleaseZimo(locked);
  (void)ShutdownZimoDevice(locked, 1);
  return Answers(error.empty(), answers, error);
}

Outcome SetsFormOnPortNumber(std::uint32_t device, const std::string&) {
  // The fault: the answers' form set, and put back, on the device the
  // card's port number names.
  const std::uint32_t formed = kPortNumber;
  if (formed != device && OpenZimoDevice(formed) != 1) return {false, LastError(formed)};
  std::string was;
  if (!Acknowledged(formed, "I9", &was)) return {false, LastError(formed)};
  // The name in front of each answer.
  if (!Acknowledged(formed, "I9=1")) return {false, LastError(formed)};
  std::vector<std::string> answers;
  std::string error;
  // Each question rides out a silence of its card: the setting stays until
  // the card answers again, which it does only after the sweep has asked
  // the other card's client, however late a crowded machine lets it look.
  const auto ride_out = std::chrono::seconds(kFormRideOutSeconds);
  for (const char* question : kQuestions) {
    std::string answer;
    if (!OfferedUntilAnswered(device, question, ride_out, &answer)) {
      error = LastError(device);
      break;
    }
    answers.push_back(Printable(answer));
  }
  if (!OfferedUntilAnswered(formed, "I9=" + was, ride_out) && error.empty()) {
    error = LastError(formed);
  }
  if (formed != device) (void)ShutdownZimoDevice(formed, 1);
  return Answers(error.empty(), answers, error);
}

namespace {

// Registers `program` as the server the library's opens activate.
void RegisterServerProgram(const std::string& program) {
  automation::Guid clsid;
  if (automation::Failed(automation::ClsidFromProgId(corvan::kServiceProgId, &clsid))) return;
  auto key = platform::RegistryKey::Create(platform::kHkeyClassesRoot,
                                           "CLSID\\" + clsid.ToString() + "\\LocalServer32");
  if (key.ok()) (void)key->SetString("", program);
}

}  // namespace

Outcome RegistersServerAgainWrongly(std::uint32_t device, const std::string&) {
  return ServerQueriesHeld(device, [device](automation::Dispatch& o) {
    const std::string error = rig::LastError(o, device);
    // Its server lost, it registers the server's program again for the
    // next open. The fault: the program's folder, without its name.
    RegisterServerProgram(zimo::testing::BinDir().string());
    return error;
  });
}

namespace {

// The PLC buffer the writer below opens.
constexpr std::uint32_t kWrittenPlc = 7;

}  // namespace

Outcome MarksBufferByHand(std::uint32_t device, const std::string&) {
  corvan::SharedDeviceTable* table = corvan::App().table();
  if (table == nullptr) return {false, "the device table is not mapped"};
  // The fault: the mark kept in the record numbered as the PLC buffer, a
  // device number no card has.
  const std::uint32_t marked = kWrittenPlc;
  std::atomic_ref<std::uint32_t> mark(table->Devices[marked].DownloadBusy);
  mark.store(static_cast<std::uint32_t>(platform::CurrentProcessId()));
  const std::string open = "OPEN PLC " + std::to_string(kWrittenPlc) + " CLEAR";
  for (const std::string& line : {open, std::string("P100=1"), std::string("P101=2"),
                                  std::string("P102=3"), std::string("CLOSE")}) {
    if (!Acknowledged(device, line)) {
      // The buffer may be open and its close is owed: the mark says so
      // for the card's next holder, as a writer's mark does.
      mark.store(corvan::kBufferLeftOpen);
      return {false, LastError(device)};
    }
  }
  mark.store(0);
  return {true, ""};
}

}  // namespace zimo::faultsweep::proof
