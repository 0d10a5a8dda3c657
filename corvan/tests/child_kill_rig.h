// What the tests of a process killed part-way share: the test program plays
// the other process too (started again with CORVAN_TEST_CHILD_ROLE set, it
// runs that role in place of its tests), the rig starts it and kills it
// while the simulated card keeps back its answer to a chosen line, and the
// files of settings kept for the next holder of the card's lock can be read
// and rewritten.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cardsim/card.h"
#include "library_harness.h"
#include "platform/home.h"
#include "platform/process.h"
#include "serial_card_fixture.h"

namespace zimo::corvan::testing {

// Names the role the started program plays.
inline constexpr char kChildRoleVariable[] = "CORVAN_TEST_CHILD_ROLE";
// The file an uploading role writes the ring's configuration to.
inline constexpr char kChildUploadFileVariable[] = "CORVAN_TEST_UPLOAD_FILE";

// main() of such a program: the role named in its environment (`run_role`
// gives the exit code), or else the tests.
inline int RunChildRoleOrTests(int argc, char** argv, int (*run_role)(const std::string&)) {
  if (const char* role = std::getenv(kChildRoleVariable)) return run_role(role);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// Whether the card received `line` since its log was last cleared.
inline bool CardReceived(cardsim::Card& card, const std::string& line) {
  for (const std::string& entry : card.script().received()) {
    if (entry == line) return true;
  }
  return false;
}

// The one child process of a fixture. Hold it where the fixture held its
// process (after the card and the server) and call Stop() in TearDown.
class ChildKillRig {
 public:
  // Starts this program as `role` (with `environment` added) and kills it
  // while it waits for the card's answer to `line`: the card keeps that
  // answer back, and runs nothing, until then. `what` names the run in the
  // failure when it does not reach `line` within `reach_limit` (a hang
  // guard). Call under ASSERT_NO_FATAL_FAILURE.
  void KillAt(cardsim::Card& card, const std::string& role,
              const std::vector<std::string>& environment, const std::string& line,
              std::chrono::seconds reach_limit, const std::string& what) {
    card.script().ClearLog();
    card.script().SilenceAt(line, -1);
    platform::SpawnOptions options;
    options.environment.push_back(std::string(kChildRoleVariable) + "=" + role);
    for (const std::string& entry : environment) options.environment.push_back(entry);
    auto spawned = platform::Spawn({TestProgramPath()}, options);
    ASSERT_TRUE(spawned.ok()) << spawned.status().ToString();
    child_ = std::move(spawned.value());
    started_.Reset(child_.pid());
    const auto deadline = std::chrono::steady_clock::now() + reach_limit;
    while (!CardReceived(card, line) && child_.IsRunning() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(CardReceived(card, line)) << what << " never reached " << line;
    ASSERT_TRUE(child_.Signal(SIGKILL).ok());
    ASSERT_TRUE(child_.Wait(std::chrono::seconds(30)).ok());
    card.script().ClearSilence();
  }

  // Kills a child a failed test left running.
  void Stop() {
    if (child_.valid() && child_.IsRunning()) {
      (void)child_.Signal(SIGKILL);
      (void)child_.Wait(std::chrono::seconds(10));
    }
  }

 private:
  platform::Process child_;
  ScopedChildProcess started_;
};

// The files of settings kept to be put back.
inline std::vector<std::filesystem::path> KeptFiles() {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(platform::RunDir(), ec)) {
    if (entry.path().filename().string().rfind("ZimoRestore", 0) == 0) {
      files.push_back(entry.path());
    }
  }
  return files;
}
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace zimo::corvan::testing
