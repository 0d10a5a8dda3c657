// The controller's tables as the macro variables read them: the axes of a
// coordinate system in table order, their display digits and positions, the
// active tool's offsets, work offsets and tool values, in the units the
// coordinate system's program uses.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "nc/language/variables.h"
#include "nc/translator/control_tables.h"

namespace zimo::nc {

struct NcBlockRecord;

class NcTablesMacroMachine final : public NcMacroMachine {
 public:
  explicit NcTablesMacroMachine(NcControlTables& tables) : t_(tables) {}

  // The block record of each coordinate system: its H selects the tool, and
  // its unit code (G20/G21, as the program set it so far) the units in which
  // offsets, tool values and positions read; that code also becomes the
  // system's current units (the PLC mailbox's) when the record holds one.
  void SetBlock(unsigned cs, const NcBlockRecord* block);
  // The card's answer to a query; none when not set.
  void SetResponder(std::function<std::string(std::string_view)> respond) {
    respond_ = std::move(respond);
  }
  void SetSpranCard(bool spran) { spran_ = spran; }

  unsigned AxisCount(unsigned cs) override;
  char AxisLetter(unsigned cs, unsigned i) override;
  int AxisDigits(unsigned cs, unsigned i) override;
  unsigned ToolCount() override;
  uint32_t MachineType() override;
  bool FiveAxisMode(unsigned cs) override;
  bool SpranCard() override { return spran_; }
  double MachinePosition(unsigned cs, unsigned i) override;
  double CommandedPosition(unsigned cs, unsigned i) override;
  double AxisToolOffset(unsigned cs, unsigned i) override;
  double WorkOffset(unsigned cs, int table, unsigned i) override;
  double ToolVariable(unsigned cs, ToolValue kind, unsigned tool, bool tool_length) override;
  std::string CardResponse(std::string_view query) override {
    return respond_ ? respond_(query) : std::string();
  }

 private:
  const struct NcAxis* AxisAt(unsigned cs, unsigned i);
  bool Metric(unsigned cs);

  // True, with *code, when the record holds the inch or the metric code.
  bool UnitCode(const NcBlockRecord* block, uint32_t* code) const;

  NcControlTables& t_;
  const NcBlockRecord* block_[2] = {nullptr, nullptr};
  std::function<std::string(std::string_view)> respond_;
  bool spran_ = false;
};

}  // namespace zimo::nc
