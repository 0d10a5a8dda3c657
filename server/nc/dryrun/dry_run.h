// A dry run of a part program: the controller's tables are loaded from the
// NC settings, and each program line goes through the parser's per-line
// step (read the line, start the block, parse its words, translate it, the
// end-of-block handshake) as the runtime's parser thread will run it, with
// every wait on the card satisfied at once. Every queued line is also put
// through the card's rotary converter. Nothing reaches a card. When a lathe
// cycle switches the coordinate system to stream its cycle file, the file's
// lines are queued as the fill thread sends them, before anything queued
// after the switch; then the queued blocks follow again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "nc/language/nc_types.h"

namespace zimo::nc {

struct NcProgramBuffer;

// The card side of a dry run: DPR words in memory, card commands and
// questions logged (no client: every question is answered no), errors and
// queued lines kept in order.
class NcDryRunCard : public NcCardSide {
 public:
  void RecordError(unsigned cs, const NcErrorReport& report) override;
  void QueueCardLine(unsigned cs, std::string_view text) override;
  void SendCommand(std::string_view line) override;
  void StoreChange(std::string_view line) override;
  void Pause(unsigned) override {}
  int16_t GetIVariable(unsigned, int16_t default_value) override { return default_value; }
  uint32_t GetDprBits(uint32_t offset, unsigned first, unsigned count) override;
  bool GetDprBit(uint32_t offset, unsigned bit) override;
  void SetDprBit(uint32_t offset, unsigned bit, bool value) override;
  double BiasPosition(unsigned, double) override { return 0.0; }
  double MasterPosition(unsigned, double) override { return 0.0; }
  double NetActualPosition(unsigned, double) override { return 0.0; }
  double MotorCommandedPosition(unsigned, double) override { return 0.0; }
  double FollowingError(unsigned, double) override { return 0.0; }
  uint32_t MotorMotion(unsigned) override { return 0; }
  bool HomeComplete(unsigned) override { return true; }
  void MotorStatusWords(unsigned, uint32_t* servo, uint32_t* status, bool* older) override;
  double CommandedPosition(unsigned, char) override { return 0.0; }
  uint32_t ProgramMode(unsigned) override { return 1; }  // running
  void NotifyMessage(uint32_t id, std::string_view text) override;
  long AskClient(uint32_t id, std::string_view text) override;
  void SetParserState(unsigned, int) override {}
  uint16_t ReadSharedWord(uint32_t offset) override;
  void WriteSharedWord(uint32_t offset, uint16_t value) override;
  void SetSharedWordCopy(uint32_t offset, uint16_t value) override;

  struct Line {
    unsigned cs;
    std::string text;
  };
  std::vector<Line> queued;
  std::vector<std::pair<unsigned, NcErrorReport>> errors;
  std::vector<std::string> commands;
  std::map<uint32_t, uint32_t> dpr;
  std::map<uint32_t, uint16_t> shared_words;
};

struct NcDryRunOptions {
  int device = 0;
  int controller = 0;
  unsigned cs = 0;
  // The card the converter writes for (0: the first card).
  uint32_t converter_device = 0;
  // The most parser steps (lines read, ends of called programs) one run may
  // take: a program that never ends ("N1 GOTO 1", a WHILE whose condition
  // stays true) stops there with an error instead of running forever. The
  // dry run has no operator to stop it. 0: no bound.
  uint64_t step_limit = 1'000'000;
};

// The result of a run.
struct NcDryRunResult {
  bool ok = true;         // no converter error, no statement line
  std::string stopped;    // why the run stopped early ("" at the program's end)
  uint32_t blocks = 0;    // lines translated
  uint64_t steps = 0;     // parser steps taken
};

class NcDryRun {
 public:
  // Loads the controller's settings (the registry of the current ZIMO_HOME).
  explicit NcDryRun(const NcDryRunOptions& options);
  ~NcDryRun();
  NcDryRun(const NcDryRun&) = delete;
  NcDryRun& operator=(const NcDryRun&) = delete;

  // Runs the program file (Windows or host path). A missing file fails with
  // the error recorded.
  NcDryRunResult RunFile(std::string_view path);
  // Runs program text held in memory.
  NcDryRunResult RunText(std::string_view text);

  // One step of the parser on the current program: false at its end or
  // when the run must stop (see the result).
  bool Step(NcDryRunResult* result);

  NcDryRunCard& card();
  // Queued lines (CR shown as "\r") and then the error records.
  void Print(std::ostream& out) const;
  // Drops the queued lines and errors kept so far (a long run keeps none).
  void set_keep_lines(bool keep);
  // Writes each queued line to out the moment it is queued, as Print would
  // (CR shown as "\r"), and keeps none of them: a program of any length
  // runs in bounded memory. Print then adds only the error records. null
  // (the default): the lines are kept for Print.
  void set_output(std::ostream* out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "\r" for every carriage return of text.
std::string ShowCarriageReturns(std::string_view text);
// Writes text to out with "\r" for every carriage return, then a line end.
void WriteShownLine(std::ostream& out, std::string_view text);

}  // namespace zimo::nc
