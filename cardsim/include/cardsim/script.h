// Fault and test scripting of the simulated card: what a test may make the
// card do wrong, and the log of everything the card received. Thread-safe;
// the card consults it on every line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zimo::cardsim {

class Memory;

// What a serial line or a network may do to one of the card's answers.
enum class AnswerFault {
  kNone,
  kLate,     // goes out `time` late (the answers after it wait behind it)
  kTwice,    // goes out twice (a resent segment or datagram)
  kSplit,    // goes out in two pieces `time` apart (serial line, TCP stream)
  kGarbled,  // replaced by as many bytes that are no card text (line noise)
  // The card (or its link) dies part-way through the answer: the first
  // half of its bytes goes out, the rest never (a datagram, which cannot
  // break off, is lost whole).
  kBrokenOff,
  kLost,     // never arrives (the card ran the line; its answer is gone)
};

struct ArmedAnswerFault {
  AnswerFault fault = AnswerFault::kNone;
  std::chrono::microseconds time{0};
};

// One piece of an answer as an attachment sends it: its bytes, and how long
// after the answer's own send time it goes out.
struct AnswerPiece {
  std::string bytes;
  std::chrono::microseconds after{0};
};

// An answer's bytes as `fault` sends them. A datagram link cannot split
// one datagram: there a split answer goes out whole (`stream` false).
std::vector<AnswerPiece> ShapeAnswer(std::string bytes, const ArmedAnswerFault& fault,
                                     bool stream);

// The card's global error flags a test may raise.
enum class GlobalError { kServo, kReEntry, kMemoryChecksum, kPromChecksum };

// A motor's brushless rotor (brushless.h): counts of its encoder per
// electrical cycle, the lag with which it turns to the stator field, the
// encoder's counting direction against the electrical angle (the wiring),
// and where the Hall sensors' first edge lies (electrical degrees).
struct RotorScript {
  double cycle_counts = 6000;
  double lag_ms = 5;
  int wiring = 1;
  double hall_offset_deg = 30;
};

// A phase-current channel (brushless.h): a reading is
// offset + sign x gain x the phase's command, per driven phase A and B.
struct PhaseCurrentScript {
  int sign = 1;
  double gain_a = 1, gain_b = 1;
  double offset_a = 0, offset_b = 0;
};

class Script {
 public:
  explicit Script(Memory* memory) : memory_(memory) {}

  // Mute: the card takes input but sends nothing back at all.
  void SetMuted(bool muted);
  bool muted() const;

  // Silence for a while: after `after` more command lines have been
  // answered (or at the first line containing `text`, any case), the card
  // goes silent for `count` lines (-1: until ClearSilence), running
  // nothing, and then answers again.
  void SilenceAfter(int after, int count = -1);
  void SilenceAt(std::string text, int count = -1);
  // The same from the first line that is `line` whole (any case), so a
  // test can start the silence at a query whose text also opens other
  // lines ("P7" but not "P7=1").
  void SilenceAtLine(std::string line, int count = -1);
  void ClearSilence();
  // The card's processor stops at the command line `after` lines from now:
  // it is silent there as with SilenceAfter, and for as long it runs no
  // servo cycle, so nothing it keeps in its DPR changes (the host still
  // reads the last values and may write, but the card takes nothing: no
  // rotary ring drained, no variable buffer filled, no handshake answered).
  // ClearSilence starts it again where it stopped.
  void StopAfter(int after);
  // The processor is stopped now.
  bool stopped() const;
  // Called by the card per command line: true when this line gets silence.
  bool TakeSilence(const std::string& line);
  // The lines the silence armed last has left unanswered so far, in order.
  std::vector<std::string> SilencedLines() const;

  // The next `count` command lines fail with card error `error` (ERRnnn)
  // instead of running. Count -1 fails every line until cleared with 0.
  void InjectError(int error, int count = 1);
  // Lines containing `pattern` (case-insensitive) fail with `error`;
  // an empty pattern clears the rule.
  void FailLinesMatching(std::string pattern, int error);
  // Called by the card per command line: the error to answer with, or 0.
  int TakeInjectedError(const std::string& line);

  // The answer to the command line `after` lines from now (0: the next one)
  // meets `fault` on its way to the host; `time` is the lateness or the gap.
  // Counted as the log counts command lines (control characters are not).
  void FaultAnswerAfter(int after, AnswerFault fault, std::chrono::microseconds time = {});
  void ClearAnswerFault();
  // Called by an attachment for the answer it is about to send: the fault
  // the latest command line armed, once (kNone when there is none).
  ArmedAnswerFault TakeAnswerFault();

  // Replies are held back this long (attachments sleep or count polls by it).
  void SetReplyDelay(std::chrono::microseconds delay, int count = -1);
  // The delay for the next reply (consumes one of `count`).
  std::chrono::microseconds TakeReplyDelay();
  // Held replies: while on, the serial line and the network port keep every
  // reply back (the card still reads and runs what comes) until it is
  // turned off again, when what was kept goes out in order. A test decides
  // this way when a late answer arrives, instead of racing a delay.
  void HoldReplies(bool held);
  bool replies_held() const;
  // The same from the answer to the command line `after` lines from now
  // (counted as FaultAnswerAfter counts): a test that must act while the
  // card owes that answer (and before any later one) holds it this way.
  void HoldRepliesAfter(int after);

  // The next `count` program download blocks are answered with `status`
  // without running a line (block_status.cc).
  void SetBlockStatus(uint32_t status, int count = 1);
  // The scripted answer to the next block, or none.
  std::optional<uint32_t> TakeBlockStatus();

  // Responses end without ACK (a card that forgets its acknowledge).
  void SetAckOmitted(bool omitted);
  bool ack_omitted() const;
  // Ctrl-X still drops the card's pending output but is not echoed (a card
  // whose serial firmware sends nothing back for it).
  void SetCtrlXEchoOmitted(bool omitted);
  bool ctrl_x_echo_omitted() const;
  // The echo of Ctrl-X comes this late, and what the card answers after it
  // behind it (a card whose serial firmware takes that long over dropping
  // its output); 0: at once.
  void SetCtrlXEchoDelay(std::chrono::microseconds delay);
  std::chrono::microseconds ctrl_x_echo_delay() const;

  // The "?" reply gets this many characters instead of the model's (0 = model).
  void SetStatusLength(int length);
  int status_length() const;

  // A stuck DPR bit pattern (see Memory::StickDprBits).
  void StickDprBits(size_t offset, uint32_t mask, uint32_t value);
  void ClearStuckBits();

  // The answer to control character `c` is cut to `length` characters
  // (0: whole again), as a card whose reply was cut short.
  void SetControlReplyLength(char c, int length);
  int control_reply_length(char c) const;
  // Freeze the fixed DPR buffers: the card stops refreshing them (and
  // leaves their handshakes alone) but still answers commands.
  void SetDprFrozen(bool frozen);
  bool dpr_frozen() const;
  // Freeze gathering: the card records no samples (the pointers stay) but
  // gathering still counts as running.
  void SetGatherFrozen(bool frozen);
  bool gather_frozen() const;
  // "LIST GATHER" ends after `words` words (0: the whole buffer).
  void SetGatherListLimit(int words);
  int gather_list_limit() const;
  // The brushless model's settings: a motor's rotor, a phase-current
  // channel's scaling (defaults until set); the version changes with every
  // set, so the model rereads them only then.
  void SetRotor(int motor, const RotorScript& rotor);
  RotorScript rotor(int motor) const;
  void SetPhaseCurrents(int channel, const PhaseCurrentScript& scale);
  PhaseCurrentScript phase_currents(int channel) const;
  uint64_t brushless_version() const { return brushless_version_.load(); }
  // Everything the card received, one entry per command line or control
  // character (control characters are logged as "^X" and the like). The log
  // keeps the latest kLogLimit entries.
  static constexpr size_t kLogLimit = 100000;
  void Log(std::string entry);
  std::vector<std::string> received() const;
  void ClearLog();

 private:
  mutable std::mutex mu_;
  uint32_t block_status_ = 0;
  int block_status_count_ = 0;
  Memory* memory_;
  bool muted_ = false;
  int silence_after_ = -1;    // lines still answered before the silence
  std::string silence_text_;  // or the text that starts it
  bool silence_whole_line_ = false;  // the text must be the whole line
  int silence_count_ = 0;     // lines of silence once started (-1: no end)
  bool silent_ = false;
  bool stop_ = false;  // the silence stops the processor too
  std::vector<std::string> silenced_;  // lines left unanswered since armed
  int inject_error_ = 0;
  int inject_count_ = 0;
  std::string match_pattern_;
  int match_error_ = 0;
  std::chrono::microseconds delay_{0};
  int delay_count_ = 0;
  bool replies_held_ = false;
  int hold_after_ = -1;  // command lines still to come before replies are held
  int answer_fault_after_ = -1;  // command lines still to come before the faulted one
  ArmedAnswerFault answer_fault_;  // the fault to arm there
  ArmedAnswerFault armed_fault_;   // armed, for the answer now being sent
  bool ack_omitted_ = false;
  bool ctrl_x_echo_omitted_ = false;
  std::chrono::microseconds ctrl_x_echo_delay_{0};
  bool dpr_frozen_ = false;
  bool gather_frozen_ = false;
  int gather_list_limit_ = 0;
  int control_cut_[32] = {};
  int status_length_ = 0;
  std::deque<std::string> log_;
  std::map<int, RotorScript> rotors_;
  std::map<int, PhaseCurrentScript> phase_currents_;
  std::atomic<uint64_t> brushless_version_{0};
};

}  // namespace zimo::cardsim
