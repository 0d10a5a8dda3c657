// zimo-ctlhost: a scriptable container for the in-process controls. It reads
// one step per line (from the file named on the command line, or stdin) and
// prints one line per step; events, bound-property notifications, timers,
// repaints and boxes are printed as they happen. Runs offscreen when there is
// no display. kHelp below lists the steps.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "automation/activation.h"
#include "automation/event_sink.h"
#include "automation/inproc.h"
#include "controls/control.h"
#include "controls/ui/property_frame_dialog.h"
#include "platform/message.h"
#include "platform/module.h"

namespace {

using namespace zimo;  // NOLINT
using automation::Bstr;
using automation::Variant;

// It unwraps references first. Booleans print as True or False, strings inside double quotes, and
// empty as (nothing). Anything else is converted to text, with DebugString as the fallback when
// that conversion fails.
std::string ShowValue(const Variant& v) {
  const Variant& d = v.Deref();
  switch (d.vt()) {
    case automation::VT_BOOL:
      return d.boolean() ? "True" : "False";
    case automation::VT_BSTR:
      return "\"" + d.bstr().ToAnsi() + "\"";
    case automation::VT_EMPTY:
      return "(nothing)";
    default: {
      Bstr text;
      return automation::Succeeded(d.To(&text)) ? text.ToAnsi() : d.DebugString();
    }
  }
}

// It always prints eight hex digits after 0x, so an HRESULT of 0 prints as 0x00000000, as in the
// help example.
std::string Hex(automation::HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// Where the package installs the libraries; the build sets it from its
// packaging prefix.
#ifndef ZIMO_PACKAGE_LIB_DIR
#define ZIMO_PACKAGE_LIB_DIR "/usr/lib"
#endif

// When the class `prog_id_or_clsid` names is registered with a library
// that cannot be loaded (deleted, a build folder removed, a move to the
// package), which library and why, with how to register again; empty
// otherwise.
std::string RegisteredLibraryProblem(const std::string& prog_id_or_clsid) {
  // A string that starts with { and parses as a GUID is used as the CLSID, and anything else is
  // looked up as a ProgID. An unknown ProgID gives no diagnosis.
  automation::Guid clsid;
  if (auto g = automation::Guid::Parse(prog_id_or_clsid);
      g && !prog_id_or_clsid.empty() && prog_id_or_clsid.front() == '{') {
    clsid = *g;
  } else if (automation::Failed(automation::ClsidFromProgId(prog_id_or_clsid, &clsid))) {
    return {};
  }
  std::string path;
  // A class with no registered in-process path, or an empty one, also leaves nothing to report.
  if (automation::Failed(automation::InprocServerPath(clsid, &path)) || path.empty()) return {};
  std::string why;
  std::error_code ec;
  // A missing file is reported with ENOENT's text. An existing file is actually loaded to learn
  // why it fails. If it loads, the create failure has another cause and the result is empty.
  if (!std::filesystem::exists(path, ec)) {
    why = path + ": " + std::strerror(ENOENT);
  } else if (auto loaded = platform::Module::Load(path); !loaded.ok()) {
    why = loaded.status().message();
  } else {
    return {};
  }
  // Only the file name is kept, so the advice can point at the same library under the package
  // directory.
  const std::string file = std::filesystem::path(path).filename().string();
  return "the library registered for " + prog_id_or_clsid + " cannot be loaded: " + why +
         " (the registration holds the library's full path); register the control again "
         "with the library you use now, `register LIBRARY` (`register " ZIMO_PACKAGE_LIB_DIR
         "/" + file + "` for the package)";
}

// The host is both the control's site and its message-box service. Everything the control reports,
// and every box it raises, becomes one printed line.
class Host : public controls::ControlSite, public platform::MessageService {
 public:
  // ControlSite.
  bool UserMode() const override { return user_mode_; }
  std::string DisplayName() const override { return name_; }
  uint32_t BackColor() const override { return 0x00C0C0C0; }
  bool UIDead() const override { return false; }
  // Each bound-property notice prints as changed ID, which is where the help example's changed 1
  // and changed -514 lines come from.
  void OnChanged(automation::DispId id) override { Print("changed " + std::to_string(id)); }
  void OnModified(bool) override {}
  // Timers are reported and ticked by the script ("tick <id>"), so runs
  // never depend on time.
  bool SetTimer(controls::Control*, int id, int interval_ms) override {
    Print("timer " + std::to_string(id) + " every " + std::to_string(interval_ms) + " ms");
    return true;
  }
  void KillTimer(controls::Control*, int id) override {
    Print("timer " + std::to_string(id) + " killed");
  }
  void InvalidateControl(controls::Control*) override { Print("repaint"); }

  // MessageService: boxes are printed and answered from the script.
  int Show(std::string_view text, std::string_view caption, uint32_t flags) override {
    // The recorder gives the answer queued by an earlier answer step, and the box is printed
    // together with that answer.
    int answer = recorder_.Show(text, caption, flags);
    Print("box \"" + std::string(text) + "\" caption \"" + std::string(caption) + "\" answer " +
          std::to_string(answer));
    return answer;
  }

  void Print(const std::string& line) { std::cout << line << std::endl; }

  // CR is stripped so that scripts with CR LF line ends work. Blank lines and # lines are skipped.
  // Each failed step counts toward exit status 1 without stopping the run.
  int Run(std::istream& in) {
    std::string line;
    int failures = 0;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      if (!Step(line)) ++failures;
    }
    // The control goes before the library it lives in.
    frame_dialog_.reset();
    frame_.reset();
    if (control_ != nullptr) control_->UseMessageService(nullptr);
    object_.reset();
    return failures == 0 ? 0 : 1;
  }

 private:
  // Words are split on spaces only. A word that starts with a double quote runs to the next quote
  // and keeps both quotes, so "a b" is one word. An unclosed quote takes the rest of the line.
  static std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      if (i >= line.size()) break;
      if (line[i] == '"') {
        size_t end = line.find('"', i + 1);
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(i, end - i + 1));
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

  // It returns false so that a step can end with return Fail(...) and be counted as failed.
  bool Fail(const std::string& what) {
    Print(what);
    return false;
  }

  // #N gives dispatch id N directly, without asking the object, and atoi makes #x give 0. Any
  // other word is resolved by name through GetIdOfName.
  bool Member(const std::string& word, automation::DispId* id) {
    if (!word.empty() && word[0] == '#') {
      *id = std::atoi(word.c_str() + 1);
      return true;
    }
    return automation::Succeeded(object_->GetIdOfName(word, id));
  }

  // A quoted word becomes a string without its quotes, and 'X' becomes X's character code as a
  // long. True and False become booleans, and a word with a dot becomes a double. Anything else is
  // a long read by strtol in base 0, so 0x10 gives 16 and 010 gives 8.
  static Variant Argument(const std::string& word) {
    if (word.size() >= 2 && word.front() == '"') {
      return Variant(Bstr::FromAnsi(word.substr(1, word.size() - 2)));
    }
    if (word.size() == 3 && word.front() == '\'' && word.back() == '\'') {
      return Variant(static_cast<int32_t>(static_cast<unsigned char>(word[1])));
    }
    if (word == "True" || word == "False") return Variant(word == "True");
    if (word.find('.') != std::string::npos) return Variant(std::atof(word.c_str()));
    return Variant(static_cast<int32_t>(std::strtol(word.c_str(), nullptr, 0)));
  }

  // A control that simulates its communication answers its calls without
  // a card; say so once, before the first call that would otherwise seem
  // to have reached one.
  void NoteSimulation() {
    // This runs on every call step until the note has been printed once for the current control;
    // create resets the flag.
    if (simulation_noted_) return;
    automation::DispId id = 0;
    // No note is printed when the control lacks the property, when reading it fails, or when it is
    // not a true boolean.
    if (automation::Failed(object_->GetIdOfName("SimulateCommunication", &id))) return;
    Variant value;
    if (automation::Failed(object_->Call(id, automation::kPropertyGet, {}, &value))) return;
    const Variant& d = value.Deref();
    if (d.vt() != automation::VT_BOOL || !d.boolean()) return;
    simulation_noted_ = true;
    Print("note: the control simulates its communication (SimulateCommunication is True): "
          "its calls reach no card; set SimulateCommunication False to use the card");
  }

  // register and create need no control. Every later step fails with no control until a create
  // succeeds, and the page and press steps also need a prior pages step.
  bool Step(const std::string& line) {
    std::vector<std::string> w = Words(line);
    const std::string& cmd = w[0];
    if (cmd == "register" && w.size() == 2) {
      auto module = platform::Module::Load(w[1]);
      if (!module.ok()) return Fail("register: cannot load " + w[1]);
      auto reg = module->Function<int32_t()>("DllRegisterServer");
      if (!reg.ok() || *reg == nullptr) return Fail("register: no DllRegisterServer");
      // Stays loaded until the host ends, as a registered server does.
      static auto* const kept = new std::vector<platform::Module>;
      // The vector is allocated once and never deleted, so no destructor unloads these modules
      // during static teardown.
      kept->push_back(std::move(module.value()));
      // The function's return is printed as a hex HRESULT, and only 0 counts as success.
      int32_t hr = (*reg)();
      Print("register: " + Hex(hr));
      return hr == 0;
    }
    if (cmd == "create" && w.size() == 2) {
      // On failure the registration is examined to explain a library that cannot be loaded.
      automation::HRESULT hr = automation::CreateInprocInstance(w[1], &object_);
      if (automation::Failed(hr)) {
        const std::string why = RegisteredLibraryProblem(w[1]);
        return Fail("create: failed " + Hex(hr) + (why.empty() ? "" : ": " + why));
      }
      // control_ is set only for an object that supports kIidControl. It then points into the
      // object that object_ owns.
      if (!object_->Supports(controls::kIidControl)) return Fail("create: not a control");
      control_ = static_cast<controls::Control*>(object_.get());
      simulation_noted_ = false;
      // Each create wires this host in as the control's message service and its site.
      control_->UseMessageService(this);
      control_->SetClientSite(this);
      // The sink prints each event under its name from the control's events interface, or ? for an
      // unknown id, with its arguments formatted by ShowValue.
      auto sink = automation::MakeEventSink(
          control_->events(), [this](automation::DispId id, std::span<Variant> args, Variant*) {
            const automation::MemberInfo* m = control_->events().Find(id, automation::kMethod);
            std::string text = "event " + std::string(m != nullptr ? m->name : "?") + "(";
            for (size_t i = 0; i < args.size(); ++i) text += (i ? ", " : "") + ShowValue(args[i]);
            Print(text + ")");
            return automation::S_OK;
          });
      // The result of Advise is ignored, so a control whose connection fails still runs, only
      // without printed events.
      uint32_t cookie = 0;
      (void)object_->Advise(control_->events().iid, sink, &cookie);
      Print("create: ok " + std::string(object_->TypeInfo() ? object_->TypeInfo()->name : ""));
      return true;
    }
    // Every step below needs a created control.
    if (control_ == nullptr) return Fail(cmd + ": no control");
    if (cmd == "site" && w.size() >= 2) {
      // This only records the ambient values: unlike mode, it sends no ambient-change notice to
      // the control.
      user_mode_ = w[1] == "user";
      name_ = w.size() > 2 ? w[2] : "";
      Print("site: " + w[1] + (name_.empty() ? "" : " " + name_));
      return true;
    }
    if (cmd == "mode" && w.size() == 2) {
      user_mode_ = w[1] == "user";
      // The notice makes the control read the user mode again from this site.
      control_->OnAmbientPropertyChange(controls::kDispidAmbientUserMode);
      Print("mode: " + w[1]);
      return true;
    }
    if (cmd == "new") {
      control_->InitNew();
      Print("new: ok");
      return true;
    }
    if (cmd == "load" && w.size() == 2) {
      auto bag = controls::PropertyBag::LoadFile(w[1]);
      if (!bag.ok()) return Fail("load: " + bag.status().message());
      control_->Load(*bag);
      Print("load: ok");
      return true;
    }
    if (cmd == "save" && w.size() == 2) {
      controls::PropertyBag bag;
      control_->Save(bag);
      platform::Status s = bag.SaveFile(w[1]);
      if (!s.ok()) return Fail("save: " + s.message());
      Print("save: ok");
      return true;
    }
    if (cmd == "tick" && w.size() == 2) {
      // Timers never fire on their own: a tick step delivers one OnTimer for the given id.
      control_->OnTimer(std::atoi(w[1].c_str()));
      Print("tick " + w[1]);
      return true;
    }
    if (cmd == "answer" && w.size() == 2) {
      // The answer must be queued before the step that raises the box; the recorder hands it to
      // Show.
      recorder_.QueueAnswer(std::atoi(w[1].c_str()));
      Print("answer: " + w[1]);
      return true;
    }
    // get takes one word after the command and set takes two, and the value of a set is converted
    // by Argument.
    if ((cmd == "get" && w.size() == 2) || (cmd == "set" && w.size() == 3)) {
      automation::DispId id = 0;
      if (!Member(w[1], &id)) return Fail(cmd + " " + w[1] + ": unknown member");
      Variant result;
      automation::HRESULT hr = cmd == "get"
                                   ? object_->Call(id, automation::kPropertyGet, {}, &result)
                                   : object_->Call(id, automation::kPropertyPut, {Argument(w[2])});
      if (automation::Failed(hr)) return Fail(cmd + " " + w[1] + ": failed " + Hex(hr));
      Print(cmd + " " + w[1] + (cmd == "get" ? ": " + ShowValue(result) : ": ok"));
      return true;
    }
    if (cmd == "call" && w.size() >= 2) {
      automation::DispId id = 0;
      if (!Member(w[1], &id)) return Fail("call " + w[1] + ": unknown member");
      NoteSimulation();
      // Out values live behind unique_ptrs, so their addresses stay fixed while args grows. Each @
      // passes a by-reference BSTR that starts empty and is printed after the call.
      std::vector<std::unique_ptr<Variant>> outs;
      std::vector<Variant> args;
      for (size_t i = 2; i < w.size(); ++i) {
        if (w[i] == "@") {
          outs.push_back(std::make_unique<Variant>(Bstr(u"")));
          args.push_back(Variant::ByRef(outs.back().get(), automation::VT_BSTR));
        } else {
          args.push_back(Argument(w[i]));
        }
      }
      Variant result;
      // Invoke is called directly with the method flag and no exception info; its result is
      // printed through ShowValue.
      automation::HRESULT hr = object_->Invoke(id, automation::kMethod, args, &result, nullptr);
      if (automation::Failed(hr)) return Fail("call " + w[1] + ": failed " + Hex(hr));
      std::string text = "call " + w[1] + ": " + ShowValue(result);
      for (const auto& o : outs) text += " out " + ShowValue(*o);
      Print(text);
      return true;
    }
    if (cmd == "pages") {
      // The frame is built from object_ and shown through a dialog, whose widgets the page and
      // press steps then drive.
      frame_ = control_->CreatePropertyFrame(object_);
      if (frame_ == nullptr) return Fail("pages: none");
      frame_dialog_ = std::make_unique<controls::ui::PropertyFrameDialog>(*frame_);
      std::string text = "pages:";
      for (size_t i = 0; i < frame_->page_count(); ++i) {
        text += " " + std::string(frame_->page(i).description().caption);
      }
      Print(text);
      return true;
    }
    if (frame_dialog_ == nullptr) return Fail(cmd + ": no pages open");
    if (cmd == "page" && w.size() >= 4) {
      // N is the page index and ID the control id on that page; atoi turns a word that is not a
      // number into 0.
      size_t n = static_cast<size_t>(std::atoi(w[1].c_str()));
      int id = std::atoi(w[3].c_str());
      QWidget* widget = frame_dialog_->Control(n, id);
      if (widget == nullptr) return Fail("page " + w[1] + ": no control " + w[3]);
      if (w[2] == "set" && w.size() == 5) {
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
          edit->setText(QString::fromStdString(w[4]));
        // After an edit's text is set, the dialog pulls page N's widgets into its fields.
        frame_dialog_->PullFromWidgets(n);
      } else if (w[2] == "check" && w.size() == 5) {
        if (auto* box = qobject_cast<QCheckBox*>(widget)) box->setChecked(w[4] == "1");
      } else if (w[2] == "press") {
        if (auto* button = qobject_cast<QPushButton*>(widget)) button->click();
      }
      // Whatever the action, even an unknown one, the widget's current value is printed: an edit's
      // text, a check box as 1 or 0, or a label's text. Other widgets print nothing after the
      // colon.
      std::string value;
      if (auto* edit = qobject_cast<QLineEdit*>(widget)) value = edit->text().toStdString();
      if (auto* box = qobject_cast<QCheckBox*>(widget)) value = box->isChecked() ? "1" : "0";
      if (auto* label = qobject_cast<QLabel*>(widget)) value = label->text().toStdString();
      Print("page " + w[1] + " " + w[3] + ": " + value);
      return true;
    }
    if (cmd == "press" && w.size() == 2) {
      // The button is looked up by its object name among the dialog's children.
      auto* button = frame_dialog_->findChild<QPushButton*>(QString::fromStdString(w[1]));
      if (button == nullptr) return Fail("press: no button " + w[1]);
      button->click();
      // The printed line reports whether the press closed the frame.
      Print("press " + w[1] + (frame_->closed() ? ": closed" : ": open"));
      return true;
    }
    return Fail("unknown step: " + line);
  }

  // user_mode_ starts true, so the control sees user mode until a site or mode step says
  // otherwise.
  bool user_mode_ = true;
  bool simulation_noted_ = false;
  std::string name_;
  std::shared_ptr<automation::Dispatch> object_;
  // A non-owning view of object_ as a Control; object_ keeps it alive.
  controls::Control* control_ = nullptr;
  std::unique_ptr<controls::PropertyFrame> frame_;
  std::unique_ptr<controls::ui::PropertyFrameDialog> frame_dialog_;
  // It holds the answers queued by answer steps, which Show hands out one per box.
  platform::MessageRecorder recorder_;
};

// ZIMO_PACKAGE_LIB_DIR is spliced into the text at compile time by string literal concatenation.
constexpr char kHelp[] =
    "usage: zimo-ctlhost [SCRIPT]\n"
    "       zimo-ctlhost --help\n"
    "\n"
    "A scriptable container for the controls (libvocto.so, libvoctoks.so): it\n"
    "creates one by its ProgID, sites it on a form, sets its properties, calls\n"
    "its methods and opens its property pages, one step per line of SCRIPT (or\n"
    "of standard input), and prints one line per step. Events, property\n"
    "notifications, timers, repaints and message boxes are printed as they\n"
    "happen. Without a display it runs offscreen.\n"
    "\n"
    "Options:\n"
    "  SCRIPT       the file of steps (default: standard input)\n"
    "  -h, --help   prints this text and ends\n"
    "\n"
    "Steps:\n"
    "  register LIBRARY           loads a control library and lets it register\n"
    "                             itself\n"
    "  create PROGID              makes a control in-process\n"
    "  site design|user [NAME]    places it on a form, with its display name\n"
    "  mode design|user           switches the container's mode\n"
    "  new | load FILE | save FILE   the control's persisted state (property bag)\n"
    "  get MEMBER                 MEMBER: a name or #DISPID\n"
    "  set MEMBER VALUE\n"
    "  call MEMBER [ARGS...]      ARGS: 12, -3, 1.5, True, 'X' (its code), \"text\",\n"
    "                             @ (a text out parameter, printed after the call)\n"
    "  tick ID                    one tick of a control's window timer\n"
    "  answer N                   the answer of the next box (1 OK, 2 Cancel,\n"
    "                             6 Yes, 7 No)\n"
    "  pages                      opens the control's property pages\n"
    "  page N set ID TEXT | page N check ID 0|1 | page N press ID | page N show ID\n"
    "  press OK|Cancel|Apply      a button of the property frame\n"
    "  # ...                      a comment\n"
    "A control that simulates its communication (SimulateCommunication True, the\n"
    "default of a new one) answers without a card; the first call says so. A new\n"
    "control is also disabled (Enabled False): its calls return False and reach\n"
    "no card until Enabled is set True, which opens its device (DeviceNumber,\n"
    "0 by default).\n"
    "\n"
    "Example (the control library where the package installs it; in a build\n"
    "it lies beside zimo-ctlhost), asking device 0's card for I10:\n"
    "  printf '%s\\n' 'register " ZIMO_PACKAGE_LIB_DIR "/libvoctoks.so' \\\n"
    "    'create VOCTOKS.VoctoKSCtrl.1' 'site user Vocto1' 'new' \\\n"
    "    'set SimulateCommunication False' 'set Enabled True' \\\n"
    "    'call GetResponse @ \"I10\"' | zimo-ctlhost\n"
    "prints (\"changed\" lines are the control's property notifications):\n"
    "  register: 0x00000000\n"
    "  create: ok _DVoctoKS\n"
    "  site: user Vocto1\n"
    "  new: ok\n"
    "  changed 1\n"
    "  set SimulateCommunication: ok\n"
    "  changed -514\n"
    "  set Enabled: ok\n"
    "  call GetResponse: True out \"3713707\"\n"
    "\n"
    "Exit status: 0 when every step succeeded; 1 when a step failed (its line\n"
    "says why); 2 when SCRIPT cannot be opened.\n";

}  // namespace

int main(int argc, char** argv) {
  // Help is shown only when it is the sole argument; any other single argument is taken as the
  // script path.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  // With neither an X nor a Wayland display, Qt is sent to its offscreen platform. The final 0
  // keeps any QT_QPA_PLATFORM already set.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
  // The QApplication must exist before any widget, including the property frame dialog, is made.
  QApplication app(argc, argv);
  Host host;
  // Boxes of the container's own code (the page frame) are recorded too.
  zimo::platform::ScopedMessageService boxes(host);
  // Exit status 2 is reserved for a script that cannot be opened, apart from Run's 0 and 1.
  if (argc > 1) {
    std::ifstream script(argv[1]);
    if (!script) {
      std::cerr << "zimo-ctlhost: cannot open " << argv[1] << "\n";
      return 2;
    }
    return host.Run(script);
  }
  return host.Run(std::cin);
}
