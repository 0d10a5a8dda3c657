// zimo-ctlhost and a control registration that points nowhere: the library
// the registry names was deleted or replaced since it was registered (a
// build folder removed, a move to the package). The failed create names
// that library, why it does not load and how to register again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text_file.h"
#include "temp_home.h"

namespace zimo::controls::testing {
namespace ctlhost_registration_test {
namespace {

namespace fs = std::filesystem;

struct HostRun {
  int status = -1;
  std::vector<std::string> lines;
};

// Runs zimo-ctlhost on `steps` in `dir`; its output lines.
HostRun RunHost(const fs::path& dir, const std::vector<std::string>& steps) {
  {
    std::ofstream script(dir / "script.txt", std::ios::trunc);
    for (const std::string& step : steps) script << step << "\n";
  }
  const std::string command = "cd '" + dir.string() + "' && timeout 120 '" +
                              (zimo::testing::BinDir() / "zimo-ctlhost").string() +
                              "' script.txt >out.txt 2>err.txt";
  HostRun run;
  run.status = std::system(command.c_str());
  auto lines = platform::ReadLines(dir / "out.txt");
  if (lines.ok()) run.lines = *lines;
  return run;
}

TEST(CtlHostRegistration, ACreateFromAStaleRegistrationNamesTheLibraryAndHowToRegisterAgain) {
  const struct {
    const char* name;
    bool replace_with_text;  // else the library is deleted
    const char* why;         // how the reason starts after the library's path
  } kCases[] = {
      {"the registered library deleted", false, ": No such file or directory"},
      {"the registered library replaced by a text file", true, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    zimo::testing::TempHome home;
    const fs::path dir = home.path() / "old-build";
    fs::create_directories(dir);
    const fs::path library = dir / "libvoctoks.so";
    fs::copy_file(fs::canonical(zimo::testing::BinDir() / "libvoctoks.so"), library);

    const HostRun registered = RunHost(dir, {"register " + library.string()});
    ASSERT_EQ(registered.status, 0);
    ASSERT_EQ(registered.lines, std::vector<std::string>{"register: 0x00000000"});

    fs::remove(library);
    if (c.replace_with_text) std::ofstream(library) << "not a library\n";
    const HostRun created = RunHost(dir, {"create VOCTOKS.VoctoKSCtrl.1"});
    EXPECT_NE(created.status, 0);
    ASSERT_EQ(created.lines.size(), 1u);
    const std::string& said = created.lines[0];
    const std::string head =
        "create: failed 0x800401F8: the library registered for VOCTOKS.VoctoKSCtrl.1 cannot be "
        "loaded: ";
    ASSERT_EQ(said.substr(0, head.size()), head) << said;
    const std::string reason = said.substr(head.size());
    EXPECT_NE(reason.find(library.string() + c.why), std::string::npos) << said;
    const std::string again =
        " (the registration holds the library's full path); register the control again with the "
        "library you use now, `register LIBRARY` (`register ";
    const std::size_t at = reason.find(again);
    ASSERT_NE(at, std::string::npos) << said;
    const std::string proposed = reason.substr(at + again.size());
    const std::string tail = "/libvoctoks.so` for the package)";
    ASSERT_GT(proposed.size(), tail.size()) << said;
    EXPECT_EQ(proposed.front(), '/') << said;
    EXPECT_EQ(proposed.substr(proposed.size() - tail.size()), tail) << said;
  }
}

}  // namespace
}  // namespace ctlhost_registration_test
}  // namespace zimo::controls::testing
