#include "nc/runtime/plc_table_hooks.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "nc/language/group_table.h"
#include "nc/runtime/card_program.h"
#include "nc/runtime/controller.h"
#include "nc/runtime/nc_data_words.h"
#include "nc/translator/code_name.h"
#include "nc/translator/line_writer.h"
#include "nc/translator/tool_comp.h"

namespace zimo::nc {
namespace {

constexpr uint32_t kProgramStopped = 0;
constexpr int kToolLengthGroup = 8;

class PlcTableWrites {
 public:
  explicit PlcTableWrites(NcControl& c) : c_(c) {}

  // At the write (under the buffer and control locks): the host's TOOL
  // entries follow at once (the answer reads Z's), the card's lines are
  // made when they can be sent.
  void ReapplyTool(unsigned cs) {
    cs &= 1u;
    NcTranslator& t = c_.translator();
    if (t.tables == nullptr || cs >= c_.numCoordSys()) return;
    const std::unique_ptr<NcBlockRecord> block = CardModalBlock(cs);
    ApplyToolLengthOffsets(*t.tables, cs, static_cast<int>(block->addr_value[kSlotH]), *block);
    toolWanted_[cs] = true;
  }

  void ResendOffsets(unsigned cs) {
    cs &= 1u;
    NcTranslator& t = c_.translator();
    if (t.tables == nullptr || t.tables->offsets == nullptr || cs >= c_.numCoordSys()) return;
    offsetsWanted_[cs] = true;
  }

  // What waits for each stopped coordinate system goes out as one card
  // program, made from the state of that moment (the program that ran
  // meanwhile may have changed the card's tool or the selected offsets); a
  // system a one-off program left pointing at it is pointed back at its
  // rotary buffer once that program has ended.
  void SendPending() {
    NcOneOffPrograms& one_off = c_.oneOff();
    for (unsigned cs = 0; cs < 2; ++cs) {
      const bool wanted = toolWanted_[cs] || offsetsWanted_[cs];
      if (!wanted && !one_off.PointsAway(cs)) continue;
      if (c_.cs(cs).programMode != kProgramStopped) continue;
      std::vector<std::string> lines;
      if (wanted && !MakeLines(cs, &lines)) continue;
      // The check and the sending under one lock: a zero shift that starts
      // a one-off program meanwhile is seen by the check.
      std::lock_guard<std::recursive_mutex> sequence(one_off.sequence());
      if (CardRunsProgram(cs)) continue;
      if (!wanted) {
        one_off.PointBack(c_.card(), cs);
        continue;
      }
      toolWanted_[cs] = offsetsWanted_[cs] = false;
      if (!lines.empty()) {
        one_off.Run(c_.card(), cs, c_.RotaryOpen(), c_.card().CardType() < 4, lines);
      }
    }
  }

 private:
  // The lines that wait for cs, made under its buffer lock (only tried, as
  // the mailbox does: false leaves them for the next pass) and the control
  // lock: the translator's formatters and the tables are the parser's.
  bool MakeLines(unsigned cs, std::vector<std::string>* lines) {
    platform::NamedMutex& buffer_lock = c_.locks().buffer(cs);
    const platform::Status taken = buffer_lock.Lock(std::chrono::milliseconds(0));
    if (!taken.ok() && taken.code() != platform::Code::kAbandoned) return false;
    struct Release {
      platform::NamedMutex& lock;
      ~Release() { (void)lock.Unlock(); }
    } release{buffer_lock};
    NcHold control(c_.locks().control());
    NcTranslator& t = c_.translator();
    if (t.tables == nullptr || t.tables->offsets == nullptr) return true;
    const std::unique_ptr<NcBlockRecord> block = CardModalBlock(cs);
    char text[kNcLineCapacity];
    // A word that holds no tool length code (never set, or another group's)
    // would call that code's routine with the TOOL entries as axis words.
    if (toolWanted_[cs] && ClassifyGCode(c_.codes(), block->group_code[8]) == kToolLengthGroup) {
      const double tool = block->addr_value[kSlotH];
      ApplyToolLengthOffsets(*t.tables, cs, static_cast<int>(tool), *block);
      NcLineWriter line(text, sizeof text);
      WithBlock(cs, *block, [&] {
        FormatGCodeName(line, cs, block->group_code[8]);
        line.Printf("H%lf", tool);
        FormatOffsetArguments(t, cs, line, kCoordTool);
      });
      if (!line.overflowed()) lines->emplace_back(line.view());
    }
    if (toolWanted_[cs] || offsetsWanted_[cs]) {
      NcLineWriter line(text, sizeof text);
      WithBlock(cs, *block, [&] {
        FormatGCodeName(line, cs, SelectionCode((*t.tables->offsets)[cs]));
        FormatActiveWorkOffsetArguments(t, cs, line);
      });
      if (!line.overflowed()) lines->emplace_back(line.view());
    }
    return true;
  }

  // The card's own word, not the status copy (which lags behind a program
  // this controller has just started): bit 0 of the first status word of
  // "&n??" is set while the system runs a program. No answer counts as
  // running (try again on the next pass).
  bool CardRunsProgram(unsigned cs) {
    std::string reply;
    const uint32_t word = c_.card().Ask("&" + std::to_string(cs + 1) + "??", &reply);
    if ((word >> 28) == 0xC || reply.size() < 6) return true;
    const unsigned long first = std::strtoul(reply.substr(0, 6).c_str(), nullptr, 16);
    return (first & 1u) != 0;
  }

  // The modal state of the coordinate system with the tool length state the
  // card has active: its group-8 code and tool offset number from the NC
  // data words (the parser may have read ahead of the card).
  std::unique_ptr<NcBlockRecord> CardModalBlock(unsigned cs) {
    NcCoordSysState& s = c_.cs(cs);
    auto block = std::make_unique<NcBlockRecord>(s.currentProgram != nullptr
                                                     ? s.currentProgram->block
                                                     : s.lastBlock);
    const NcDprCopies& words = c_.dpr();
    block->group_code[8] = static_cast<int16_t>(words.Shared<uint16_t>(ncdata::GroupCode(cs, 8)));
    block->addr_value[kSlotH] = words.Shared<uint16_t>(ncdata::ActiveToolOffset(cs));
    return block;
  }

  // The offset arguments read the block's tool-length state: run `write`
  // with the translator pointed at `block`, then put its pointer back.
  template <typename F>
  void WithBlock(unsigned cs, NcBlockRecord& block, F write) {
    NcTranslatorCs& state = c_.translator().cs[cs];
    NcBlockRecord* const was = state.block;
    state.block = &block;
    write();
    state.block = was;
  }

  // The group-14 code of the selection the offsets record.
  int32_t SelectionCode(const CoordSysOffsets& o) const {
    const NcGroupTable& g = c_.codes();
    if (o.machineCoords) return g[kSelectWorkCoordNull];
    if (o.extendedNumber != 0) return g[kAdditionalWorkSysSel];
    static constexpr GFunction kWork[] = {kSelectWorkCoordSys1, kSelectWorkCoordSys2,
                                          kSelectWorkCoordSys3, kSelectWorkCoordSys4,
                                          kSelectWorkCoordSys5, kSelectWorkCoordSys6};
    const int k = o.workKind >= 0 && o.workKind < 6 ? o.workKind : 0;
    return g[kWork[k]];
  }

  NcControl& c_;
  // What waits for the system to stop (only the monitor thread touches it):
  // the tool applied again (its line and the offsets'), the offsets alone.
  std::array<bool, 2> toolWanted_ = {false, false};
  std::array<bool, 2> offsetsWanted_ = {false, false};
};

}  // namespace

NcTablesPlcPort::Hooks MakePlcTableHooks(NcControl& control) {
  auto writes = std::make_shared<PlcTableWrites>(control);
  NcTablesPlcPort::Hooks hooks;
  hooks.reapply_tool = [writes](unsigned cs) { writes->ReapplyTool(cs); };
  hooks.resend_offsets = [writes](unsigned cs) { writes->ResendOffsets(cs); };
  hooks.send_pending = [writes] { writes->SendPending(); };
  return hooks;
}

}  // namespace zimo::nc
