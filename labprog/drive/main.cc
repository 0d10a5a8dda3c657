// kabrun32-drive: runs the lab program's windows in-process and drives them
// from a script, one step per line (from the file named on the command line,
// or stdin), printing one line per step. Boxes and file choosers are answered
// from the script; the status poll runs only when the script ticks it, so a
// run never depends on time. kHelp lists the steps.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QPointer>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "automation/inproc.h"
#include "controls/control.h"
#include "labprog/controller_link.h"
#include "labprog/lab_program.h"
#include "labprog/startup.h"
#include "labprog/status_poll.h"
#include "platform/message.h"
#include "platform/module.h"
#include "frame_menus.h"
#include "lab_windows.h"
#include "setup_usr_form.h"
#include "splash_form.h"
#include "plot_menus.h"

// Where the package installs the libraries; the build sets it from its
// packaging prefix.
#ifndef ZIMO_PACKAGE_LIB_DIR
#define ZIMO_PACKAGE_LIB_DIR "/usr/lib"
#endif

namespace {

using namespace zimo;           // NOLINT
using namespace zimo::labprog;  // NOLINT

constexpr char kHelp[] =
    "usage: kabrun32-drive [SCRIPT]\n"
    "       kabrun32-drive --help\n"
    "\n"
    "Runs the lab program kabrun32's windows in this process and drives them:\n"
    "one step per line of SCRIPT (or of standard input), one line printed per\n"
    "step. Blank lines and lines starting with # are skipped. Words with spaces\n"
    "go in double quotes.\n"
    "\n"
    "Steps:\n"
    "  register LIBRARY      registers a control library (DllRegisterServer)\n"
    "  answer N              the next box is answered N (1 OK, 2 Cancel, 6 Yes, 7 No)\n"
    "  choose PATH           the next file chooser returns PATH (\"\" for Cancel)\n"
    "  start [WORDS]         starts the program with WORDS as its command line:\n"
    "                        the driver check, the frame, the control, the card\n"
    "  pick NAME             picks the frame's menu item NAME\n"
    "  press NAME            clicks the button NAME in any open window\n"
    "                        (WINDOW/NAME: in the window WINDOW; also for the\n"
    "                        other steps that name a widget); the click starts\n"
    "                        what the button starts and the next steps run\n"
    "                        while it goes on (a run's poll: tick, press\n"
    "                        Execute2Form/CancelButton)\n"
    "  fill NAME TEXT        types TEXT into the field NAME in place of its\n"
    "                        text; the window takes it as typed\n"
    "  select NAME TEXT      makes the item TEXT of the list NAME its current one\n"
    "  tick [N]              runs N status poll ticks (default 1)\n"
    "  text NAME             prints the text of the label, field or button NAME\n"
    "  expect NAME TEXT      fails unless NAME shows TEXT\n"
    "  visible NAME          prints whether NAME is shown (yes or no; no for a\n"
    "                        window that is not there)\n"
    "  caption               prints the frame's caption\n"
    "  wait-window NAME      waits until a window NAME is shown\n"
    "  wait-gone NAME        waits until no window NAME is shown\n"
    "  wait-caption TEXT     waits until the frame's caption is TEXT\n"
    "  wait-var VAR VALUE [WITHIN]\n"
    "                        asks the card VAR until it answers VALUE (a number\n"
    "                        within WITHIN of VALUE, when given)\n"
    "  send COMMAND          sends COMMAND to the card as the program does and\n"
    "                        prints the reply\n"
    "  implement FILE        opens the control-algorithm set-up window (unless it\n"
    "                        is open), loads FILE into it and presses Implement;\n"
    "                        prints implemented, not implemented or offline\n"
    "  wait-text NAME TEXT   waits until NAME shows TEXT (a window: its caption)\n"
    "  sample ARRAY K [LOW HIGH]  prints sample K of the gathered ARRAY (0 the\n"
    "                        commanded position, 1 encoder 1, ...); with LOW and\n"
    "                        HIGH fails unless it lies between them\n"
    "  screenshot FILE [NAME] saves the frame (or the window NAME) as FILE (PNG)\n"
    "  step-limit SECONDS    the bound of each later step (default 120)\n"
    "  quit                  ends the program as File/Exit does (a run still\n"
    "                        going is cancelled first)\n"
    "Every step has a bound: from its start until the script goes on it may\n"
    "take 120 s (or what step-limit set). A wait whose condition has not come\n"
    "by then fails (\"error: STEP did not end within N s\", then what it saw)\n"
    "and the script goes on; any other step that takes longer, or a script's\n"
    "end that does not come\n"
    "within that time, prints \"error: STEP did not end within N s\" and ends\n"
    "the driver with status 1. Boxes are printed as\n"
    "  box \"TEXT\" caption \"CAPTION\" answer N\n"
    "and file choosers as\n"
    "  file dialog \"TITLE\" open|save flags N ext \"EXT\" filter \"FILTER\"\n"
    "The splash screen hands over to the frame at once (\"splash:\" names\n"
    "the picture it showed).\n"
    "Dialogs the program shows modally are shown modeless, so that the\n"
    "script goes on; press their buttons to close them. Plot windows print\n"
    "into print.pdf in the current folder.\n"
    "\n"
    "The first start in a home (ZIMO_HOME) sets up the lab program's port-I/O\n"
    "driver and, as on a lab PC, shows the box asking for a reboot and ends there\n"
    "(\"start: ended at the driver check\"); nothing needs rebooting: the next\n"
    "start goes on. The program's control, VoctoKS, is registered in the home\n"
    "with `register` (without it start says \"VoctoKS not created\").\n"
    "\n"
    "Example, in a new home without a card (the control library where the\n"
    "package installs it; in a build it lies beside kabrun32-drive): the first\n"
    "start ends at the driver check, the second goes on in demonstration mode:\n"
    "  printf '%s\\n' 'register " ZIMO_PACKAGE_LIB_DIR "/libvoctoks.so' start 'answer 7' \\\n"
    "    start caption 'pick mnuFileAbout' 'press OKButton' |\n"
    "    QT_QPA_PLATFORM=offscreen kabrun32-drive\n"
    "prints (the boxes' texts shortened here to their first words):\n"
    "  register: 0\n"
    "  box \"The hardware driver ...\" caption \"QEL Labrunner\" answer 1\n"
    "  start: ended at the driver check\n"
    "  answer: 7\n"
    "  splash: Image256\n"
    "  beep\n"
    "  box \"Controller not found. ...\" caption \"Warning\" answer 7\n"
    "  box \"This program is now ...\" caption \"QEL Labrunner\" answer 1\n"
    "  start: demonstration mode\n"
    "  caption: \"QEL (DX-24) Labrunner  - [Status]\"\n"
    "  pick mnuFileAbout \"&About...\"\n"
    "  press OKButton \"OK\"\n"
    "\n"
    "Exit status: 0 when every step succeeded, 1 when a step failed or did\n"
    "not end within its bound, 2 for a script that cannot be read.\n";

class ControlSite : public controls::ControlSite {
 public:
  bool UserMode() const override { return true; }
  std::string DisplayName() const override { return "VoctoKS"; }
  uint32_t BackColor() const override { return 0x00400000; }
  bool UIDead() const override { return false; }
  void OnChanged(automation::DispId) override {}
  void OnModified(bool) override {}
};

void Print(const std::string& line) { std::cout << line << std::endl; }

// Boxes printed and answered from the script.
class Boxes : public platform::MessageService {
 public:
  int Show(std::string_view text, std::string_view caption, uint32_t flags) override {
    const int answer = recorder.Show(text, caption, flags);
    Print("box \"" + std::string(text) + "\" caption \"" + std::string(caption) + "\" answer " +
          std::to_string(answer));
    return answer;
  }
  platform::MessageRecorder recorder;
};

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

class Windows : public ShellWindows {
 public:
  Windows(MainMdiForm& frame, StatusWindow& state) : frame_(frame), state_(state) {}
  void SetFrameCaption(const std::string& caption) override {
    frame_.setWindowTitle(QString::fromLatin1(caption.c_str()));
  }
  void SetStatusPanelCaptions(const StatusPanelCaptions& c) override {
    state_.CmdPanel.text = c.Cmd;
    for (int i = 0; i < 3; ++i) {
      state_.PosPanel[i].text = c.Pos[i];
      state_.FEPanel[i].text = c.FE[i];
    }
    if (c.SensorCalibrationEnabled) frame_.Item("mnuSensorCalibration")->setEnabled(true);
  }
  void Beep() override { Print("beep"); }

 private:
  MainMdiForm& frame_;
  StatusWindow& state_;
};

// The running program: the same windows and shell pieces kabrun32 builds.
struct Session {
  MainMdiForm frame;
  StatusWindow state;
  std::shared_ptr<automation::Dispatch> object;
  ControlSite site;
  std::unique_ptr<VoctoClass> vocto;
  std::unique_ptr<ControllerLink> link;
  std::unique_ptr<Windows> windows;
  std::unique_ptr<LabProgram> program;
  StatusForm* form = nullptr;
  std::unique_ptr<FrameMenus> menus;
  PlotShared plots;
  std::unique_ptr<PlotMenus> plot_menus;

  ~Session() {
    UnloadStatusWindow();
    menus.reset();
    program.reset();
    link.reset();
    vocto.reset();
    if (object != nullptr && object->Supports(controls::kIidControl)) {
      static_cast<controls::Control*>(object.get())->SetClientSite(nullptr);
    }
  }
};

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    if (line[i] == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string::npos) end = line.size();
      words.push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      size_t end = line.find(' ', i);
      if (end == std::string::npos) end = line.size();
      words.push_back(line.substr(i, end - i));
      i = end;
    }
  }
  return words;
}

// The time one step may take, from its start until the script goes on, when
// the script does not set another (step-limit).
constexpr int kDefaultStepLimitSeconds = 120;

// The script is read and paced on a thread of its own; every step runs on
// the windows' thread, between the events the windows handle there. So a
// button whose handler runs for long (a run that polls the card) lets the
// steps after it run inside its own event handling, and a step that does
// not end within its limit ends the driver instead of hanging it.
class Driver {
 public:
  explicit Driver(QApplication& app) : app_(app) {}

  // On the script's thread: runs every step of `in`, then ends the program
  // and the windows' event loop. The exit status.
  int RunScript(std::istream& in) {
    std::string line;
    int failures = 0;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      const auto started = std::chrono::steady_clock::now();
      bool ok = OnWindows(line, started, [this, &line] { return Step(line); });
      // A waiting step is asked again and again until its condition holds
      // or the step's bound has passed; the windows go on handling events
      // between. Past the bound the wait fails and the script goes on (the
      // windows' thread is free: only a thread stuck in a step ends the
      // driver, in OnWindows).
      for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const bool over = now > started + std::chrono::seconds(step_limit_.load());
        // (Each ask gets a whole bound of its own: an ask made just before
        // the bound that the windows answer just after it is no stuck step.)
        const int waited = OnWindows(line, now, [this, over, &line] {
          return PollWait(over ? &line : nullptr);
        });
        if (waited < 0) ok = false;
        if (waited != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!ok) ++failures;
    }
    // The end: what the presses started ends (a run still going is
    // cancelled), the program is closed, the event loop left.
    std::promise<void> ended;
    std::future<void> ending = ended.get_future();
    const auto started = std::chrono::steady_clock::now();
    QMetaObject::invokeMethod(&app_, [this, &ended] {
      end_ = &ended;
      Finish();
    }, Qt::QueuedConnection);
    if (ending.wait_until(started + std::chrono::seconds(step_limit_.load())) !=
        std::future_status::ready) {
      GiveUp("the end of the script");
    }
    return failures == 0 ? 0 : 1;
  }

  Boxes boxes;

 private:
  // On the script's thread: runs `call` on the windows' thread and returns
  // its result; ends the driver (status 1) when the step that began at
  // `started` has not ended within the step limit.
  template <typename Call>
  auto OnWindows(const std::string& line, std::chrono::steady_clock::time_point started,
                 Call call) -> decltype(call()) {
    using Result = decltype(call());
    auto done = std::make_shared<std::promise<Result>>();
    std::future<Result> result = done->get_future();
    QMetaObject::invokeMethod(&app_, [done, call] { done->set_value(call()); },
                              Qt::QueuedConnection);
    if (result.wait_until(started + std::chrono::seconds(step_limit_.load())) !=
        std::future_status::ready) {
      GiveUp(line);
    }
    return result.get();
  }

  // The step limit ran out: the windows' thread is stuck in what the step
  // started, so the driver ends here, saying which step.
  [[noreturn]] void GiveUp(const std::string& line) {
    std::fflush(stdout);
    std::printf("error: %s did not end within %d s\n", line.c_str(), step_limit_.load());
    std::fflush(stdout);
    std::_Exit(1);
  }

  // Clicks `button` from the event loop, after this step has returned.
  void ClickLater(QAbstractButton* button) {
    QMetaObject::invokeMethod(button, [this, target = QPointer<QAbstractButton>(button)] {
      if (target == nullptr) return;
      ++clicks_;
      target->click();
      if (--clicks_ == 0 && (ending_ != nullptr || end_ != nullptr)) {
        QMetaObject::invokeMethod(&app_, [this] { Settle(); }, Qt::QueuedConnection);
      }
    }, Qt::QueuedConnection);
  }

  // Whether a click's handler is still running below the current step.
  bool InClick() const { return clicks_ > 0; }

  // Every shown dialog is closed as its Cancel does (a run is cancelled).
  void RejectDialogs() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(top); dialog != nullptr && dialog->isVisible()) {
        dialog->reject();
      }
    }
  }

  // No click runs any more: a program quit during one is taken down, and
  // the script's end goes on.
  void Settle() {
    if (InClick()) return;
    ending_.reset();
    if (end_ != nullptr) Finish();
  }

  // The script's end, on the windows' thread.
  void Finish() {
    if (InClick()) {
      RejectDialogs();
      return;  // Settle comes back here when the last click has returned
    }
    ending_.reset();
    session_.reset();
    std::promise<void>* end = end_;
    end_ = nullptr;
    app_.quit();
    end->set_value();
  }

  bool Fail(const std::string& why) {
    Print("error: " + why);
    return false;
  }

  // NAME, or WINDOW/NAME for NAME inside the shown window WINDOW (two
  // open dialogs may both have an OKButton).
  QWidget* Find(const std::string& name) const {
    const size_t slash = name.find('/');
    const QString window = QString::fromStdString(slash == std::string::npos ? "" : name.substr(0, slash));
    const QString wanted = QString::fromStdString(slash == std::string::npos ? name : name.substr(slash + 1));
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible()) continue;
      if (!window.isEmpty()) {
        if (top->objectName() != window) continue;
        for (QWidget* child : top->findChildren<QWidget*>(wanted)) {
          if (child->window() == top) return child;
        }
        continue;
      }
      if (top->objectName() == wanted) return top;
      if (auto* child = top->findChild<QWidget*>(wanted)) return child;
    }
    return nullptr;
  }

  static std::string TextOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text().toStdString();
    return widget->windowTitle().toStdString();
  }

  // A step that waits: `done` is asked until it holds (then `shown` prints
  // the step's line) or the step's bound has passed (PollWait then fails it
  // with what `failure` says). The windows handle their events meanwhile.
  struct Wait {
    std::function<bool()> done;
    std::function<void()> shown;
    std::function<std::string()> failure;
  };
  bool WaitFor(std::function<bool()> done, std::function<void()> shown,
               std::function<std::string()> failure) {
    // No bound of its own: the step's bound ends it (a run or an upload on
    // a busy machine takes its time).
    wait_ = Wait{std::move(done), std::move(shown), std::move(failure)};
    return true;
  }
  // 1 when no wait is pending or it ended well, 0 while it goes on; -1 when
  // `over` names the step whose bound has passed (the wait fails, saying what
  // it saw last).
  int PollWait(const std::string* over) {
    if (!wait_) return 1;
    if (wait_->done()) {
      wait_->shown();
      wait_.reset();
      return 1;
    }
    if (over == nullptr) return 0;
    Fail(*over + " did not end within " + std::to_string(step_limit_.load()) + " s");
    Print("  (" + wait_->failure() + ")");
    wait_.reset();
    return -1;
  }

  std::string Choose(const FileDialogSpec& spec) {
    Print("file dialog \"" + spec.title + "\" " + (spec.kind == FileDialogSpec::kSave ? "save" : "open") +
          " flags " + std::to_string(spec.flags) + " ext \"" + spec.default_ext + "\" filter \"" +
          spec.filter + "\"");
    if (chosen_.empty()) {
      Print("file chooser: no answer in the script, cancelled");
      return {};
    }
    std::string path = chosen_.front();
    chosen_.pop_front();
    Print("file chooser: " + (path.empty() ? std::string("cancelled") : path));
    return path;
  }

  bool Start(const std::vector<std::string>& w) {
    if (session_ != nullptr) return Fail("start: already started");
    if (!SplashStart(BindDriver())) {
      Print("start: ended at the driver check");
      return true;
    }
    auto s = std::make_unique<Session>();
    if (automation::Succeeded(
            automation::CreateInprocInstance("VOCTOKS.VoctoKSCtrl.1", &s->object)) &&
        s->object->Supports(controls::kIidControl)) {
      auto* control = static_cast<controls::Control*>(s->object.get());
      control->UseMessageService(&boxes);
      control->SetClientSite(&s->site);
      control->InitNew();
    } else {
      Print("start: VoctoKS not created");
    }
    s->vocto = std::make_unique<VoctoClass>(s->object);
    s->link = std::make_unique<ControllerLink>(*s->vocto, s->state);
    s->windows = std::make_unique<Windows>(s->frame, s->state);
    s->program = std::make_unique<LabProgram>(*s->link, *s->windows);
    s->link->set_program(s->program.get());
    s->form = new StatusForm(s->state);
    QMdiSubWindow* sub = s->frame.area()->addSubWindow(s->form);
    Session* raw = s.get();
    s->form->on_brake = [raw](int i) { BrakeButtonClick(*raw->program, raw->state, i); };
    s->form->on_kill = [raw] { KillButtonClick(*raw->program); };
    Wire(*s);
    // The splash screen hands over at once: the script does not wait for
    // its timer.
    const std::string settings_word = w.size() > 1 ? w[1] : "";
    SplashForm splash(s->frame.depth());
    splash.on_handover = [&] {
      s->frame.show();
      sub->showMaximized();
      LoadStatusWindow(*s->program, s->state, *s->link, std::filesystem::current_path().string(),
                       settings_word);
      s->form->Refresh();
    };
    splash.show();
    Print(std::string("splash: ") + (splash.image256()->isVisible() ? "Image256" : "Image16"));
    splash.Tick();
    session_ = std::move(s);
    Print("start: " + std::string(session_->link->OnlineFlag == -1 ? "online" : "demonstration mode"));
    return true;
  }

  // The frame's items as kabrun32 wires them; files come from the script
  // and dialogs are shown without blocking the script.
  void Wire(Session& s) {
    FrameServices services;
    services.choose_file = [this](const FileDialogSpec& spec) { return Choose(spec); };
    services.show_dialog = [](QDialog* dialog) {
      dialog->setAttribute(Qt::WA_DeleteOnClose);
      dialog->show();
    };
    services.quit = [this] { quit_ = true; };
    s.menus = std::make_unique<FrameMenus>(s.frame, *s.program, s.state, *s.vocto, *s.link,
                                           std::move(services));
    s.plots.ExecutionOrder = [&s] { return s.program->ExecutionOrder; };
    s.plot_menus = std::make_unique<PlotMenus>(
        s.frame, *s.program, s.state, s.plots,
        PlotMenuServices{[this] { return Choose(SavePlotDialog()); },
                         [](QDialog* dialog, std::function<void(int)> after) {
                           dialog->setAttribute(Qt::WA_DeleteOnClose);
                           QObject::connect(dialog, &QDialog::finished, dialog, after);
                           dialog->show();
                         },
                         (std::filesystem::current_path() / "print.pdf").string()});
  }

  bool Step(const std::string& line) {
    const std::vector<std::string> w = Words(line);
    const std::string& cmd = w[0];
    if (cmd == "register" && w.size() == 2) {
      auto module = platform::Module::Load(w[1]);
      if (!module.ok()) return Fail("register: cannot load " + w[1]);
      auto reg = module->Function<int32_t()>("DllRegisterServer");
      if (!reg.ok() || *reg == nullptr) return Fail("register: no DllRegisterServer");
      static auto* const kept = new std::vector<platform::Module>;
      kept->push_back(std::move(module.value()));
      const int32_t hr = (*reg)();
      Print("register: " + std::to_string(hr));
      return hr == 0;
    }
    if (cmd == "answer" && w.size() == 2) {
      boxes.recorder.QueueAnswer(std::atoi(w[1].c_str()));
      Print("answer: " + w[1]);
      return true;
    }
    if (cmd == "choose" && w.size() <= 2) {
      chosen_.push_back(w.size() == 2 ? w[1] : std::string());
      Print("choose: " + (w.size() == 2 ? w[1] : std::string("cancel")));
      return true;
    }
    if (cmd == "start") return Start(w);
    if (cmd == "step-limit" && w.size() == 2) {
      // The whole word, digits only: "5x" or a number beyond int is refused,
      // not cut to what its start or its low bits say.
      int seconds = 0;
      const char* const first = w[1].data();
      const char* const last = first + w[1].size();
      const auto [end, error] = std::from_chars(first, last, seconds);
      if (error != std::errc() || end != last || w[1][0] == '-' || seconds < 1) {
        return Fail("step-limit: \"" + w[1] + "\" is not a whole number of seconds from 1 to " +
                    std::to_string(std::numeric_limits<int>::max()));
      }
      step_limit_ = seconds;
      Print("step-limit: " + std::to_string(seconds) + " s");
      return true;
    }
    if (session_ == nullptr) return Fail(cmd + ": the program is not started");
    if (cmd == "pick" && w.size() == 2) {
      QAction* item = session_->frame.Item(w[1]);
      if (item == nullptr) return Fail("pick: no menu item " + w[1]);
      if (!item->isEnabled()) return Fail("pick " + w[1] + ": disabled");
      Print("pick " + w[1] + " \"" + item->text().toStdString() + "\"");
      item->trigger();
      return true;
    }
    if (cmd == "press" && w.size() == 2) {
      auto* button = qobject_cast<QAbstractButton*>(Find(w[1]));
      if (button == nullptr) return Fail("press: no button " + w[1]);
      // A student cannot press a greyed button (and a click on it does nothing),
      // nor one the window hides (the upload's OK while it still runs).
      if (!button->isEnabled()) return Fail("press " + w[1] + ": disabled");
      if (!button->isVisible()) return Fail("press " + w[1] + ": not shown");
      Print("press " + w[1] + " \"" + button->text().toStdString() + "\"");
      // What the button starts goes on after this step: the next steps run
      // while it runs (a run's poll, a download).
      ClickLater(button);
      return true;
    }
    if (cmd == "fill" && w.size() == 3) {
      auto* edit = qobject_cast<QLineEdit*>(Find(w[1]));
      if (edit == nullptr) return Fail("fill: no field " + w[1]);
      // Nor type into a greyed field.
      if (!edit->isEnabled()) return Fail("fill " + w[1] + ": disabled");
      // As typed: the whole text replaced by TEXT, through the field's own
      // editing (its validator, the edited signal and its modified flag,
      // which tell the window that the student changed the value).
      edit->selectAll();
      edit->insert(QString::fromStdString(w[2]));
      if (edit->text() != QString::fromStdString(w[2])) {
        return Fail("fill " + w[1] + ": the field took \"" + edit->text().toStdString() +
                    "\", not \"" + w[2] + "\"");
      }
      Print("fill " + w[1] + ": " + w[2]);
      return true;
    }
    if (cmd == "select" && w.size() == 3) {
      auto* list = qobject_cast<QListWidget*>(Find(w[1]));
      if (list == nullptr) return Fail("select: no list " + w[1]);
      const QList<QListWidgetItem*> items = list->findItems(QString::fromStdString(w[2]), Qt::MatchExactly);
      if (items.isEmpty()) {
        std::string held;
        for (int i = 0; i < list->count(); ++i)
          held += (i > 0 ? ", \"" : "\"") + list->item(i)->text().toStdString() + "\"";
        return Fail("select " + w[1] + ": no item \"" + w[2] + "\" (it holds " +
                    (held.empty() ? std::string("none") : held) + ")");
      }
      list->setCurrentItem(items.front());
      Print("select " + w[1] + ": \"" + w[2] + "\"");
      return true;
    }
    if (cmd == "tick" && w.size() <= 2) {
      const int count = w.size() == 2 ? std::atoi(w[1].c_str()) : 1;
      for (int i = 0; i < count; ++i) {
        PollTick(*session_->program, session_->state);
        session_->form->Refresh();
      }
      Print("tick: " + std::to_string(count));
      return true;
    }
    if ((cmd == "text" && w.size() == 2) || (cmd == "expect" && w.size() == 3)) {
      QWidget* widget = Find(w[1]);
      if (widget == nullptr) return Fail(cmd + ": no window " + w[1]);
      const std::string text = TextOf(widget);
      Print(cmd + " " + w[1] + ": \"" + text + "\"");
      if (cmd == "expect" && text != w[2]) return Fail("expected \"" + w[2] + "\"");
      return true;
    }
    if (cmd == "visible" && w.size() == 2) {
      // A window closed and gone is not shown either.
      QWidget* widget = Find(w[1]);
      Print("visible " + w[1] + ": " + (widget != nullptr && widget->isVisible() ? "yes" : "no"));
      return true;
    }
    if (cmd == "caption" && w.size() == 1) {
      Print("caption: \"" + session_->frame.windowTitle().toStdString() + "\"");
      return true;
    }
    if (cmd == "wait-window" && w.size() == 2) {
      return WaitFor([this, w] { return Find(w[1]) != nullptr; },
                     [w] { Print("wait-window " + w[1] + ": shown"); },
                     [w] { return "no window " + w[1]; });
    }
    if (cmd == "wait-gone" && w.size() == 2) {
      return WaitFor([this, w] { return Find(w[1]) == nullptr; },
                     [w] { Print("wait-gone " + w[1] + ": gone"); },
                     [w] { return "the window " + w[1] + " stays"; });
    }
    if (cmd == "wait-caption" && w.size() == 2) {
      return WaitFor(
          [this, w] {
            return session_ != nullptr && session_->frame.windowTitle().toStdString() == w[1];
          },
          [w] { Print("wait-caption: \"" + w[1] + "\""); },
          [this] {
            return "caption stays \"" +
                   (session_ == nullptr ? std::string()
                                        : session_->frame.windowTitle().toStdString()) +
                   "\"";
          });
    }
    if (cmd == "wait-var" && (w.size() == 3 || w.size() == 4)) {
      if (session_->link->OnlineFlag != -1) return Fail("wait-var: the card is not online");
      auto reply = std::make_shared<std::string>();
      const double within = w.size() == 4 ? std::atof(w[3].c_str()) : -1;
      return WaitFor(
          [this, w, reply, within] {
            if (session_ == nullptr) return false;
            session_->link->SendControllerCommand(*reply, w[1]);
            if (within < 0) return *reply == w[2];
            char* end = nullptr;
            const double value = std::strtod(reply->c_str(), &end);
            return end != reply->c_str() && std::fabs(value - std::atof(w[2].c_str())) <= within;
          },
          [w, reply] { Print("wait-var " + w[1] + ": " + *reply); },
          [w, reply] { return "wait-var " + w[1] + ": answers \"" + *reply + "\""; });
    }
    if (cmd == "wait-text" && w.size() == 3) {
      auto shown = std::make_shared<std::string>();
      return WaitFor(
          [this, w, shown] {
            QWidget* widget = Find(w[1]);
            *shown = widget == nullptr ? std::string() : TextOf(widget);
            return *shown == w[2];
          },
          [w] { Print("wait-text " + w[1] + ": \"" + w[2] + "\""); },
          [w, shown] { return "wait-text " + w[1] + ": shows \"" + *shown + "\""; });
    }
    if (cmd == "sample" && (w.size() == 3 || w.size() == 5)) {
      const GatheredData& data = session_->program->Data;
      const int array = std::atoi(w[1].c_str());
      const int k = std::atoi(w[2].c_str());
      if (array < 0 || array >= static_cast<int>(data.Arrays.size()) || k < 0 ||
          k >= data.SampleCount) {
        return Fail("sample " + w[1] + " " + w[2] + ": no such sample (" +
                    std::to_string(data.SampleCount) + " uploaded)");
      }
      const double value = data.Arrays[array][k];
      std::ostringstream shown;
      shown << value;
      Print("sample " + w[1] + " " + w[2] + ": " + shown.str());
      if (w.size() == 5 && !(value >= std::atof(w[3].c_str()) && value <= std::atof(w[4].c_str()))) {
        return Fail("sample " + w[1] + " " + w[2] + " not within " + w[3] + " and " + w[4]);
      }
      return true;
    }
    if (cmd == "implement" && w.size() == 2) return Implement(w[1]);
    if (cmd == "send" && w.size() == 2) {
      if (session_->link->OnlineFlag != -1) return Fail("send: the card is not online");
      std::string reply;
      session_->link->SendControllerCommand(reply, w[1]);
      Print("send " + w[1] + ": \"" + reply + "\"");
      return true;
    }
    if (cmd == "screenshot" && (w.size() == 2 || w.size() == 3)) {
      QWidget* window = w.size() == 3 ? Find(w[2]) : &session_->frame;
      if (window == nullptr) return Fail("screenshot: no window " + w[2]);
      QApplication::processEvents();
      if (!window->grab().save(QString::fromStdString(w[1]), "PNG")) {
        return Fail("screenshot: cannot write " + w[1]);
      }
      Print("screenshot " + w[1]);
      return true;
    }
    if (cmd == "quit" && w.size() == 1) {
      session_->frame.Item("mnuFileExit")->trigger();
      if (quit_) {
        if (InClick()) {
          // A button's handler still runs on this thread's stack (a run):
          // its window is cancelled, and the program is taken down once
          // the handler has returned.
          RejectDialogs();
          ending_ = std::move(session_);
        } else {
          session_.reset();
        }
      }
      Print("quit");
      return true;
    }
    return Fail("unknown step: " + line);
  }

  // The set-up window's own road: its Load button with FILE chosen, then
  // Implement (whose download window runs and closes by itself).
  bool Implement(const std::string& file) {
    auto* form = dynamic_cast<SetupUSRForm*>(Find("SetupUSRForm"));
    if (form == nullptr) {
      QAction* item = session_->frame.Item("mnuSetupControl");
      Print("pick mnuSetupControl \"" + item->text().toStdString() + "\"");
      item->trigger();
      QApplication::processEvents();
      form = dynamic_cast<SetupUSRForm*>(Find("SetupUSRForm"));
      if (form == nullptr) return Fail("implement: the set-up window did not open");
    }
    chosen_.push_front(file);
    form->findChild<QAbstractButton*>(QStringLiteral("LoadButton"))->click();
    if (form->setup().file_label() != file) return Fail("implement: " + file + " was not loaded");
    form->findChild<QAbstractButton*>(QStringLiteral("ImplementButton"))->click();
    const ImplementResult done = form->setup().last_implement();
    Print("implement " + file + ": " +
          (done == ImplementResult::kOffline       ? "offline"
           : done == ImplementResult::kImplemented ? "implemented"
                                                   : "not implemented"));
    return true;
  }

  QApplication& app_;
  std::unique_ptr<Session> session_;
  // A program quit while a click's handler ran: taken down after it.
  std::unique_ptr<Session> ending_;
  std::optional<Wait> wait_;
  int clicks_ = 0;  // click handlers running on the windows' thread
  std::atomic<int> step_limit_{kDefaultStepLimitSeconds};
  std::promise<void>* end_ = nullptr;  // set once the script has ended
  std::deque<std::string> chosen_;
  bool quit_ = false;
};

}  // namespace

// The font configuration library keeps a cache for the life of the process;
// the leak checker of sanitizer builds reads this list.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kHelp;
    return 0;
  }
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  std::ifstream file;
  if (argc > 1) {
    file.open(argv[1]);
    if (!file) {
      std::cerr << "kabrun32-drive: cannot read " << argv[1] << "\n";
      return 2;
    }
  }
  QApplication app(argc, argv);
  // The windows come and go; only the script's end ends the event loop.
  QApplication::setQuitOnLastWindowClosed(false);
  Driver driver(app);
  platform::ScopedMessageService scoped_boxes(driver.boxes);
  int status = 0;
  std::thread script([&] { status = driver.RunScript(argc > 1 ? file : std::cin); });
  QApplication::exec();
  script.join();
  return status;
}
