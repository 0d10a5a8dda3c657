/*
 * Edits and applies a user control algorithm: a sample-period text and a chosen code file feed a
 * view that shows and holds the code text. Load fills both from the settings, the spin buttons
 * step the period by the smallest sample period, and Ok stores both back. Implement sends the
 * sensor calibration, checks the code text and the period, stores the period, stops the motors and
 * downloads the code. It then records success or failure in the link status unless the link is
 * offline. The batch timer runs one Implement and one Ok, and two file helpers turn CRLF into LF
 * on reading and LF into CRLF on writing.
 */
#include "labprog/setup_algorithm.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "labhelper/qeldll32.h"
#include "labprog/checks.h"
#include "labprog/hardware_dialogs.h"
#include "labprog/status_poll.h"
#include "platform/message.h"
#include "ui/form_language.h"

namespace zimo::labprog {

namespace {

// Six decimals, so a period such as 0.0004425 is shown as 0.000443.
std::string PeriodText(double seconds) { return ui::Format(seconds, "0.000000"); }

}  // namespace

SetupAlgorithm::SetupAlgorithm(LabProgram& program, AlgorithmCodeView& view)
    : program_(program), view_(view) {}

void SetupAlgorithm::Load() {
  ts_text_ = PeriodText(program_.Config.Ts);
  const std::string& file = program_.Config.USRAlgorithmFilename;
  // An empty or missing configured file falls back to kNoFileSelected, and the view then starts
  // from its initial text.
  SetFileLabel(!file.empty() && file_exists(file.c_str()) != 0 ? file : kNoFileSelected);
}

void SetupAlgorithm::SetFileLabel(const std::string& name) {
  // Choosing the file already shown does not reload it, so edits made in the view survive.
  if (name == file_label_) return;
  file_label_ = name;
  view_.ShowFileLabel(name);
  if (name != kNoFileSelected && file_exists(name.c_str()) != 0) {
    (void)view_.LoadFile(name);
  } else {
    view_.Initialize();
  }
}

void SetupAlgorithm::LoadChosen(const std::string& path) {
  if (!path.empty()) SetFileLabel(path);
}

void SetupAlgorithm::SpinDown() {
  const double v = ui::Val(ts_text_);
  // Steps down only while the result stays above zero: a period equal to the smallest one stays
  // where it is.
  if (v > kSmallestSamplePeriod) ts_text_ = PeriodText(v - kSmallestSamplePeriod);
}

// No upper bound here; CheckPeriod checks only the lower one.
void SetupAlgorithm::SpinUp() { ts_text_ = PeriodText(ui::Val(ts_text_) + kSmallestSamplePeriod); }

// A period below one servo period would give the card's watchdog a frame
// rate of -1 and the gathering a period of 0.
bool SetupAlgorithm::CheckPeriod() {
  return CheckTextBounds(program_, ts_text_, "Sample period", static_cast<float>(kSmallestSamplePeriod),
                         std::numeric_limits<float>::max());
}

ImplementResult SetupAlgorithm::Implement(const ShowAlgorithmDownload& show_download) {
  last_implement_ = ImplementOnce(show_download);
  // An offline attempt leaves the link status untouched. Every other outcome sets it: -1 only for
  // a finished download, and 0 for each refusal or failed download.
  if (last_implement_ != ImplementResult::kOffline) {
    program_.Link.LastLinkStatus = last_implement_ == ImplementResult::kImplemented ? -1 : 0;
  }
  return last_implement_;
}

ImplementResult SetupAlgorithm::ImplementOnce(const ShowAlgorithmDownload& show_download) {
  // The calibration comes before the code text and period checks, so settings without a
  // calibration refuse even when everything else is ready.
  if (program_.Link.OnlineFlag == 0) return ImplementResult::kOffline;
  // The levitation loop closes on the two position sensors as soon as the
  // algorithm runs: without their calibration on the card it would act on
  // raw counts (the effort pinned at a rail), so the settings' calibration
  // goes first, and settings without one implement nothing.
  if (!SendRunSensorCalibration(program_)) {
    program_.Windows.Beep();
    (void)platform::ShowMessageBox(kNoSensorCalibrationToImplementText, program_.ProgramTitle,
                                   platform::kMbOk | platform::kMbIconExclamation);
    return ImplementResult::kNoSensorCalibration;
  }
  const std::string text = view_.Text();
  if (text.empty()) {
    (void)platform::ShowMessageBox("No user code filename selected.", "Warning",
                                   platform::kMbOk | platform::kMbIconError);
    return ImplementResult::kNoText;
  }
  // The period is checked only once the text is known to be there, and it is stored before the
  // kill and download, so the download sees the new period.
  if (!CheckPeriod()) return ImplementResult::kBadSamplePeriod;
  program_.Config.Ts = ui::Val(ts_text_);
  // Passing true skips the rotor-speed commands that DoMotorKill sends otherwise, stopping only
  // the main loop outputs before the new code goes down.
  DoMotorKill(program_, true);
  return DownloadUserAlgorithm(program_, text, show_download) ? ImplementResult::kImplemented
                                                              : ImplementResult::kNotImplemented;
}

bool SetupAlgorithm::Ok() {
  if (!CheckPeriod()) return false;
  program_.Config.Ts = ui::Val(ts_text_);
  // The label is stored as it stands, so kNoFileSelected is saved when no file was chosen.
  program_.Config.USRAlgorithmFilename = file_label_;
  return true;
}

bool SetupAlgorithm::BatchTimer(const ShowAlgorithmDownload& show_download) {
  // Marked done before the batch-mode test, so the timer acts at most once even outside batch
  // mode.
  if (batch_done_) return false;
  batch_done_ = true;
  if (program_.BatchModeFlag != -1) return false;
  (void)Implement(show_download);
  // A refused period stores nothing, but the window still closes: nobody
  // is there to correct it, and the batch run reads last_implement().
  (void)Ok();
  return true;
}

std::string CaretPositionText(long long line, long long column) {
  return " Line: " + std::to_string(line + 1) + ",   Column: " + std::to_string(column + 1);
}

bool ReadAlgorithmFile(const std::string& path, std::string& text, std::string* why) {
  auto fail = [&](const char* reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  std::error_code error;
  // A folder is refused with its own reason before any open is tried.
  if (std::filesystem::is_directory(path, error)) return fail("it is a folder");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return fail(std::strerror(errno));
  std::string bytes;
  char buffer[4096];
  // Reads 4096-byte blocks until fread returns 0, which happens both at the end and on an error;
  // ferror tells the two apart.
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, got);
  const bool read_error = std::ferror(f) != 0;
  // errno is saved before fclose, which may change it, so the reason given is the read's own.
  const int saved = errno;
  std::fclose(f);
  if (read_error) return fail(std::strerror(saved));
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Only a CR directly followed by LF is dropped; a lone CR is kept, so "a\r\nb\r" reads as
    // "a\nb\r".
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out.push_back(bytes[i]);
  }
  text = std::move(out);
  return true;
}

bool WriteAlgorithmFile(const std::string& path, const std::string& text, std::string* why) {
  std::string bytes;
  // Reserves about one extra byte per 16 for the CRs added below.
  bytes.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // Every LF gets a CR in front, even one already after a CR: "x\r\n" is written as "x\r\r\n",
    // which ReadAlgorithmFile turns back into "x\r\n".
    if (c == '\n') bytes.push_back('\r');
    bytes.push_back(c);
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    if (why != nullptr) *why = std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int saved = errno;
  const bool closed = std::fclose(f) == 0;
  if (written && closed) return true;
  // After a short write the errno saved after fwrite is reported; when only the close failed, the
  // errno left by fclose is reported.
  if (why != nullptr) *why = std::strerror(written ? errno : saved);
  return false;
}

}  // namespace zimo::labprog
