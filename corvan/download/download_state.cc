/*
 * Holds one process-wide download's state behind a recursive mutex. BeginRequest names the device,
 * callbacks and options and makes the state active, BeginRun clears the counters and the log for
 * each run, and EndRun empties the log again. Errors and warnings are counted, formatted, logged
 * with a sequence number and handed to the message callback. Each error checks the error limit,
 * which sets the abort flag. Include levels keep their own error and warning counts on a stack.
 */
#include "download/download_state.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "link/error_texts.h"

namespace zimo::corvan {

namespace {

constexpr std::size_t kReportSize = 640;

// Control characters would break the report's line.
void StripControl(const char* in, char* out, std::size_t size) {
  std::size_t n = 0;
  // Stops one short of `size` to leave room for the terminator; `size` must be at least 1. A null
  // input gives an empty string, and "a\tb" gives "ab".
  for (; in != nullptr && *in != '\0' && n + 1 < size; ++in) {
    if (static_cast<unsigned char>(*in) >= 0x20 && *in != 0x7F) out[n++] = *in;
  }
  out[n] = '\0';
}

}  // namespace

DownloadState& DownloadState::Instance() {
  static DownloadState state;
  return state;
}

void DownloadState::BeginRequest(int device, const DownloadCallbacks& callbacks,
                                 const DownloadOptions& options) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  device_ = device;
  callbacks_ = callbacks;
  options_ = options;
  // Until this is set, ReportDownloadMessage drops every message.
  active_ = true;
  compiler_error_ = false;
}

void DownloadState::BeginRun() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  busy_ = true;
  abort_ = false;
  compiler_error_ = false;
  // The include counts start with one level for the top file, so back() is valid in the error and
  // warning reports.
  include_errors_.assign(1, 0);
  include_warnings_.assign(1, 0);
  warnings_ = 0;
  errors_ = 0;
  total_lines_ = 0;
  sequence_ = 0;
  log_.clear();
}

void DownloadState::EndRun() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  log_.clear();
  busy_ = false;
}

// The lock guards the state only; every callback is made after it is let
// go, so a callback may wait for any thread (one that aborts, one that
// reports) without holding the library up.
void DownloadState::ReportDownloadMessage(const char* text) {
  DownloadCallbacks callbacks;
  std::string copy = text != nullptr ? text : "";
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // An inactive state logs nothing and does not advance the sequence.
    if (!active_) return;
    ++sequence_;
    // The name stays empty here; WriteLog still pads it to ten columns.
    log_.push_back(DownloadReport{sequence_, std::string(), copy});
    // The callbacks are copied under the lock, so a later BeginRequest cannot change them during
    // the call.
    callbacks = callbacks_;
  }
  callbacks.ReportMessage(copy.c_str());
}

void DownloadState::CheckErrorLimit() {
  // With a limit of 5, the fifth error reports the abort and sets the flag. With a limit of 0, the
  // first error does.
  if (errors_ < max_errors_) return;
  char report[kReportSize];
  std::snprintf(report, sizeof report, "Download aborted. Errors exceed %u maximum.",
                static_cast<unsigned>(max_errors_));
  ReportDownloadMessage(report);
  abort_ = true;
}

void DownloadState::ReportDownloadError(const char* text, std::uint32_t line) {
  std::uint32_t count = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The count is taken under the lock, so the report shows this error's own number even when
    // another thread reports at the same time.
    count = ++errors_;
    if (line != 0) ++include_errors_.back();
  }
  char report[kReportSize];
  if (line != 0) {
    std::snprintf(report, sizeof report, "Error: %d Line %lu : %s", static_cast<int>(count),
                  static_cast<unsigned long>(line), text != nullptr ? text : "");
  } else {
    std::snprintf(report, sizeof report, "Error: %d : %s", static_cast<int>(count),
                  text != nullptr ? text : "");
  }
  ReportDownloadMessage(report);
  CheckErrorLimit();
}

void DownloadState::ReportDownloadWarning(const char* text, std::uint32_t line) {
  std::uint32_t count = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    count = ++warnings_;
    if (line != 0) ++include_warnings_.back();
  }
  char report[kReportSize];
  if (line != 0) {
    std::snprintf(report, sizeof report, "Warning: %d Line: %lu : %s", static_cast<int>(count),
                  static_cast<unsigned long>(line), text != nullptr ? text : "");
  } else {
    std::snprintf(report, sizeof report, "Warning: %d : %s", static_cast<int>(count),
                  text != nullptr ? text : "");
  }
  // Warnings never check the error limit.
  ReportDownloadMessage(report);
}

void DownloadState::ReportCardError(const char* file, std::int32_t number, std::uint32_t line,
                                    const char* line_text) {
  DownloadCallbacks callbacks;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Card errors count in the total only, not in the include level.
    ++errors_;
    callbacks = callbacks_;
  }
  char text[kLoadedTextSize];
  std::snprintf(text, sizeof text, "%s", LoadLibraryString(static_cast<std::uint32_t>(number)));
  char report[kReportSize];
  // Numbers below 20 take the "**ZIMO Error" form, so 5 gives "**ZIMO Error 5, " followed by the
  // loaded text.
  std::snprintf(report, sizeof report, number < 20 ? "**ZIMO Error %ld, %s" : "**Error %ld, %s",
                static_cast<long>(number), text);
  ReportDownloadMessage(report);
  char name[kReportSize / 2];
  // The file name is stripped and cut to 319 characters, which leaves room in the report for its
  // prefix.
  StripControl(file, name, sizeof name);
  std::snprintf(report, sizeof report, "  File: %s", name);
  ReportDownloadMessage(report);
  std::snprintf(report, sizeof report, "  Line: %lu, \"%s\"", static_cast<unsigned long>(line),
                line_text != nullptr ? line_text : "");
  char clean[kReportSize];
  // The whole line is stripped, because the card's line text may hold its CR or LF.
  StripControl(report, clean, sizeof clean);
  ReportDownloadMessage(clean);
  // A sink takes the place of the plain error callback. The callback gets the loaded text, while
  // the sink gets the line text.
  if (callbacks.sink) {
    callbacks.sink->Error(file != nullptr ? file : "", number, line,
                          line_text != nullptr ? line_text : "");
  } else if (callbacks.error != nullptr) {
    callbacks.error(file != nullptr ? file : "", number, line, text);
  }
  if (compiler_error_) {
    ReportDownloadMessage("Download aborted. PLCC Compiler Error.");
    abort_ = true;
  }
  CheckErrorLimit();
}

bool DownloadState::WriteLog(const char* path, const char* source) const {
  // Binary mode writes the "\r\n" line ends exactly as given.
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  std::fprintf(f, ";Log created by ZIMO Win32 Driver from file: %s\r\n;\r\n",
               source != nullptr ? source : "");
  for (const DownloadReport& r : message_log()) {
    // The sequence is zero-padded to six digits, and the name is right-aligned in ten columns.
    std::fprintf(f, "%06lu: %*s %s\r\n", static_cast<unsigned long>(r.sequence), 10, r.name.c_str(),
                 r.text.c_str());
  }
  const bool ok = std::ferror(f) == 0;
  // Both a write error and a failed close give false.
  return std::fclose(f) == 0 && ok;
}

std::vector<DownloadReport> DownloadState::message_log() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return log_;
}

// Takes no lock across anything: the flag is set first, and the report
// goes to the message callback from the caller's thread like any other.
void DownloadState::Abort() {
  abort_ = true;
  if (active_) ReportDownloadMessage("Download aborted at users request.");
}

void DownloadState::CountAbort() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // An abort with no errors counted is counted as one error, so the run's error count is never
  // zero after an abort.
  if (abort_ && errors_ == 0) errors_ = 1;
}

std::uint32_t DownloadState::SetMaxErrors(std::uint32_t count) {
  max_errors_ = count;
  return count;
}

void DownloadState::PushIncludeLevel() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  include_errors_.push_back(0);
  include_warnings_.push_back(0);
}

void DownloadState::PopIncludeLevel() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The top level is never popped, so an unmatched pop leaves back() valid.
  if (include_errors_.size() > 1) {
    include_errors_.pop_back();
    include_warnings_.pop_back();
  }
}

}  // namespace zimo::corvan

// Returns the limit exactly as it was set.
extern "C" std::uint32_t ZimoSetMaxDownloadErrors(std::uint32_t count) {
  return zimo::corvan::DownloadState::Instance().SetMaxErrors(count);
}

// The argument is ignored: this aborts whatever download the one state holds.
extern "C" void ZimoAbortDownload(std::uint32_t) {
  zimo::corvan::DownloadState::Instance().Abort();
}
