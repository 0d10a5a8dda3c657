#include "automation/activation.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "automation/local_server.h"
#include "automation/registration.h"
#include "platform/debug.h"
#include "temp_home.h"

namespace zimo::automation {
namespace activation_test {
namespace {

using namespace std::chrono_literals;

constexpr ClassRegistration kClass[] = {{MakeGuid(0x5A1D0002, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}),
                                         "Nowhere Class", "Test.Nowhere.1", "Test.Nowhere"}};

ServerRegistration Server() {
  return {MakeGuid(0x5A1D0002, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}),
          "Nowhere",
          "Nowhere.EXE",
          MakeGuid(0x5A1D0002, 3, 3, {3, 3, 3, 3, 3, 3, 3, 3}),
          "1.0",
          "",
          kClass};
}

TEST(ActivationTest, AServerThatCannotStartOrNeverRegistersIsReported) {
  zimo::testing::TempHome home;
  std::shared_ptr<Dispatch> object;
  // Registered, but the program is not there.
  ASSERT_TRUE(RegisterServer(Server(), (home.path() / "no-such-server").string()).ok());
  EXPECT_EQ(CreateInstance("Test.Nowhere", &object, {2s}), CO_E_SERVER_EXEC_FAILURE);
  // A program that runs but never registers its class object.
  ASSERT_TRUE(RegisterServer(Server(), "/bin/true").ok());
  EXPECT_EQ(CreateInstance(kClass[0].clsid, &object, {300ms}), CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(object, nullptr);
  // Not registered at all.
  ASSERT_TRUE(UnregisterServer(Server()).ok());
  EXPECT_EQ(CreateInstance(kClass[0].clsid, &object, {1s}), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CreateInstance("{not a class id}", &object), CO_E_CLASSSTRING);
}

// A registered program that ends before it serves, each start counted in a
// file. One that fails (an error code, a signal) is given up after ten
// starts, long before the time-out. One that ends with 0 made way for an
// instance still ending and is started again past those ten: once it has
// been started eleven times, the instance it made way for (this process)
// serves the class, and the activation reaches it. Neither verdict depends
// on how fast the starts come: the time-out is only a hang guard.
TEST(ActivationTest, FailedStartsAreGivenUpAfterTenAndMadeWayStartsAreMadeAgain) {
  struct Case {
    const char* name;
    const char* end;  // the last line of the program
    bool failed;
  };
  const Case cases[] = {
      {"error code", "exit 3", true},
      {"signal", "kill -KILL $$", true},
      {"made way", "exit 0", false},
  };
  constexpr auto kHang = 600s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zimo::testing::TempHome home;
    const std::filesystem::path starts = home.path() / "starts";
    const std::filesystem::path program = home.path() / "ending-server";
    {
      std::ofstream f(program);
      f << "#!/bin/sh\necho start >> '" << starts.string() << "'\n" << c.end << "\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    ASSERT_TRUE(RegisterServer(Server(), program.string()).ok());
    auto count_starts = [&] {
      std::ifstream in(starts);
      int n = 0;
      for (std::string line; std::getline(in, line);) ++n;
      return n;
    };
    // For the made-way case: the instance that was on its way out, serving
    // once the program has been started more than ten times.
    LocalServer server;
    std::thread serving;
    std::atomic<bool> done{false};
    if (!c.failed) {
      serving = std::thread([&] {
        while (!done && count_starts() <= 10) std::this_thread::sleep_for(10ms);
        if (done) return;
        if (!server.Listen("made-way-server").ok() ||
            !server
                 .RegisterClassObject(kClass[0].clsid,
                                      [](std::shared_ptr<Dispatch>*) { return E_ACCESSDENIED; })
                 .ok()) {
          return;
        }
        server.Run();
      });
    }
    std::shared_ptr<Dispatch> object;
    const HRESULT hr = CreateInstance(kClass[0].clsid, &object, {kHang});
    const int made = count_starts();
    EXPECT_EQ(object, nullptr);
    if (c.failed) {
      EXPECT_EQ(hr, CO_E_SERVER_EXEC_FAILURE);
      EXPECT_EQ(made, 10);
    } else {
      // The server's own answer: the activation got there, not given up.
      EXPECT_EQ(hr, E_ACCESSDENIED);
      EXPECT_GT(made, 10);
      done = true;
      server.Quit();
      serving.join();
      server.Shutdown();
    }
  }
}

// A running server that takes the activation request and never answers it
// (stuck in its start, say): the activation gives up at its own time-out,
// with RPC_E_TIMEOUT, and the debug channel names the server. The time-out
// is the test's, short; the test waits far longer for the activation to
// come back at all.
TEST(ActivationTest, AServerThatTakesTheRequestButNeverAnswersIsGivenUpAtTheTimeOut) {
  zimo::testing::TempHome home;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  LocalServer server;
  ASSERT_TRUE(server.Listen("stalled-server").ok());
  ASSERT_TRUE(server
                  .RegisterClassObject(kClass[0].clsid,
                                       [released](std::shared_ptr<Dispatch>*) {
                                         released.wait();
                                         return E_FAIL;
                                       })
                  .ok());
  std::thread serving([&server] { server.Run(); });
  platform::DebugCapture debug;

  std::shared_ptr<Dispatch> object;
  auto activation = std::async(std::launch::async, [&object] {
    return CreateInstance(kClass[0].clsid, &object, {500ms});
  });
  const bool came_back = activation.wait_for(120s) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(came_back) << "the activation waits for the server without bound";
  EXPECT_EQ(activation.get(), RPC_E_TIMEOUT);
  EXPECT_EQ(object, nullptr);
  EXPECT_TRUE(debug.Contains("the server on " + server.socket_path().string() + " (process " +
                             std::to_string(::getpid()) + ")"))
      << debug.Text();
  server.Quit();
  serving.join();
  server.Shutdown();
}

}  // namespace
}  // namespace activation_test
}  // namespace zimo::automation
