// kabrun32: the lab program. Shows the frame with the status window,
// hosts the communication control invisibly, finds the card or runs in
// demonstration mode, and polls the card while it is online.
#include <QApplication>
#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "automation/inproc.h"
#include "controls/control.h"
#include "labprog/batch_run.h"
#include "labprog/card_actions.h"
#include "labprog/controller_link.h"
#include "labprog/lab_program.h"
#include "labprog/startup.h"
#include "labprog/status_poll.h"
#include "platform/module.h"
#include "ui/qt_message_service.h"
#include "batch_execute_form.h"
#include "download_form.h"
#include "frame_menus.h"
#include "lab_windows.h"
#include "splash_form.h"
#include "plot_menus.h"

namespace {

using namespace zimo;           // NOLINT
using namespace zimo::labprog;  // NOLINT

// The status window as the control's container: user mode, named VoctoKS
// (so the control keeps its settings in VoctoKS.INI).
class ControlSite : public controls::ControlSite {
 public:
  // User mode, so the control behaves as at run time rather than in a designer.
  bool UserMode() const override { return true; }
  std::string DisplayName() const override { return kControlName; }
  uint32_t BackColor() const override { return 0x00400000; }
  bool UIDead() const override { return false; }
  // Property-change and modified notices from the control are ignored.
  void OnChanged(automation::DispId) override {}
  void OnModified(bool) override {}
};

// The shell's window hooks mapped onto the Qt frame and the status window's state; panel captions
// land in the state and show on the form's next Refresh.
class Windows : public ShellWindows {
 public:
  explicit Windows(MainMdiForm& frame, StatusWindow& state) : frame_(frame), state_(state) {}
  // The caption's bytes are taken as Latin-1, one character per byte.
  void SetFrameCaption(const std::string& caption) override {
    frame_.setWindowTitle(QString::fromLatin1(caption.c_str()));
  }
  void SetStatusPanelCaptions(const StatusPanelCaptions& c) override {
    state_.CmdPanel.text = c.Cmd;
    // Three position and three following-error panels, so c.Pos and c.FE must each hold at least
    // three entries.
    for (int i = 0; i < 3; ++i) {
      state_.PosPanel[i].text = c.Pos[i];
      state_.FEPanel[i].text = c.FE[i];
    }
    // The calibration item is only ever enabled here; captions without the flag leave it as it
    // was.
    if (c.SensorCalibrationEnabled) frame_.Item("mnuSensorCalibration")->setEnabled(true);
  }
  void Beep() override { QApplication::beep(); }

 private:
  MainMdiForm& frame_;
  StatusWindow& state_;
};

// The static module holds the loaded library beyond this call, while the returned functions are in
// use. When the library does not load, or a function is not found, that member of the driver stays
// empty.
HardwareDriver BindDriver() {
  static platform::Module jux;
  auto loaded = platform::Module::Load("libjux170.so");
  HardwareDriver driver;
  if (!loaded.ok()) return driver;
  jux = std::move(loaded.value());
  auto configured = jux.Function<int()>("HwIsDriverConfigured");
  auto configure = jux.Function<int()>("HwConfigureDriver");
  if (configured.ok()) driver.is_configured = *configured;
  if (configure.ok()) driver.configure = *configure;
  return driver;
}

}  // namespace

constexpr char kHelp[] =
    "usage: kabrun32 [FILE.cfg [OUT.txt]]\n"
    "       kabrun32 --help\n"
    "The lab program: runs control experiments on a laboratory plant through a\n"
    "Zimo card reached by the VoctoKS control (its card and port come from\n"
    "VoctoKS.INI). At start it looks for the card and, when none answers, offers\n"
    "the communications set-up or goes on in demonstration mode.\n"
    "\n"
    "  FILE.cfg    the experiment settings to load at start (else default.cfg\n"
    "              of the current folder, when there is one)\n"
    "  OUT.txt     a batch run: implements the settings' control algorithm,\n"
    "              runs trajectory 1, uploads the samples, writes them to\n"
    "              OUT.txt as a text table and ends. Nothing waits for a\n"
    "              person: message boxes go to stderr with their default\n"
    "              answer, and without a display the run uses Qt's offscreen\n"
    "              platform. The card must answer; the run is stopped after\n"
    "              KABRUN32_RUN_TIMEOUT seconds (default 600).\n"
    "              Each argument is one name, whole (quote a name with\n"
    "              blanks); an empty name, a name the system cannot use,\n"
    "              or an OUT.txt naming a file the program reads, is\n"
    "              refused. Arguments after OUT.txt are ignored (a note on\n"
    "              stderr names them).\n"
    "  --help      prints this text and ends\n"
    "\n"
    "Examples:\n"
    "  kabrun32 step.cfg\n"
    "  KABRUN32_RUN_TIMEOUT=60 kabrun32 linear_step.cfg out.txt\n"
    "\n"
    "Exit status: 0 when the program ends from its File menu or a batch run\n"
    "has written OUT.txt, 1 when it cannot start (the port-I/O driver is\n"
    "missing), 2 when a name is given empty or a batch run fails (a name that\n"
    "cannot be used, offline, OUT.txt naming a file the program reads, the\n"
    "algorithm not implemented, the run not finished, OUT.txt not written;\n"
    "one line on stderr says which, and OUT.txt is not written).\n";

int main(int argc, char** argv) {
  // Help only as the sole argument.
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  // Each argument is one word, whole: blanks and any length stay in it.
  const CommandLine words = ReadCommandLine(argc, argv);
  // A batch run is chosen only by an output name being present.
  const bool batch = !words.output_file.empty();
  // A name given empty, or one the batch run cannot use, ends the program
  // before anything is written.
  if (auto refused = CheckBatchNames(words)) {
    std::fprintf(stderr, "%s\n", refused->failure.c_str());
    return refused->exit_status;
  }
  if (batch) {
    const std::string note = IgnoredArgumentsNote(words);
    if (!note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
  }
  // A batch run needs no person and no screen.
  if (batch && std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
      std::getenv("WAYLAND_DISPLAY") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication app(argc, argv);
  ui::QtMessageService screen_boxes;
  platform::ConsoleMessageService console_boxes;
  // Both services are declared before scoped_boxes, so they outlive it.
  platform::ScopedMessageService scoped_boxes(
      batch ? static_cast<platform::MessageService&>(console_boxes) : screen_boxes);
  // Exit status 1 when the driver check or the count of copies ends the program, before any
  // window.
  if (!SplashStart(BindDriver())) return 1;

  MainMdiForm frame;
  StatusWindow state;
  std::shared_ptr<automation::Dispatch> object;
  ControlSite site;
  // Only an object offering the control interface gets the site and InitNew; either way the object
  // goes on to VoctoClass.
  if (automation::Succeeded(automation::CreateInprocInstance("VOCTOKS.VoctoKSCtrl.1", &object)) &&
      object->Supports(controls::kIidControl)) {
    auto* control = static_cast<controls::Control*>(object.get());
    control->SetClientSite(&site);
    control->InitNew();
  }
  VoctoClass vocto(object);
  ControllerLink link(vocto, state);
  Windows windows(frame, state);
  LabProgram program(link, windows);
  // Link and program refer to each other; the program is built from the link, so the link learns
  // of it afterwards.
  link.set_program(&program);

  auto* form = new StatusForm(state);
  // The MDI area reparents the form, so it is not deleted here.
  QMdiSubWindow* sub = frame.area()->addSubWindow(form);
  form->on_brake = [&](int i) { BrakeButtonClick(program, state, i); };
  form->on_kill = [&] { KillButtonClick(program); };

  QTimer poll;
  // A 1 ms interval fires as often as the event loop allows; the tick's own length comes from
  // PollTick's card exchanges. The poll starts only at the splash handover.
  poll.setInterval(1);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    PollTick(program, state);
    form->Refresh();
    frame.Item("mnuCmdRotor")->setText(QString::fromLatin1(state.RotorMenuItem.text.c_str()));
  });

  FrameServices services;
  services.choose_file = [&](const FileDialogSpec& spec) {
    return ChooseWithFileDialog(&frame, spec);
  };
  // Every dialog is run modally and deleted afterwards, so callers must pass one made with new and
  // owned by nothing else.
  services.show_dialog = [](QDialog* dialog) {
    dialog->exec();
    delete dialog;
  };
  services.quit = [&] { app.quit(); };
  FrameMenus menus(frame, program, state, vocto, link, std::move(services));

  // The status window's batch timer: once, 100 ms after the window loaded.
  QTimer script_timer;
  // Single-shot, so a batch run starts at most once.
  script_timer.setSingleShot(true);
  script_timer.setInterval(100);
  QObject::connect(&script_timer, &QTimer::timeout, [&] {
    // In an interactive run the timer still fires and does nothing.
    if (!batch) return;
    // Without a usable control the program would wait, unseen, for a
    // person: a batch run ends as offline.
    if (!vocto.GetEnabled().boolean()) link.OnlineFlag = 0;
    const auto timeout = BatchRunTimeout(std::getenv(kRunTimeoutVariable));
    BatchSteps steps;
    steps.show_download = [&] {
      DownloadForm download(program, state, kCompiledAlgorithmFile, &frame);
      download.label()->setText(QStringLiteral("Downloading control algorithm..."));
      download.exec();
      return download.downloaded();
    };
    steps.execute = [&] {
      ExecuteForm execute(program, state, &frame, timeout, &frame);
      execute.exec();
      // A window closed before its run began ran nothing.
      return execute.outcome().value_or(BatchExecuteRun::Outcome::kCancelled);
    };
    const std::string folder = std::filesystem::current_path().string();
    const BatchResult result =
        RunBatch(program, StartSettingsFile(folder, words.settings_file), words.output_file, steps,
                 FilesReadAtStart(folder, words.settings_file));
    if (!result.failure.empty()) std::fprintf(stderr, "%s\n", result.failure.c_str());
    // Ends the event loop with the batch status, which main returns after the unload.
    app.exit(result.exit_status);
  });

  // The splash screen hands over to the frame, which loads the status
  // window: layout, the card or demonstration mode, the settings file.
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Depth 8 is used when there is no primary screen.
  SplashForm splash(screen != nullptr ? screen->depth() : 8);
  // The order matters: the status window loads before the poll and the batch timer start, so the
  // batch timer's 100 ms count from after the load.
  splash.on_handover = [&] {
    frame.show();
    sub->showMaximized();
    LoadStatusWindow(program, state, link, std::filesystem::current_path().string(),
                     words.settings_file, batch);
    form->Refresh();
    poll.start();
    script_timer.start();
  };
  splash.show();

  PlotShared plots;
  // Read at each call, so the plots see the current order.
  plots.ExecutionOrder = [&program] { return program.ExecutionOrder; };
  PlotMenus plot_menus(frame, program, state, plots,
                       {[&] { return ChooseWithFileDialog(&frame, SavePlotDialog()); },
                        [](QDialog* dialog, std::function<void(int)> after) {
                          const int result = dialog->exec();
                          // The callback gets the dialog's result before the dialog is deleted.
                          after(result);
                          delete dialog;
                        },
                        ""});

  const int result = app.exec();
  // Runs after every return from the event loop, batch runs included, but not on the early returns
  // above it.
  UnloadStatusWindow();
  return result;
}
