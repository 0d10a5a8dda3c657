// The lab program's start and end: the port-I/O driver check, the count
// of running copies in DOVIZE32.INI (in the system folder of ZIMO_HOME),
// and the status window's load and unload.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "labprog/controller_link.h"
#include "labprog/lab_program.h"
#include "labprog/status_window.h"

namespace zimo::labprog {

inline constexpr const char* kProgramTitle = "QEL Labrunner";
// The name the program gives the communication control; the control keeps
// its settings in "<name>.INI" of the current folder.
inline constexpr const char* kControlName = "VoctoKS";

// The port-I/O helper driver's two functions.
struct HardwareDriver {
  std::function<int()> is_configured;
  std::function<int()> configure;
};

// True when the driver is there; otherwise installs it, asks for a reboot
// and gives false (the program then ends).
bool CheckHardwareDriver(const HardwareDriver& driver);

std::string SettingsFilePath();

// The splash screen's checks: the driver, then the count of running
// copies (a count above 0 asks whether to go on anyway; Yes counts this
// copy as the only one). False when the program is to end.
bool SplashStart(const HardwareDriver& driver);

// The settings file loaded at start: `settings_word` (the first argument of
// the command line, whole) or, without one, default.cfg of
// `current_directory`.
std::string StartSettingsFile(const std::string& current_directory,
                              const std::string& settings_word);
// The control's settings file in `current_directory` (VoctoKS.INI).
std::string ControlSettingsFile(const std::string& current_directory);
// A file the program reads at start: the name its reader is given, and
// whether that reader takes the name in any letter case (the profile
// readers of DOVIZE32.INI and VoctoKS.INI do: a file "voctoks.ini" is read
// when no "VoctoKS.INI" is there) or only as it stands (the settings file).
struct StartFile {
  StartFile(std::string name, bool in_any_case = false)  // NOLINT: a plain name reads as one
      : path(std::move(name)), any_letter_case(in_any_case) {}
  std::string path;
  bool any_letter_case = false;
};
// Every file the program reads at start: the settings file, the count of
// running copies (DOVIZE32.INI) and the control's settings.
std::vector<StartFile> FilesReadAtStart(const std::string& current_directory,
                                        const std::string& settings_word);

// The status window's load after its layout: defaults, the card or
// demonstration mode, the configuration file (StartSettingsFile; a file
// named on the command line that is not there keeps the defaults and a box
// names it), the plant's rows. `unattended` (a batch run): a card that does not answer gets no
// offer of the communications set-up, whose device list would wait for a
// person; the program goes on in demonstration mode.
void LoadStatusWindow(LabProgram& program, StatusWindow& window, ControllerLink& link,
                      const std::string& current_directory, const std::string& settings_word,
                      bool unattended = false);

// The status window's unload: one copy fewer in the count.
void UnloadStatusWindow();

}  // namespace zimo::labprog
