// What an operator can do to one controller: panel selections, jogging and
// homing, program control, switches, overrides and zero shifts.
//
// Selections and requests go to the host words, and also to the panel words
// when no card PLC mirrors them (OperationMode 1); a request bit is raised
// only while the card's PLC has it clear. Some actions send card commands. The actions keep no state of their
// own: everything lives in the words and the NC data block.
//
// What the actions need of the controller comes through NcActionsPort and
// the references of NcActionsSetup; tests fake both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nc/runtime/nc_data_words.h"
#include "nc/runtime/panel_words.h"

namespace zimo::platform {
class NamedMutex;
}

namespace zimo::nc {

class NcCardSide;
class NcOneOffPrograms;
struct NcAxis;
struct NcAxisTable;
struct NcGroupTable;
struct NcSystemSettings;

// What the actions ask of the controller beyond the words and the card.
class NcActionsPort {
 public:
  virtual ~NcActionsPort() = default;
  // Whether the card has a rotary buffer open (ZimoDPRRotBufOpen).
  virtual bool RotaryBufferOpen() = 0;
  // Whether a reset of the rotary buffer is still to come (a mode change
  // not yet carried out, a restart or a ring reset pending): the buffer
  // holds blocks the reset drops, so a run or step started now would run
  // them and be aborted. Holds, aborts and kills are never held back.
  virtual bool RotaryResetPending() { return false; }
  // Whether a client's program load or rewind of the controller works
  // apart (it may hold a program lock through a silent card's time-outs):
  // a start then waits for a program lock a bounded time
  // (kServingProgramWait, locks.h) and is refused past it.
  virtual bool ErrandUnderWay() { return false; }
  // Whether the controller was closed (or is closing): a start that comes
  // to the card after that is refused.
  virtual bool Closed() { return false; }
  // The card's type code (below 4: the older generation) and SPRAN flag.
  virtual uint32_t CardType() = 0;
  virtual bool Spran() = 0;
  // The axis the panel's selection names; null when none is selected.
  virtual const NcAxis* SelectedAxis() = 0;
  // Whether a program runs in any coordinate system.
  virtual bool AnyProgramRunning() = 0;
  // The current program of cs: false when there is none; else whether it is
  // a called subprogram and its full path. Called without the control lock
  // held (it may take the buffer lock of cs).
  virtual bool CurrentProgram(unsigned cs, bool* called, std::string* path) = 0;
  // The line of cs the card reports reached (handshake word).
  virtual uint32_t CardProgramLine(unsigned cs) = 0;
  // Rewinds cs with the abort sent; false when it failed (cs has no
  // program). The caller holds the buffer lock of cs and the control lock.
  virtual bool RewindProgram(unsigned cs) = 0;
  // The second log flag: cycle start records which program starts.
  virtual bool LogStarts() = 0;
  // An operator message (mode message, operator type, line 0, no axis)
  // into the error list, with its formatted text.
  virtual void RecordMessage(uint32_t id, const std::string& text) = 0;
  // A Message event to the clients (not recorded).
  virtual void SendMessage(uint32_t id, const std::string& text) = 0;
  // A cycle start: the part's start time becomes now unless one is set.
  virtual void StartPart() = 0;
};

// The controller's parts the actions work on; all outlive the actions.
struct NcActionsSetup {
  NcWordCard* words = nullptr;   // panel, host and NC data words by offset
  NcCardSide* card = nullptr;    // commands, program modes, motors
  NcDprCopies* copies = nullptr;
  // "ZimoNC%d" and "ZimoNCBuffer%d%d" of the controller; null: none (tests on
  // one thread).
  platform::NamedMutex* control_lock = nullptr;
  platform::NamedMutex* buffer_lock[2] = {nullptr, nullptr};
  NcAxisTable* axes = nullptr;
  // operationMode, numCoordSys, machineType, leastJogIncrement and the
  // override limits.
  const NcSystemSettings* settings = nullptr;
  // The stored codes of coordinateSystemSet and coordSystemSetCancel.
  const NcGroupTable* codes = nullptr;
  NcActionsPort* port = nullptr;
  // The controller's one-off card programs (the zero shift); null: sent
  // without the controller's sequence lock.
  NcOneOffPrograms* one_off = nullptr;
};

// Looks an axis up by its letter in cs (case ignored); 'S' finds the spindle
// wherever it is configured. Null when nothing answers to the letter.
const NcAxis* FindAxisByLetter(const NcAxisTable& axes, unsigned cs, char letter);

// Operator message ids.
namespace opmsg {
inline constexpr uint32_t kStartMain = 0x40110001;
inline constexpr uint32_t kRestartMain = 0x40110002;
inline constexpr uint32_t kSingleCycle = 0x40110003;
inline constexpr uint32_t kAmplifiersOff = 0x40110004;
inline constexpr uint32_t kStepHold = 0x40110005;
inline constexpr uint32_t kQuit = 0x40110006;
inline constexpr uint32_t kFeedHoldRestart = 0x40110011;
inline constexpr uint32_t kAutoCycleStart = 0x40110012;
inline constexpr uint32_t kFeedHold = 0x40110013;
inline constexpr uint32_t kAbort = 0x40110014;
inline constexpr uint32_t kNotHomed = 0x40110015;
inline constexpr uint32_t kRewindWhileRunning = 0x40110027;
inline constexpr uint32_t kNoProgram = 0xC0110067;
}  // namespace opmsg

class NcOperatorActions {
 public:
  explicit NcOperatorActions(const NcActionsSetup& setup);
  NcOperatorActions(const NcOperatorActions&) = delete;
  NcOperatorActions& operator=(const NcOperatorActions&) = delete;

  NcPanelWords& words() { return words_; }
  NcDataWords& data() { return data_; }

  // --- Selections (operator_selections.cc) ---
  // A mode outside 1..3 selects manual (2). Returns 1.
  int SetMode(uint32_t mode);
  // 0 when the controller has no such coordinate system; else selects it and
  // applies the current axis, jog, speed and increment selections again.
  int SetCoordSystem(uint32_t cs);
  // Panel axis code 1..9 (X, Y, Z, A, B, C, U, V, W); one field for the
  // controller, cs selects nothing.
  void SetAxisSelect(unsigned cs, uint32_t code);
  void SetJogSelect(uint32_t jog);
  // 0 (nothing written) while the host plays the panel and a coordinate
  // system is not stopped or jog-held; a speed outside 1..5 becomes 3 there.
  int SetSpeedSelect(uint32_t speed);
  int SetDistanceSelect(uint32_t distance);
  // Spindle command 1..5; other values change nothing (false).
  bool SetSpindleSelect(uint32_t spindle);
  // 2 flood, 3 mist, 4 both; anything else switches both off.
  void SetCoolantSelect(uint32_t coolant);
  // The controller's panel at card set-up (after the machine type):
  // coordinate system 0 and, while the host plays the panel, the default
  // selections (axis X, continuous jog, speed 1, coolant off, spindle 2).
  void ApplyPanelDefaults();

  // --- Switches (operator_selections.cc) ---
  void SetSingleBlock(bool on);
  void SetOptionalStop(bool on);
  void SetBlockDelete(bool on);
  void SetFlood(bool on);
  void SetMist(bool on);
  void SetDryRun(unsigned cs, bool on);
  void SetMachineLock(bool on);
  // Panel switch k = 1..8 (false for another k); switch 0 is the PLC's own.
  bool SetPanelSwitch(unsigned k, bool on);
  void SetPanelSwitch0(bool on);

  // --- Jog, homing and programs (program_actions.cc) ---
  // '+', '-' or '/'; 1 when a jog mode is set and the button has a bit.
  int PanelJogButton(char button);
  void HomeAxes(bool all);
  // `action` is the card command's letter (A, H, K, R, S, Q).
  void ProgramAction(unsigned cs, char action);
  int ProgramActionAll(char action);
  // 0 when the card's mode is manual (nothing done), the start was refused
  // (the request not raised) or the card left an exchange unanswered (the
  // start ended there, and recorded so), else 1.
  int CycleStart();
  int FeedHold();
  // 0 while a program runs or when a rewind failed.
  int RewindAll();

  // --- Overrides and zero (origin_actions.cc) ---
  // Percent, 0..the maximum, ignored while cs holds or jog-holds; true when
  // written.
  bool SetFeedOverride(unsigned cs, double value);
  bool SetRapidOverride(unsigned cs, double value);
  // adr: letter slot 0..8 (A, B, C, X, Y, Z, U, V, W); used without all. 0
  // and nothing changed for an adr outside 0..8, else 1.
  int SetOrigin(unsigned cs, bool all, int adr, bool clear, double value, bool metric);
  int ZeroShift(unsigned cs, bool all, int adr, bool clear, double value, bool metric);

 private:
  bool HostPlaysPanel() const;
  uint32_t NumCoordSys() const;
  // ProgramActionAll; *no_buffer (when given) is set when a run or step
  // found no rotary buffer open (nothing of the host's to start, nothing
  // refused).
  int ActionAll(char action, bool* no_buffer);
  // CycleStart's work, under the card watch CycleStart keeps.
  int StartCycle();
  // Records an operator message formatted with one insert.
  void Record(uint32_t id, std::string_view insert = {});
  void Send(std::string_view text);
  // "&<cs+1>" followed by `rest`.
  void SendCs(unsigned cs, std::string_view rest);
  // A switch: its request bit of host word 4 and its state bit in panel word 2.
  void Switch(unsigned request_on_bit, NcWordField state, bool on);
  // The value in the axis's unit, halved for X of a lathe in diameter
  // programming.
  double ZeroValue(int slot, const NcAxis& axis, double value, bool metric);
  const NcAxis* AxisAtSlot(unsigned cs, int slot) const;

  NcActionsSetup setup_;
  NcPanelWords words_;
  NcDataWords data_;
};

}  // namespace zimo::nc
