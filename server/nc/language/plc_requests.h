// The card PLC's data requests through the DPR mailbox: reads and writes of
// tool values and work offsets kept by the host, and lines printed to the
// probe report from the format-text table with values the PLC sends one by
// one. The request words come in from the card side; the answer, the
// effects on the tables and the host flags go out.
#pragma once

#include <cstdint>
#include <string>

#include "nc/language/dprnt.h"
#include "nc/language/nc_types.h"

namespace zimo::nc {

// Mailbox words by DPR byte offset.
inline constexpr uint32_t kDprPlcRequest = 14324;  // bit 0 pending, bit 1 write
inline constexpr uint32_t kDprPlcIndex = 14328;    // u16, and the command above it
inline constexpr uint32_t kDprPlcValue = 14332;    // float

// Host flags: what the PLC changed.
inline constexpr uint32_t kHostFlagTools = 1u << 0;
inline constexpr uint32_t kHostFlagOffsets = 1u << 1;

// A tool value the PLC reads or writes.
enum class NcPlcToolField {
  kLengthGeometry,  // Z geometry offset
  kLengthWear,      // Z wear offset
  kRadius,          // "comp"
  kRadiusWear,      // "compwear"
  kLength,          // "length"
  kGeometry,        // geometry offset of a letter
  kWear,            // wear offset of a letter
  kDirection,       // tip direction
};

// The controller's tables as the requests reach them, in the current units
// of the coordinate system.
class NcPlcDataPort {
 public:
  virtual ~NcPlcDataPort() = default;
  // The coordinate system selected on the panel.
  virtual unsigned SelectedCs() = 0;
  // Tool values of tool 1..numTools (letter for kGeometry and kWear).
  virtual double ToolValue(unsigned cs, NcPlcToolField field, unsigned tool, char letter) = 0;
  virtual void SetToolValue(unsigned cs, NcPlcToolField field, unsigned tool, char letter,
                            double value) = 0;
  // Work offsets: table -1 the common table, 0..5 G54..G59, 6 + g the
  // extended table g.
  virtual double WorkOffset(unsigned cs, int table, char letter) = 0;
  virtual void SetWorkOffset(unsigned cs, int table, char letter, double value) = 0;
  // The active tool length offset number, cutter-compensation offset number
  // and work offset table (as above).
  virtual unsigned ActiveToolOffset(unsigned cs) = 0;
  virtual unsigned ActiveCutterOffset(unsigned cs) = 0;
  virtual int ActiveWorkTable(unsigned cs) = 0;
  // Applies the active tool to the card again; the Z axis's resulting
  // compensation.
  virtual double ReapplyTool(unsigned cs) = 0;
  // Sends the active offsets to the card again.
  virtual void ResendOffsets(unsigned cs) = 0;
};

// A print the PLC announced and is sending values for.
struct NcPlcPrint {
  static constexpr int kValues = 8;
  double remaining = 0.0;
  unsigned next_slot = 0;  // 0: no print in progress; else 1..8, 9 when full
  double values[kValues] = {};
  uint16_t text_index = 0;
};

// The PLC side of a controller.
struct NcPlcMailbox {
  NcPlcPrint print;
  uint32_t host_flags = 0;
  const NcFormatTexts* texts = nullptr;
  std::string report_path;  // host path of the probe report, "" for none
};

// Serves the pending request (the caller holds the control lock and has
// seen bit 0 of the request word set) and clears the pending bit.
void HandlePlcRequest(NcCardSide& card, NcPlcDataPort& port, NcPlcMailbox& mailbox);

// The host flags; the bits of mask are cleared after reading.
uint32_t TakeHostFlags(NcPlcMailbox& mailbox, uint32_t mask);

}  // namespace zimo::nc
