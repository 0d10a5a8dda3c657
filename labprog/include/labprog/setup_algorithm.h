// The control-algorithm set-up window without its widgets: the algorithm
// file named by its label, the sample period box and its spin, Implement,
// OK and the one-shot batch timer. The window keeps nothing of its own: the
// pending period is the box's text, the pending file the label's text, and
// the algorithm's text lives only in the code view, which the window
// reaches through AlgorithmCodeView.
#pragma once

#include <string>

#include "labprog/lab_program.h"
#include "labprog/user_algorithm.h"

namespace zimo::labprog {

inline constexpr const char* kNoFileSelected = "(no file selected)";
// One servo period of the lab card: the smallest sample period, and the
// spin's step.
inline constexpr double kSmallestSamplePeriod = 0.000884;

// What Implement did.
enum class ImplementResult {
  kImplemented,
  kOffline,          // nothing done
  kNoText,           // "No user code filename selected."
  kBadSamplePeriod,  // "Sample period must be larger than .000884"
  kNotImplemented,   // DownloadUserAlgorithm said no (it told why)
  // The levitation plant with no sensor calibration in the settings: a box
  // says to set one up; nothing sent.
  kNoSensorCalibration,
};

// The code view as the set-up window uses it.
class AlgorithmCodeView {
 public:
  virtual ~AlgorithmCodeView() = default;
  // Shows the file's text; false (and the view empty) when it cannot be read.
  virtual bool LoadFile(const std::string& path) = 0;
  virtual void Initialize() = 0;  // empties the view
  virtual std::string Text() const = 0;
  // The file label's new text, for the window to show.
  virtual void ShowFileLabel(const std::string& text) = 0;
};

class SetupAlgorithm {
 public:
  SetupAlgorithm(LabProgram& program, AlgorithmCodeView& view);

  // Opening: the period box from Ts, the label (and view) from the
  // configured file when it exists.
  void Load();

  const std::string& ts_text() const { return ts_text_; }
  void set_ts_text(std::string text) { ts_text_ = std::move(text); }
  const std::string& file_label() const { return file_label_; }

  // The label's change handler: a new text reloads the view (the file when
  // it exists, else an empty view); the text it already holds changes
  // nothing. The editor writes its file names through here too.
  void SetFileLabel(const std::string& name);

  // A file chosen with Load from disk ("" when the chooser was cancelled).
  void LoadChosen(const std::string& path);

  // The spin: one servo period down (never below one period) or up.
  void SpinDown();
  void SpinUp();

  // Implement: online, with a text in the view and a sample period of at
  // least one servo period, stops the experiment and hands the text to
  // DownloadUserAlgorithm. Offline nothing happens. The levitation plant's
  // sensor calibration goes to the card first, before the view and the
  // period are checked (the algorithm closes the loop on those sensors as
  // soon as it runs); settings without one are refused before anything is
  // sent. An empty view or a refused period then shows why and sends no
  // algorithm.
  ImplementResult Implement(const ShowAlgorithmDownload& show_download);
  // What the last Implement did (kOffline before any).
  ImplementResult last_implement() const { return last_implement_; }

  // OK: stores Ts and the file; false (nothing stored, the window stays
  // open) when the sample period is refused.
  bool Ok();

  // The batch timer, once: in a batch run Implement, then OK, and true:
  // the window closes, also when OK refused the period (nothing stored).
  bool BatchTimer(const ShowAlgorithmDownload& show_download);

 private:
  bool CheckPeriod();
  ImplementResult ImplementOnce(const ShowAlgorithmDownload& show_download);

  LabProgram& program_;
  AlgorithmCodeView& view_;
  std::string ts_text_ = "0.000884";
  std::string file_label_ = kNoFileSelected;
  ImplementResult last_implement_ = ImplementResult::kOffline;
  bool batch_done_ = false;
};

// The caret's place for the status panel: " Line: 1,   Column: 1" for the
// first character (line and column counted from 0 here).
std::string CaretPositionText(long long line, long long column);

// Algorithm files as the views show and the editor writes them: read whole
// (CR LF becomes a line feed), written with CR LF line ends. False when the
// file cannot be read or written whole, with the reason in `why`.
bool ReadAlgorithmFile(const std::string& path, std::string& text, std::string* why = nullptr);
bool WriteAlgorithmFile(const std::string& path, const std::string& text, std::string* why = nullptr);

}  // namespace zimo::labprog
