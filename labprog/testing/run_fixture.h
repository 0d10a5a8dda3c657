// What the tests of the experiment runs (interactive, batch and their
// windows) share: a recorded card that answers the completion flags, a lab
// program set up around it, the gathering set-up the runs send first, and
// joining expected command lists.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "labprog/lab_program.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "recording_fakes.h"

namespace zimo::labprog::testing {

using Texts = std::vector<std::string>;

// Answers the completion flags while online: P7 reads 0 until poll
// `ends_at` (counting from 1), then 1, and 0 for ever when `ends_at` is 0;
// P307, trajectory 2's flag, reads 1.
class CompletionFlagPath : public RecordingCommandPath {
 public:
  int polls = 0;
  int ends_at = 2;
  void SendControllerCommand(std::string& reply, std::string_view command) override {
    RecordingCommandPath::SendControllerCommand(reply, command);
    if (OnlineFlag == 0) return;
    if (command == "P7") {
      ++polls;
      reply = ends_at != 0 && polls >= ends_at ? "1" : "0";
    } else if (command == "P307") {
      reply = "1";
    }
  }
};

// A card that leaves some of the completion-flag polls unanswered: letter
// k of `polls_heard` says how poll k's P7 goes ('s' no answer, as after a
// time-out; '0' or '1' that answer, then P307 answers 1). Polls past the
// pattern go as its last letter. Commands that are not polls are answered
// as by the recording path.
class SpottyFlagPath : public RecordingCommandPath {
 public:
  explicit SpottyFlagPath(std::string pattern) : polls_heard(std::move(pattern)) {
    OnlineFlag = -1;
  }
  std::string polls_heard;
  int polls = 0;
  int timeouts = 0;
  void SendControllerCommand(std::string& reply, std::string_view command) override {
    RecordingCommandPath::SendControllerCommand(reply, command);
    if (command == "P7") {
      const size_t at = std::min<size_t>(static_cast<size_t>(polls), polls_heard.size() - 1);
      ++polls;
      if (polls_heard[at] == 's') {
        ++timeouts;
        reply.clear();
        LastLinkStatus = 0;
      } else {
        reply = std::string(1, polls_heard[at]);
      }
    } else if (command == "P307") {
      reply = "1";
    }
  }
};

// The gathering set-up of WhatToGather 0x803 at a gather period of 2.
inline const Texts kGathering0x803 = {
    "I19= 4",      "I21=$8000DC", "I22=$80002B", "I23=$800067", "I24=$8000A3",
    "I25=$80140A", "I26=$80140B", "I27=$80140C", "I28=$80140D", "I29=$800064",
    "I30=$8000df", "I31=$00C003", "I32=$00C002", "I20= 2051"};

// A lab program online to a CompletionFlagPath, gathering 0x803 every
// second servo cycle (Ts 0.001768 s), on a fake clock the runs' waits
// advance, with its message boxes recorded.
class RunFixture {
 protected:
  RunFixture() {
    platform::SetMessageService(&boxes_);
    clock_.set_auto_advance(true);
    link_.OnlineFlag = -1;
    auto& c = program_.Config;
    c.WhatToGather = 0x803;
    c.GatherPeriod = 2;
    c.Ts = 0.001768;
  }
  ~RunFixture() { platform::SetMessageService(nullptr); }
  RunFixture(const RunFixture&) = delete;
  RunFixture& operator=(const RunFixture&) = delete;

  platform::FakeClock clock_;
  platform::ScopedClock scoped_{clock_};
  platform::MessageRecorder boxes_;
  CompletionFlagPath link_;
  RecordingShellWindows windows_;
  LabProgram program_{link_, windows_};
};

inline Texts Join(std::initializer_list<Texts> parts) {
  Texts all;
  for (const Texts& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace zimo::labprog::testing
