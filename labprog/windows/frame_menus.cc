/*
 * Describes the program's file dialogs as FileDialogSpec values, runs one with QFileDialog, and
 * wires the frame's menu items to their actions. Each spec accessor returns a function-local
 * static, so the returned reference stays valid. ChooseWithFileDialog turns a spec's kind, flags,
 * extension and '|'-separated filter into dialog settings, and returns the chosen path or an empty
 * string. FrameMenus keeps references to the frame, program, status, device and link objects and
 * wires every item once from its constructor. The item lambdas capture this, so the FrameMenus
 * must outlive the frame's items.
 */
#include "frame_menus.h"

#include <QFileDialog>
#include <QStringList>

#include "download_form.h"
#include "experiment_items.h"
#include "hardware_forms.h"
#include "setup_usr_form.h"
#include "labprog/card_actions.h"
#include "labprog/configuration_file.h"
#include "labprog/plot_data.h"
#include "ui/form_language.h"

namespace zimo::labprog {

namespace {

constexpr int kOpenFlags = kFileFlagHideReadOnly | kFileFlagNoChangeDir;
// Save dialogs differ from open ones only by the overwrite prompt.
constexpr int kSaveFlags = kOpenFlags | kFileFlagOverwritePrompt;
constexpr char kSettingsFilter[] = "Configuration Files (*.cfg)|*.cfg|All files (*.*)|*.*";
constexpr char kPlotFilter[] = "Plot Files (*.plt)|*.plt|All files (*.*)|*.*";
constexpr char kAlgorithmFilter[] = "Algorithm Files (*.alg)|*.alg|All files (*.*)|*.*";

// "Text (*.txt)|*.txt|All (*.*)|*.*" as the toolkit's name filters: each
// description with its own pattern.
QStringList NameFilters(const std::string& filter) {
  const QStringList parts = QString::fromLatin1(filter.c_str()).split('|');
  QStringList filters;
  // Parts are taken as description and pattern pairs; a trailing part with no partner is dropped.
  // For example, "Text (*.txt)|*.txt|All (*.*)|*.*" yields "Text (*.txt)" and "All (*.*)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    // A description that has no parenthesis gets its pattern appended. For example, "Text|*.txt"
    // becomes "Text (*.txt)".
    filters << (parts[i].contains('(') ? parts[i] : parts[i] + " (" + parts[i + 1] + ")");
  }
  return filters;
}

}  // namespace

const FileDialogSpec& LoadSettingsDialog() {
  static const FileDialogSpec spec{FileDialogSpec::kOpen, "Load Configuration File", kOpenFlags,
                                   "*.cfg", kSettingsFilter};
  return spec;
}
const FileDialogSpec& SaveSettingsDialog() {
  static const FileDialogSpec spec{FileDialogSpec::kSave, "Save Configuration File", kSaveFlags,
                                   "*.cfg", kSettingsFilter};
  return spec;
}
const FileDialogSpec& ExportDataDialog() {
  static const FileDialogSpec spec{FileDialogSpec::kSave, "Export Data", kSaveFlags, "*.txt",
                                   "Text Files (*.txt)|*.txt|All files (*.*)|*.*"};
  return spec;
}
const FileDialogSpec& LoadPlotDialog() {
  static const FileDialogSpec spec{FileDialogSpec::kOpen, "Load Plot File", kOpenFlags, "*.plt",
                                   kPlotFilter};
  return spec;
}
const FileDialogSpec& SavePlotDialog() {
  static const FileDialogSpec spec{FileDialogSpec::kSave, "Save Plot File", kSaveFlags, "*.plt",
                                   kPlotFilter};
  return spec;
}
const FileDialogSpec& DownloadPersonalityDialog() {
  static const FileDialogSpec spec{FileDialogSpec::kOpen, "Download Personality File", kOpenFlags,
                                   "*.zko",
                                   "Personality Files (*.zko)|*.zko|All files (*.*)|*.*"};
  return spec;
}

const FileDialogSpec& LoadAlgorithmDialog() {
  static const FileDialogSpec spec{FileDialogSpec::kOpen, "Load User Written Algorithm", kOpenFlags,
                                   "*.alg", kAlgorithmFilter};
  return spec;
}
const FileDialogSpec& SaveAlgorithmDialog() {
  static const FileDialogSpec spec{FileDialogSpec::kSave, "Save User Written Algorithm", kSaveFlags,
                                   "*.alg", kAlgorithmFilter};
  return spec;
}

std::string ChooseWithFileDialog(QWidget* parent, const FileDialogSpec& spec) {
  QFileDialog dialog(parent, QString::fromLatin1(spec.title.c_str()));
  const bool save = spec.kind == FileDialogSpec::kSave;
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // The overwrite confirmation is switched off only when the spec lacks the prompt flag. Every
  // save spec here includes it through kSaveFlags.
  dialog.setOption(QFileDialog::DontConfirmOverwrite,
                   (spec.flags & kFileFlagOverwritePrompt) == 0);
  std::string ext = spec.default_ext;
  // For example, "*.cfg" becomes "cfg", because the toolkit expects the suffix without a dot.
  if (ext.rfind("*.", 0) == 0) ext = ext.substr(2);
  dialog.setDefaultSuffix(QString::fromLatin1(ext.c_str()));
  dialog.setNameFilters(NameFilters(spec.filter));
  // No file name is preset in the dialog.
  dialog.selectFile(QString());
  // Cancelling returns an empty string, which every caller here treats as no file chosen.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  // toStdString returns the path as UTF-8.
  return dialog.selectedFiles().front().toStdString();
}

FrameMenus::FrameMenus(MainMdiForm& frame, LabProgram& program, StatusWindow& state,
                       VoctoClass& vocto, ControllerLink& link, FrameServices services)
    : frame_(frame),
      program_(program),
      state_(state),
      vocto_(vocto),
      link_(link),
      services_(std::move(services)) {
  Wire();
}

void FrameMenus::Wire() {
  MainMdiForm& frame = frame_;
  // Looking for the card (at start, after a download or a reset) shows the
  // hourglass.
  link_.on_busy = ShowBusy;
  frame.OnItem("mnuFileAbout", [this] { services_.show_dialog(new AboutForm(&frame_)); });
  frame.OnItem("mnuFileExit", [this] { services_.quit(); });
  frame.OnItem("mnuFileLoad", [this] {
    const std::string file = services_.choose_file(LoadSettingsDialog());
    if (!file.empty()) LoadConfiguration(program_, file);
  });
  frame.OnItem("mnuFileSave", [this] {
    const std::string file = services_.choose_file(SaveSettingsDialog());
    if (!file.empty()) (void)SaveConfigurationAs(program_, file);
  });
  frame.OnItem("mnuSetupComm", [this] { vocto_.SelectDevice(); });
  frame.OnItem("mnuCmdRotor", [this] {
    // When OnlineFlag is -1, the controller is queried with M136. A non-zero reply leads to
    // sending M136=0, and the rotor window is not opened.
    if (link_.OnlineFlag == -1) {
      link_.SendControllerCommand(link_.ReplyText, "M136");
      if (ui::Val(link_.ReplyText) != 0) {
        link_.SendControllerCommand(link_.ReplyText, "M136=0");
        return;
      }
    }
    services_.show_dialog(new RotorForm(program_, &frame_));
  });
  frame.OnItem("mnuSetupControl", [this] {
    // The set-up window gets the same chooser and shower, plus the program folder its editor uses
    // to find the reserved-word file.
    services_.show_dialog(new SetupUSRForm(
        program_, state_, {services_.choose_file, services_.show_dialog, ProgramFolder()},
        &frame_));
  });
  frame.OnItem("mnuUtilConfig",
               [this] { services_.show_dialog(new ConfigDacForm(program_, &frame_)); });
  frame.OnItem("mnuSensorCalibration",
               [this] { services_.show_dialog(new SensorForm(program_, &frame_)); });
  frame.OnItem("mnuPlotLoad", [this] {
    const std::string file = services_.choose_file(LoadPlotDialog());
    // plot_file_mode_ is passed along as it is.
    if (!file.empty()) LoadPlotData(program_, file, plot_file_mode_);
  });
  frame.OnItem("mnuDataExport", [this] {
    const std::string file = services_.choose_file(ExportDataDialog());
    if (!file.empty()) ExportRawData(program_, file);
  });
  // The experiment items use the same shower as every other item here.
  WireExperimentItems(frame_, program_, state_, services_.show_dialog);
  frame.OnItem("mnuUtilZero", [this] { ZeroPosition(program_); });
  frame.OnItem("mnuUtilReset", [this] { ResetController(program_); });
  frame.OnItem("mnuUtilDownload", [this] {
    const std::string file = services_.choose_file(DownloadPersonalityDialog());
    if (file.empty()) return;
    auto* form = new DownloadForm(program_, state_, file, &frame_);
    // The item looks for the card again once the window has gone.
    QObject::connect(form, &QDialog::finished, &frame_,
                     [this] { (void)link_.ConnectController(); });
    services_.show_dialog(form);
  });
}

}  // namespace zimo::labprog
