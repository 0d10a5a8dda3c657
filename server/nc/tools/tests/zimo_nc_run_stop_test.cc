// zimo-nc's run without a limit ("run none") through the stops of a program
// on the older simulated card of the driver host: the program's own stops
// (M0) and an operator's feed hold, each gone on from by the operator's
// cycle start (given by another client of the same controller, as a panel
// would). The run waits through every stop, tells the user of each stop
// once, and ends with the program's end (its part counted).
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "motion_log_match.h"
#include "nc/automation/nc_enums.h"
#include "zimo_nc_tool_fixture.h"

namespace zimo::server::testing {
namespace zimo_nc_run_stop_test {
namespace {

using nc::testing::Listing;

// True when `want` appears in `have` in this order (other entries between).
bool InOrder(const std::vector<std::string>& have, const std::vector<std::string>& want) {
  std::size_t at = 0;
  for (const std::string& entry : have) {
    if (at < want.size() && entry == want[at]) ++at;
  }
  return at == want.size();
}

// zimo-nc's tests' server and card, with one coordinate system.
class ZimoNcRunStopTest : public ZimoNcToolTest {
 protected:
  ZimoNcRunStopTest() : ZimoNcToolTest(1) {}
  void TearDown() override {
    if (tool_.valid() && tool_.IsRunning()) {
      (void)tool_.Signal(9);
      (void)tool_.Wait();
    }
    ZimoNcToolTest::TearDown();
  }

  std::vector<std::string> MotionLog() {
    return HostControl::Entries(control_.Command("motion-log 0"), "ok");
  }

  // The device object (which starts the server) puts the NC's card programs
  // on card 0 with feed rates per minute; the NC object, a client of its
  // own, opens controller 0 and homes each axis (select it, then home) until
  // the card reports all three homed: homing is declined while the server
  // does not yet see the motor at rest.
  void PrepareAndHome() {
    ASSERT_NO_FATAL_FAILURE(PutCardPrograms());
    ASSERT_EQ(By(*card_, "SendCommand", {Variant(0), Text("I190=60000")}), automation::S_OK);
    ASSERT_NO_FATAL_FAILURE(OpenController());
    HomeAxes();
  }

  // zimo-nc in its own process, its output in the home.
  void StartTool(const std::vector<std::string>& arguments) {
    std::string line = "exec '" + (zimo::testing::BinDir() / "zimo-nc").string() + "'";
    for (const std::string& a : arguments) line += " '" + a + "'";
    line += " </dev/null >'" + (home_.path() / "tool.out").string() + "' 2>'" +
            (home_.path() / "tool.err").string() + "'";
    auto tool = platform::Spawn({"/bin/sh", "-c", line});
    ASSERT_TRUE(tool.ok());
    tool_ = std::move(*tool);
  }
  bool LogHas(const std::string& entry) {
    const std::vector<std::string> log = MotionLog();
    return std::find(log.begin(), log.end(), entry) != log.end();
  }
  // The lines of the program loaded in coordinate system 0.
  int32_t LoadedLines() {
    Variant v[6] = {Variant(0), Variant(0), Variant(0), Variant(0), Variant(0), Variant(0)};
    std::vector<Variant> args = {Variant(0), Variant(0)};
    for (Variant& a : v) args.push_back(Variant::ByRef(&a, automation::VT_I4));
    if (By(*nc_, "GetProgramStatus", std::move(args)) != automation::S_OK) return -1;
    int32_t lines = -1;
    (void)v[1].To(&lines);
    return lines;
  }
  // zimo-nc's run watches the program by looking at the controller, asleep
  // between looks (its only sleep there). Waits until its main thread has
  // been seen asleep, then awake, then asleep again: it has since looked
  // once more, wholly after this call began.
  bool LookedAgain() {
    const std::string path = "/proc/" + std::to_string(tool_.pid()) + "/syscall";
    int phase = 0;
    const bool seen = Within2Min([&] {
      std::ifstream in(path);
      long call = -1;
      const bool asleep =
          static_cast<bool>(in >> call) && (call == SYS_clock_nanosleep || call == SYS_nanosleep);
      if (phase % 2 == 0 ? asleep : !asleep) ++phase;
      return phase == 3 || !tool_.IsRunning();
    });
    return seen && phase == 3;
  }
  // Stops (true) or continues zimo-nc; a stop waits until each of its
  // threads has stopped.
  bool Frozen(bool stop) {
    if (!tool_.Signal(stop ? SIGSTOP : SIGCONT).ok()) return false;
    if (!stop) return true;
    const std::filesystem::path tasks = "/proc/" + std::to_string(tool_.pid()) + "/task";
    return Within2Min([&] {
      std::error_code error;
      bool any = false;
      for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        any = true;
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t paren = text.rfind(')');
        if (paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'T') {
          return false;
        }
      }
      return any && !error;
    });
  }
  // Stops zimo-nc while its main thread sleeps between two looks at the
  // program (its run's only sleep), so that it looks again before it acts
  // on waking; a stop that lands elsewhere is let go and tried again.
  bool FrozenAsleep() {
    const std::string path = "/proc/" + std::to_string(tool_.pid()) + "/syscall";
    return Within2Min([&] {
      if (!tool_.IsRunning() || !Frozen(true)) return false;
      std::ifstream in(path);
      long call = -1;
      if (in >> call && (call == SYS_clock_nanosleep || call == SYS_nanosleep ||
                         call == SYS_restart_syscall)) {
        return true;
      }
      (void)Frozen(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % 20));
      return false;
    });
  }
  // The controller's error list, newest first: each record's heading and
  // message.
  std::vector<std::string> Records() {
    std::vector<std::string> records;
    Variant header{automation::Bstr()}, message{automation::Bstr()}, count(0), changed(0);
    if (By(*nc_, "GetFirstError",
           {Variant(0), Variant::ByRef(&header, automation::VT_BSTR),
            Variant::ByRef(&message, automation::VT_BSTR), Variant::ByRef(&count, automation::VT_I4),
            Variant::ByRef(&changed, automation::VT_I4)}) != automation::S_OK) {
      ADD_FAILURE() << "GetFirstError";
      return records;
    }
    int32_t listed = 0;
    (void)count.To(&listed);
    for (bool more_listed = listed > 0; more_listed;) {
      Bstr head, text;
      (void)header.To(&head);
      (void)message.To(&text);
      records.push_back(head.ToAnsi() + " " + text.ToAnsi());
      Variant more(0);
      if (By(*nc_, "GetNextError",
             {Variant(0), Variant::ByRef(&header, automation::VT_BSTR),
              Variant::ByRef(&message, automation::VT_BSTR),
              Variant::ByRef(&more, automation::VT_I4)}) != automation::S_OK) {
        ADD_FAILURE() << "GetNextError";
        return records;
      }
      int32_t has = 0;
      (void)more.To(&has);
      more_listed = has != 0;
    }
    return records;
  }
  // The starts the card was sent ("&1 R", in the card's command log; the
  // controller sends it before its cycle start returns, and lists it in the
  // error list only when no such record is listed yet).
  long StartsSent() {
    const std::vector<std::string> log = control_.Log(0);
    return std::count(log.begin(), log.end(), "&1 R");
  }
  // The operator's cycle start, given again while the controller declines
  // it (silently: a mode change's restart not yet done, or a stop just
  // reached) until the card was sent one; true when exactly one went. Each
  // start is given on a fresh count only: one more would run the program
  // past its next stop.
  bool OperatorStart() {
    const long before = StartsSent();
    const bool sent = Within2Min([&] {
      if (StartsSent() > before) return true;
      if (Command(5094) != automation::S_OK) return false;
      if (StartsSent() > before) return true;
      std::this_thread::sleep_for(100ms);
      return false;
    });
    return sent && StartsSent() == before + 1;
  }
  std::string Said() { return ReadAll(home_.path() / "tool.err"); }
  std::string Printed() { return ReadAll(home_.path() / "tool.out"); }
  // Waits until zimo-nc has said `text` or ended.
  bool SaidOrEnded(const std::string& text) {
    return Within2Min([&] { return Said().find(text) != std::string::npos || !tool_.IsRunning(); }) &&
           Said().find(text) != std::string::npos;
  }

  platform::Process tool_;
};

std::string StoppedAt(int line, int lines) {
  return "zimo-nc: run: the program is stopped at line " + std::to_string(line) + " of " +
         std::to_string(lines) + "; waiting for it to go on (no limit)\n";
}

constexpr char kStops[] =
    "G90 G1 F100\r\n"  // 1
    "X0.1\r\n"         // 2
    "M0\r\n"           // 3 the program's own stop
    "X0.2\r\n"         // 4 held by the operator
    "M0\r\n"           // 5 the program's own stop
    "Y0.1\r\n"         // 6
    "X0 Y0\r\n"        // 7
    "M30\r\n";         // 8

// A program with two program stops and, between them, a move the operator
// holds. The feed override at 0 (zimo-nc's own step before the run, then the
// operator's) keeps a move from ending, the card's move time standing still:
// the run is seen going before the first stop, and the hold lands in the
// middle of its move, whatever the machine's load.
TEST_F(ZimoNcRunStopTest, ARunWithoutALimitWaitsThroughEachStopAndEndsWithTheProgram) {
  ASSERT_NO_FATAL_FAILURE(PrepareAndHome());
  const std::filesystem::path program = home_.path() / "stops.nc";
  std::ofstream(program) << kStops;
  StartTool({"-d", "0", "-c", "0", "load", "0", program.string(), "mode", "auto", "cmd",
             "5090,0,0", "run", "none", "parts"});
  // The first block's move stands; zimo-nc has looked at the running
  // program (a program whose first stop comes before zimo-nc's first look is
  // another case, below). Then the operator turns the override up.
  ASSERT_TRUE(Within2Min([&] { return ProgramMode() == 1 && LogHas("&1 M22=1"); }))
      << ProgramMode() << Said() << Listing(MotionLog());
  ASSERT_TRUE(LookedAgain()) << Said();
  ASSERT_EQ(Command(5090, 100.0), automation::S_OK);

  // The first stop: said once, with the program's line, however often
  // zimo-nc looks at the stopped program.
  ASSERT_TRUE(SaidOrEnded(StoppedAt(3, 8))) << Said() << Listing(MotionLog());
  ASSERT_TRUE(LookedAgain() && LookedAgain()) << Said();
  EXPECT_EQ(Said(), StoppedAt(3, 8));

  // The operator turns the override to 0 and starts: the move of line 4
  // begins and stands; then holds it, then starts again.
  ASSERT_EQ(Command(5090, 0.0), automation::S_OK);
  ASSERT_EQ(Command(5094), automation::S_OK);
  ASSERT_TRUE(Within2Min([&] { return ProgramMode() == 1 && LogHas("&1 X0.2"); }))
      << ProgramMode() << Listing(MotionLog());
  ASSERT_EQ(Command(5095), automation::S_OK);
  ASSERT_TRUE(Within2Min([&] { return ProgramMode() == 3; })) << ProgramMode();
  // The hold is told as a stop, with its line (it used to go untold).
  ASSERT_TRUE(SaidOrEnded(StoppedAt(4, 8))) << Said() << Listing(MotionLog());
  ASSERT_EQ(Command(5094), automation::S_OK);
  ASSERT_TRUE(Within2Min([&] { return ProgramMode() == 1; })) << ProgramMode();
  ASSERT_EQ(Command(5090, 100.0), automation::S_OK);

  // The second stop, then the start that runs the program to its end.
  ASSERT_TRUE(SaidOrEnded(StoppedAt(5, 8))) << Said() << Listing(MotionLog());
  ASSERT_TRUE(LookedAgain() && LookedAgain()) << Said();
  ASSERT_EQ(Command(5094), automation::S_OK);
  auto code = tool_.Wait(300s);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0) << Said();
  // Each stop told once, in order, the operator's hold among them.
  EXPECT_EQ(Said(), StoppedAt(3, 8) + StoppedAt(4, 8) + StoppedAt(5, 8));
  EXPECT_EQ(Printed(), "parts 1\n");
  // Every move ran once, in the program's order, up to its end.
  const std::vector<std::string> log = MotionLog();
  EXPECT_TRUE(InOrder(log, {"&1 X0.1", "&1 X0.2", "&1 Y0.1", "&1 M30"})) << Listing(log);
  EXPECT_EQ(std::count(log.begin(), log.end(), "&1 X0.2"), 1) << Listing(log);
}

// The program reaches its first stop before zimo-nc has once seen it run (a
// loaded machine gives zimo-nc no processor for the program's first
// moments; here zimo-nc is frozen meanwhile, between two of its looks). The
// start was passed on and the program stands at its line 3: the run has
// begun and is stopped, to be told and waited for as any stop. zimo-nc
// used to take such a run as never started and fail after its minute ("the
// program did not start within 60000 ms"); a start it gave on waking, on
// what it saw before it was frozen, would run the program past its stop.
// The operator's start after each stop lets the program go on; the second
// stop comes too soon for a look to see the program running in between.
TEST_F(ZimoNcRunStopTest, AStopReachedBeforeTheRunsFirstLookIsToldAndWaitedFor) {
  ASSERT_NO_FATAL_FAILURE(PrepareAndHome());
  const std::filesystem::path program = home_.path() / "stops.nc";
  std::ofstream(program) << kStops;
  // In manual mode the controller declines zimo-nc's starts (nothing
  // listed): zimo-nc gives them again, once a second.
  ASSERT_EQ(By(*nc_, "SetMode", {Variant(0), Variant(int32_t{NC_MODE_MANUAL})}), automation::S_OK);
  StartTool({"-d", "0", "-c", "0", "load", "0", program.string(), "run", "none", "parts"});
  ASSERT_TRUE(Within2Min([&] { return LoadedLines() == 8 || !tool_.IsRunning(); }));
  ASSERT_TRUE(tool_.IsRunning()) << Said();
  ASSERT_TRUE(FrozenAsleep()) << Said();
  // The operator's auto mode and cycle start: the program runs to its stop.
  ASSERT_EQ(By(*nc_, "SetMode", {Variant(0), Variant(int32_t{NC_MODE_AUTO})}), automation::S_OK);
  ASSERT_TRUE(OperatorStart()) << Listing(Records());
  ASSERT_TRUE(Within2Min([&] { return ProgramMode() == 0 && LogHas("&1 STOP"); }))
      << Listing(MotionLog());
  ASSERT_TRUE(Frozen(false));
  // (On a failure: what the card was sent, its starts among it, and what
  // the controller listed.)
  ASSERT_TRUE(SaidOrEnded(StoppedAt(3, 8)))
      << Said() << Listing(MotionLog()) << "card log:\n"
      << Listing(control_.Log(0)) << "records:\n"
      << Listing(Records());
  ASSERT_TRUE(OperatorStart()) << Listing(Records());
  ASSERT_TRUE(SaidOrEnded(StoppedAt(5, 8))) << Said() << Listing(MotionLog());
  ASSERT_TRUE(OperatorStart()) << Listing(Records());
  auto code = tool_.Wait(300s);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0) << Said();
  EXPECT_EQ(Said(), StoppedAt(3, 8) + StoppedAt(5, 8));
  EXPECT_EQ(Printed(), "parts 1\n");
  // Every move ran once, in the program's order: zimo-nc gave no start.
  const std::vector<std::string> log = MotionLog();
  EXPECT_TRUE(InOrder(log, {"&1 X0.1", "&1 X0.2", "&1 Y0.1", "&1 M30"})) << Listing(log);
  EXPECT_EQ(std::count(log.begin(), log.end(), "&1 X0.1"), 1) << Listing(log);
  EXPECT_EQ(std::count(log.begin(), log.end(), "&1 X0.2"), 1) << Listing(log);
}

// A start the controller passes on that the card does not take: the motors'
// loops are open (killed on the card, the controller lists "Motor open
// loop"), so the card refuses the run, and the program is never seen
// running. The run without a limit still gives the start its minute and then
// fails, saying what the error list holds; it does not wait for ever.
TEST_F(ZimoNcRunStopTest, AStartPassedOnThatTheCardRefusesFailsAfterItsMinute) {
  ASSERT_NO_FATAL_FAILURE(PrepareAndHome());
  const std::filesystem::path program = home_.path() / "stops.nc";
  std::ofstream(program) << kStops;
  ASSERT_EQ(By(*card_, "SendCommand", {Variant(0), Text("#1K#2K#3K")}), automation::S_OK);
  // Each motor's records listed before zimo-nc looks (else they would be
  // new to it, and stop its run at once).
  const auto open_loop_listed = [&] {
    int open = 0, disabled = 0;
    for (const std::string& r : Records()) {
      if (r.find("Motor open loop") != std::string::npos) ++open;
      if (r.find("Motor amplifier not enabled") != std::string::npos) ++disabled;
    }
    return open == 3 && disabled == 3;
  };
  ASSERT_TRUE(Within2Min(open_loop_listed)) << Listing(Records());
  StartTool({"-d", "0", "-c", "0", "load", "0", program.string(), "mode", "auto", "run", "none",
             "parts"});
  // The hang guard: the start's minute and more than as much again.
  auto code = tool_.Wait(300s);
  ASSERT_TRUE(code.ok()) << "zimo-nc still waits; it said: " << Said() << "records:\n"
                         << Listing(Records());
  EXPECT_EQ(*code, 1) << Said();
  EXPECT_EQ(Said().rfind("zimo-nc: run: the program did not start within 60000 ms: the error list "
                         "holds Axis Warning(X): 0xC0100011: Motor open loop",
                         0),
            0u)
      << Said();
  // The controller did pass the start on (the card was sent it).
  EXPECT_GE(StartsSent(), 1) << Listing(control_.Log(0));
  EXPECT_EQ(Printed(), "");
}

}  // namespace
}  // namespace zimo_nc_run_stop_test
}  // namespace zimo::server::testing
