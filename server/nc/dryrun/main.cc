// zimo-nc-dryrun: runs a part program through the NC interpreter's block
// translator without a card, and prints the card lines it would queue and
// the errors it would record.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "nc/dryrun/dry_run.h"
#include "platform/registry.h"

namespace {

// The text printed by --help; its exit statuses are the ones main returns: 2 from Usage and from
// the scratch home, registry and output failures, 1 when the run failed, stopped or recorded any
// error.
constexpr char kHelp[] =
    "usage: zimo-nc-dryrun --settings FILE.reg [--device N] [--controller N] [--cs N] PROGRAM\n"
    "       zimo-nc-dryrun --help\n"
    "Runs the part program PROGRAM through the NC interpreter as the server's\n"
    "parser would, every wait on the card satisfied at once, and prints each card\n"
    "line it would queue (a carriage return inside a line shown as \\r), then the\n"
    "error records. Every line is also put through the card's rotary converter.\n"
    "The settings are read from a copy of FILE.reg in a scratch home, so the run\n"
    "changes no stored offset or tool.\n"
    "\n"
    "  --settings FILE.reg  the machine registry (REGEDIT4) holding the NC settings\n"
    "  --device N           the card of the controller (default 0)\n"
    "  --controller N       the NC controller, 0 or 1 (default 0)\n"
    "  --cs N               the coordinate system that runs the program, 0 or 1\n"
    "                       (default 0); one the settings do not configure\n"
    "                       (numOfCoordSys) stops the run with exit status 1\n"
    "  --steps N            stops the run with an error after N parser steps (lines\n"
    "                       read), so that a program that never ends cannot hang\n"
    "                       (default 1000000; 0 takes no limit)\n"
    "  --help               prints this text and ends\n"
    "\n"
    "Lines of the macro language (assignments, IF, WHILE, GOTO, DPRNT) run as\n"
    "the parser runs them; called programs (M98, G65, aliased M codes) are read\n"
    "beside the program or where the call's comment says. The common variables\n"
    "and the probe report live in the scratch home and go with it.\n"
    "A lathe's repetitive cycles (G70 to G73) write their cycle files g70out.nc to\n"
    "g73out.nc in the current directory (the server's own carry the controller and\n"
    "coordinate system, e.g. g71out-nc0cs0.nc); each file's lines are printed where\n"
    "the card gets them, in place of the cycle's contour blocks.\n"
    "\n"
    "Example:\n"
    "  zimo-nc-dryrun --settings mill.reg part.nc\n"
    "\n"
    "A warning (an arc by centre whose end is not as far from its centre as its\n"
    "start) is printed as \"warning ...\" among the records.\n"
    "\n"
    "Exit status: 0 when the program ran to its end without an error record, 1\n"
    "when an error or warning was recorded, the converter refused a line or the run stopped\n"
    "early, 2 for a wrong command line, a settings file that is missing, empty\n"
    "or no REGEDIT4 registry, or output that could not be written.\n";

// Takes a base-10 whole number that must fill the whole text and lie in low..high; for 0..15, "3"
// gives 3, while "", "3x" or "16" give false and leave *value as it was.
bool ReadNumber(const char* text, int low, int high, int* value) {
  char* end = nullptr;
  // The range is checked on the long before the cast, so a huge number cannot wrap into range as
  // an int.
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  *value = static_cast<int>(v);
  return true;
}

// Every command-line refusal goes through here, so each returns exit status 2 with its reason on
// stderr.
int Usage(const std::string& why) {
  std::cerr << "zimo-nc-dryrun: " << why << "\n(zimo-nc-dryrun --help tells more)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::string settings, program;
  zimo::nc::NcDryRunOptions options;
  // An option that needs a value but comes last has has_value false and falls to the dash branch
  // below; for example, a trailing "--device" is refused as "unknown option or missing value".
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    int value = 0;
    // --help ends at once with status 0, whatever arguments follow it.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (arg == "--settings" && has_value) {
      settings = argv[++i];
    } else if (arg == "--device" && has_value) {
      if (!ReadNumber(argv[++i], 0, 15, &value)) return Usage("--device takes 0 to 15");
      options.device = value;
      // The converter gets the same card as the controller.
      options.converter_device = static_cast<uint32_t>(value);
    } else if (arg == "--controller" && has_value) {
      if (!ReadNumber(argv[++i], 0, 1, &value)) return Usage("--controller takes 0 or 1");
      options.controller = value;
    } else if (arg == "--cs" && has_value) {
      if (!ReadNumber(argv[++i], 0, 1, &value)) return Usage("--cs takes 0 or 1");
      options.cs = static_cast<unsigned>(value);
    } else if (arg == "--steps" && has_value) {
      char* end = nullptr;
      const char* text = argv[++i];
      errno = 0;
      // strtoull takes a leading minus and negates, so "-1" would become the largest value; the
      // explicit '-' test refuses it, and errno catches overflow.
      const unsigned long long steps = std::strtoull(text, &end, 10);
      if (end == text || *end != '\0' || *text == '-' || errno != 0) {
        return Usage("--steps takes a whole number, 0 or more");
      }
      options.step_limit = steps;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage("unknown option or missing value: " + arg);
    } else if (program.empty()) {
      program = arg;
    } else {
      return Usage("one program only");
    }
  }
  if (settings.empty()) return Usage("--settings FILE.reg is required");
  if (program.empty()) return Usage("no program named");

  std::error_code error;
  const fs::path settings_path = fs::absolute(settings, error);
  const fs::path program_path = fs::absolute(program, error);
  if (!fs::is_regular_file(settings_path, error)) {
    return Usage("cannot read the settings file " + settings);
  }
  // On failure, file_size returns the all-ones value and sets error, so the error test catches it.
  if (fs::file_size(settings_path, error) == 0 || error) {
    return Usage("the settings file " + settings + " is empty");
  }
  // mkdtemp fills in the X's in place, so the template must be a writable array; the run then
  // works only on the copy in this directory.
  char scratch_template[] = "/tmp/zimo-nc-dryrun-XXXXXX";
  const char* scratch = mkdtemp(scratch_template);
  if (scratch == nullptr) {
    std::cerr << "zimo-nc-dryrun: cannot make a scratch home in /tmp\n";
    return 2;
  }
  const fs::path home = scratch;
  // From here on, every early return removes the scratch home first.
  fs::copy_file(settings_path, home / "registry.reg", error);
  if (error) {
    fs::remove_all(home, error);
    return Usage("cannot copy the settings file " + settings);
  }
  // This must come before the check and the run, neither of which is given the settings path.
  setenv("ZIMO_HOME", scratch, 1);
  // A file that is no registry would read as one without settings: every
  // axis word would vanish from the lines while the run still succeeded.
  const zimo::platform::Status check = zimo::platform::CheckRegistryFile();
  if (!check.ok()) {
    std::cerr << "zimo-nc-dryrun: the settings file " << settings
              << " is not a REGEDIT4 registry file (" << check.message() << ")\n";
    fs::remove_all(home, error);
    return 2;
  }

  // 0 for a clean run, 1 for a failed run, 2 for failed output, which overrides 1.
  int status = 0;
  {
    // The run lives in this block, so it is gone before the output is checked and the home is
    // removed.
    zimo::nc::NcDryRun run(options);
    // The card lines go out as they are made: a long program needs no room
    // for its output. The error records follow them.
    run.set_output(&std::cout);
    // Into a file or a pipe the lines go in large writes.
    static char output_buffer[1 << 16];
    // setvbuf is called before anything is written to stdout, as the C library requires; on a
    // terminal, the default buffering is kept. The buffer is static so it outlives every write.
    if (isatty(STDOUT_FILENO) == 0)
      std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    const zimo::nc::NcDryRunResult result = run.RunFile(program_path.string());
    run.Print(std::cout);
    if (!result.stopped.empty()) std::cout << "stopped: " << result.stopped << '\n';
    // Warnings are error records too, so they also give status 1.
    if (!result.ok || !run.card().errors.empty()) status = 1;
  }
  // Lines that could not be written (a full disk, a closed pipe) are lost:
  // the run then did not do its job, whatever the program did.
  std::cout.flush();
  // std::cout writes through stdout, so both streams are checked; when errno is 0, EIO is reported
  // instead.
  if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::cerr << "zimo-nc-dryrun: the card lines could not all be written: "
              << std::strerror(errno != 0 ? errno : EIO) << '\n';
    status = 2;
  }
  // The home is removed on every path after the run, taking the common variables and the probe
  // report with it.
  fs::remove_all(home, error);
  return status;
}
