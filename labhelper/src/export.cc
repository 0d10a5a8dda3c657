// Text export of gathered data: a title line, then one bracketed row per
// sample, so the file reads as one matrix. Written in binary mode, so the
// line ends are exactly the CR LF (and the extra LF after the titles) given
// here.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "labhelper/qeldll32.h"
#include "platform/debug.h"
#include "platform/message.h"
#include "plot_channels.h"

namespace zimo::labhelper {
namespace {

// Seconds per (gather period x servo time x index): 1 / (1000 x 8388608),
// taken at single precision.
constexpr double kTimeFactor = static_cast<double>(1.192093e-10f);
// Fifteen wide with four decimals: used for effort columns in export_plot2 and for every column in
// export_plot.
constexpr char kPlainFormat[] = " %15.4lf";

// One output column; a null `values` writes 0.0 for every sample instead of reading it.
struct Column {
  const char* title;
  const double* values;
  bool effort;  // efforts keep four decimals whatever the caller asks
};

void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats once into a 512-byte stack buffer; a longer result is formatted again into a heap buffer
// of exactly length + 1. The second pass needs a fresh va_start because the first vsnprintf used
// up the arguments. A negative result (encoding error) appends nothing.
void Append(std::string& out, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length < 0) return;
  if (static_cast<size_t>(length) < sizeof buffer) {
    out.append(buffer, length);
    return;
  }
  std::vector<char> large(static_cast<size_t>(length) + 1);
  va_start(args, format);
  std::vsnprintf(large.data(), large.size(), format, args);
  va_end(args);
  out.append(large.data(), length);
}

// Builds the title line, then one row per sample: '[' before the first row and ']' after the last,
// ';' between rows. With zero samples only the titles are written and no brackets appear. Returns
// 1 only if every write and the finish succeeded.
int16_t WriteExport(const char* file_name, const PlotRecord* record,
                    const std::vector<Column>& columns, const char* value_format) {
  if (record == nullptr) return 0;
  // Written whole or not at all: an older file stays as it was until the
  // new one is complete.
  ReplacingFile out;
  std::FILE* file = out.Open(file_name);
  if (file == nullptr) {
    platform::ShowMessageBox(kUnableToOpen, kErrorTitle,
                             platform::kMbOk | platform::kMbIconExclamation);
    return 0;
  }
  std::string text = " Sample   Time   ";
  for (const Column& column : columns) text += column.title;
  text += "\r\n\n";

  // Every sample gets its row; the index is counted in 32 bits so no count
  // can make the loop wrap.
  const int32_t count = record->sample_count;
  // Sample i's time is period × i × kTimeFactor; if period × kTimeFactor is 0.001, row 250 shows
  // 0.250.
  const double period = static_cast<double>(record->gather_period) * record->servo_time;
  bool written = true;
  // Stops taking samples as soon as one write fails; the failure reaches Finish below.
  for (int32_t i = 0; i < count && written; ++i) {
    Append(text, "%c%5d %8.3f", i == 0 ? '[' : ' ', i, period * i * kTimeFactor);
    for (const Column& column : columns) {
      const double value = column.values != nullptr ? column.values[i] : 0.0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      // Effort columns ignore the caller's format, so the decimals setting never reaches them.
      Append(text, column.effort ? kPlainFormat : value_format, value);
#pragma GCC diagnostic pop
    }
    text += i == count - 1 ? "]\r\n" : ";\r\n";
    // Flushes every time the text reaches 65536 bytes, so memory use stays bounded whatever the
    // sample count.
    if (text.size() >= 1 << 16) {
      written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
      text.clear();
    }
  }
  if (written && !text.empty()) {
    written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  }
  // Finish's result decides success, so a failure at completion also returns 0.
  written = out.Finish(written);
  if (!written) {
    platform::DebugPrintf("qeldll32: writing export %s failed\n", file_name);
    return 0;
  }
  return 1;
}

// Indexed by v, matching mask bits 0x10, 0x20, 0x40 and 0x80.
constexpr const char* kVariableTitles[4] = {"   Variable Q10 ", "   Variable Q11 ",
                                            "   Variable Q12 ", "   Variable Q13 "};
constexpr const char* kNodeTitles[4] = {"       Node A   ", "       Node B   ", "       Node C   ",
                                        "       Node D   "};

}  // namespace
}  // namespace zimo::labhelper

using zimo::labhelper::Column;
using zimo::labhelper::kNodeTitles;
using zimo::labhelper::kVariableTitles;

extern "C" {

// Columns appear in mask-bit order: 0x01 command, 0x02–0x08 encoders, 0x10–0x80 Q10–Q13 (left out
// for kind 2), 0x400 effort, 0x800 disturbance. Kind 1 titles the Q columns "Variable", other
// kinds "Node"; kind 2 renames the command column "Drive Input".
int16_t export_plot(const char* file_name, const PlotRecord* record, const double* cmd,
                    const double* enc1, const double* enc2, const double* enc3,
                    const double* effort, const double* disturbance, const double* q10,
                    const double* q11, const double* q12, const double* q13, int16_t kind) {
  // The mask comes from the record, so the null check must come before it is read.
  if (record == nullptr) return 0;
  const int32_t mask = record->channel_mask;
  const double* q[4] = {q10, q11, q12, q13};
  std::vector<Column> columns;
  if (mask & 0x01)
    columns.push_back({kind == 2 ? "  Drive Input   " : "  Commanded Pos ", cmd, false});
  if (mask & 0x02) columns.push_back({"  Encoder 1 Pos ", enc1, false});
  if (mask & 0x04) columns.push_back({"  Encoder 2 Pos ", enc2, false});
  if (mask & 0x08) columns.push_back({"  Encoder 3 Pos ", enc3, false});
  for (int v = 0; v < 4 && kind != 2; ++v) {
    if (mask & (0x10 << v)) {
      columns.push_back({kind == 1 ? kVariableTitles[v] : kNodeTitles[v], q[v], false});
    }
  }
  if (mask & 0x400) columns.push_back({"  Control Effort", effort, false});
  if (mask & 0x800) columns.push_back({"  Disturbance Effort", disturbance, false});
  return zimo::labhelper::WriteExport(file_name, record, columns, zimo::labhelper::kPlainFormat);
}

// Same layout as export_plot, but the mask comes from the caller and a null record is left to
// WriteExport. Kinds 3 and 11 are two-axis: they add a second command (0x100) and encoder 4
// (0x200), title the Q columns "Variable", and use bit 0x800 for a second effort taken from
// `extra` instead of disturbance. Kind 11 renames encoders 1 and 2 "Sensor".
int16_t export_plot2(const char* file_name, const PlotRecord* record, const double* cmd,
                     const double* enc1, const double* enc2, const double* enc3,
                     const double* effort, const double* disturbance, const double* q10,
                     const double* q11, const double* q12, const double* q13, const double* cmd2,
                     const double* extra, const double* enc4, int16_t kind, int16_t decimals,
                     int32_t channel_mask) {
  const int32_t mask = channel_mask;
  const bool two_axis = kind == 3 || kind == 11;
  const double* q[4] = {q10, q11, q12, q13};
  std::vector<Column> columns;
  if (mask & 0x01) {
    columns.push_back({kind == 2  ? "  Drive Input   "
                       : two_axis ? "  Commanded 1 Pos "
                                  : "  Commanded Pos ",
                       cmd, false});
  }
  if ((mask & 0x100) && two_axis) columns.push_back({"  Commanded 2 Pos", cmd2, false});
  if (mask & 0x02) {
    columns.push_back({kind == 11 ? "  Sensor 1 Pos  " : "  Encoder 1 Pos ", enc1, false});
  }
  if (mask & 0x04) {
    columns.push_back({kind == 11 ? "  Sensor 2 Pos  " : "  Encoder 2 Pos ", enc2, false});
  }
  if (mask & 0x08) columns.push_back({"  Encoder 3 Pos ", enc3, false});
  if ((mask & 0x200) && two_axis) columns.push_back({"  Encoder 4 Pos ", enc4, false});
  for (int v = 0; v < 4 && kind != 2; ++v) {
    if (mask & (0x10 << v)) {
      columns.push_back({kind == 1 || two_axis ? kVariableTitles[v] : kNodeTitles[v], q[v], false});
    }
  }
  if (mask & 0x400) {
    columns.push_back({two_axis ? "  Control Effort 1" : "  Control Effort", effort, true});
  }
  if (mask & 0x800) {
    if (two_axis) {
      columns.push_back({"  Control Effort 2", extra, true});
    } else {
      columns.push_back({"  Disturbance Effort", disturbance, true});
    }
  }
  // The precision goes into the format; keep it to what printf can take.
  char value_format[24];
  // With decimals 3 the format is " %15.3lf"; 25 is clamped to 20, and a negative value to 0.
  std::snprintf(value_format, sizeof value_format, " %%15.%dlf", std::clamp<int>(decimals, 0, 20));
  return zimo::labhelper::WriteExport(file_name, record, columns, value_format);
}

}  // extern "C"
