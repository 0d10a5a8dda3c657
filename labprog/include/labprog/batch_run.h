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
//  * The output file must not be one the run reads (the settings file,
//    the algorithm or a point file): the export would replace it.
//  * The execute window's run may end at a time-out (kBatchRunTimeout, or
//    the number of seconds in the environment variable
//    KABRUN32_RUN_TIMEOUT): the card is told to stop and nothing is
//    exported.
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

#include "labprog/lab_program.h"
#include "labprog/setup_algorithm.h"
#include "labprog/user_algorithm.h"

namespace zimo::labprog {

inline constexpr std::chrono::seconds kBatchRunTimeout{600};
inline constexpr const char* kRunTimeoutVariable = "KABRUN32_RUN_TIMEOUT";

// Word `index` (from 1) of the command line, "" when there is none.
std::string CommandLineWord(std::string_view command_line, int16_t index);

// Word 2 of the command line (the batch's output file), "" when there is
// none: the program then stays interactive.
std::string BatchOutputFile(std::string_view command_line);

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
  // Shows the batch execute window until it has closed; true when its run
  // finished (not cancelled, not timed out).
  std::function<bool()> execute;
};

struct BatchResult {
  int exit_status = 0;
  std::string failure;  // one line for stderr, "" on success
};

// The whole batch run after the program has loaded its configuration
// (from `settings_file`, word 1 of the command line).
BatchResult RunBatch(LabProgram& program, const std::string& settings_file,
                     const std::string& output_file, const BatchSteps& steps);

}  // namespace zimo::labprog
