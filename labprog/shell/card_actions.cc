#include "labprog/card_actions.h"

#include <cmath>

#include "labhelper/qeldll32.h"
#include "labprog/startup.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "run_support.h"
#include "ui/form_language.h"

namespace zimo::labprog {

namespace {

void Wait(std::chrono::milliseconds length) {
  platform::CurrentClock().Sleep(std::chrono::duration_cast<platform::Micros>(length));
}

// The notice of a download the card stopped answering at `where` ("line 4
// of FILE", or a command sent before or after the file).
std::string CardStoppedAnsweringText(const std::string& where, bool personality) {
  return "The controller stopped answering during the download (" + where + ")" +
         (personality ? ": the card was not saved" : "") +
         ". Please download again before using system.";
}

}  // namespace

void Download::Pause(std::chrono::milliseconds length) {
  // The pauses are the card's; without one (demonstration mode) nothing
  // is sent and nothing needs waiting for.
  if (program_.Link.OnlineFlag == 0) return;
  program_.Windows.Beep();
  Wait(length);
  program_.Windows.Beep();
}

void Download::Send(const std::string& command) {
  program_.Link.SendControllerCommand(program_.Link.ReplyText, command);
}

bool Download::Run(const std::string& file) {
  CommandPath& link = program_.Link;
  const bool personality = file != kCompiledAlgorithmFile;
  // The preparation clears the card's definitions and the finish saves
  // them: a personality that cannot be read would leave the card saved
  // empty. Such a file stops the download before anything is sent.
  if (personality && file_exists(file.c_str()) == 0) {
    (void)platform::ShowMessageBox("Unable to open file.", kProgramTitle,
                                   platform::kMbOk | platform::kMbIconExclamation);
    return false;
  }
  window_.PollEnabled = false;
  link.ClearControllerBuffer();
  // Where the card stopped answering (empty while it answered everything):
  // a line of the file, or one of the commands around it. Every one of them
  // is checked: a preparation the card missed would leave the file going
  // onto a card in an unknown state, and a missed "cls" leaves the last
  // buffer open; in each case nothing more is sent and nothing is saved.
  std::string unanswered;
  const auto missed = [&](const std::string& command, const char* place) {
    if (!run_support::Missed(link, command)) return false;
    unanswered = "at \"" + command + "\", " + place + " " + file;
    return true;
  };
  if (personality) {
    for (const char* command : {"$$$***", "m0..1023->*", "p0..1023=1230", "q0..1023=0"}) {
      if (missed(command, "before")) break;
      Pause(kShortPause);
    }
  }
  const int32_t file_size = get_file_size(file.c_str());
  int32_t bytes_sent = 0;
  if (unanswered.empty() && !missed("i3=2", "before") && open_file(file.c_str()) != 0) {
    char buffer[256];
    for (int line = 1;; ++line) {
      int16_t raw_length = 0;
      buffer[0] = '\0';
      const int16_t end = read_a_line_from_file(buffer, &raw_length);
      // At the end of the file the reader may still hand over a last line
      // without a line end: it goes out like the others.
      if (end != 0 && raw_length == 0) break;
      bytes_sent += raw_length - 2;
      if (file_size > 0) {
        const double percent = static_cast<double>(bytes_sent) * 100 / file_size;
        if (std::lround(percent) % 10 == 0 && on_progress) on_progress(percent);
      }
      // A line the card did not answer within the link's time-out is lost:
      // nothing more goes to a card that stopped answering.
      if (run_support::Missed(link, buffer)) {
        unanswered = "line " + std::to_string(line) + " of " + file;
        break;
      }
      if (pump_events) pump_events();
      if (end != 0 || cancel_requested_) break;
    }
    close_file();
  }
  if (unanswered.empty() && !cancel_requested_) (void)missed("cls", "after");
  if (!unanswered.empty()) {
    // Nothing more, and no "save": what the card has stored stays as it was
    // before the download, and the student is told to download again.
    (void)platform::ShowMessageBox(CardStoppedAnsweringText(unanswered, personality), "Notice",
                                   platform::kMbOk | platform::kMbIconExclamation);
  } else if (cancel_requested_) {
    Send("$$$***");
    (void)platform::ShowMessageBox(
        "Personality download aborted by user. Please download again before using system.",
        "Notice", platform::kMbOk | platform::kMbIconExclamation);
    (void)link.ConnectController();
  } else if (personality) {
    Pause(kShortPause);
    Send("save");
    // The card is silent while it saves; give it a bounded time.
    platform::Clock& clock = platform::CurrentClock();
    const platform::Micros give_up = clock.Now() + kSaveAnswerLimit;
    while (link.OnlineFlag != 0) {
      Send("p0");
      if (!link.ReplyText.empty() || clock.Now() >= give_up) break;
      Wait(kSaveAnswerRetry);
    }
    Pause(kLongPause);
    Send("$$$");
    Pause(kLongPause);
  }
  window_.PollEnabled = true;
  (void)link.ConnectController();
  return unanswered.empty() && !cancel_requested_;
}

void ZeroPosition(LabProgram& program) {
  CommandPath& link = program.Link;
  if (link.OnlineFlag == 0) return;
  link.SendControllerCommand(link.ReplyText, "P1000");
  if (ui::Val(link.ReplyText) != 11) link.SendControllerCommand(link.ReplyText, "M9..14=0");
}

void ResetController(LabProgram& program) {
  CommandPath& link = program.Link;
  if (link.OnlineFlag == 0) return;
  link.SendControllerLine("$$$");
  Wait(kResetPause);
  link.SendControllerCommand(link.ReplyText, "i3=2");
}

}  // namespace zimo::labprog
