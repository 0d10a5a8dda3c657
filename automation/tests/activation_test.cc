#include "automation/activation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "automation/registration.h"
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
// file: one that fails (an error code, a signal) is given up after ten
// starts, long before the time-out; one that ends with 0 made way for an
// instance still ending and is started again until the time-out.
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
    std::shared_ptr<Dispatch> object;
    // A failing program is given up long before this; one that made way
    // is started again for all of it.
    const auto timeout = c.failed ? 600s : 25s;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CreateInstance(kClass[0].clsid, &object, {timeout}), CO_E_SERVER_EXEC_FAILURE);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(object, nullptr);
    if (c.failed) {
      EXPECT_EQ(count_starts(), 10);
      EXPECT_LT(took, timeout);
    } else {
      EXPECT_GT(count_starts(), 10);
      EXPECT_GE(took, timeout);
    }
  }
}

}  // namespace
}  // namespace activation_test
}  // namespace zimo::automation
