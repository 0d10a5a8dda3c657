#include "nc/runtime/controller.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "core/nc_hooks.h"
#include "corvan/dpr_api.h"
#include "corvan/status_api.h"
#include "corvan/word_formats_api.h"
#include "nc/dryrun/macros.h"

namespace zimo::nc {
namespace {
// The card's background buffer in its DPR: the handshake the card sets
// when it has written the records, and the coordinate-system records.
constexpr uint32_t kOlderBackground = 0x228;       // u16 handshake, records from +36
constexpr uint32_t kSpranBackground = 0x674;       // records from +40
constexpr uint32_t kSpranBackgroundReady = 0x67B;  // byte
}  // namespace

NcControl::NcControl(unsigned control_index)
    : controlIndex_(control_index), card_(0, *this) {}

NcControl::~NcControl() {
  StopNcThreads();
  for (unsigned n = 0; n < 2; ++n) cs_[n].queue.Clear();
}

void NcControl::RecordError(unsigned, const NcErrorReport& report) {
  if (parts_ != nullptr) {
    parts_->errors().AddError(report);
    return;
  }
  // Before the first open there is no list yet: the records wait here.
  std::lock_guard<std::mutex> hold(earlyErrorsMutex_);
  errors_.push_back(report);
}

void NcControl::AddError(uint32_t id, NcErrorMode mode, NcErrorType type, uint32_t line,
                         char axis, std::string text) {
  NcErrorReport report;
  report.id = id;
  report.mode = mode;
  report.type = type;
  report.line = line;
  report.axis = axis;
  report.text = std::move(text);
  RecordError(0, report);
}

std::vector<NcErrorReport> NcControl::ErrorRecords() {
  std::vector<NcErrorReport> out;
  if (parts_ != nullptr) {
    for (const NcErrorRecord& r : parts_->errors().Records()) {
      NcErrorReport report;
      report.id = r.id;
      report.mode = r.mode;
      report.type = r.type;
      report.line = r.line;
      report.axis = r.axis;
      report.text = r.message;
      out.push_back(std::move(report));
    }
    return out;
  }
  std::lock_guard<std::mutex> hold(earlyErrorsMutex_);
  return errors_;
}

void NcControl::QueueCardLine(unsigned cs, std::string_view text) { EnqueueBlock(cs, text); }
void NcControl::RequestParserState(unsigned cs, int state) {
  SetParserState(cs, static_cast<uint32_t>(state));
}
void NcControl::NotifyMessage(uint32_t id, std::string_view text) {
  if (events_.message) events_.message(id, std::string(text));
  if (clientEvents_ != nullptr) clientEvents_->Message(controlIndex_, text);
}
long NcControl::AskClient(uint32_t id, std::string_view text) {
  if (!events_.ask || closed_.load()) return 0;
  const uint32_t closes = closes_.load();
  const long answer = events_.ask(id, std::string(text));
  // Closed while the question was out (its last client left): the answer
  // is no, nothing is changed on a closed controller.
  if (closed_.load() || closes_.load() != closes) return 0;
  return answer;
}
double NcControl::AxisCommandedPosition(unsigned cs, char letter) {
  const NcAxis* axis = axes_.FindLetter(cs, letter);
  if (axis == nullptr) return 0.0;
  return card_.MotorCommandedPosition(axis->motorIndex, axis->pulsePerUnit);
}
uint16_t NcControl::SharedWordCopy(uint32_t offset) {
  NcHold hold(locks_.control());
  return dpr_.Shared<uint16_t>(offset);
}
void NcControl::SetSharedWordCopy(uint32_t offset, uint16_t value) {
  NcHold hold(locks_.control());
  dpr_.SetShared<uint16_t>(offset, value);
}

// --- The NC data block's setters and handshake words ---------------------------

void NcControl::SetSharedDword(uint32_t offset, uint32_t value) {
  NcHold hold(locks_.control());
  ZimoDPRSetDWord(deviceNumber_, offset, value);
  dpr_.SetShared<uint32_t>(offset, value);
}
void NcControl::SetSharedWord(uint32_t offset, uint16_t value) {
  NcHold hold(locks_.control());
  ZimoDPRSetWord(deviceNumber_, offset, value);
  dpr_.SetShared<uint16_t>(offset, value);
}
void NcControl::SetSharedFloat(uint32_t offset, float value) {
  NcHold hold(locks_.control());
  ZimoDPRSetFloat(deviceNumber_, offset, value);
  dpr_.SetShared<float>(offset, value);
}
uint32_t NcControl::CardProgramId(unsigned cs) {
  NcHold hold(locks_.control());
  return dpr_.Shared<uint32_t>(kDprProgramId + 4 * (cs & 1u));
}
uint32_t NcControl::CardProgramLine(unsigned cs) {
  NcHold hold(locks_.control());
  return dpr_.Shared<uint32_t>(kDprProgramLine + 4 * (cs & 1u));
}
const char* NcControl::NoteInterruptedBlock(unsigned cs, NcProgramBuffer& program) {
  NcCoordSysState& s = cs_[cs & 1u];
  s.cutLine = 0;
  s.cut = NcResumeCut{};
  s.resumeRestate = false;
  s.resumeCutLine = 0;
  // A question the card left unanswered, and a record it stopped writing,
  // are told apart: the first is a silent card or link.
  constexpr const char* kNotAnswered = "the card did not answer when asked where it stopped";
  constexpr const char* kNotReported =
      "the card did not report where it stopped (it wrote no new record within 5 s: timed out)";
  // The card's line and program id words, read afresh (the copies follow
  // the card only with the mirror's next refresh, later on some links than
  // on others), the copies set from them.
  const uint32_t offsets[2] = {kDprProgramLine + 4 * (cs & 1u), kDprProgramId + 4 * (cs & 1u)};
  uint32_t words[2] = {};
  for (int i = 0; i < 2; ++i) {
    if (ZimoDPRGetMem(deviceNumber_, offsets[i], sizeof words[i], &words[i]) == nullptr) {
      return kNotAnswered;
    }
    NcHold hold(locks_.control());
    dpr_.SetShared<uint32_t>(offsets[i], words[i]);
  }
  const uint32_t line = words[0];
  const uint32_t id = words[1];
  program.resume_line = line;
  if (line == 0) return nullptr;
  // The line of another program says nothing of this one's lines (the card
  // still on the caller's call line, or on the called program's return,
  // while the parser reads the other one).
  if (id != program.program_id) {
    return "the card stopped in another program than the one being read";
  }
  // From here on a question the card leaves unanswered, or a record it does
  // not write again, leaves it unknown whether the block ended: the resume
  // then stops before that line and says why, rather than guess.
  const auto unknown = [&](const char* why) {
    s.cut = NcResumeCut{};
    s.cut.refused = true;
    s.cut.why = why;
    s.cutLine = line;
    program.resume_line = line - 1;
    return nullptr;
  };
  // The card's coordinate-system record as the card writes it after the
  // abort (a copy from before the block's move began would give the
  // previous end): its handshake handed back, and the record read once the
  // card has marked it written again. The card stands still after the
  // abort, so whatever it writes from then on holds the same numbers.
  const bool spran = card_.Spran();
  const uint32_t handshake = spran ? kSpranBackgroundReady : kOlderBackground;
  const uint32_t record = spran ? kSpranBackground + 40 + 128 * (cs & 1u)
                                : kOlderBackground + 36 + 124 * (cs & 1u);
  // (A byte on SPRAN cards, a word on older ones.)
  const uint32_t handshake_size = spran ? 1 : 2;
  const uint16_t zero = 0;
  if (ZimoDPRSetMem(deviceNumber_, handshake, handshake_size, &zero) == nullptr) {
    return unknown(kNotAnswered);
  }
  // The card writes the record many times a second; the bound is for a card
  // that has stopped doing so.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool written = false;
  while (!written && std::chrono::steady_clock::now() < deadline) {
    uint16_t mark = 0;
    if (ZimoDPRGetMem(deviceNumber_, handshake, handshake_size, &mark) == nullptr) {
      return unknown(kNotAnswered);
    }
    written = mark != 0;
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!written) return unknown(kNotReported);
  bool cut = false;
  static constexpr char kLetters[] = "ABCXYZUVW";
  for (int slot = 0; slot < 9; ++slot) {
    const NcAxis* axis = axes_.FindLetter(cs, kLetters[slot]);
    if (axis == nullptr || axis->pulsePerUnit == 0.0) continue;
    // Where the card's move was going, and where its motor stands (asked of
    // the card: the real-time copy may be older than the abort).
    static constexpr char kRecordAxes[] = "ABCUVWXYZ";
    const auto a = static_cast<uint32_t>(std::strchr(kRecordAxes, axis->letter) - kRecordAxes);
    uint32_t words[2] = {};
    if (ZimoDPRGetMem(deviceNumber_, record + (spran ? 24 : 28) + 8 * a, sizeof words, words) ==
        nullptr) {
      return unknown(kNotAnswered);
    }
    const double end = ZimoDPRFloat(words, 1.0);
    // A card that does not answer is not asked again for each axis (each
    // question would wait the link's time-out).
    const std::optional<double> stop =
        card_.AskCommandedPosition(axis->motorIndex, axis->pulsePerUnit);
    if (!stop.has_value()) return unknown(kNotAnswered);
    s.cut.known[slot] = true;
    s.cut.end[slot] = end;
    s.cut.stop[slot] = *stop;
    // More than half a count short of the end: the move was cut.
    if (std::fabs(end - *stop) * std::fabs(axis->pulsePerUnit) > 0.5) cut = true;
  }
  if (cut) {
    s.cutLine = line;
    program.resume_line = line - 1;
  }
  return nullptr;
}
bool NcControl::ReadAgainToCardLine(unsigned cs) {
  NcCoordSysState& s = cs_[cs & 1u];
  NcProgramBuffer& program = *s.currentProgram;
  const char* refused = NoteInterruptedBlock(cs, program);
  if (refused != nullptr) {
    // Where the card stands in this program is not known: nothing more is
    // sent (a wrong line would run, or a right one twice) until a rewind
    // or a search.
    s.cutLine = 0;
    program.resume_line = 0;
    AddError(kErrResumeRefused, NcErrorMode::kStop, NcErrorType::kCode, CardProgramLine(cs),
             kNoAxis,
             std::string("The resume cannot go on from where the card stopped: ") + refused +
                 "; the card stops there");
    return false;
  }
  program.parse_line = 0;
  // A program read again from its first line starts from the kept last
  // block, as after its end, not from the words an abandoned read-ahead
  // left: what the card gets first must not hang on how far that went. A
  // called program starts its pass again from its block and locals as the
  // pass began. (The lathe contours stay kept: a resume past a roughing
  // cycle parses it without running it, and its finish still needs the
  // contour.)
  if (program.caller == nullptr) {
    program.block = s.lastBlock;
  } else {
    program.block = program.pass_block;
    program.macro.locals = program.pass_locals;
  }
  return true;
}
uint32_t NcControl::CardBlockSequence(unsigned cs) {
  const uint32_t offset = kDprBlockSequence + 4 * (cs & 1u);
  const uint32_t value = ZimoDPRGetDWord(deviceNumber_, offset);
  NcHold hold(locks_.control());
  dpr_.SetShared<uint32_t>(offset, value);
  return value;
}
void NcControl::SetCardProgramId(unsigned cs, uint32_t value) {
  SetSharedDword(kDprProgramId + 4 * (cs & 1u), value);
}
void NcControl::SetCardProgramLine(unsigned cs, uint32_t value) {
  SetSharedDword(kDprProgramLine + 4 * (cs & 1u), value);
}
void NcControl::SetCardBlockSequence(unsigned cs, uint32_t value) {
  SetSharedDword(kDprBlockSequence + 4 * (cs & 1u), value);
}

// --- Program locks taken on the serving thread ---------------------------------

NcServingHold::NcServingHold(NcControl& control, unsigned cs)
    : control_(&control), mutex_(&control.locks().buffer(cs)) {
  Take();
}

bool NcServingHold::Take() {
  if (held_) return true;
  const platform::Status taken =
      control_->ErrandUnderWay() ? mutex_->Lock(kServingProgramWait) : mutex_->Lock();
  held_ = taken.ok() || taken.code() == platform::Code::kAbandoned;
  gave_up_ = taken.code() == platform::Code::kTimeout;
  return held_;
}

// --- The two controllers of the process ----------------------------------------

NcControl& NcControllers(unsigned index) {
  // Built on first use and never destroyed: a worker thread may still look
  // at its controller while the process ends. The server's shutdown stops
  // the threads of both.
  static const std::array<NcControl*, 2> controllers = [] {
    server::SetNcShutdown(StopAllNcThreads);
    return std::array<NcControl*, 2>{new NcControl(0), new NcControl(1)};
  }();
  return *controllers[index & 1u];
}

void StopAllNcThreads() {
  NcControllers(0).StopNcThreads();
  NcControllers(1).StopNcThreads();
}

}  // namespace zimo::nc
