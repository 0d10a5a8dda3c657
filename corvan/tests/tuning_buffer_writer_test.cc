// A tuning procedure's writer with a PLC buffer of the card open, and the
// other users of the card: while the buffer is open, whatever they send
// would be stored in it instead of run, and their callers would be told of
// an empty answer as of a success. Another thread of the writer's own
// process should wait until the buffer is closed; a writer's process that was
// killed inside its buffer and not reaped yet by its parent has ended, and
// the next user of the card closes its buffer at once; a buffer left open by
// a card that fell silent is closed by the next user without hiding why the
// writer failed. A procedure run from a download's progress report (on the
// download's thread or another), while the lock is let go for the report and
// the download's buffer is open, must fail without sending anything, and the
// download must go on and end with its buffer whole. Over the simulated
// serial card.
//
// The program also plays the writer's process: started with
// CORVAN_TEST_CHILD_ROLE set, it runs that role instead of the tests.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "corvan/download_api.h"
#include "corvan/tuning_api.h"
#include "child_kill_rig.h"
#include "platform/debug.h"
#include "platform/process.h"
#include "process_state.h"
#include "serial_card_fixture.h"

namespace zimo::corvan {
namespace {

using namespace zimo::corvan::testing;
using namespace std::chrono_literals;

// The servo time the card holds, as it answers a query of I10.
constexpr char kServoTime[] = "3713707\r";

// The lines of the position-limit watchdog for motor 1 (PLC 30), as the
// card keeps them.
const std::vector<std::string> kPositionLimitLines = {"IF(M1000=1 OR M1001=1)", "CMD\"#1K\"",
                                                      "DIS PLC 30", "ENDIF"};

// The child's exit codes.
constexpr int kChildNotOpened = 10;
constexpr int kChildWriterEnded = 21;

// One exchange; the reply when the card answered it with its
// acknowledgement, else nothing.
std::optional<std::string> Ask(const char* command) {
  char reply[64] = {};
  const std::uint32_t word = ZimoGetResponseExA(0, reply, sizeof reply, command);
  const std::string text = reply;
  if (word != (kStatusAck | static_cast<std::uint32_t>(text.size()))) return std::nullopt;
  return text;
}

// How often `line` is among `lines`.
long Count(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

// What a procedure run inside a download's report returned, and the
// device's last error right after it.
struct ExportOutcome {
  std::int32_t result = -1;
  std::int32_t error = 0;
  std::string text;
};

ExportOutcome WritePositionLimitWatchdog() {
  ExportOutcome outcome;
  outcome.result = DownloadPosLimitPLC(0, 1);
  char text[256] = {};
  outcome.error = ZimoGetErrorStrA(0, text, sizeof text);
  outcome.text = outcome.error > 0 ? text : "";
  return outcome;
}

// The download's progress handler: runs `inside` once, in the first report
// the download makes while the card's PLC 31 is open.
struct ReportWithBufferOpen {
  cardsim::Card* card = nullptr;
  std::function<void()> inside;
  bool ran = false;
};
ReportWithBufferOpen* g_report = nullptr;

std::int32_t OnDownloadProgress(std::int32_t) {
  ReportWithBufferOpen& report = *g_report;
  if (!report.ran && report.card->OpenBuffer() == "PLC 31") {
    report.ran = true;
    report.inside();
  }
  return 1;
}

// "limit": opens device 0 and writes the position-limit watchdog of motor
// 1 (the test kills it inside the buffer).
int RunChildRole(const std::string& role) {
  LibraryClock clock;
  if (OpenZimoDevice(0) != 1) return kChildNotOpened;
  if (role == "limit") {
    DownloadPosLimitPLC(0, 1);
    return kChildWriterEnded;
  }
  return 99;
}

class TuningBufferWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterSerialDevice(0, 1);
    card_ = std::make_unique<SerialCard>(1);
    server_ = std::make_unique<StandInServer>();
    ASSERT_EQ(OpenZimoDevice(0), 1);
    ASSERT_EQ(card().Execute("I10=3713707").error, 0);
    card().script().ClearLog();
  }
  void TearDown() override {
    if (child_.valid() && child_.IsRunning()) {
      (void)child_.Signal(SIGKILL);
      (void)child_.Wait(10s);
    }
    ShutdownZimoDevice(0, 1);
    App().End();
  }

  cardsim::Card& card() { return card_->card(); }

  std::vector<std::string> Buffer(const char* name) {
    return card().ProgramBuffer(name).value_or(std::vector<std::string>{"(no such buffer)"});
  }

  void StartChild(const char* role) {
    platform::SpawnOptions options;
    options.environment.push_back(std::string(kChildRoleVariable) + "=" + role);
    auto spawned = platform::Spawn({TestProgramPath()}, options);
    ASSERT_TRUE(spawned.ok()) << spawned.status().ToString();
    child_ = std::move(spawned.value());
    started_.Reset(child_.pid());
  }

  // Kills the child and waits for its end, leaving it unreaped (a zombie
  // until the test waits for it).
  void KillAndLeaveUnreaped() {
    ASSERT_EQ(::kill(child_.pid(), SIGKILL), 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child_.pid()), &info, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(info.si_code, CLD_KILLED) << "the writer ended before it was killed";
    ASSERT_EQ(zimo::testing::StateOf("/proc/" + std::to_string(child_.pid()) + "/stat"), 'Z');
  }

  zimo::testing::TempHome home_;
  LibraryClock clock_;
  std::unique_ptr<SerialCard> card_;
  std::unique_ptr<StandInServer> server_;
  platform::Process child_;
  ScopedChildProcess started_;  // killed also when the program ends at a hang
};

// One thread writes the position-limit watchdog again and again (each
// time it opens PLC 30, writes its lines and closes it); another thread of
// the same process asks the card for its servo time all the while. Every
// answer is the card's value, and the PLC holds the watchdog's lines only.
TEST_F(TuningBufferWriterTest, AnotherThreadNeverExchangesIntoAWritersOpenBuffer) {
  constexpr int kWrites = 10;
  std::atomic<bool> asking{false};
  std::atomic<bool> written{false};
  int writes_ok = 0;
  int asked = 0;
  std::vector<std::string> wrong;  // the wrong answers, as read
  FinishesWithin("the writer and the queries", [&] {
    std::thread query([&] {
      // At least one exchange before the writer starts, and on until it
      // ended: the two overlap.
      do {
        const std::optional<std::string> reply = Ask("I10");
        ++asked;
        if (reply != kServoTime) wrong.push_back(reply.value_or("(unanswered)"));
        asking = true;
      } while (!written);
    });
    std::thread writer([&] {
      while (!asking) std::this_thread::yield();
      for (int i = 0; i < kWrites; ++i) writes_ok += DownloadPosLimitPLC(0, 1) == 1 ? 1 : 0;
      written = true;
    });
    writer.join();
    query.join();
  });
  EXPECT_EQ(writes_ok, kWrites);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << asked
                             << " answers to I10 were wrong, the first '"
                             << (wrong.empty() ? "" : wrong.front()) << "'";
  EXPECT_EQ(Buffer("PLC 30"), kPositionLimitLines);
  EXPECT_EQ(card().OpenBuffer(), "");
}

// The card falls silent at a line of the position-limit watchdog, stays
// silent for the writer's own CLOSE and for the close the end of the
// procedure sends for the buffer left open, and answers again only after
// the export has returned: the buffer is still marked left open when the
// caller asks what went wrong. That question's lock closes the buffer (the
// card answers that CLOSE), and the caller must still read the time-out of
// the lost line, not the answered close's "no error".
TEST_F(TuningBufferWriterTest, ACardLostInsideTheBufferKeepsItsTimeOutForTheErrorQuery) {
  // The serial link's error for a read that timed out, and its text.
  constexpr std::int32_t kSerialTimeout = 1008;
  constexpr char kSerialTimeoutText[] = "Timeout during serial ascii read";
  struct Case {
    const char* why;
    const char* silent_line;
    const char* left_open;  // the card's open buffer when the export has returned
  };
  const Case cases[] = {
      // The card took nothing of the OPEN: only the writer's mark says open.
      {"silent at the buffer's OPEN", "OPEN PLC 30 CLR", ""},
      {"silent at the first line in the buffer", "IF(M1000=1 OR M1001=1)", "PLC 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    card().script().ClearLog();
    // Silent from the lost line until the export has returned: the
    // writer's CLOSE and the procedure's close go unanswered too.
    card().script().SilenceAt(c.silent_line, -1);
    UseMutedCharTimeout(0, true);
    std::int32_t result = -1;
    FinishesWithin("the watchdog on a card that falls silent",
                   [&] { result = DownloadPosLimitPLC(0, 1); });
    card().script().ClearSilence();
    UseMutedCharTimeout(0, false);
    EXPECT_EQ(result, 0) << "reported success although the card did not answer";
    ASSERT_TRUE(card_->Received(c.silent_line));
    EXPECT_GE(Count(card_->received(), "CLOSE"), 2) << "the writer's and the procedure's close";
    ASSERT_EQ(card().OpenBuffer(), c.left_open);

    char text[256] = {};
    const std::int32_t code = ZimoGetErrorStrA(0, text, sizeof text);
    EXPECT_EQ(std::make_pair(code, std::string(code > 0 ? text : "")),
              std::make_pair(kSerialTimeout, std::string(kSerialTimeoutText)));
    EXPECT_EQ(ZimoGetError(0), kSerialTimeout);
    // The question's lock closed the buffer; the card runs commands again.
    EXPECT_EQ(card().OpenBuffer(), "");
    EXPECT_EQ(Ask("I10"), std::optional<std::string>(kServoTime));
  }
}

// The writer's process is killed while it waits for the answer to its
// first line inside PLC 30, and its parent (here the test) has not reaped
// it. The next user of the card, a process that had the card open or one
// that opens it now, finds the buffer closed at once: its exchanges get
// their answers, and the PLC holds nothing of theirs.
TEST_F(TuningBufferWriterTest, AKilledWriterNotYetReapedLeavesTheCardToTheNextUser) {
  enum class User { kHadTheCardOpen, kOpensTheCardNow };
  for (const User user : {User::kHadTheCardOpen, User::kOpensTheCardNow}) {
    const char* name = user == User::kHadTheCardOpen ? "a user that had the card open"
                                                     : "a user that opens the card now";
    if (user == User::kOpensTheCardNow) {
      ASSERT_EQ(CloseZimoDevice(0), 1) << name;
    }
    card().script().ClearLog();
    card().script().SilenceAt(kPositionLimitLines.front(), -1);
    ASSERT_NO_FATAL_FAILURE(StartChild("limit")) << name;
    ASSERT_TRUE(card_->Received("OPEN PLC 30 CLR")) << name;
    ASSERT_TRUE(card_->Received(kPositionLimitLines.front())) << name;
    ASSERT_NO_FATAL_FAILURE(KillAndLeaveUnreaped()) << name;
    card().script().ClearSilence();
    // The fault the next user must mend: the card keeps the buffer open.
    ASSERT_EQ(card().OpenBuffer(), "PLC 30") << name;

    // A writer taken for alive is waited for, gap after gap, until the
    // wait for one gap runs out (the library then says so on the debug
    // channel), and the buffer is closed only after that: the user must
    // never wait for it at all, however slow the machine.
    platform::DebugCapture debug;
    FinishesWithin(name, [&] {
      if (user == User::kOpensTheCardNow) {
        ASSERT_EQ(OpenZimoDevice(0), 1) << name;
      }
      EXPECT_EQ(Ask("I10"), std::optional<std::string>(kServoTime)) << name;
      EXPECT_EQ(ZimoSendCommandA(0, "P101=2222"), 1) << name;
      EXPECT_EQ(Ask("P101"), std::optional<std::string>("2222\r"))
          << name << ": the assignment was stored, not run";
    });
    EXPECT_FALSE(debug.Contains("kept its buffer open without the lock"))
        << name << ": the ended writer was waited for as a live one: " << debug.Text();
    EXPECT_EQ(card().OpenBuffer(), "") << name;
    // The silenced line was not taken: the cleared PLC holds nothing.
    EXPECT_EQ(Buffer("PLC 30"), std::vector<std::string>{}) << name;

    auto code = child_.Wait(30s);
    ASSERT_TRUE(code.ok()) << name;
    EXPECT_EQ(*code, 128 + SIGKILL) << name;
  }
}

// A download of PLC 31 with a progress handler lets the card's lock go for
// each report while the buffer is open. A procedure that writes a program
// (the position-limit watchdog, PLC 30), run from such a report on another
// thread of the process (a server's serving thread beside its download
// worker) or from the handler itself, would store its lines in the
// download's buffer, end that buffer with its own OPEN and close (the
// download's later lines then run as commands), and both would report
// success. The procedure must fail, nothing of it sent, and say why; the
// download goes on and the card's PLC 31 holds exactly the file's lines.
TEST_F(TuningBufferWriterTest, AProcedureRunInsideADownloadsReportNeverWritesIntoItsBuffer) {
  constexpr std::int32_t kBufferHeld = 1023;
  constexpr char kBufferHeldText[] =
      "A program download holds the card's buffer open: the program was not sent.";
  // Twelve lines in the buffer: the download reports after its fifth and
  // tenth lines with the buffer open.
  const std::vector<std::string> program = {"P101=1", "P102=2",  "P103=3",  "P104=4",
                                            "P105=5", "P106=6",  "P107=7",  "P108=8",
                                            "P109=9", "P110=10", "P111=11", "P112=12"};
  const std::vector<std::string> watchdog_lines = {
      "M1000->X:$3d,21,1", "M1001->X:$3d,22,1", "OPEN PLC 30 CLR", "IF(M1000=1 OR M1001=1)",
      "CMD\"#1K\"",        "DIS PLC 30",        "ENDIF",           "CLS"};
  const std::string path = (home_.path() / "PLC31.PMC").string();
  {
    std::ofstream file(path, std::ios::binary);
    file << "OPEN PLC 31 CLEAR\r\n";
    for (const std::string& line : program) file << line << "\r\n";
    file << "CLOSE\r\n";
  }
  server_->table()->Devices[0].PlccEnabled = 0;

  enum class From { kAnotherThread, kTheHandlerItself };
  for (const From from : {From::kAnotherThread, From::kTheHandlerItself}) {
    SCOPED_TRACE(from == From::kAnotherThread ? "from another thread" : "from the handler");
    card().script().ClearLog();
    ReportWithBufferOpen report;
    report.card = &card();
    g_report = &report;
    ExportOutcome outcome;
    std::int32_t downloaded = -1;
    FinishesWithin("the download and the procedure inside its report", [&] {
      if (from == From::kTheHandlerItself) {
        report.inside = [&] { outcome = WritePositionLimitWatchdog(); };
        downloaded =
            ZimoDownloadA(0, nullptr, nullptr, OnDownloadProgress, path.c_str(), 0, 0, 0, 1);
        return;
      }
      // The handler hands the report over to the other thread and waits
      // until that thread's procedure has returned.
      std::mutex mutex;
      std::condition_variable changed;
      bool in_report = false;
      bool exported = false;
      std::thread other([&] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return in_report; });
        lock.unlock();
        outcome = WritePositionLimitWatchdog();
        lock.lock();
        exported = true;
        changed.notify_all();
      });
      report.inside = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        in_report = true;
        changed.notify_all();
        changed.wait(lock, [&] { return exported; });
      };
      downloaded = ZimoDownloadA(0, nullptr, nullptr, OnDownloadProgress, path.c_str(), 0, 0, 0, 1);
      {
        // A handler that never ran leaves the other thread waiting.
        std::lock_guard<std::mutex> lock(mutex);
        in_report = true;
        changed.notify_all();
      }
      other.join();
    });
    g_report = nullptr;
    ASSERT_TRUE(report.ran) << "the download made no report with its buffer open";

    EXPECT_EQ(outcome.result, 0) << "the procedure reported success";
    EXPECT_EQ(std::make_pair(outcome.error, outcome.text),
              std::make_pair(kBufferHeld, std::string(kBufferHeldText)));
    const std::vector<std::string> received = card_->received();
    for (const std::string& line : watchdog_lines) {
      EXPECT_EQ(Count(received, line), 0) << "the procedure sent '" << line << "'";
    }
    EXPECT_EQ(downloaded, 1);
    EXPECT_EQ(Buffer("PLC 31"), program);
    EXPECT_EQ(card().OpenBuffer(), "");
    EXPECT_EQ(server_->table()->Devices[0].DownloadBusy, 0u);
  }
  // Once the download has ended, the same procedure writes its program.
  EXPECT_EQ(DownloadPosLimitPLC(0, 1), 1);
  EXPECT_EQ(Buffer("PLC 30"), kPositionLimitLines);
  EXPECT_EQ(Buffer("PLC 31").size(), 12u);
}

}  // namespace
}  // namespace zimo::corvan

int main(int argc, char** argv) {
  return zimo::corvan::testing::RunChildRoleOrTests(argc, argv, &zimo::corvan::RunChildRole);
}
