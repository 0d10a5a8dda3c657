// The unattended batch run: `kabrun32 FILE.cfg OUT.txt` loads FILE.cfg,
// implements the configured control algorithm, runs trajectory 1 in the
// batch execute window, uploads the samples and writes them to OUT.txt as
// the text export with the default columns, then ends.
//
// Rules of our own, so that nothing waits for a person and a failed step
// never passes for a result:
//  * The run starts only with the card online.
//  * The algorithm must be implemented: with no algorithm text (the
//    configured file missing or empty), a sample period below 0.000884 s,
//    a missing BEGIN or END, a failed expansion or a compile error the
//    run stops before anything moves.
//  * Each argument of the command line is one word, whole (a blank or any
//    length in it); a name the system cannot use (too long, its folder
//    missing) is refused before anything is written.
//  * The output file must not be one the run reads (the settings file,
//    the algorithm, a point file, or a file the program read at start
//    such as the control's VoctoKS.INI): the export would replace it.
//    Files are compared by identity (device and inode) with the file each
//    reader actually opens, so no other spelling, link or letter case gets
//    past; nor does a new name the control's or the program's profile
//    reader would open in place of its file at the next start.
//  * The execute window's run may end at a time-out (kBatchRunTimeout, or
//    the number of seconds in the environment variable
//    KABRUN32_RUN_TIMEOUT): the card is told to stop and nothing is
//    exported. A card that stops answering during the run ends it after a
//    few silent polls (kSilentPollsToEnd), long before the time-out.
//  * A run that asked for its samples must bring some back: an upload
//    that ended with none (the card stopped answering, nothing gathered)
//    is not exported.
//  * Each of these ends the program with a non-zero status and one line on
//    stderr naming the step; no output file is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "labprog/batch_execute.h"
#include "labprog/lab_program.h"
#include "labprog/setup_algorithm.h"
#include "labprog/startup.h"
#include "labprog/user_algorithm.h"

namespace zimo::labprog {

inline constexpr std::chrono::seconds kBatchRunTimeout{600};
inline constexpr const char* kRunTimeoutVariable = "KABRUN32_RUN_TIMEOUT";

// The program's command line: argument 1 the settings file, argument 2
// the batch run's output (none: the program stays interactive); further
// arguments are ignored. Each argument is taken whole, as the shell passed
// it, so an argument given empty ("") stays an empty name, which
// CheckBatchNames refuses.
struct CommandLine {
  std::string settings_file;
  std::string output_file;
  int given = 0;                     // how many of the two were given
  std::vector<std::string> ignored;  // the arguments after the output
};
CommandLine ReadCommandLine(int argc, const char* const* argv);

// The note for stderr on the arguments a batch run ignores ("" when none
// were given): an unquoted name with a blank ends up as two arguments, and
// the run would write under the first part alone.
std::string IgnoredArgumentsNote(const CommandLine& words);

struct BatchResult {
  int exit_status = 0;
  std::string failure;  // one line for stderr, "" on success
};

// Why the system cannot use `name` as a file name ("" when it can): empty,
// too long as a whole or in one of its parts, or (with
// `folder_must_exist`) in a folder that is missing or no folder, or itself
// a folder.
std::string UnusableFileName(const std::string& name, bool folder_must_exist);

// The check of the command line's two names, made before anything is
// written: a failure (exit status 2, one line) when one cannot be used. A
// name given empty is refused whether or not a batch run was asked for;
// the rest is checked only for a batch run (an output given).
std::optional<BatchResult> CheckBatchNames(const CommandLine& words);

// The run's time-out: `setting` (the environment variable's text) when it
// holds a positive number of seconds (at least 1 ms), else kBatchRunTimeout.
std::chrono::milliseconds BatchRunTimeout(const char* setting);

// The set-up window's Implement (SetupAlgorithm) as the batch run presses
// it, for the configured algorithm: the window opened on the settings (the
// text of USRAlgorithmFilename, none when the file is missing; the sample
// period as its box shows it, six decimals), then Implement: the
// experiment stopped (DoMotorKill without the rotor), DownloadUserAlgorithm.
ImplementResult ImplementConfiguredAlgorithm(LabProgram& program,
                                             const ShowAlgorithmDownload& show_download);

// What the batch run needs from the windows.
struct BatchSteps {
  // Shows the algorithm download window until it has closed.
  ShowAlgorithmDownload show_download;
  // Shows the batch execute window until it has closed; how its run ended
  // (only kFinished goes on to the export).
  std::function<BatchExecuteRun::Outcome()> execute;
};

// The whole batch run after the program has loaded its configuration
// (from `settings_file`, word 1 of the command line). `read_at_start`: the
// other files the program read at start (its own and the control's
// settings, FilesReadAtStart), which the output must not be either: not
// the file the reader takes (in any letter case where it takes any), and
// not a new file that reader would take instead at the next start.
BatchResult RunBatch(LabProgram& program, const std::string& settings_file,
                     const std::string& output_file, const BatchSteps& steps,
                     const std::vector<StartFile>& read_at_start = {});

}  // namespace zimo::labprog
