// The frame's menu items and what they do, wired once for kabrun32 and for
// kabrun32-drive. The parts that differ between the two come in through
// FrameServices: how a file is chosen, how a dialog is shown, how the
// program ends.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

#include "labprog/controller_link.h"
#include "labprog/lab_program.h"
#include "labprog/status_window.h"
#include "labprog/vocto_class.h"
#include "lab_windows.h"

namespace zimo::labprog {

// A file dialog as the frame asks for it. `filter` pairs descriptions and
// patterns with "|" ("Plot Files (*.plt)|*.plt|All files (*.*)|*.*").
struct FileDialogSpec {
  enum Kind { kOpen = 1, kSave = 2 };
  Kind kind = kOpen;
  std::string title;
  int flags = 0;  // 2 prompt before overwriting, 4 hide read-only, 8 keep the directory
  std::string default_ext;
  std::string filter;
};

inline constexpr int kFileFlagOverwritePrompt = 2;
inline constexpr int kFileFlagHideReadOnly = 4;
inline constexpr int kFileFlagNoChangeDir = 8;

// The frame's file dialogs.
const FileDialogSpec& LoadSettingsDialog();
const FileDialogSpec& SaveSettingsDialog();
const FileDialogSpec& ExportDataDialog();
const FileDialogSpec& LoadPlotDialog();
const FileDialogSpec& SavePlotDialog();
const FileDialogSpec& DownloadPersonalityDialog();
// The algorithm windows' file dialogs.
const FileDialogSpec& LoadAlgorithmDialog();
const FileDialogSpec& SaveAlgorithmDialog();

struct FrameServices {
  // Returns the chosen file, or "" when the user cancelled.
  std::function<std::string(const FileDialogSpec&)> choose_file;
  // Shows `dialog` (made with new; the shower disposes of it) modally, or
  // however the caller runs windows.
  std::function<void(QDialog* dialog)> show_dialog;
  std::function<void()> quit;
};

// The chooser kabrun32 uses: a file dialog of the toolkit set up from `spec`.
std::string ChooseWithFileDialog(QWidget* parent, const FileDialogSpec& spec);

// Connects the frame's menu items to their work. Everything passed in must
// outlive the frame's items.
class FrameMenus {
 public:
  FrameMenus(MainMdiForm& frame, LabProgram& program, StatusWindow& state, VoctoClass& vocto,
             ControllerLink& link, FrameServices services);
  // The mode of the last plot file loaded.
  int16_t plot_file_mode() const { return plot_file_mode_; }

 private:
  void Wire();

  MainMdiForm& frame_;
  LabProgram& program_;
  StatusWindow& state_;
  VoctoClass& vocto_;
  ControllerLink& link_;
  FrameServices services_;
  int16_t plot_file_mode_ = 0;
};

}  // namespace zimo::labprog
