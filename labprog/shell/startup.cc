/*
 * Starts and stops the program around a shared settings profile file in the system folder.
 * SplashStart checks the hardware driver, warns when the profile's running count shows another
 * instance, and then raises that count; UnloadStatusWindow lowers it again. LoadStatusWindow lays
 * out the status window, takes the default settings, and sets up the card link from the profile's
 * bus address and timeout. It falls back to demonstration mode when no card answers. It then loads
 * the settings file named by the command-line word, or default.cfg in the current folder.
 */
#include "labprog/startup.h"

#include <cstdlib>

#include "labhelper/qeldll32.h"
#include "labprog/configuration_file.h"
#include "platform/home.h"
#include "platform/message.h"
#include "platform/profile.h"
#include "ui/form_language.h"

namespace zimo::labprog {

namespace {

// The value is read into an 80-byte zeroed buffer, so the returned text ends at the first NUL and
// is never longer than the buffer allows.
std::string ReadSetting(const char* key, const char* default_text) {
  char buffer[80] = {};
  (void)platform::GetPrivateProfileStringA("General", key, default_text, buffer, sizeof buffer,
                                           SettingsFilePath().c_str());
  return buffer;
}

void WriteCount(int count) {
  (void)platform::WritePrivateProfileStringA("General", "AppsRunning",
                                             std::to_string(count).c_str(),
                                             SettingsFilePath().c_str());
}

}  // namespace

// One fixed file in the system folder, shared by every running instance, which is what lets the
// running count below work across instances.
std::string SettingsFilePath() { return (platform::SystemDir() / "DOVIZE32.INI").string(); }

bool CheckHardwareDriver(const HardwareDriver& driver) {
  // A configured driver lets start-up go on. Otherwise the driver is configured, a reboot is asked
  // for, and false stops the start.
  if (driver.is_configured && driver.is_configured() != 0) return true;
  if (driver.configure) (void)driver.configure();
  (void)platform::ShowMessageBox(
      "The hardware driver for QEL Labrunner has been installed and registered.  Please reboot "
      "this computer now before running the QEL Labrunner.",
      kProgramTitle, platform::kMbOk);
  return false;
}

bool SplashStart(const HardwareDriver& driver) {
  if (!CheckHardwareDriver(driver)) return false;
  // A missing or non-numeric count reads as 0.
  int count = ui::CInt(ui::Val(ReadSetting("AppsRunning", "0"))).value_or(0);
  if (count > 0) {
    const int answer = platform::ShowMessageBox(
        "The QEL Labrunner may already be running.  It is not recommended to have more than one "
        "instance of the Labrunner running at a time.  Do you wish to continue anyway?",
        "Warning", platform::kMbYesNo | platform::kMbIconError);
    if (answer != platform::kIdYes) return false;
    // Continuing resets the count, so this instance writes 1 rather than the old count plus one.
    count = 0;
  }
  WriteCount(count + 1);
  return true;
}

// With no word, default.cfg in the current folder is used. Otherwise the word is taken as the path
// exactly as given.
std::string StartSettingsFile(const std::string& current_directory,
                              const std::string& settings_word) {
  // The whole current folder, however long it is.
  return settings_word.empty() ? current_directory + "/default.cfg" : settings_word;
}

std::string ControlSettingsFile(const std::string& current_directory) {
  return current_directory + "/" + kControlName + ".INI";
}

std::vector<StartFile> FilesReadAtStart(const std::string& current_directory,
                                        const std::string& settings_word) {
  // Lists the settings file, the shared profile and the control file in that order; only the first
  // is built without the true flag.
  return {StartFile(StartSettingsFile(current_directory, settings_word)),
          StartFile(SettingsFilePath(), true), StartFile(ControlSettingsFile(current_directory), true)};
}

void LoadStatusWindow(LabProgram& program, StatusWindow& window, ControllerLink& link,
                      const std::string& current_directory, const std::string& settings_word,
                      bool unattended) {
  window.LayOutRows();
  SetDefaultConfiguration(program);
  // kNothingShown makes the first poll write every status row, since WriteStatus writes only on a
  // changed value.
  window.LastLoopStatus = window.LastControllerStatus = kNothingShown;
  window.LastDisturbanceStatus = window.LastServoLimit = kNothingShown;
  VoctoClass& vocto = link.vocto();
  // The bus address defaults to 528, and that value is used again when the profile text does not
  // convert to a whole number.
  const double bus = ui::Val(ReadSetting("PCBusAddress", "528"));
  vocto.SetBusBase(static_cast<int16_t>(ui::CInt(bus).value_or(528)));
  vocto.SetTimeout(automation::Variant(static_cast<int32_t>(ui::Val(ReadSetting("PCTimeout", "20000")))));
  vocto.SetCommMethod(automation::Variant(int16_t{0}));
  vocto.SetEnabled(automation::Variant(true));

  if (!link.ConnectController()) {
    program.Windows.Beep();
    // An unattended start never asks: it takes the No path and goes to demonstration mode with its
    // message.
    const int answer = unattended ? platform::kIdNo
                                  : platform::ShowMessageBox(
                                        "Controller not found.  Would you like to setup "
                                        "communications?",
                                        "Warning", platform::kMbYesNo | platform::kMbIconQuestion);
    // After the user picks and saves a device, one more connect is tried; its result is not
    // checked.
    if (answer == platform::kIdYes) {
      vocto.SelectDevice();
      vocto.SaveSettings();
      (void)link.ConnectController();
    } else {
      (void)platform::ShowMessageBox(
          "This program is now operating in DEMO MODE.  To configure communications, select the "
          "'Communications...' option under the Configure menu.",
          kProgramTitle, platform::kMbOk | platform::kMbIconInformation);
    }
  }

  const std::string path = StartSettingsFile(current_directory, settings_word);
  // A missing default.cfg keeps the defaults silently; only a missing file named on the command
  // line is reported.
  if (file_exists(path.c_str()) != 0) {
    LoadConfiguration(program, path);
  } else if (!settings_word.empty()) {
    // A settings file named on the command line that is not there: the
    // defaults stay, and the student learns which name found nothing.
    (void)platform::ShowMessageBox("The settings file \"" + path +
                                       "\" was not found.  The default settings are used.",
                                   kProgramTitle, platform::kMbOk | platform::kMbIconInformation);
  }

  // Apparatus tag 11 gets the magnetic-levitation layout only after the settings are loaded, since
  // the loaded settings can set that tag.
  if (ui::Val(program.ApparatusTag) == 11) window.LayOutMagneticLevitation();
  // The real-time plot starts off, so the poll does not feed it until it is opened.
  window.RealTimePlotActive = 0;
}

void UnloadStatusWindow() {
  const int count = ui::CInt(ui::Val(ReadSetting("AppsRunning", "0"))).value_or(0);
  // Lowers the running count but never below 0, so an unload without a matching start writes 0.
  WriteCount(count < 1 ? 0 : count - 1);
}

}  // namespace zimo::labprog
