// How one IZimoNC row checks its arguments before its method runs, and the
// facts each row keeps beside its member (the argument checks and the
// controller operation it calls). The rows themselves are in
// nc_method_rows.cc: one line per member makes its description, its
// dispatch binding and these facts.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "automation/dispatch_table.h"

namespace zimo::server {

class ZimoNC;

// The order of the three common checks. P: a required pointer (or required
// input text) missing gives E_POINTER; C: Control outside 0..1 and S: coord
// outside 0..1 give E_INVALIDARG. The argument ranges of a row (motor,
// tool, the coordinate system of a few rows) come after all three.
enum class NcCheckOrder : uint8_t {
  kPointersFirst,       // P C S: the rule of the interface
  kRangesFirst,         // C S P: the rows marked "ranges first"
  kControlPointerCoord, // C P S
  kPointerCoordControl, // P S C
};

struct NcChecks {
  NcCheckOrder order = NcCheckOrder::kPointersFirst;
  bool control = true;    // the first argument is Control
  int8_t coord = -1;      // the argument that selects a coordinate system
  uint16_t texts = 0;     // input texts that must not be null (argument bits)
  int8_t motor = -1;      // an argument indexing the displayed axes, 0..8
  int8_t tool = -1;       // an argument indexing the tool table, 0..99
  int8_t extra_cs = -1;   // a second coordinate-system argument (0..1), outside the ordered checks
};

struct NcRowFacts {
  automation::DispId id;
  std::string_view name;
  uint16_t kind;
  NcChecks checks;
  std::string_view operation;  // what the row calls of the controller
};

class NcMethodRows {
 public:
  using Table = automation::DispatchTable<ZimoNC>;
  struct Row {
    automation::MemberInfo member;
    Table::Binding binding;
    NcChecks checks;
    std::string_view operation;
  };

  NcMethodRows(std::string_view name, const automation::Guid& iid, std::span<const Row> rows);
  NcMethodRows(const NcMethodRows&) = delete;
  NcMethodRows& operator=(const NcMethodRows&) = delete;

  const automation::InterfaceInfo& info() const { return info_; }
  const Table& table() const { return table_; }
  const std::vector<NcRowFacts>& facts() const { return facts_; }

 private:
  std::vector<automation::MemberInfo> members_;
  std::vector<NcRowFacts> facts_;
  automation::InterfaceInfo info_;
  Table table_;
};

// The rows of IZimoNC.
const NcMethodRows& IZimoNCRows();

}  // namespace zimo::server
