// What the two experiment runs (the interactive one and the batch one) share
// when they talk to the card: the pause on the current clock, the number
// texts they send, a reply's leading number as a whole number, a command
// that must be answered (or one the card missed), and the upload at the end.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "labprog/command_path.h"
#include "labprog/experiment_configuration.h"
#include "platform/clock.h"
#include "ui/form_language.h"

namespace zimo::labprog::run_support {

inline void Wait(std::chrono::milliseconds length) {
  platform::CurrentClock().Sleep(std::chrono::duration_cast<platform::Micros>(length));
}

inline std::string Str(int16_t value) { return ui::Str(value); }
inline std::string Str(float value) { return ui::StrSingle(value); }

// The leading number of a reply rounded to a whole number (0 for none).
inline int32_t Whole(double value) {
  if (!std::isfinite(value)) return 0;
  return ui::CLng(value).value_or(0);
}

// Sends `command` and tells whether the card answered it at all: an error
// reply is an answer; an exchange that failed with no reply (a time-out) or
// left the link offline is not. The reply also lands in the shared reply
// text.
inline bool SendAnswered(CommandPath& link, const std::string& command) {
  std::string reply;
  link.SendControllerCommand(reply, command);
  link.ReplyText = reply;
  return link.OnlineFlag == -1 && (link.LastLinkStatus == -1 || !reply.empty());
}

// Sends `command` and tells whether the card left it unanswered: false
// offline (nothing to miss there: the line goes out as it always did),
// otherwise as SendAnswered says.
inline bool Missed(CommandPath& link, const std::string& command) {
  if (link.OnlineFlag != -1) {
    link.SendControllerCommand(link.ReplyText, command);
    return false;
  }
  return !SendAnswered(link, command);
}

// The end of a finished run: with normal sampling chosen the samples are
// uploaded and the record says so; otherwise it says nothing was gathered.
inline void UploadIfSampled(ExperimentConfiguration& config,
                            const std::function<bool()>& normal_sampling,
                            const std::function<void()>& upload) {
  if (normal_sampling && normal_sampling()) {
    config.DoDataGathering = -1;
    if (upload) upload();
  } else {
    config.DoDataGathering = 0;
  }
}

}  // namespace zimo::labprog::run_support
