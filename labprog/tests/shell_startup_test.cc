// The program's start and end: the driver check, the count of running
// copies, the status window's load (card or demonstration mode, the
// configuration file, the plant's rows) and its unload.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fake_vocto_control.h"
#include "labprog/controller_link.h"
#include "labprog/lab_program.h"
#include "labprog/startup.h"
#include "platform/message.h"
#include "platform/home.h"
#include "platform/profile.h"
#include "recording_fakes.h"
#include "temp_home.h"

namespace zimo::labprog {
namespace shell_startup_test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Same member order as the link fixture: the fake control, then the wrapper, link and program. The
// constructor scripts a card on plant 3 with P1021 answering 0 unless a test overrides a reply.
class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    link.set_program(&program);
    // Creates the system folder before any test reads or writes the settings file.
    fs::create_directories(platform::SystemDir());
    control->replies = {{"?", "123456789012"}, {"P1000", "3"}, {"P666", "1"}, {"P1021", "0"}};
  }

  // The "(none)" default tells a missing AppsRunning key apart from any value written to it.
  std::string Count() {
    char buffer[80] = {};
    platform::GetPrivateProfileStringA("General", "AppsRunning", "(none)", buffer, sizeof buffer,
                                       SettingsFilePath().c_str());
    return buffer;
  }
  void SetCount(const char* value) {
    platform::WritePrivateProfileStringA("General", "AppsRunning", value,
                                         SettingsFilePath().c_str());
  }
  // A folder holding default.cfg with the given units.
  fs::path FolderWithConfiguration(const fs::path& folder, const std::string& units) {
    // Writes a minimal settings file with CRLF line ends that sets only UserUnits, so the loaded
    // units show which file was read.
    fs::create_directories(folder);
    std::ofstream(folder / "default.cfg", std::ios::binary)
        << "[General]\r\nUserUnits=" << units << "\r\n";
    return folder;
  }

  zimo::testing::TempHome home;
  platform::MessageRecorder boxes;
  platform::ScopedMessageService scoped_boxes{boxes};
  std::shared_ptr<testing::FakeVoctoControl> control =
      std::make_shared<testing::FakeVoctoControl>();
  VoctoClass vocto{control};
  StatusWindow window;
  ControllerLink link{vocto, window};
  testing::RecordingShellWindows shell;
  LabProgram program{link, shell};
};

// A driver check returning 0 installs the driver once, shows the reboot box and ends the start
// without writing a running count.
TEST_F(StartupTest, DriverMissingInstallsItAndEnds) {
  int installs = 0;
  HardwareDriver driver{[] { return 0; }, [&] { ++installs; return 1; }};
  EXPECT_FALSE(SplashStart(driver));
  EXPECT_EQ(installs, 1);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text,
            "The hardware driver for QEL Labrunner has been installed and registered.  Please "
            "reboot this computer now before running the QEL Labrunner.");
  EXPECT_EQ(boxes.boxes()[0].caption, "QEL Labrunner");
  EXPECT_EQ(Count(), "(none)");
}

// A missing count or "0" runs and writes "1". A count of "2" asks first: Yes runs and resets it to
// "1", while answer 7 ends the start and leaves "2".
TEST_F(StartupTest, CountOfRunningCopies) {
  HardwareDriver driver{[] { return 1; }, [] { return 1; }};
  struct Row {
    const char* before;
    int answer;
    bool runs;
    const char* after;
  };
  for (const Row& row : {Row{nullptr, 0, true, "1"}, Row{"0", 0, true, "1"},
                         Row{"2", platform::kIdYes, true, "1"}, Row{"2", 7, false, "2"}}) {
    SCOPED_TRACE(row.before ? row.before : "missing");
    // The settings file is removed for each row, so a row's count never comes from the row before.
    fs::remove(SettingsFilePath());
    if (row.before != nullptr) SetCount(row.before);
    if (row.answer != 0) boxes.QueueAnswer(row.answer);
    EXPECT_EQ(SplashStart(driver), row.runs);
    EXPECT_EQ(Count(), row.after);
  }
  // Unloading lowers the count by one and never below zero: "3" becomes "2", while "0" and "-4"
  // both end at "0".
  for (auto [before, after] : {std::pair{"0", "0"}, std::pair{"3", "2"}, std::pair{"-4", "0"}}) {
    SetCount(before);
    UnloadStatusWindow();
    EXPECT_EQ(Count(), after);
  }
}

// A folder path over 200 characters still loads its default.cfg, and the frame caption carries the
// file's full path.
TEST_F(StartupTest, DefaultConfigurationInALongFolderLoads) {
  const fs::path folder =
      FolderWithConfiguration(home.path() / std::string(120, 'd') / std::string(60, 'e'), "mm");
  ASSERT_GT(folder.string().size(), 200u);
  LoadStatusWindow(program, window, link, folder.string(), "");
  EXPECT_EQ(program.Config.UserUnits, "mm");
  ASSERT_FALSE(shell.frame_captions.empty());
  EXPECT_EQ(shell.frame_captions.back(),
            "QEL DX-24 Labrunner (32 bit) 5.5- " + (folder / "default.cfg").string());
}

// The first word of the command line names the file and wins over the folder's default.cfg: "cm"
// from the other folder, not "mm".
TEST_F(StartupTest, FirstWordOfTheCommandLineNamesTheFile) {
  const fs::path folder = FolderWithConfiguration(home.path() / "work", "mm");
  FolderWithConfiguration(home.path() / "other", "cm");
  const std::string other = (home.path() / "other" / "default.cfg").string();
  LoadStatusWindow(program, window, link, folder.string(), other);
  EXPECT_EQ(program.Config.UserUnits, "cm");

  // A missing file loads nothing, not even default.cfg, and a box names
  // the file that was not found.
  EXPECT_EQ(boxes.count(), 0u);
  // A second program and window, because the first program already holds "cm"; the link is pointed
  // at the new program to match.
  LabProgram second{link, shell};
  link.set_program(&second);
  StatusWindow fresh;
  const std::string nothing = (home.path() / "nothing.cfg").string();
  LoadStatusWindow(second, fresh, link, folder.string(), nothing);
  EXPECT_NE(second.Config.UserUnits, "mm");
  EXPECT_NE(second.Config.UserUnits, "cm");
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last()->text,
            "The settings file \"" + nothing + "\" was not found.  The default settings are used.");
  EXPECT_EQ(boxes.last()->caption, "QEL Labrunner");

  // Without a word, a folder without default.cfg starts on the defaults
  // without a word either.
  boxes.Clear();
  StatusWindow third;
  // No word and no default.cfg in the folder: the defaults load with no box at all.
  LoadStatusWindow(second, third, link, (home.path() / "empty").string(), "");
  EXPECT_EQ(boxes.count(), 0u);
}

// An 11-character answer means no card. Answering 7 to the setup question leads to one beep, a
// second box announcing demonstration mode and OnlineFlag 0.
TEST_F(StartupTest, NoCardAndNoSetupMeansDemonstrationMode) {
  control->replies["?"] = "12345678901";
  boxes.QueueAnswer(7);
  LoadStatusWindow(program, window, link, home.path().string(), "");
  EXPECT_EQ(link.OnlineFlag, 0);
  EXPECT_EQ(shell.beeps, 1);
  ASSERT_EQ(boxes.boxes().size(), 2u);
  EXPECT_EQ(boxes.boxes()[0].text, "Controller not found.  Would you like to setup communications?");
  EXPECT_EQ(boxes.boxes()[0].caption, "Warning");
  EXPECT_EQ(boxes.boxes()[0].flags, platform::kMbYesNo | platform::kMbIconQuestion);
  EXPECT_EQ(boxes.boxes()[1].text,
            "This program is now operating in DEMO MODE.  To configure communications, select the "
            "'Communications...' option under the Configure menu.");
  EXPECT_EQ(boxes.boxes()[1].flags, platform::kMbOk | platform::kMbIconInformation);
  EXPECT_EQ(window.ApparatusPanel.text, " Apparatus: ???");
}

// Answering Yes opens the device dialog, re-enables, saves and reloads the settings, and then asks
// "?" once more, two times in all. Only the question box appears.
TEST_F(StartupTest, NoCardAndSetupTriesOnceMore) {
  control->replies["?"] = "";
  boxes.QueueAnswer(platform::kIdYes);
  LoadStatusWindow(program, window, link, home.path().string(), "");
  EXPECT_EQ(boxes.boxes().size(), 1u);
  const auto select = std::find(control->log.begin(), control->log.end(), "select device");
  ASSERT_NE(select, control->log.end());
  EXPECT_EQ(Strings(select, select + 4),
            (Strings{"select device", "enable", "save settings", "load settings"}));
  EXPECT_EQ(std::count(control->log.begin(), control->log.end(), "?"), 2);
}

// Plant 3 shows the command, encoder and motor rows, brake 2 and the fourth position row. Plant
// 11, in a fresh window, relabels rows as drive and sensor and hides position rows 3 and 4 and
// brake 2.
TEST_F(StartupTest, RowsForTheBuildAndForTheLevitationPlant) {
  LoadStatusWindow(program, window, link, home.path().string(), "");
  EXPECT_EQ(window.CmdPanel.text, " Command 1 Pos:");
  EXPECT_EQ(window.FEPanel[2].text, " Encoder 1 Vel:");
  EXPECT_TRUE(window.BrakeButton[2].visible);
  EXPECT_TRUE(window.PosPanel[3].visible);
  EXPECT_EQ(window.StatusPanel[1].text, " Motor 1 Status:");

  control->replies["P1000"] = "11";
  StatusWindow maglev;
  LoadStatusWindow(program, maglev, link, home.path().string(), "");
  EXPECT_EQ(maglev.StatusPanel[1].text, " Drive 1 Status:");
  EXPECT_EQ(maglev.StatusPanel[2].text, " Drive 2 Status:");
  EXPECT_EQ(maglev.PosPanel[0].text, " Sensor 1 Pos:");
  EXPECT_EQ(maglev.PosPanel[1].text, " Sensor 2 Pos:");
  EXPECT_FALSE(maglev.PosPanel[2].visible);
  EXPECT_FALSE(maglev.PosPanel[3].visible);
  EXPECT_FALSE(maglev.BrakeButton[2].visible);
}

// The card's plant decides the sensor calibration item, not the apparatus
// a settings file was saved with: the file's apparatus is never read back.
TEST_F(StartupTest, LevitationCardEnablesSensorCalibrationWhateverTheFileSays) {
  // The file saves Apparatus=1, but the card answers 11, and 11 is the code that sets the sensor
  // calibration item and the sensor labels.
  const fs::path folder = home.path() / "maglev";
  fs::create_directories(folder);
  std::ofstream(folder / "default.cfg", std::ios::binary)
      << "[General]\r\nApparatus=1\r\nUserUnits=counts\r\n";
  control->replies["P1000"] = "11";
  LoadStatusWindow(program, window, link, folder.string(), "");
  EXPECT_EQ(program.Config.ApparatusCode, 11);
  ASSERT_FALSE(shell.panel_captions.empty());
  EXPECT_TRUE(shell.panel_captions.back().SensorCalibrationEnabled);
  EXPECT_EQ(shell.panel_captions.back().Pos[0], " Sensor 1 Pos:");
}

}  // namespace
}  // namespace shell_startup_test
}  // namespace zimo::labprog
