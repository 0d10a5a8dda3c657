#include "lab_ops.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cardsim/card.h"
#include "cardsim/personality.h"
#include "temp_home.h"

namespace zimo::faultsweep::lab {
namespace {

namespace fs = std::filesystem;

// The lab program's sources (its personalities and examples), wherever the
// sweep runs from.
fs::path LabSources() { return fs::path(ZIMO_LAB_SOURCES); }

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The last `count` lines of `text` that hold more than blanks, carriage
// returns taken off, joined by "; " (empty when there is none).
std::string LastLines(const std::string& text, std::size_t count) {
  std::vector<std::string> kept;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    kept.push_back(line);
    if (kept.size() > count) kept.erase(kept.begin());
  }
  std::string joined;
  for (const std::string& line : kept) joined += joined.empty() ? line : "; " + line;
  return joined;
}

}  // namespace

std::string ErrorStreamAccount(const std::string& text) { return LastLines(text, 4); }

namespace {

// The lines of `text`, line ends and carriage returns taken off.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A box line of kabrun32-drive's output (box "TEXT" caption "CAPTION"
// answer N) as "TEXT" (CAPTION); a line of another shape as it is.
std::string BoxShown(const std::string& box) {
  const std::size_t caption = box.rfind("\" caption \"");
  if (caption == std::string::npos || caption < 5) return box;
  std::string shown = "\"" + box.substr(5, caption - 5) + "\"";
  const std::size_t end = box.rfind("\" answer ");
  if (end != std::string::npos && end > caption + 11) {
    shown += " (" + box.substr(caption + 11, end - caption - 11) + ")";
  }
  return shown;
}

}  // namespace

std::string DriveFailure(const std::string& out, const std::string& err) {
  std::vector<std::string> boxes;
  std::string step;
  for (const std::string& line : Lines(out)) {
    // A start that ended at the driver check showed the check's box, which
    // says nothing of the run; the boxes of a start that went on (the card
    // not found, demonstration mode) are the run's.
    if (line == "start: ended at the driver check") boxes.clear();
    if (line.rfind("box \"", 0) == 0) boxes.push_back(BoxShown(line));
    if (step.empty() && line.rfind("error: ", 0) == 0) step = line;
  }
  std::string said;
  for (const std::string& box : boxes) {
    said += said.empty() ? "the program said " + box : ", then " + box;
  }
  if (!said.empty() && !step.empty()) return said + "; " + step;
  if (!said.empty()) return said;
  if (!step.empty()) return step;
  return LastLines(err, 1).empty() ? LastLines(out, 1) : LastLines(err, 1);
}

Outcome DrivenRunOutcome(int status, const std::string& out, const std::string& err) {
  bool implemented = false;
  for (const std::string& line : Lines(out)) {
    const std::string done = ": implemented";
    if (line.rfind("implement ", 0) == 0 && line.size() > done.size() &&
        line.compare(line.size() - done.size(), done.size(), done) == 0) {
      implemented = true;
    }
  }
  if (status == 0 && implemented) return {true, std::string()};
  const std::string why = DriveFailure(out, err);
  const std::string ended =
      "kabrun32-drive ended with " +
      (status < 0 ? std::string("no exit status") : "exit status " + std::to_string(status));
  const std::string what =
      status == 0 ? "the algorithm was not implemented (" + ended + ")" : ended;
  return {false, what + (why.empty() ? "" : ": " + why)};
}

namespace {

struct Ended {
  int status = -1;  // the exit status, or -1 when it did not exit
  std::string how;  // "exit status N" or "killed by signal N"
  std::string out;
  std::string err;
};

// Whether `text` holds `line` as a whole line.
bool HasLine(const std::string& text, const std::string& line) {
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    const std::size_t end = at + line.size();
    if ((at == 0 || text[at - 1] == '\n') && (end == text.size() || text[end] == '\n')) {
      return true;
    }
  }
  return false;
}

// Where a driven program's run is ended (on what it has printed so far):
// the line it is ended at, empty while it goes on.
using StopAt = std::function<std::string(const std::string& out)>;

// Runs `argv` in `cwd` with `input` on its standard input, and waits for its
// end, or until `stop_at` (when given) names a line its standard output
// shows: it is then killed (`how` says why). The child is killed with this
// process, so that killing the operation's process kills the lab program
// too.
Ended Run(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& input,
          const std::vector<std::string>& set, const std::vector<std::string>& unset,
          const StopAt& stop_at = nullptr) {
  Ended ended;
  const fs::path out = cwd / (fs::path(argv[0]).filename().string() + ".out");
  const fs::path err = cwd / (fs::path(argv[0]).filename().string() + ".err");
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ended.how = "could not start " + argv[0];
    return ended;
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    const int in_fd = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    for (const std::string& name : unset) ::unsetenv(name.c_str());
    for (const std::string& pair : set) {
      const auto eq = pair.find('=');
      ::setenv(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  std::string end_at;  // the line it was ended at
  for (;;) {
    const bool watching = stop_at != nullptr && end_at.empty();
    const pid_t got = ::waitpid(pid, &status, watching ? WNOHANG : 0);
    if (got == pid || (got < 0 && errno != EINTR)) break;
    if (got == 0 && watching) {
      end_at = stop_at(Read(out));
      if (!end_at.empty()) {
        ::kill(pid, SIGKILL);
        continue;  // waited for to its end now
      }
    }
    if (got == 0) ::usleep(50 * 1000);
  }
  const bool cut_short = !end_at.empty();
  if (cut_short) {
    ended.how = "its stop at \"" + end_at + "\"";
  } else if (WIFEXITED(status)) {
    ended.status = WEXITSTATUS(status);
    ended.how = "exit status " + std::to_string(ended.status);
  } else if (WIFSIGNALED(status)) {
    ended.how = "killed by signal " + std::to_string(WTERMSIG(status));
  }
  ended.out = Read(out);
  ended.err = Read(err);
  return ended;
}

std::string Bin(const char* name) { return (zimo::testing::BinDir() / name).string(); }

std::vector<std::string> LabEnvironment(bool windows) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> set = {
      std::string("ASAN_OPTIONS=") +
      (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "detect_leaks=0"};
  if (windows) set.push_back("QT_QPA_PLATFORM=offscreen");
  return set;
}

const std::vector<std::string> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

// The lab program's folder in `work`: the control registered, its settings
// naming device 0, the linear example's algorithm, trajectory and settings
// (gathering the commanded position, encoder 1 and the control effort).
// Empty when all went well, else what failed.
std::string PrepareLab(const fs::path& lab) {
  fs::create_directories(lab);
  const fs::path script = lab / "register.txt";
  Write(script, "register " + Bin("libvoctoks.so") + "\n");
  const Ended reg = Run({Bin("zimo-ctlhost")}, lab, script, LabEnvironment(false), {});
  if (reg.status != 0) {
    return "the control could not be registered (" + reg.how + "): " + LastLines(reg.err, 1);
  }
  Write(lab / "VoctoKS.INI",
        "[Communication]\r\nDeviceNumber=0\r\nSimulateCommunication=0\r\nEnabled=1\r\n");
  const fs::path examples = LabSources() / "examples";
  for (const char* name : {"linear_pid.alg", "linear_wave.trj"}) {
    std::error_code error;
    fs::copy_file(examples / name, lab / name, fs::copy_options::overwrite_existing, error);
    if (error) return "cannot copy " + (examples / name).string() + ": " + error.message();
  }
  std::string settings = Read(examples / "linear_step.cfg");
  if (settings.empty()) return "cannot read " + (examples / "linear_step.cfg").string();
  const auto gather = settings.find("WhatToGather=1039");
  if (gather != std::string::npos) settings.replace(gather, 17, "WhatToGather=1027");
  Write(lab / "linear-step.cfg", settings);
  return std::string();
}

Outcome Failed(const std::string& what) { return {false, what}; }

}  // namespace

void LinearCard(cardsim::Card& card) {
  const fs::path file = LabSources() / "personality" / "linear.zko";
  // A line the card refuses is left out, as the lab program's download does.
  (void)cardsim::DownloadPersonality(card, Read(file));
  card.StartServoClock(1.0);
}

Outcome BatchRun(std::uint32_t, const std::string& work) {
  const fs::path lab = fs::path(work) / "lab";
  const std::string prepared = PrepareLab(lab);
  if (!prepared.empty()) return Failed(prepared);
  // A first start in a fresh home configures the port-I/O driver and ends.
  const Ended first = Run({Bin("kabrun32"), "linear-step.cfg", "out.txt"}, lab, {},
                          LabEnvironment(false), kNoDisplay);
  if (first.status != 1) {
    return Failed("the first start did not end at the driver check (" + first.how +
                  "): " + LastLines(first.err, 1));
  }
  fs::remove(lab / "out.txt");
  const Ended run = Run({Bin("kabrun32"), "linear-step.cfg", "out.txt"}, lab, {},
                        LabEnvironment(false), kNoDisplay);
  const bool exported = fs::exists(lab / "out.txt") && fs::file_size(lab / "out.txt") > 0;
  if (run.status == 0 && exported) {
    // The export's shape: its lines (a header, an empty line and a row per
    // sample) and its header.
    const std::string text = Read(lab / "out.txt");
    std::istringstream in(text);
    std::string header;
    std::getline(in, header);
    if (!header.empty() && header.back() == '\r') header.pop_back();
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    return {true, std::string(), std::to_string(lines) + " lines, header \"" + header + "\""};
  }
  std::string text = "kabrun32 ended with " + run.how;
  if (run.status == 0) text += " but wrote no export";
  // The program's last line says where the run stopped; a box shown
  // before it (printed on the same stream) may hold why.
  const std::string account = ErrorStreamAccount(run.err);
  return Failed(account.empty() ? text : account + " (" + text + ")");
}

namespace {

// The first box the windows showed once online, as the drive printed it;
// empty when none came.
std::string BoxOnceOnline(const std::string& out) {
  const std::vector<std::string> lines = Lines(out);
  bool online = false;
  for (const std::string& line : lines) {
    if (line == "start: online") online = true;
    if (online && line.rfind("box \"", 0) == 0) return line;
  }
  return std::string();
}

// Drives the windows with kabrun32-drive in a lab prepared in `work`: the
// first start configures the port-I/O driver and ends; the second goes
// online. Its "Controller not found ... setup communications?" is answered
// No: Yes opens the control's device selection, modal and out of the
// drive's reach, until the step's bound; No goes on in demonstration mode,
// where the run is ended (the steps after it cannot do their work). A clean run shows
// no box after that start, so the queued answer is never taken there (any
// box would take it, whatever its buttons). Then `steps` (the script file
// `script_name`), and `judge` reads what the drive printed. With
// `ends_at_box`, a box once online ends the run too: the program said why
// its work stopped, and a wait of the steps after it for that work's end
// would wait out its own bound.
Outcome Drive(const std::string& work, const char* script_name, const std::string& steps,
              Outcome (*judge)(int status, const std::string& out, const std::string& err),
              bool ends_at_box = false) {
  const fs::path lab = fs::path(work) / "lab";
  const std::string prepared = PrepareLab(lab);
  if (!prepared.empty()) return Failed(prepared);
  const fs::path script = lab / script_name;
  Write(script, "register " + Bin("libvoctoks.so") + "\nstart\nanswer 7\nstart\n" + steps);
  // In demonstration mode the steps cannot do what they are for, and a wait
  // among them (an upload's end) would wait out its own bound: the run ends
  // there, with the boxes that said why.
  const char* demonstration = "start: demonstration mode";
  const Ended run = Run({Bin("kabrun32-drive")}, lab, script, LabEnvironment(true),
                        {"DISPLAY", "WAYLAND_DISPLAY"}, [&](const std::string& out) {
                          if (HasLine(out, demonstration)) return std::string(demonstration);
                          return ends_at_box ? BoxOnceOnline(out) : std::string();
                        });
  if (run.status < 0) {
    // Killed by a signal: what it printed, and how it ended.
    const std::string why = DriveFailure(run.out, run.err);
    return Failed("kabrun32-drive ended with " + run.how + (why.empty() ? "" : ": " + why));
  }
  return judge(run.status, run.out, run.err);
}

}  // namespace

Outcome WindowsRun(std::uint32_t, const std::string& work) {
  const std::string examples = (LabSources() / "examples").string();
  // The example's experiment: the algorithm implemented, the settings
  // loaded, the gathering and the step set up, the run to its end and its
  // upload.
  return Drive(work, "experiment.txt",
               "choose " + examples +
                   "/linear_step.cfg\n"
                   "pick mnuFileLoad\n"
                   "implement " +
                   examples +
                   "/linear_pid.alg\n"
                   "pick mnuDataSetupAq\n"
                   "wait-window What2GatForm\n"
                   "press What2GatForm/OKButton\n"
                   "pick mnuCmdTrajectory\n"
                   "wait-window TrajConForm\n"
                   "press TrajConForm/SetupButton\n"
                   "wait-window CfgStepForm\n"
                   "press CfgStepForm/OKButton\n"
                   "press TrajConForm/OKButton\n"
                   "pick mnuCmdExecute\n"
                   "wait-window Execute2Form\n"
                   "press Execute2Form/TrajRButton0\n"
                   "press Execute2Form/RunButton\n"
                   "wait-text UploadForm \"Upload Successful\"\n"
                   "press UploadForm/OKButton\n"
                   // Three seconds of the step, a sample every two servo
                   // cycles: 1694 samples, the last one uploaded too.
                   "sample 0 1693\n"
                   "quit\n",
               DrivenRunOutcome, true);
}

std::vector<std::string> PollLines() {
  std::vector<std::string> lines = {"P7",   "P307",  "M10",  "M11",   "M12",  "M13",  "M14",
                                    "M9",   "M127",  "M199", "M129",  "M130", "M131", "M100",
                                    "M104", "P1002", "P999", "P1012", "rx0",  "M136"};
  for (const std::string& line : StartLines()) lines.push_back(line);
  return lines;
}

std::vector<std::string> StartLines() { return {"I3=2?", "I4=0", "@0"}; }

std::vector<LeftOnFailure> PersonalitySettingsCleared() {
  // The swept serial card's model (the older card).
  cardsim::Card card(cardsim::CardModel::Older());
  (void)card.Execute("$$$***");
  const cardsim::Card::Snapshot cleared = card.TakeSnapshot();
  (void)cardsim::DownloadPersonality(card, Read(LabSources() / "personality" / "linear.zko"));
  const cardsim::Card::Snapshot downloaded = card.TakeSnapshot();
  std::vector<LeftOnFailure> left;
  for (std::size_t n = 0; n < std::min(cleared.i.size(), downloaded.i.size()); ++n) {
    if (cleared.i[n] != downloaded.i[n]) left.push_back({static_cast<int>(n), cleared.i[n]});
  }
  return left;
}

namespace {

// What a `text NAME` step printed for NAME (text NAME: "TEXT"); empty when
// the script's step did not come.
std::string TextStep(const std::vector<std::string>& lines, const std::string& name) {
  const std::string head = "text " + name + ": \"";
  for (const std::string& line : lines) {
    if (line.rfind(head, 0) == 0 && line.size() > head.size() && line.back() == '"') {
      return line.substr(head.size(), line.size() - head.size() - 1);
    }
  }
  return std::string();
}

}  // namespace

Outcome DownloadedOutcome(int status, const std::string& out, const std::string& err) {
  const std::vector<std::string> lines = Lines(out);
  bool online = false;
  bool closed = false;
  bool failed_step = false;
  int boxes = 0;
  for (const std::string& line : lines) {
    // The driver check's box belongs to the first start, not the download.
    if (line == "start: ended at the driver check") boxes = 0;
    if (line.rfind("box \"", 0) == 0) ++boxes;
    if (line == "start: online") online = true;
    if (line == "wait-gone DownloadForm: gone") closed = true;
    if (line.rfind("error: ", 0) == 0) failed_step = true;
  }
  const std::string apparatus = TextStep(lines, "ApparatusPanel");
  const std::string loop = TextStep(lines, "LoopStsLabel");
  const std::string controller = TextStep(lines, "CtrlStsLabel");
  const std::string seen =
      "apparatus \"" + apparatus + "\", loop \"" + loop + "\", controller \"" + controller + "\"";
  const bool answering =
      !loop.empty() && loop != "NO ANSWER" && !controller.empty() && controller != "NO ANSWER";
  const bool known = !apparatus.empty() && apparatus.find("???") == std::string::npos;
  if (status == 0 && online && closed && boxes == 0 && answering && known) {
    return {true, std::string(), seen};
  }
  std::string what;
  const auto add = [&what](const std::string& part) { what += (what.empty() ? "" : ", ") + part; };
  if (status != 0) {
    add("kabrun32-drive ended with " +
        (status < 0 ? std::string("no exit status") : "exit status " + std::to_string(status)));
  }
  if (!online) add("the program did not start online");
  if (!closed) add("the download window did not close");
  // What the program said (its boxes) and the first step that failed.
  if (boxes > 0 || failed_step) what += (what.empty() ? "" : ": ") + DriveFailure(out, err);
  return {false, what + (what.empty() ? "" : "; ") + "the status window then showed " + seen, seen};
}

Outcome PersonalityDownload(std::uint32_t, const std::string& work) {
  // The download window closes by itself once the file, the save and the
  // card's reset are through and the card was looked for again; its wait
  // has no bound of the drive's own (the sweep's bound ends a download that
  // does not end), so that no later step runs inside a transfer still going.
  return Drive(work, "personality.txt",
               "step-limit 3600\n"
               "choose " +
                   (LabSources() / "personality" / "linear.zko").string() +
                   "\n"
                   "pick mnuUtilDownload\n"
                   "wait-gone DownloadForm\n"
                   "tick\n"
                   "text ApparatusPanel\n"
                   "text LoopStsLabel\n"
                   "text CtrlStsLabel\n"
                   "quit\n",
               DownloadedOutcome);
}

}  // namespace zimo::faultsweep::lab
