// Programmable data input: the data-setting code either changes the host's
// work offsets and tool values (no L word) or goes to the card as text (with
// L), and the shared-memory write goes to the card after its words are
// checked. Errors are recorded as code errors of the block's line; a block
// with an error writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zimo::nc {

class NcCardSide;
class NcLineWriter;
struct NcBlockRecord;
struct NcGroupTable;

// A value of a tool record that data input sets.
enum class NcToolField : int {
  kComp,      // cutter radius ("comp")
  kOffset,    // geometry offset of a letter A..W ("ofsa".."ofsw")
  kWear,      // wear of a letter X..W
  kCompWear,  // cutter radius wear ("compwear")
};

// What the host data input needs of the offset and tool layers.
class NcDataInputPort {
 public:
  virtual ~NcDataInputPort() = default;
  // value from the block's units into the units of the axis of slot.
  virtual double ConvertUnits(unsigned cs, int slot, double value, bool metric) = 0;
  // Work offset G54..G59 (entry 0..5) of the axis of slot.
  virtual double WorkOffset(unsigned cs, int slot, int entry) = 0;
  virtual void SetWorkOffset(unsigned cs, int slot, int entry, double value) = 0;
  // A value of tool 1..numTools; slot names the letter for offsets and wear.
  // The radius (kComp) is in the units of X's axis, as ConvertUnits gave it.
  virtual double ToolValue(int tool, NcToolField field, int slot) = 0;
  virtual void SetToolValue(int tool, NcToolField field, int slot, double value) = 0;
};

struct NcDataInputContext {
  unsigned cs = 0;
  uint32_t line = 0;  // reported with errors
  NcBlockRecord* block = nullptr;
  const NcGroupTable* table = nullptr;
  NcCardSide* card = nullptr;
  int machine_type = 1;  // 2: lathe
  int num_tools = 0;
  bool five_axis = false;
  bool spran_card = false;  // the newer card generation: a larger shared memory
  int non_axis_precision = 9;
  // Address slots A..W that have an axis in the coordinate system (bit per slot).
  uint32_t axis_slots = 0;
};

// The block's values into the host's work offsets and tool values.
void ApplyDataInput(const NcDataInputContext& c, NcDataInputPort& port);

// The card text of a data-input block with L; characters written, 0 when
// nothing is written (also after an error).
std::size_t WriteDataInputText(const NcDataInputContext& c, NcLineWriter& out);

// After a data-input text of a tool's values went out (forms 10 and 11, as
// WriteDataInputText left the block: L and P the tool), the same values into
// the host's tool record, which the translator reads for the tool texts it
// sends later (the cutter radius of a D word, the lengths): form 10 sets the
// radius from R and the geometry offsets from the axis words, form 11 the
// radius wear from R and the wear of X..W. The values are set, as an
// assignment such as #2401 = 3 sets them.
void MirrorToolDataInput(const NcDataInputContext& c, NcDataInputPort& port);

// The card text of a shared-memory write; 0 after an error.
std::size_t WriteSharedMemoryText(const NcDataInputContext& c, NcLineWriter& out);

}  // namespace zimo::nc
