#include "controls_ops.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cardsim/card.h"
#include "corvan/device_api.h"
#include "temp_home.h"

namespace zimo::faultsweep::controls {
namespace {

namespace fs = std::filesystem;

constexpr char kEarlier[] = "earlier upload\r\n";

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Bin(const char* name) { return (zimo::testing::BinDir() / name).string(); }

// Runs zimo-ctlhost on `script` in `cwd` and returns its standard output
// (with "exit status N" or "killed by signal N" as a last line). The host is
// killed with this process, as a form's host goes with its program.
std::string RunHost(const fs::path& cwd, const fs::path& script) {
  const fs::path out = cwd / "ctlhost.out";
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return "could not start zimo-ctlhost\n";
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    const int in_fd = ::open(script.c_str(), O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(out_fd, 2);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options =
        (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "detect_leaks=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    const std::string host = Bin("zimo-ctlhost");
    ::execl(host.c_str(), host.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  std::string text = Read(out);
  if (WIFEXITED(status)) {
    text += "exit status " + std::to_string(WEXITSTATUS(status)) + "\n";
  } else if (WIFSIGNALED(status)) {
    text += "killed by signal " + std::to_string(WTERMSIG(status)) + "\n";
  }
  return text;
}

// The host's lines that start with `head`.
std::vector<std::string> Lines(const std::string& text, const std::string& head) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(head, 0) == 0) found.push_back(line);
  }
  return found;
}

// The control on device 0 in the host, the steps of `calls` after it, and
// the control's last error text at the end.
std::string Script(const std::string& calls) {
  return "register " + Bin("libvoctoks.so") +
         "\n"
         "create VOCTOKS.VoctoKSCtrl.1\n"
         "site user Vocto1\n"
         "new\n"
         "set DeviceNumber 0\n"
         "set SimulateCommunication False\n"
         "set Enabled True\n" +
         calls + "get LastErrorString\n";
}

// The older control (Vocto) on device 0's serial line, through jux170 (the
// library's device is closed first: the line takes one user), then the
// steps of `calls` and the control's last error text.
std::string VoctoScript(const std::string& calls) {
  return "register " + Bin("libvocto.so") +
         "\n"
         "create VOCTO.VoctoCtrl.1\n"
         "site user Vocto1\n"
         "new\n"
         "set CommMethod 2\n"
         "set SerialPortNum 1\n"
         "set SerialBaudrate 38400\n"
         "set Enabled True\n" +
         calls + "get LastErrorString\n";
}

// What the caller saw of a failed call: the error events and the last
// error text, or the host's last line when it said nothing of them.
std::string SeenError(const std::string& out) {
  std::string text;
  for (const std::string& line : Lines(out, "event OnError(")) text += line + "; ";
  for (const std::string& line : Lines(out, "get LastErrorString: ")) text += line;
  if (text.empty()) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) text = line;
    }
  }
  return text;
}

// The PLC program both controls' downloads send.
constexpr char kDownloaded[] = "OPEN PLC 1 CLEAR\nP20=20\nP21=21\nP22=22\nP23=23\nP24=24\nCLOSE\n";

// What an upload's caller sees, from the control host's output and the
// file it wrote: on success the file's whole content (one line, '|' after
// each line), which must hold `expected` (a success over a cut answer
// differs from the clean run's); on failure the cause, and the earlier file
// must be as it was.
Outcome UploadSeen(const std::string& out, const std::string& written,
                   const std::string& expected) {
  if (!Lines(out, "call UploadData: True").empty()) {
    std::string joined;
    std::istringstream in(written);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      joined += line + "|";
    }
    if (written.find(expected) == std::string::npos) {
      return {false, "the upload reported success but the file holds '" + joined + "'"};
    }
    return {true, std::string(), joined};
  }
  if (written != kEarlier) {
    return {false, "the failed upload left the earlier file changed, now " +
                       std::to_string(written.size()) + " bytes"};
  }
  return {false, SeenError(out)};
}

}  // namespace

void ListedCard(cardsim::Card& card) {
  (void)card.Execute("OPEN PLC 1 CLEAR");
  for (int i = 0; i < 12; ++i)
    (void)card.Execute("P" + std::to_string(20 + i) + "=" + std::to_string(i));
  (void)card.Execute("CLOSE");
}

namespace {

// The control's host is the card's one client, as a form's host is: the
// card is let go, `file` (in the operation's own folder) written with
// `text`, and `script` run by the host in that folder. What the host
// printed; the caller reads the file afterwards.
std::string RunOnFile(std::uint32_t device, const fs::path& file, const std::string& text,
                      const std::string& script) {
  (void)ShutdownZimoDevice(device, 1);
  fs::create_directories(file.parent_path());
  Write(file, text);
  const fs::path path = file.parent_path() / "script.txt";
  Write(path, script);
  return RunHost(file.parent_path(), path);
}

bool Downloaded(const std::string& out) {
  return !Lines(out, "call DownloadFile: True").empty();
}

// A download that reported success, judged by the program its caller read
// back ("call GetResponse @ \"LIST PLC 1\"" after it): that is its result.
Outcome ReadBack(const std::string& out) {
  constexpr char kAnswered[] = "call GetResponse: True out ";
  const std::vector<std::string> listed = Lines(out, kAnswered);
  if (listed.empty()) return {false, "downloaded, but reading it back failed: " + SeenError(out)};
  return {true, std::string(), "downloaded; " + listed.front().substr(sizeof kAnswered - 1)};
}

}  // namespace

Outcome Upload(std::uint32_t device, const std::string& work) {
  const fs::path file = fs::path(work) / "controls" / "listing.txt";
  const std::string out = RunOnFile(device, file, kEarlier,
                                    Script("set UploadHide True\n"
                                           "set UploadNoComments True\n"
                                           "call UploadData \"" +
                                           file.string() + "\" \"LIST PLC 1\" 0\n"));
  return UploadSeen(out, Read(file), "P20=0");
}

Outcome Download(std::uint32_t device, const std::string& work) {
  const fs::path file = fs::path(work) / "controls" / "plc1.pmc";
  // After the download the caller reads the program back (as for Vocto's):
  // the result of a download that reports success is what it left on the
  // card, which a fault can change.
  const std::string out = RunOnFile(device, file, kDownloaded,
                                    Script("set DownloadHide True\n"
                                           "set DownloadShowErrors False\n"
                                           "set DownloadLog True\n"
                                           "call DownloadFile \"" +
                                           file.string() +
                                           "\"\n"
                                           "call GetResponse @ \"LIST PLC 1\"\n"));
  if (Downloaded(out)) return ReadBack(out);
  std::string log = Read(file.parent_path() / "plc1.LOG");
  for (char& c : log) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return {false, SeenError(out) + (log.empty() ? std::string() : "; log: " + log)};
}

Outcome VoctoUpload(std::uint32_t device, const std::string& work) {
  const fs::path file = fs::path(work) / "vocto" / "listing.txt";
  // Options 0x01 (the card's lines only) and 0x02 (no window).
  const std::string out = RunOnFile(
      device, file, kEarlier,
      VoctoScript("call UploadData \"" + file.string() + "\" \"LIST PLC 1\" 3 0\n"));
  return UploadSeen(out, Read(file), "");
}

Outcome VoctoDownload(std::uint32_t device, const std::string& work) {
  const fs::path file = fs::path(work) / "vocto" / "plc1.pmc";
  // Option 0x02: no window.
  // After the download the caller reads the program back: a download that
  // reports success must have left it on the card.
  const std::string out = RunOnFile(device, file, kDownloaded,
                                    VoctoScript("call DownloadFile \"" + file.string() +
                                                "\" 2\n"
                                                "call GetResponse @ \"LIST PLC 1\"\n"));
  return Downloaded(out) ? ReadBack(out) : Outcome{false, SeenError(out)};
}

std::vector<std::string> OpenLines() { return {"I4=0", "@0"}; }

DocumentedFailure OpenFailure() {
  return {{"I3=2?", "I4=0", "@0", "I3=2I6=1I63=1I64=1", "?"},
          "OnError(1009, \"Unable to start supporting driver.  Go to the CARDSETUP.EXE applet to "
          "correct.\")"};
}

}  // namespace zimo::faultsweep::controls
