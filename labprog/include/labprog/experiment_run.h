// One experiment run on the card: the gathering set-up, both trajectories
// as card variable assignments for coordinate systems 1 and 2, their
// programs started in the chosen order, a poll of the two completion flags
// until both programs have ended or the student cancels, the stop, and the
// upload of the samples.
//
// The point files of the user-defined trajectories that the run needs are
// read before anything is sent: a missing file says "User Defined
// Trajectory file could not be found", one the point-file reader refuses
// names the file, the line and why; there is no run then. A card that
// stops answering during the poll costs one time-out per poll cycle; Cancel
// then sends the stop without waiting for replies, so the run ends within
// one time-out of the click. A card
// that has left kSilentPollsToEnd polls in a row without an answer (its
// process gone, its line cut) is given up: the run stops as by Cancel and
// a box says "The controller stopped answering." So does a card that left a
// line of the gathering set-up, or one of the gathering commands after it
// ("endgat", "defgat"), unanswered; the run then ends before it starts
// (nothing more is sent). A trajectory line or a program start the card
// misses ends the run the same way, at that line; a program the card took
// before it gets the stop (as lines, without waiting for replies).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "labprog/lab_program.h"
#include "labprog/point_file.h"

namespace zimo::labprog {

// The pause before and after the card's queue is cleared ahead of the poll.
inline constexpr std::chrono::milliseconds kRunSettle{500};
// The delay boxes' range.
inline constexpr float kMaximumDelay = 20000;
// The polls in a row without an answer after which a run gives the card
// up (both runs, the interactive one and the batch one).
inline constexpr int kSilentPollsToEnd = 3;
// What the box says then.
inline constexpr const char* kCardSilentText = "The controller stopped answering.";

// The Str form of a delay box's number without blanks ("300").
std::string DelayForm(std::string_view text);

// Sends the parameter commands of one closed-loop trajectory shape (0 to 6)
// for trajectory `which` (1 or 2) and names the card program that runs it
// ("" for any other shape, which sends nothing). A line the card leaves
// unanswered (online) sets `missed`, ends the sending there and names no
// program.
std::string SendShapeParameters(CommandPath& link, int which, int16_t type,
                                const TrajectoryParameters& t, bool& missed);

class ExperimentRun {
 public:
  enum class Outcome {
    kPointFileMissing,    // nothing sent
    kSweepNoteDeclined,   // gathering set-up sent, no trajectory
    kCancelled,           // stopped, no upload
    kFinished,            // both programs ended
    kPointRefused,        // the card refused a point: stopped, no upload
    kCardSilent,          // the card stopped answering (in the gathering
                          // set-up, the trajectories' lines or the poll):
                          // stopped, no upload
    kNoSensorCalibration,  // the levitation plant without a calibration in
                           // the settings: nothing sent
  };

  explicit ExperimentRun(LabProgram& program) : program_(program) {}

  // Once per poll cycle: the window's pending events (Cancel, the status
  // poll) run here.
  std::function<void()> pump_events;
  // Read after the poll: whether the samples are uploaded.
  std::function<bool()> normal_sampling;
  // Shows the upload window and returns when it has closed.
  std::function<void()> upload;
  // Told when the trajectories start going out (the Run button hides).
  std::function<void()> on_running;

  // `option` 0..4 as the order options stand (-1: none ticked), the two
  // delay boxes' texts and the extended-sampling box.
  Outcome Run(int option, std::string_view delay1, std::string_view delay2, bool extended);

  // During a run: the cancel sequence, and the poll ends at its next cycle.
  // Before one: nothing (the window closes).
  void Cancel();
  bool running() const { return running_; }
  int32_t status() const { return status_; }
  // The point file of the last run's user-defined trajectory that gave it
  // no point to run (a binary file, a count of 0 or below), or "": a run
  // that moved nothing gathers nothing, and the upload names it.
  const std::string& pointless_file() const { return pointless_file_; }

 private:
  void Send(const std::string& command);
  // Sends one trajectory's parameters (1 or 2) and names the card program
  // that runs it ("" when it is not run).
  std::string SendTrajectory(int which, int16_t type, const TrajectoryParameters& t,
                             const PointFile& points, int16_t order);
  void Stop(const std::string& command);
  // The card refused point `point` of trajectory `which`'s file: the run
  // is stopped and a box says which point.
  Outcome PointRefused();
  // The poll gave the card up: the stop, and the box.
  Outcome CardSilent();
  // A gathering set-up line or gathering command went unanswered: the
  // box, nothing started.
  Outcome GatheringUnanswered();
  // A trajectory line or a program start went unanswered: the stop when a
  // program had started, the box.
  Outcome LineUnanswered();
  // Starts `program` after clearing its completion flag (P7 or P307).
  void StartProgram(std::string_view flag, const std::string& program, std::string_view delay1,
                    std::string_view delay2);

  LabProgram& program_;
  bool running_ = false;
  bool cancelled_ = false;
  std::string pointless_file_;
  // The last flag poll timed out: the card does not answer.
  bool silent_ = false;
  // The card left a line of this run unanswered: nothing more is sent.
  bool missed_ = false;
  // A program start the card answered.
  bool started_ = false;
  size_t refused_point_ = 0;  // from 1; 0 while the card took every point
  int refused_trajectory_ = 0;
  int32_t status_ = 0;
};

}  // namespace zimo::labprog
