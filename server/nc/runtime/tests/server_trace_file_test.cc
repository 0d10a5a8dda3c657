// The server's trace kept in a file (ZIMO_SERVER_TRACE): a server started by
// a client writes its standard output nowhere, and a test run that fails
// only on a busy machine needs what the server saw (the NC's refused opens
// and late closes are traced lines).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/server_trace.h"
#include "temp_home.h"

namespace zimo::server {
namespace {

std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ServerTraceFileTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("ZIMO_SERVER_TRACE"); }
  zimo::testing::TempHome home_;
};

TEST_F(ServerTraceFileTest, EachLineIsAppendedWholeWithItsTimeAndNothingWithoutTheVariable) {
  const std::filesystem::path file = home_.path() / "trace.log";
  ::unsetenv("ZIMO_SERVER_TRACE");
  ServerTrace("NC: before the variable %d", 1);
  EXPECT_FALSE(std::filesystem::exists(file));

  // A trace kept from an earlier server of the session stays: lines append.
  { std::ofstream(file) << "an earlier line\n"; }
  ASSERT_EQ(::setenv("ZIMO_SERVER_TRACE", file.c_str(), 1), 0);
  ServerTrace("NC: controller %u cannot be opened yet (%s)", 0u, "its close still runs");
  // Lines of several threads stay whole.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int n = 0; n < 50; ++n) ServerTrace("thread %d line %d of a trace", t, n);
    });
  }
  for (std::thread& t : threads) t.join();

  const std::vector<std::string> lines = Lines(file);
  ASSERT_EQ(lines.size(), 2u + 4u * 50u);
  EXPECT_EQ(lines[0], "an earlier line");
  const std::regex timed(R"(\d\d:\d\d:\d\d\.\d\d\d (.*))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[1], m, timed)) << lines[1];
  EXPECT_EQ(m[1].str(), "NC: controller 0 cannot be opened yet (its close still runs)");
  const std::regex threaded(R"(\d\d:\d\d:\d\d\.\d\d\d thread [0-3] line \d+ of a trace)");
  for (std::size_t i = 2; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], threaded)) << "line " << i << ": " << lines[i];
  }

  // An empty value keeps no file, as none.
  ASSERT_EQ(::setenv("ZIMO_SERVER_TRACE", "", 1), 0);
  ServerTrace("NC: after the variable");
  EXPECT_EQ(Lines(file).size(), lines.size());
}

}  // namespace
}  // namespace zimo::server
