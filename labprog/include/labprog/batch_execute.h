// The batch execute window's run: trajectory 1 alone in coordinate system
// 1, started without a user. Closed-loop shapes go out as in the
// interactive run; an impulse, step, sinusoid or sine sweep whose loop
// choice is not closed runs open loop, its amplitude in volts sent as DAC
// units (10 V is 32767). One completion flag, P7: cleared before the start,
// the run ends when it reads anything but 0.
//
// Choices of our own:
//  * The point files (a user-defined trajectory's, a user-defined
//    disturbance's) are read when the window loads, before anything is
//    sent: a file that is missing or refused says so in a box, nothing is
//    sent and Run does nothing (kPointFileMissing).
//  * A run may have a time-out (`run_timeout`, on the process clock): when
//    the card has not ended the run by then, the run is stopped as by
//    Cancel and ends with kTimedOut (no upload). A card that stops
//    answering otherwise keeps the poll going for ever.
//  * As in the interactive run, a card whose flag poll timed out gets the
//    stop commands as lines, without waiting for replies, and a card that
//    has not answered kSilentPollsToEnd polls in a row is given up: the
//    run stops as by Cancel, says so in a box and ends with kCardSilent.
//    A card that left a line unanswered before the run started (of the
//    gathering set-up, the gathering commands after it ("endgat",
//    "defgat"), the trajectory's lines) gets the same box; the run ends
//    there with kCardSilentBeforeStart and nothing more is sent. So does a
//    card that left the program's start unanswered, but as kCardSilent: the
//    start reached it, and it may be running the program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "labprog/lab_program.h"
#include "platform/clock.h"

namespace zimo::labprog {

class BatchExecuteRun {
 public:
  enum class Outcome {
    kPointFileMissing,  // nothing sent
    kCancelled,         // stopped by Cancel or Esc, no upload
    kTimedOut,          // stopped at the time-out, no upload
    kFinished,          // P7 said the program ended
    kCardSilent,        // the card stopped answering: stopped (unless it
                        // left the start itself unanswered), no upload
    // The card left a line unanswered before the program's start (the
    // gathering set-up, the trajectory's lines): nothing more sent,
    // nothing to stop, no upload.
    kCardSilentBeforeStart,
  };

  explicit BatchExecuteRun(LabProgram& program) : program_(program) {}

  // Once per poll cycle: the window's pending events (Cancel, Esc, the
  // status poll) run here.
  std::function<void()> pump_events;
  // Read after the poll: whether the samples are uploaded.
  std::function<bool()> normal_sampling;
  // Shows the upload window and returns when it has closed.
  std::function<void()> upload;
  // Told when the trajectory starts going out (the Run button hides).
  std::function<void()> on_running;
  // 0: no time-out.
  platform::Micros run_timeout{0};

  // The window's load: reads the point files and sends the user-defined
  // disturbance's and trajectory's points. False (with the box shown) when
  // a file could not be read; nothing is sent then.
  bool Load();

  // The run, `extended` the Extended Data Sampling box.
  Outcome Run(bool extended);

  // During a run: the cancel sequence, and the poll ends at its next cycle.
  void Cancel();
  bool running() const { return running_; }
  int32_t status() const { return status_; }
  // The user-defined trajectory's point file when it holds no point (the
  // run then gathers nothing): the upload's box names it. Empty otherwise.
  const std::string& pointless_file() const { return pointless_file_; }

 private:
  void Send(const std::string& command);
  void Stop(const std::string& command);
  // The trajectory's commands up to its program start.
  void SendTrajectory();
  // Sends the program's start (the trajectory's last line).
  void Start(const std::string& program);
  // The box for a line the card missed up to the program's start.
  Outcome NotStarted();

  LabProgram& program_;
  bool loaded_ = false;
  std::string pointless_file_;
  bool running_ = false;
  bool cancelled_ = false;
  bool silent_ = false;
  // The card left a line of this run unanswered: nothing more is sent.
  bool missed_ = false;
  // The line missed was the program's start.
  bool start_missed_ = false;
  int32_t status_ = 0;
};

// An open-loop amplitude in volts as the card's DAC units, in Str form
// (" 32767" for 10 V, " 3276.7" for 1 V).
std::string VoltsToDacUnits(float volts);

}  // namespace zimo::labprog
