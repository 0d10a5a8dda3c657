#include "labprog/upload.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "labhelper/qeldll32.h"
#include "labprog/names.h"
#include "platform/message.h"
#include "run_support.h"
#include "ui/form_language.h"

namespace zimo::labprog {
namespace {

constexpr int32_t kEffort1 = 0x400, kEffort2 = 0x800;
// One count of the 24-bit control effort words.
constexpr double kEffortScale = 838656;
// Position words carry five fraction bits.
constexpr double kPositionScale = 32;

int32_t LeadingLong(const std::string& text) {
  const double value = ui::Val(text);
  if (!std::isfinite(value)) return 0;
  return ui::CLng(value).value_or(0);
}

// The last six characters of a line (all of a shorter one).
std::string Last6(const std::string& line) {
  return line.size() > 6 ? line.substr(line.size() - 6) : line;
}

double Convert(int32_t bit, const std::string& line) {
  if (bit >= 0x10 && bit <= 0x80) return convert_word_to_double(line.c_str());
  return convert_word_to_long(line.c_str()) / kPositionScale;
}

}  // namespace

SampleWidth GatherSampleWidth(int32_t what) {
  SampleWidth width;
  for (int32_t bit = 0x1; bit <= 0x200; bit <<= 1) {
    if ((what & bit) != 0) {
      width.words24 += 2;
      ++width.words48;
    }
  }
  const bool effort1 = (what & kEffort1) != 0, effort2 = (what & kEffort2) != 0;
  if (effort1 && effort2) {
    width.words24 += 2;
    ++width.words48;
  } else if (effort1 || effort2) {
    width.words24 += 2;
    ++width.words48;
  }
  return width;
}

std::string UploadingText(int32_t samples) {
  return "Uploading" + ui::Str(static_cast<int64_t>(samples)) + " samples...";
}

std::string NoDataText(const std::string& pointless_file) {
  std::string text = "There is no data to upload!";
  if (!pointless_file.empty()) {
    text += "\r\nThe point file \"" + pointless_file + "\" holds no point to run.";
  }
  return text;
}

std::string UploadedText(int32_t samples) {
  return ui::Str(static_cast<int64_t>(samples)) + " samples uploaded.";
}

Upload::Result Upload::Stop(Result result) {
  program_.Data.SampleCount = 0;
  if (on_busy) on_busy(true);
  program_.Link.ClearControllerBuffer();
  if (on_busy) on_busy(false);
  window_.PollEnabled = true;
  return result;
}

Upload::Result Upload::Unanswered(const std::string& text) {
  // Nothing more is sent to a card that left a read unanswered.
  program_.Data.SampleCount = 0;
  window_.PollEnabled = true;
  program_.Windows.Beep();
  program_.Link.LastLinkStatus = static_cast<int16_t>(platform::ShowMessageBox(
      text + " No samples were kept.", "Error", platform::kMbOk | platform::kMbIconError));
  return Result::kCardStopped;
}

Upload::Result Upload::Run() {
  CommandPath& link = program_.Link;
  GatheredData& data = program_.Data;
  if (link.OnlineFlag != -1) return Result::kOffline;
  window_.PollEnabled = false;
  link.ClearControllerBuffer();
  // The buffer's pointers: a read the card leaves unanswered gives no
  // count (a missing pointer is no 0).
  if (!run_support::SendAnswered(link, "rx$F20")) {
    return Unanswered("The controller stopped answering before the samples were counted.");
  }
  const int32_t start = LeadingLong(link.ReplyText);
  if (!run_support::SendAnswered(link, "ry$F20")) {
    return Unanswered("The controller stopped answering before the samples were counted.");
  }
  const int32_t end = LeadingLong(link.ReplyText);

  const int32_t what = program_.Config.WhatToGather;
  const SampleWidth width = GatherSampleWidth(what);
  // No channel chosen: a sample has no width and there is nothing to read.
  int32_t n = 0;
  if (width.words24 > 0) {
    n = ui::CLng((static_cast<double>(end) - start) / width.words24 * 2).value_or(0);
  }
  // No card buffer holds more than the arrays; pointers that say otherwise
  // are not worth the memory of their count.
  n = std::min(n, GatheredData::kCapacity);
  data.SampleCount = n;
  if (n < 1) {
    window_.PollEnabled = true;
    program_.Windows.Beep();
    link.LastLinkStatus = static_cast<int16_t>(platform::ShowMessageBox(
        NoDataText(pointless_file), "Error", platform::kMbOk | platform::kMbIconError));
    return Result::kNoData;
  }

  // The sample period's two words: without them the time column would be
  // all zeros (and, without i10, the export would hold no rows).
  const std::string stopped_at =
      "The controller stopped answering after 0 of " + std::to_string(n) + " samples.";
  if (!run_support::SendAnswered(link, "i19")) return Unanswered(stopped_at);
  data.GatherPeriodCycles = LeadingLong(link.ReplyText);
  if (!run_support::SendAnswered(link, "i10")) return Unanswered(stopped_at);
  data.ServoPeriodWord = LeadingLong(link.ReplyText);
  data.HeaderTitle = TrajectoryTitle(program_.Config);

  link.ClearControllerBuffer();
  link.SendControllerLine("list gat 0," + std::to_string(static_cast<int64_t>(width.words48) * n) +
                          ",1");
  const size_t length = std::max<size_t>(GatheredData::kCapacity, static_cast<size_t>(n) + 1);
  for (std::vector<double>& array : data.Arrays) array.assign(length, 0.0);
  if (on_label) on_label(UploadingText(n));
  cancelled_ = false;

  std::string line;
  for (int32_t k = 0; k < n; ++k) {
    if (pump_events) pump_events();
    if (cancelled_) return Stop(Result::kCancelled);
    const double percent = static_cast<double>(k) * 100 / n;
    if (ui::CLng(percent).value_or(1) % 10 == 0 && on_progress) {
      on_progress(percent);
    }
    for (int32_t bit = 0x1; bit <= kEffort2; bit <<= 1) {
      if ((what & bit) == 0) continue;
      const bool shared = bit == kEffort2 && (what & kEffort1) != 0;
      if (!shared) {
        line.clear();
        if (link.ReadControllerLine(line) == 0 || line.empty()) {
          // The card stopped answering: one time-out, then the upload ends.
          Stop(Result::kCardStopped);
          link.LastLinkStatus = static_cast<int16_t>(platform::ShowMessageBox(
              "The controller stopped answering after " + std::to_string(k) + " of " +
                  std::to_string(n) + " samples. No samples were kept.",
              "Error", platform::kMbOk | platform::kMbIconError));
          return Result::kCardStopped;
        }
      }
      double value;
      if (bit == kEffort1) {
        value = convert_short_word_to_long(Last6(line).c_str()) / kEffortScale;
      } else if (bit == kEffort2) {
        value =
            convert_short_word_to_long(shared ? line.substr(0, 6).c_str() : Last6(line).c_str()) /
            kEffortScale;
      } else {
        value = Convert(bit, line);
      }
      data.Arrays[GatheredArrayOf(bit)][k] = value;
    }
  }
  link.ClearControllerBuffer();
  window_.PollEnabled = true;
  return Result::kDone;
}

}  // namespace zimo::labprog
