// The client program zimo-nc as a user runs it: its help, its refusals of
// a wrong command line (before it reaches for the server) and what it says
// when there is no server to reach.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "temp_home.h"

namespace zimo_nc_tool_test {
namespace {

struct NcRun {
  int exit_code = -1;
  std::string said;     // standard error
  std::string printed;  // standard output
};

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

NcRun RunNc(const zimo::testing::TempHome& home, const std::string& arguments) {
  const std::filesystem::path err = home.path() / "nc.err";
  const std::filesystem::path out = home.path() / "nc.out";
  const std::string command = "timeout 60 '" + (zimo::testing::BinDir() / "zimo-nc").string() +
                              "' " + arguments + " </dev/null >'" + out.string() + "' 2>'" +
                              err.string() + "'";
  NcRun run;
  const int status = std::system(command.c_str());
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.said = ReadAll(err);
  run.printed = ReadAll(out);
  return run;
}

TEST(ZimoNcTool, HelpNamesEveryStep) {
  zimo::testing::TempHome home;
  const NcRun run = RunNc(home, "--help");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.printed.rfind("usage: zimo-nc [-d DEVICE] [-c CONTROL]", 0), 0u) << run.printed;
  for (const char* step : {"load CS FILE", "mode MODE", "cmd ID[,IV[,FV[,TEXT]]]", "run MS", "wait MS",
                           "status", "pos", "errors", "parts", "Exit status"}) {
    EXPECT_NE(run.printed.find(step), std::string::npos) << step;
  }
  EXPECT_TRUE(run.said.empty());
}

TEST(ZimoNcTool, AWrongCommandLineIsRefusedBeforeTheServerIsAsked) {
  zimo::testing::TempHome home;
  struct Case {
    const char* arguments;
    const char* said;
  };
  const Case cases[] = {
      {"-c 2 status", "zimo-nc: -c needs a number from 0 to 1\n"},
      {"-d 8 status", "zimo-nc: -d needs a number from 0 to 7\n"},
      {"load 2 square.nc", "zimo-nc: load: CS must be 0 or 1\n"},
      {"load 0", "zimo-nc: load needs 2 arguments\n"},
      {"mode fast", "zimo-nc: mode: MODE must be auto, manual, mdi or 1 to 3\n"},
      {"cmd X5000", "zimo-nc: cmd: ID must be a number\n"},
      {"cmd 5090,0,fast", "zimo-nc: cmd: FV must be a number\n"},
      {"wait -1", "zimo-nc: wait: MS must be a number of milliseconds up to 3600000\n"},
      {"run", "zimo-nc: run needs 1 argument\n"},
      {"run soon",
       "zimo-nc: run: MS must be a number of milliseconds up to 3600000, or none (or 0) for no "
       "limit\n"},
      {"run 3600001",
       "zimo-nc: run: MS must be a number of milliseconds up to 3600000, or none (or 0) for no "
       "limit\n"},
      {"wait none", "zimo-nc: wait: MS must be a number of milliseconds up to 3600000\n"},
      {"status jump", "zimo-nc: unknown step jump (see zimo-nc --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const NcRun run = RunNc(home, c.arguments);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.said, c.said);
    EXPECT_TRUE(run.printed.empty());
  }
}

TEST(ZimoNcTool, SaysWhenTheServerIsNotRegistered) {
  zimo::testing::TempHome home;  // a registry without the server's classes
  // A run without a limit (none or 0) and the longest limit are good command
  // lines: the tool goes on to the server.
  for (const char* arguments : {"status", "run none", "run 0", "run 3600000"}) {
    SCOPED_TRACE(arguments);
    const NcRun run = RunNc(home, arguments);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.said,
              "zimo-nc: the NC object could not be created: 0x800401F3 (not registered; run "
              "`zimoserver -RegServer` once)\n");
  }
}

// A registration whose server program has gone (a build folder removed, a
// move to the package) is named with how to register again, not left as a
// server that could not be started.
TEST(ZimoNcTool, NamesARegisteredServerThatIsGone) {
  zimo::testing::TempHome home;
  const std::filesystem::path old_build = home.path() / "old-build";
  std::filesystem::create_directories(old_build);
  const std::filesystem::path copy = old_build / "zimoserver";
  std::filesystem::copy_file(zimo::testing::BinDir() / "zimoserver", copy);
  const std::string reg = "'" + copy.string() + "' -RegServer >/dev/null 2>&1";
  ASSERT_EQ(std::system(reg.c_str()), 0);
  std::filesystem::remove(copy);
  const NcRun run = RunNc(home, "status");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.said.find("zimo-nc: the NC object could not be created: the registered ZimoServer "
                          "cannot be started: " +
                          copy.string() + ": No such file or directory"),
            std::string::npos)
      << run.said;
  EXPECT_NE(run.said.find("`zimoserver -RegServer`"), std::string::npos) << run.said;
}

}  // namespace
}  // namespace zimo_nc_tool_test
