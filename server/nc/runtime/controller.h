// One NC controller (Control 0 or 1): opened on a card, it drives one or two
// coordinate systems of it with its monitor, parser and fill threads. It
// owns the settings read at open, the copies of the DPR blocks it shares with
// the card's PLC programs, the program buffers, send queues and parser states
// of each coordinate system, the translator's tables and the named locks.
// Both controllers exist for the whole life of the process (NcControllers);
// they are only opened and closed.
//
// Lock order everywhere: buffer(cs), then control, then error.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nc/language/block_record.h"
#include "nc/language/group_table.h"
#include "nc/runtime/block_queue.h"
#include "nc/runtime/card_program.h"
#include "nc/runtime/card_side.h"
#include "nc/runtime/dpr_copies.h"
#include "nc/runtime/library_words.h"
#include "nc/runtime/locks.h"
#include "nc/runtime/monitor_parts.h"
#include "nc/runtime/settings.h"
#include "nc/translator/axes.h"
#include "nc/translator/control_tables.h"
#include "nc/translator/offsets.h"
#include "nc/translator/program_text.h"
#include "nc/translator/settings_store.h"
#include "nc/translator/subprogram_path.h"
#include "nc/translator/tools.h"
#include "nc/translator/translator.h"

namespace zimo::nc {

class NcDryRunMacros;
class NcControl;

// Parser states of a coordinate system (see parser_thread.h).
enum NcParserStateValue : uint32_t {
  kStateParse = 0,
  kStateRestart = 1,
  kStateIdle = 2,
  kStateDropThenIdle = 3,
  kStateDropThenParse = 4,
  kStateEndCalled = 5,
  kStateCall = 6,
  kStateHeldBlock = 7,
  kStateLogFlags = 8,
  kStateEndMain = 9,
  // A restart that ends idle (an error stopped the parsers meanwhile).
  kStateRestartThenIdle = 10,
};

// What the controller reports to its clients (the automation object fills
// these in; unset members report nothing, a question answers 0).
struct NcControlEvents {
  std::function<void(uint32_t id, const std::string& text)> message;
  std::function<long(uint32_t id, const std::string& text)> ask;
  // A search's progress: the line reached; 1 goes on, anything else stops.
  std::function<long(unsigned cs, uint32_t line)> search_progress;
};

// What the controller calls of the operator actions; unset: the step is
// left out.
struct NcControlHooks {
  // PrepareCard's panel steps: coordinate system 0 and, with OperationMode
  // 1, the panel defaults (axis, jog, speed, coolant and spindle selection).
  std::function<void(NcControl&)> panel_defaults;
  // PrepareCard: every origin of cs cleared.
  std::function<void(NcControl&, unsigned cs)> clear_origins;
  // The jog selection (probing restates it).
  std::function<void(uint32_t)> set_jog_select;
  // An operator action by its number (75 kills every motor, 65 aborts):
  // the monitor's reaction to the NC error level.
  std::function<void(NcControl&, uint32_t action)> operator_action;
  // The card's PLC asks for a machine shutdown (traced, never carried out).
  std::function<void(NcControl&)> machine_shutdown;
};

// The error of a resume that cannot go on from where the card stopped.
inline constexpr uint32_t kErrResumeRefused = 0xC0110069;

// The state of one coordinate system.
struct NcCoordSysState {
  NcBlockQueue queue;                   // blocks waiting for the fill thread
  std::atomic<uint32_t> parserState{kStateIdle};
  NcFillModeState fill;                 // the fill thread's mode (NCBUFFERMODE)
  // The translator's switch to a cycle file: the parser turns it into a mark
  // in the queue, and parses on only once the fill thread has streamed it.
  NcFillModeState parserFill;
  std::atomic<bool> streamPending{false};
  NcCycleFiles cycleFiles;              // the lathe cycle's output stream
  std::unique_ptr<NcProgramBuffer> mainProgram;
  std::unique_ptr<NcProgramBuffer> mdiProgram;
  NcProgramBuffer* currentProgram = nullptr;  // main, MDI or a called level
  NcBlockRecord lastBlock{};
  NcBlockRecord previousBlock{};
  // The block record a search from the start saved, restored by a search
  // that goes on.
  NcBlockRecord savedSearchBlock{};
  bool savedSearchValid = false;
  // The statement line that waits for the card in state 7.
  std::string heldLine;
  std::array<int, 9> displayOrder{-1, -1, -1, -1, -1, -1, -1, -1, -1};
  uint32_t displayedAxes = 0;
  uint32_t programMode = 0;
  // The block of the main program an abort cut short (0: none), sent again
  // as the rest of its move, and what the card reported of that move.
  uint32_t cutLine = 0;
  NcResumeCut cut{};
  // Set when the parser reads the first line after a resume's place (a
  // statement line, a call or a block): the next block translated goes on
  // in the program's own modal state; when that place's next line is the
  // cut one (line resumeCutLine of program resumeCutProgram), its block
  // goes on from where the card stopped. Only that line's: a cut line that
  // leaves no block now (its words from variables that are vacant on the
  // second reading) passes the rest to no other line.
  bool resumeRestate = false;
  uint32_t resumeCutLine = 0;
  uint32_t resumeCutProgram = 0;
};

class NcControl : private NcCardOwner {
 public:
  explicit NcControl(unsigned control_index);
  virtual ~NcControl();
  NcControl(const NcControl&) = delete;
  NcControl& operator=(const NcControl&) = delete;

  // --- Open and close (open_close.cc) ---
  // Opens the controller on card `device`: true on success. While the
  // controller already runs (`clients_present`), only checks the device:
  // the same one succeeds at once, another one fails and keeps the binding.
  // The card part of an earlier close still running is waited for at most
  // `close_wait`; the open fails when it runs on.
  bool Open(uint32_t device, bool clients_present = false,
            std::chrono::milliseconds close_wait = kCloseWait);
  // Stops the threads, saves what is kept and releases the card and locks.
  // The card's part (the threads' last exchanges, the saves, the card's
  // close) runs on a thread of its own and is waited for at most kCloseWait:
  // a card that stopped answering keeps the caller (the server's serving
  // thread) no longer. The host's part follows once that thread has ended,
  // at once or at the controller's next open or close. The controller is
  // closed either way; false (with a stop record naming the card) when the
  // card left the close's own command unanswered or its part had not
  // ended within kCloseWait.
  bool Close();
  bool is_open() const { return open_.load(); }
  // Whether the card's part of a close still runs.
  bool closing() const { return closeRunning_.load(); }
  // Waits at most `limit` for the card's part of a close, then finishes
  // the close on the host; false when it still runs.
  bool WaitForClose(std::chrono::milliseconds limit);
  static constexpr std::chrono::milliseconds kCloseWait{2000};
  // Calls `wake` (on whichever thread) once the card part of a close has
  // ended: at once when none runs. For a caller that waits for it while
  // serving other calls.
  void WakeWhenCloseEnds(std::function<void()> wake);
  // How long a client's open waits, serving, for an earlier close's card
  // part and its own card work together: the close's saves alone can take
  // seconds on a busy disk, while a card that stopped answering keeps either
  // running for minutes. Past it the open is refused, unless its card still
  // answers the open's work: then the span runs from the card's last answer.
  static constexpr std::chrono::milliseconds kOpenAfterCloseWait{30000};
  // However long its card keeps answering, an open is refused this long
  // after the call.
  static constexpr std::chrono::milliseconds kOpenLongestWait{120000};
  // When an open called with `deadline` (its call plus kOpenAfterCloseWait)
  // is refused, asked now: the deadline, or kOpenAfterCloseWait after the
  // card last kept the open waiting (NcLibraryCard::SilentSince) when that
  // is later, but no later than kOpenLongestWait after the call.
  std::chrono::steady_clock::time_point OpenBound(
      std::chrono::steady_clock::time_point deadline) const;

  // Card work a client asked for (a load, the operator's rewind) runs on a
  // thread of its own while the server's serving thread goes on serving
  // (server/nc/automation/errand.h). BeginErrand counts one in and gives it
  // its turn; false, with nothing to run, once the controller is closed or
  // closing. The errands of a controller work one at a time in the order
  // they were asked (WaitForErrandTurn), so the load asked last is the one
  // that stays; EndErrand counts one out and hands the turn on. The
  // threads' stop (a close, the server's end) waits for the errands first:
  // they use what the close takes down.
  bool BeginErrand(uint64_t* turn);
  void WaitForErrandTurn(uint64_t turn);
  void EndErrand();
  void WaitForErrands();
  // Calls `wake` (on whichever thread) once no errand is under way: at once
  // when none is. For a caller that waits for them while serving.
  void WakeWhenErrandsEnd(std::function<void()> wake);
  // Whether an errand was asked and has not ended (it may hold a program
  // lock while its card keeps it waiting). False on the thread of the
  // controller's errand at work: the others asked wait for their turn and
  // hold nothing yet.
  bool ErrandUnderWay();
  // A client's open run apart from the serving thread (its card work waits
  // for the card there: server/nc/automation/zimo_nc_object.cc). Counted
  // from before it starts to its end; meanwhile the clients' calls on the
  // controller are answered without touching it (it is being built), and
  // the threads' stop (the server's end) waits for it.
  void BeginOpenApart();
  void EndOpenApart();
  bool OpenApartUnderWay() const { return opensApart_.load() != 0; }
  // For the trace of an open refused at its bound: the step it was at, how
  // long it had been there, and when its card last answered.
  std::string OpenStep() const;
  // Calls `wake` (on whichever thread) once no open runs apart: at once
  // when none does.
  void WakeWhenOpenApartEnds(std::function<void()> wake);

  // Whether the controller is closed or closing (no client's call changes
  // it any more).
  bool closed() const { return closed_.load(); }
  // Whether a search of either system is under way (it may be asking its
  // client, its program lock given back meanwhile).
  bool SearchUnderWay() const {
    return searchRunning_[0].load() > 0 || searchRunning_[1].load() > 0;
  }

  // --- Card set-up (card_setup.cc) ---
  // The reset handshake with the card's reset program, then PrepareCard.
  // The card is waited for with no lock held; the state the reset changes
  // is taken under the buffer locks, then the control lock. A card that
  // leaves a set-up command unanswered ends the preparation there, with a
  // stop record naming the command.
  void SyncWithCard();
  void PrepareCard();
  // The operator's reset: SyncWithCard on a thread of the controller's own,
  // so the caller (the server's serving thread) goes on at once. A request
  // while a reset runs is covered by that reset.
  void RequestReset();
  // Waits for a requested reset to end.
  void WaitForReset();
  bool reset_running() const { return resetRunning_.load(); }

  // --- Threads (monitor_thread.cc, parser_thread.cc, fill_thread.cc) ---
  bool StartParserThread();
  bool StartFillThread();
  bool StartMonitorThread();
  void StopParserThread();
  void StopFillThread();
  void StopMonitorThread();
  // Parser, fill, monitor; also called at the server's shutdown.
  void StopNcThreads();
  void SetParserState(unsigned cs, uint32_t state);
  uint32_t parser_state(unsigned cs) const { return cs_[cs & 1u].parserState.load(); }
  void SetBufferMode(unsigned cs, int mode) { cs_[cs & 1u].fill.SetBufferMode(mode); }
  bool AnyProgramRunning();
  // Whether the card's rotary buffer is open (its DPR copy, or the state
  // this controller's last rotary command left).
  bool RotaryOpen();
  // Whether the rotary buffers are about to be reset: the panel's mode
  // change is not yet carried out, or a system's restart or buffer reset is
  // still to come. A cycle start then would run blocks the reset drops.
  bool RotaryResetPending();
  // Whether any of the three worker threads runs.
  bool threads_running() const {
    return parserThread_.joinable() || fillThread_.joinable() || monitorThread_.joinable();
  }

  // --- Rotary commands and the block queue (rotary_commands.cc) ---
  bool EnqueueBlock(unsigned cs, std::string_view text);
  // The mark where the cycle output file streams (see NcCoordSysState).
  void EnqueueCycleStream(unsigned cs);
  void EmptyQueue(unsigned cs);
  void EmptyAllQueues();
  void ResetRotary(unsigned cs, bool clear_program);
  void CloseRotary(bool clear);
  void OpenRotary(unsigned cs);

  // --- Handshake words of the NC data block ---
  uint32_t CardProgramId(unsigned cs);
  uint32_t CardProgramLine(unsigned cs);
  // Read afresh from the card.
  uint32_t CardBlockSequence(unsigned cs);
  // After the card's program in cs was aborted: the program's resume line
  // (the last line not sent again) from the card's line word read afresh,
  // and whether the block of that line was cut short. The card sets the
  // word as a block starts; the block ended when every axis stands at the
  // end point of the card's last move, else the rest of it is sent again.
  // The line counts only when the card's program id word (read afresh)
  // names `program`. Otherwise, or when the card does not say where it
  // stands, returns the reason the resume cannot go on.
  const char* NoteInterruptedBlock(unsigned cs, NcProgramBuffer& program);
  // After an abort that is to be resumed: notes the interrupted block of
  // the current program and sets it to be read again from its first line
  // (the start of its pass), sending from there on only what the card has
  // not run. When that place is not known, records why and returns false:
  // the caller then stops the card there. Under the buffer lock.
  bool ReadAgainToCardLine(unsigned cs);
  void SetCardProgramId(unsigned cs, uint32_t value);
  void SetCardProgramLine(unsigned cs, uint32_t value);
  void SetCardBlockSequence(unsigned cs, uint32_t value);
  // Any dword, word or float of the NC data block, the card and the copy.
  void SetSharedDword(uint32_t offset, uint32_t value);
  void SetSharedWord(uint32_t offset, uint16_t value);
  void SetSharedFloat(uint32_t offset, float value);

  // --- Program buffers (program_buffers.cc, text_buffers.cc) ---
  std::unique_ptr<NcProgramBuffer> CreateProgram(unsigned cs, std::string_view path,
                                                 uint32_t repeat, NcProgramBuffer* caller,
                                                 bool create_when_missing = false);
  NcProgramBuffer* BufferForMode(unsigned cs);
  bool ExecutingProgram(unsigned cs, NcProgramBuffer** out);
  void RewindProgram(unsigned cs, bool abort);
  void AbortProgram(unsigned cs, bool rewind);
  // Aborts the card's program and sets the parser to go on from the line
  // the card reached, or, where that is not known, stops the card there.
  // Under the buffer lock.
  // `restart`: the parser's restart (states 1 and 10), which ends idle
  // when an error asked for that before or while it ran.
  void AbortToCardLine(unsigned cs, bool restart = false);
  bool SearchText(unsigned cs, std::string_view text, bool case_sensitive, bool from_start);
  bool SearchLine(unsigned cs, uint32_t line, bool from_start);
  bool LoadProgram(unsigned cs, std::string_view path);
  void CloseMainProgram(unsigned cs);
  // Client text into the MDI buffer (mdi) or the current program; the text's
  // length. The text is kept in memory of the buffer's own.
  size_t SetTextBuffer(unsigned cs, bool mdi, std::string_view text, uint32_t repeat);
  size_t LoadTextBuffer(unsigned cs, std::string_view text, uint32_t repeat);
  std::string ShowTextBuffer(unsigned cs, bool mdi);
  void ClearTextBuffer(unsigned cs);
  void KeepLastBlock(unsigned cs);
  bool HasProgram(unsigned cs);

  // --- Errors (forwarded to the error list) ---
  void RecordError(unsigned cs, const NcErrorReport& report) override;
  void AddError(uint32_t id, NcErrorMode mode, NcErrorType type, uint32_t line, char axis,
                std::string text = {});

  // --- State ---
  uint32_t deviceNumber() const { return deviceNumber_; }
  unsigned controlIndex() const { return controlIndex_; }
  NcLocks& locks() { return locks_; }
  NcLibraryCard& card() { return card_; }
  NcSettings& store() { return *store_; }
  NcSystemSettings& settings() { return settings_; }
  NcDprCopies& dpr() { return dpr_; }
  NcCoordSysState& cs(unsigned cs) { return cs_[cs & 1u]; }
  NcAxisTable& axes() { return axes_; }
  NcTranslator& translator() { return translator_; }
  const NcGroupTable& codes() const { return codes_; }
  NcControlEvents& events() { return events_; }
  NcControlHooks& hooks() { return hooks_; }
  std::array<std::atomic<uint32_t>, 3>& logFlags() { return logFlags_; }
  // The macro side: variables, aliases, calls (null before the first open).
  NcDryRunMacros* macros() { return macros_.get(); }
  // The monitor's words, errors and counters (null before the first open).
  NcMonitorParts* parts() { return parts_.get(); }
  // The one-off card programs (zero shift, PLC table writes).
  NcOneOffPrograms& oneOff() { return oneOff_; }
  // Where errors and messages go to the clients (null: nowhere).
  void set_client_events(NcClientEvents* events) { clientEvents_ = events; }
  uint32_t numCoordSys() const { return settings_.numCoordSys; }
  uint32_t currentMode() const { return currentMode_.load(); }
  bool searching(unsigned cs) const { return searching_[cs & 1u]; }
  // The records reported so far, oldest first (under the error lock).
  std::vector<NcErrorReport> ErrorRecords();

  // The server's own file, whose folder completes the setting paths.
  void set_module_path(std::string path) { modulePath_ = std::move(path); }
  const std::string& module_path() const { return modulePath_; }

 private:
  friend class NcControlTestAccess;
  friend struct NcMonitor;
  friend struct NcParser;
  friend struct NcParserSteps;
  friend struct NcFiller;
  friend struct NcOpenSteps;
  friend struct NcProgramOps;

  // The close's card part (on its own thread) and host part (on the
  // caller's, once the card part has ended).
  void CloseOnCard(bool held);
  void CloseOnHost();
  // The close's save of the variables and counters before it stops the
  // threads, waiting on none that waits on the card (the control lock at
  // most kEarlySaveLockWait).
  void SaveBeforeStop();
  static constexpr std::chrono::milliseconds kEarlySaveLockWait{250};
  // The three worker threads stopped and joined (and a reset still running).
  void StopWorkers();

  // The preparation's end on an unanswered command: its record; true then.
  bool PreparationEnded();
  // An open whose card left a command unanswered: a record naming the
  // command, the controller closed again; false then (the open's result).
  bool OpenFailedSilent(const std::string& command);
  // PrepareCard's two halves: the card's set-up commands and the read of
  // its host block, with no lock held (false: the card fell silent, the
  // preparation ended); then the host's state from them, under the buffer
  // and control locks the caller holds.
  bool SendSetupCommands(uint32_t* host_block);
  void ApplyPreparation(const uint32_t* host_block);

  // NcCardOwner
  void QueueCardLine(unsigned cs, std::string_view text) override;
  void RequestParserState(unsigned cs, int state) override;
  void NotifyMessage(uint32_t id, std::string_view text) override;
  long AskClient(uint32_t id, std::string_view text) override;
  double AxisCommandedPosition(unsigned cs, char letter) override;
  uint16_t SharedWordCopy(uint32_t offset) override;
  void SetSharedWordCopy(uint32_t offset, uint16_t value) override;

  // Identity, card and locks.
  uint32_t deviceNumber_ = 0;
  unsigned controlIndex_ = 0;
  std::atomic<bool> open_{false};
  // Set by Close, cleared by the next Open; closes_ counts the closes.
  std::atomic<bool> closed_{false};
  std::atomic<uint32_t> closes_{0};
  NcLocks locks_;
  NcLibraryCard card_;
  std::unique_ptr<NcSettings> store_;
  NcSystemSettings settings_;
  std::string modulePath_;

  // DPR copies.
  NcDprCopies dpr_;

  // Per coordinate system.
  std::array<NcCoordSysState, 2> cs_;

  // Machine, axes and the translator's tables.
  NcAxisTable axes_;
  std::array<CoordSysOffsets, 2> offsets_{};
  NcToolTable tools_;
  NcGroupTable codes_{};
  NcControlTables tables_;
  NcTranslator translator_;
  std::unique_ptr<NcDryRunMacros> macros_;
  uint32_t displayedAxesTotal_ = 0;
  uint32_t hasCombinedAxis_ = 0;
  int selectedAxis_ = -1;

  // Threads.
  std::thread parserThread_, fillThread_, monitorThread_;
  // The operator's reset (RequestReset).
  std::mutex resetMutex_;
  std::thread resetThread_;
  std::atomic<bool> resetRunning_{false};
  std::atomic<bool> parserRunning_{false}, fillRunning_{false}, monitorRunning_{false};
  // Errands under way (BeginErrand).
  std::mutex errandMutex_;
  std::condition_variable errandsEnded_;
  // Turns given and turns ended: the errands under way are the difference.
  uint64_t errandsAsked_ = 0, errandsDone_ = 0;
  // Whom to tell when the errands under way have ended.
  std::vector<std::function<void()>> errandWakes_;
  // Opens apart under way (BeginOpenApart) and whom to tell when they end.
  std::mutex openApartMutex_;
  std::condition_variable opensApartEnded_;
  std::atomic<int> opensApart_{0};
  std::vector<std::function<void()>> openApartWakes_;
  // The card's part of a close; hostCloseDue_: its host part is still to do.
  std::mutex closeMutex_;
  std::condition_variable closeEnded_;
  std::thread closeThread_;
  std::atomic<bool> closeRunning_{false};
  bool hostCloseDue_ = false;
  // Whom to tell when the running close's card part ends.
  std::vector<std::function<void()>> closeWakes_;
  // The command of the last close's card part the card left unanswered
  // (empty: none), set by that part's thread before it ends.
  std::string closeUnanswered_;

  // Other state.
  // Every program buffer's id, main, MDI and called alike (parser threads
  // of both coordinate systems call).
  std::atomic<uint32_t> programCounter_{0};
  std::array<std::atomic<uint32_t>, 3> logFlags_{};
  std::unique_ptr<NcLibraryWords> words_;
  std::unique_ptr<NcMonitorParts> parts_;
  NcClientEvents* clientEvents_ = nullptr;
  std::atomic<uint32_t> currentMode_{0};  // the panel mode the monitor carried out
  // The panel mode whose change the monitor has carried out (restarts set).
  std::atomic<uint32_t> settledMode_{0};
  uint32_t panelAxisSelect_ = 0;
  uint32_t hostFlags_ = 0;
  int64_t hourMeterLast_ = -1;  // the monitor's previous pass, ms
  // Per coordinate system: its next block restates the modal defaults (a
  // restart) or the modal state (a search); each system's parser takes its
  // own, never the other's.
  std::array<std::atomic<bool>, 2> resetDone_{};
  std::array<std::atomic<bool>, 2> searching_{};
  // The searches of the system reading its program (its lock let go while
  // the client is asked how it goes on; a client's handler may search again
  // from inside the question): a cycle start waits for their end.
  std::array<std::atomic<int>, 2> searchRunning_{};
  NcControlEvents events_;
  NcControlHooks hooks_;
  std::mutex earlyErrorsMutex_;
  // One rotary-buffer command sequence at a time (reset, open, close).
  std::recursive_mutex rotaryMutex_;
  NcOneOffPrograms oneOff_{rotaryMutex_};
  // What this controller last left the card's rotary buffer: the DPR copy
  // of the card's state follows only with the mirror's next refresh.
  std::atomic<bool> rotaryOpen_{false};
  // A ring reset left an older card with I57 off (it missed the line that
  // turns it on again, and the offers ended): the close's card part offers
  // it once more, so the card is not left so by a closed controller.
  std::atomic<bool> ringLineLeft_{false};
  std::vector<NcErrorReport> errors_;
};

// The program lock of coordinate system `cs`, held for a scope by a call the
// server's one serving thread serves (a client's program query, a search).
// Taken as NcHold takes it, except while an errand of the controller is
// under way: the errand may hold the lock through a silent card's time-outs
// (up to about a minute), and every client of both controllers would wait
// with the serving thread. Then the wait ends after kServingProgramWait and
// gave_up() tells so: the caller answers as it does with no program. Only
// the serving thread starts errands, so one cannot begin while such a call
// waits unbounded. A lock refused otherwise (an empty handle before the
// first open, a wait that would close a ring) leaves it unheld as NcHold
// does, and the caller goes on as it did with NcHold.
class NcServingHold {
 public:
  NcServingHold(NcControl& control, unsigned cs);
  ~NcServingHold() { Release(); }
  NcServingHold(const NcServingHold&) = delete;
  NcServingHold& operator=(const NcServingHold&) = delete;
  // Whether the lock is held afterwards.
  bool Take();
  void Release() {
    if (held_) (void)mutex_->Unlock();
    held_ = false;
  }
  bool held() const { return held_; }
  // Whether the last Take ended at the bound, an errand holding the lock.
  bool gave_up() const { return gave_up_; }

 private:
  NcControl* control_;
  platform::NamedMutex* mutex_;
  bool held_ = false;
  bool gave_up_ = false;
};

// The two controllers of the process, built on first use and kept to its end.
NcControl& NcControllers(unsigned index);
// The server's shutdown: stops the threads of both controllers.
void StopAllNcThreads();

}  // namespace zimo::nc
