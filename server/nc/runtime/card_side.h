// The card side of an open NC controller over the server's library object:
// every command, DPR access and rotary operation goes to the controller's
// card; what belongs to the controller (its error list, send queues, parser
// states, client events and its copy of the NC data block) goes through the
// small port NcCardOwner, which the controller implements and tests fake.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "nc/language/nc_types.h"
#include "nc/translator/own_work.h"

namespace zimo::nc {

// What the card made of a command whose reply was read.
enum class NcCommandReply {
  kTaken,       // answered without an error: the card ran it
  kRefused,     // answered with an error: the card did not run it
  kUnanswered,  // timed out or failed, or left out (the card already silent)
};

// What the card side hands back to the controller that owns it.
class NcCardOwner {
 public:
  virtual ~NcCardOwner() = default;
  virtual void RecordError(unsigned cs, const NcErrorReport& report) = 0;
  virtual void QueueCardLine(unsigned cs, std::string_view text) = 0;
  virtual void RequestParserState(unsigned cs, int state) = 0;
  virtual void NotifyMessage(uint32_t id, std::string_view text) = 0;
  virtual long AskClient(uint32_t id, std::string_view text) = 0;
  // The commanded position of the axis of `letter` in cs, 0 for none.
  virtual double AxisCommandedPosition(unsigned cs, char letter) = 0;
  // The controller's copy of the NC data block (DPR 15232..15727), under its
  // control lock: read a 16-bit word; write it to the copy only.
  virtual uint16_t SharedWordCopy(uint32_t offset) = 0;
  virtual void SetSharedWordCopy(uint32_t offset, uint16_t value) = 0;
};

// A piece of the calling thread's card work (a rewind, a load) that ends at
// the card's first unanswered exchange: from the watch's start the thread's
// commands, DPR reads and DPR writes to that card (through NcLibraryCard and
// NcLibraryWords) note whether the card answered them (a command whose reply
// timed out or failed, a DPR access the library could not make), and once
// one went unanswered the thread reaches that card no more: what follows
// returns at once, as in a preparation. Watches of the same card on one
// thread nest (the inner ones join the outermost); a watch of another card
// while one runs, or none given, watches nothing.
class NcCardWatch {
 public:
  explicit NcCardWatch(const NcCardSide* card);
  ~NcCardWatch();
  NcCardWatch(const NcCardWatch&) = delete;
  NcCardWatch& operator=(const NcCardWatch&) = delete;

  // The first unanswered exchange of the thread's watch, as "The card
  // (device D) did not answer X": handed out once, to the first caller that
  // asks after it happened (each piece of the work asks at its end and the
  // one that met it records it); empty when none, or handed out before.
  static std::string TakeUnanswered();
  // When this piece of the work is the first to take the unanswered
  // exchange: one stop record on `card` naming it and what was `ended`
  // ("the rewind was ended there."), told each time (a client's work that
  // failed again says so).
  static void RecordUnanswered(NcCardSide& card, const std::string& ended);
  // Whether the calling thread watches `card` and it left an exchange
  // unanswered: the card access is to be left out.
  static bool Silent(const NcCardSide* card);
  // Whether the calling thread watches `card`.
  static bool Covers(const NcCardSide* card);
  // Notes an exchange with `card` (of `device`) the card did not answer,
  // when the thread watches it: a command in double quotes, a DPR access
  // as "the write of bits F..L of DPR O".
  static void NoteUnanswered(const NcCardSide* card, uint32_t device, const std::string& what);

 private:
  bool outermost_ = false;
  bool joined_ = false;
};

class NcLibraryCard : public NcCardSide, public NcOwnWorkClock {
 public:
  NcLibraryCard(uint32_t device, NcCardOwner& owner) : device_(device), owner_(&owner) {}

  uint32_t device() const { return device_; }
  void set_device(uint32_t device) { device_ = device; }

  // --- NcCardSide ---
  void RecordError(unsigned cs, const NcErrorReport& report) override;
  void QueueCardLine(unsigned cs, std::string_view text) override;
  void SendCommand(std::string_view line) override;
  void StoreChange(std::string_view line) override;
  void Pause(unsigned milliseconds) override;
  int16_t GetIVariable(unsigned number, int16_t default_value) override;
  uint32_t GetDprBits(uint32_t offset, unsigned first, unsigned count) override;
  bool GetDprBit(uint32_t offset, unsigned bit) override;
  void SetDprBit(uint32_t offset, unsigned bit, bool value) override;
  void WriteDprDword(uint32_t offset, uint32_t value) override;
  double BiasPosition(unsigned motor, double scale) override;
  double MasterPosition(unsigned motor, double scale) override;
  double NetActualPosition(unsigned motor, double scale) override;
  double MotorCommandedPosition(unsigned motor, double scale) override;
  double FollowingError(unsigned motor, double scale) override;
  uint32_t MotorMotion(unsigned motor) override;
  bool HomeComplete(unsigned motor) override;
  void MotorStatusWords(unsigned motor, uint32_t* servo, uint32_t* status,
                        bool* older_card) override;
  double CommandedPosition(unsigned cs, char letter) override;
  uint32_t ProgramMode(unsigned cs) override;
  void NotifyMessage(uint32_t id, std::string_view text) override;
  long AskClient(uint32_t id, std::string_view text) override;
  void SetParserState(unsigned cs, int state) override;
  uint16_t ReadSharedWord(uint32_t offset) override;
  void WriteSharedWord(uint32_t offset, uint16_t value) override;
  void SetSharedWordCopy(uint32_t offset, uint16_t value) override;

  // --- What the runtime itself uses of the card ---
  // One control character sent as a command, its reply dropped.
  void SendControl(char character);
  // One control character sent alone (no line end).
  void SendChar(char character);
  // A command whose reply is read whether or not the thread watches the
  // card: what the card made of it. One left unanswered is noted as
  // SendCommand notes it (to the thread's watch or preparation); on a
  // watched or preparing thread whose card fell silent it is left out.
  NcCommandReply SendCommandReadingReply(std::string_view line);
  // A line sent without waiting for a reply ("enable plc 1").
  void SendLine(std::string_view line);
  // A command and its reply (at most `limit` characters); the library's
  // result word.
  uint32_t Ask(std::string_view command, std::string* reply, uint32_t limit = 50);
  // DPR by byte offset.
  void ReadMemory(uint32_t offset, void* destination, uint32_t length);
  void WriteMemory(uint32_t offset, const void* source, uint32_t length);
  uint32_t ReadDword(uint32_t offset);
  // Whether a rotary buffer is open, from the card's global status asked
  // now (^G): the DPR copy may predate a command just sent. The DPR copy's
  // answer when the card gives no status.
  bool RotaryBufferOpen();
  // The card's type code (below 4: the older generation) and whether it is
  // a SPRAN card.
  uint32_t CardType();
  bool Spran();
  // The motor's commanded position asked of the card now (not a DPR copy),
  // in counts over `scale`; none when the card gives no number.
  std::optional<double> AskCommandedPosition(unsigned motor, double scale);

  // The card's preparation (a reset) on the calling thread: from
  // BeginPreparation to EndPreparation the thread's commands note whether
  // the card answered, and once one went unanswered (its exchange timed
  // out) the thread sends nothing more to the card: the commands, questions
  // and reads that follow return at once (a question answers nothing, an
  // I-variable its default, a read leaves its destination).
  void BeginPreparation();
  void EndPreparation();
  // Whether a command (or DPR write) of the calling thread's preparation
  // went unanswered, and which: a command in double quotes, a write as
  // "the write of bit B of DPR O".
  bool PreparationSilent() const { return SkipSilent(); }
  // Whether the last preparation (ended or not, on whichever thread) met
  // an unanswered command or DPR write.
  bool LastPreparationSilent() const { return silent_.load(); }
  std::string UnansweredCommand() const;
  // Whether the calling thread runs the card's preparation (a watch is then
  // left to it: its own record says what went unanswered).
  bool PreparingHere() const { return Preparing(); }
  // Whether the calling thread's preparation or watch of this card met an
  // unanswered exchange: its card access is left out.
  bool Silenced() const { return SkipSilent(); }
  // When the card last answered an exchange of this controller (a
  // command, a control character or a question), or the device was last
  // opened: the open's bound runs from here while the card keeps answering.
  std::chrono::steady_clock::time_point LastAnswer() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(lastAnswer_.load()));
  }
  void NoteCardReached() {
    lastAnswer_ = std::chrono::steady_clock::now().time_since_epoch().count();
  }
  // Since when the card has kept the preparation waiting: its last answer
  // or the end of the preparation's last read of its own settings or files
  // (NcOwnWork), whichever came later; now while such a read is under way.
  // Once an exchange of the preparation went unanswered, its last answer.
  // The open's bound runs from here, so a server that reads slowly on a
  // crowded processor does not take its own slowness for the card's.
  std::chrono::steady_clock::time_point SilentSince() const;
  // The preparing thread's clock (BeginPreparation names it).
  void OwnWorkBegins() override;
  void OwnWorkEnds() override;

 private:
  // True when the calling thread prepares the card and it fell silent: the
  // card access is to be left out.
  bool SkipSilent() const;
  bool Preparing() const;
  // The calling thread watches this card (NcCardWatch) and does not prepare it.
  bool Watching() const;
  bool Noting() const { return Preparing() || Watching(); }
  void NoteAnswer(uint32_t word, std::string_view command);
  // An exchange of the calling thread the card did not answer: to its
  // watch, or to its preparation.
  void NoteUnanswered(const std::string& what);
  // A DPR block write of a watched thread: false when it was left out or
  // the library could not make it (noted).
  bool WatchedWrite(uint32_t offset, const void* source, uint32_t length);

  uint32_t device_;
  NcCardOwner* owner_;
  std::atomic<std::thread::id> preparer_{};
  std::atomic<bool> silent_{false};
  std::atomic<std::chrono::steady_clock::rep> lastAnswer_{0};
  std::atomic<int> ownWork_{0};
  std::atomic<std::chrono::steady_clock::rep> ownWorkEnded_{0};
  mutable std::mutex unansweredMutex_;
  std::string unanswered_;
};

}  // namespace zimo::nc
