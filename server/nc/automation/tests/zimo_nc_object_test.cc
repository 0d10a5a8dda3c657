// The NC object's interface against its published list, and its argument
// rules and own logic: every member refuses a wrong kind, a Control or coord
// out of range and a missing pointer in its row's order; the mends' ranges;
// the code numbers and texts, the error snapshot, the tool record, the MDI
// text slots and the client lists. No card is opened here.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "nc/automation/mdi_slots.h"
#include "nc/automation/nc_client_lists.h"
#include "nc/automation/nc_enums.h"
#include "nc/automation/nc_interface_golden.h"
#include "nc/automation/zimo_nc_object.h"
#include "nc/runtime/controller.h"
#include "nc/runtime/nc_data_words.h"
#include "nc/runtime/panel_words.h"
#include "nc/translator/axes.h"
#include "nc/translator/tools.h"
#include "temp_home.h"

namespace zimo::server {
namespace zimo_nc_object_test {
namespace {

using automation::DispId;
using automation::E_INVALIDARG;
using automation::E_POINTER;
using automation::HRESULT;
using automation::MemberInfo;
using automation::ParamDir;
using automation::S_FALSE;
using automation::S_OK;
using automation::Variant;

// One parsed line of the published list: a hex id, a name, a kind word and the parameter codes
// joined by single spaces.
struct GoldenRow {
  DispId id;
  std::string name;
  uint16_t kind;
  std::string params;
};

// Reads kIZimoNCGolden line by line and skips blank lines. Each line gives an id, a name and a
// kind word, then the remaining words are joined by single spaces. The kind word "get" or "put"
// maps to the property kinds, and any other word maps to a method. The id is parsed as hex, so
// "A1" becomes 0xA1, and std::stoul throws on a line whose id is not hex.
std::vector<GoldenRow> Golden() {
  std::vector<GoldenRow> rows;
  std::istringstream lines(kIZimoNCGolden);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::istringstream words(line);
    std::string id, name, kind, p, params;
    words >> id >> name >> kind;
    while (words >> p) params += (params.empty() ? "" : " ") + p;
    const uint16_t k = kind == "get"   ? automation::kPropertyGet
                       : kind == "put" ? automation::kPropertyPut
                                       : automation::kMethod;
    rows.push_back({static_cast<DispId>(std::stoul(id, nullptr, 16)), name, k, params});
  }
  return rows;
}

// Writes one letter per parameter in the same format as the golden rows, with '*' after any
// parameter that is not input-only and '?' for a type outside the switch. For example, an input
// VT_I4 followed by an output VT_BSTR gives "l b*".
std::string Described(const MemberInfo& m) {
  std::string out;
  for (const automation::ParamInfo& p : m.params) {
    char c = '?';
    switch (p.type) {
      case automation::VT_I4: c = 'l'; break;
      case automation::VT_I2: c = 's'; break;
      case automation::VT_UI1: c = 'c'; break;
      case automation::VT_R8: c = 'd'; break;
      case automation::VT_BSTR: c = 'b'; break;
      case automation::VT_VARIANT: c = 'v'; break;
      default: break;
    }
    if (!out.empty()) out += ' ';
    out += c;
    if (p.dir != ParamDir::kIn) out += '*';
  }
  return out;
}

// Compares position by position, so a member moved to another slot fails even when its id, name
// and parameters are unchanged.
TEST(ZimoNCInterfaceTest, TheRowsAreThePublishedListInSlotOrder) {
  const std::vector<GoldenRow> golden = Golden();
  const automation::InterfaceInfo& info = kIZimoNC;
  EXPECT_EQ(info.name, "IZimoNC");
  ASSERT_EQ(info.members.size(), golden.size());
  for (size_t i = 0; i < golden.size(); ++i) {
    SCOPED_TRACE(golden[i].name);
    EXPECT_EQ(info.members[i].id, golden[i].id);
    EXPECT_EQ(info.members[i].name, golden[i].name);
    EXPECT_EQ(info.members[i].kind, golden[i].kind);
    EXPECT_EQ(Described(info.members[i]), golden[i].params);
  }
  // Every DISPID from 1 to 0xA1 but the unused ones is there.
  for (DispId id : {0x7, 0x14, 0x2B, 0x2C, 0x43, 0x44, 0x47, 0x5F, 0x86}) {
    for (const GoldenRow& r : golden) EXPECT_NE(r.id, id);
  }
  EXPECT_EQ(golden.front().name, "Open");
  EXPECT_EQ(golden.back().id, 0xA1);
}

TEST(ZimoNCInterfaceTest, EnumerationsKeepTheirValues) {
  EXPECT_EQ(NC_MODE_MDI, 3);
  EXPECT_EQ(NC_EDM, 5);
  EXPECT_EQ(NC_JOG_LAST, 5);
  EXPECT_EQ(NC_SPEED_HIGH, 5);
  EXPECT_EQ(NC_SELECTW, 9);
  EXPECT_EQ(NC_ADR_X, 3);
  EXPECT_EQ(NC_ADR_UNKNOWN, 26);
  EXPECT_EQ(NC_RESETBUFFER, 2);
  EXPECT_EQ(NC_PRG_JOGSTOP, 5);
  EXPECT_EQ(NC_MOTIONMODE_PVT, 5);
  EXPECT_EQ(NC_SPINDLE_CW, 3);
  EXPECT_EQ(NC_COOLANT_BOTH, 4);
  EXPECT_EQ(NC_TIMEBASE_FPR, 3);
  EXPECT_EQ(NC_FEEDRATE_INVERSE, 1);
  EXPECT_EQ(NC_TOOLOFSTYPE_LIFETIME, 11);
  EXPECT_EQ(NC_TOOLDIRECTION_END, 9);
  EXPECT_EQ(NC_FERR, 5);
  EXPECT_EQ(NC_ERR_FATAL, 3);
  EXPECT_EQ(NC_ERR_OPERMSG, 5);
  EXPECT_EQ(NC_COORDTYPE_G54P1, 25);
}

class NcObjectTest : public ::testing::Test {
 protected:
  // An output or retval parameter becomes a reference to the given slot. An input parameter gets a
  // valid value of its type, and 'X' serves as an axis letter. VT_I4 and the other types get 0, so
  // Control 0 and coord 0 are in range.
  Variant Argument(const automation::ParamInfo& p, Variant* target) {
    if (p.dir != ParamDir::kIn) return Variant::ByRef(target, p.type);
    switch (p.type) {
      case automation::VT_I2: return Variant(int16_t{'X'});
      case automation::VT_UI1: return Variant(uint8_t{'X'});
      case automation::VT_R8: return Variant(1.0);
      case automation::VT_BSTR: return Variant(u"X");
      default: return Variant(int32_t{0});
    }
  }
  std::vector<Variant> Arguments(const MemberInfo& m) {
    std::vector<Variant> args;
    // The i-th argument binds outs_[i], so each reference argument writes to its own slot.
    for (size_t i = 0; i < m.ArgCount(); ++i) args.push_back(Argument(m.params[i], &outs_[i]));
    return args;
  }
  // with_result false passes no result pointer, which is how a missing retval pointer is posed.
  HRESULT Call(const MemberInfo& m, std::vector<Variant> args, bool with_result = true) {
    Variant result;
    return object_->Invoke(m.id, m.kind, args, with_result ? &result : nullptr, nullptr);
  }

  zimo::testing::TempHome home_;
  std::shared_ptr<ZimoNC> object_ = std::make_shared<ZimoNC>(nullptr);
  Variant outs_[16];
};

// The expected answer when both a pointer and a range are wrong.
HRESULT BothAtOnce(const NcChecks& c) {
  // Only the two orders that check pointers before ranges answer E_POINTER. All other orders
  // answer E_INVALIDARG.
  return c.order == NcCheckOrder::kPointersFirst || c.order == NcCheckOrder::kPointerCoordControl
             ? E_POINTER
             : E_INVALIDARG;
}

// One table over every row: a wrong kind, Control 2, coord 2, a missing
// pointer, a missing pointer with Control 2. None of these reaches the
// controller.
TEST_F(NcObjectTest, EveryRowRefusesBadArgumentsInItsOrder) {
  // The facts follow the members one to one, and the size check makes index r pair them.
  const auto& facts = IZimoNCRows().facts();
  ASSERT_EQ(facts.size(), kIZimoNC.members.size());
  for (size_t r = 0; r < facts.size(); ++r) {
    const MemberInfo& m = kIZimoNC.members[r];
    const NcChecks& c = facts[r].checks;
    SCOPED_TRACE(std::string(m.name) + (m.kind == automation::kPropertyPut ? " put" : ""));
    const std::vector<Variant> good = Arguments(m);
    for (size_t i = 0; i < good.size(); ++i) {
      if (m.params[i].dir != ParamDir::kIn) continue;
      std::vector<Variant> args = good;
      // A text parameter gets a two-element VT_I4 array, and any other input parameter gets a text
      // that is not a number. Either must be answered with DISP_E_TYPEMISMATCH.
      args[i] = m.params[i].type == automation::VT_BSTR
                    ? Variant(automation::SafeArray::Vector(automation::VT_I4, 2))
                    : Variant(u"not a number");
      EXPECT_EQ(Call(m, args), automation::DISP_E_TYPEMISMATCH) << "parameter " << i;
    }
    // The Control case runs only where the row marks it and the first parameter is named Control.
    const bool has_control = c.control && !m.params.empty() && m.params[0].name == "Control";
    if (has_control) {
      std::vector<Variant> args = Arguments(m);
      args[0] = Variant(int32_t{2});
      EXPECT_EQ(Call(m, args), E_INVALIDARG) << "Control 2";
    }
    // c.coord is the index of the coord argument, and a negative value means the row has none.
    if (c.coord >= 0) {
      std::vector<Variant> args = Arguments(m);
      args[static_cast<size_t>(c.coord)] = Variant(int32_t{2});
      EXPECT_EQ(Call(m, args), E_INVALIDARG) << "coord 2";
    }
    for (size_t i = 0; i < m.params.size(); ++i) {
      if (m.params[i].dir == ParamDir::kIn) continue;
      std::vector<Variant> args = Arguments(m);
      const bool retval = m.params[i].dir == ParamDir::kRetval;
      // A plain integer in place of a reference stands for a missing output pointer. A retval is
      // tested by passing no result pointer instead.
      if (!retval) args[i] = Variant(int32_t{0});  // not a reference
      EXPECT_EQ(Call(m, args, !retval), E_POINTER) << "pointer " << i;
      if (has_control) {
        args[0] = Variant(int32_t{2});
        EXPECT_EQ(Call(m, args, !retval), BothAtOnce(c)) << "pointer " << i << " and Control 2";
      }
    }
    for (size_t i = 0; i < m.params.size(); ++i) {
      // c.texts has bit i set when parameter i is a text that must be present. For example, texts
      // 0b100 tests only parameter 2 with a default Bstr.
      if (((c.texts >> i) & 1u) == 0) continue;
      std::vector<Variant> args = Arguments(m);
      args[i] = Variant(automation::Bstr());
      EXPECT_EQ(Call(m, args), E_POINTER) << "text " << i;
    }
  }
}

// Every method acts on its controller whether or not it was opened: with
// good arguments and no controller open (and no card), each answers S_OK or
// S_FALSE and nothing breaks.
TEST_F(NcObjectTest, EveryRowAnswersOnAControllerNeverOpened) {
  for (const MemberInfo& m : kIZimoNC.members) {
    if (m.name == "Open") continue;  // an open would look for the card
    SCOPED_TRACE(std::string(m.name) + (m.kind == automation::kPropertyPut ? " put" : ""));
    // With good arguments on a controller that was never opened, each member must answer S_OK or
    // S_FALSE. A failure prints the code in hex.
    const HRESULT hr = Call(m, Arguments(m));
    EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
  }
  EXPECT_EQ(NcClientLists::Get().Count(0), 0u);
}

TEST_F(NcObjectTest, OpenRefusesBeforeAnythingRuns) {
  int32_t success = 7;
  EXPECT_EQ(object_->Open(8, 0, &success), E_INVALIDARG);
  // A refused Open still writes 0 to success, as its starting value of 7 shows.
  EXPECT_EQ(success, 0);
  success = 7;
  EXPECT_EQ(object_->Open(0, 2, &success), E_INVALIDARG);
  EXPECT_EQ(success, 0);
  const MemberInfo& open = kIZimoNC.members[0];
  // The third argument is a plain integer instead of a reference, so Open answers E_POINTER.
  std::vector<Variant> args = {Variant(int32_t{0}), Variant(int32_t{5}), Variant(int32_t{0})};
  EXPECT_EQ(Call(open, args), E_POINTER);
  // Close by an object that never opened: nothing listed, nothing closed.
  EXPECT_EQ(object_->Close(0), S_OK);
  EXPECT_EQ(NcClientLists::Get().Count(0), 0u);
}

// The ranges the interface left open: each refused before any table is read.
TEST_F(NcObjectTest, ArgumentsThatIndexTablesAreChecked) {
  Variant a, b;
  auto call = [&](DispId id, uint16_t kind, std::vector<Variant> args) {
    Variant result;
    return object_->Invoke(id, kind, args, &result, nullptr);
  };
  auto ref = [](Variant* v, automation::VarType t) { return Variant::ByRef(v, t); };
  using automation::kMethod;
  using automation::VT_BSTR;
  using automation::VT_I4;
  using automation::VT_R8;
  // Each call puts one index out of its range while the other arguments stay valid, for example 9
  // and then -1 as 0x71's third argument.
  EXPECT_EQ(call(0x71, kMethod,
                 {Variant(0), Variant(0), Variant(9), Variant(0), Variant(1), ref(&a, VT_BSTR),
                  ref(&b, VT_BSTR)}),
            E_INVALIDARG);
  EXPECT_EQ(call(0x71, kMethod,
                 {Variant(0), Variant(0), Variant(-1), Variant(0), Variant(1), ref(&a, VT_BSTR),
                  ref(&b, VT_BSTR)}),
            E_INVALIDARG);
  EXPECT_EQ(call(0x9F, kMethod, {Variant(0), Variant(0), Variant(100), ref(&a, automation::VT_VARIANT)}),
            E_INVALIDARG);
  EXPECT_EQ(call(0x52, kMethod, {Variant(0), Variant(0), Variant(-1), ref(&a, VT_I4)}),
            E_INVALIDARG);
  EXPECT_EQ(call(0x3, kMethod, {Variant(0), Variant(2), Variant(u"x.nc")}), E_INVALIDARG);
  EXPECT_EQ(call(0x4, kMethod, {Variant(0), Variant(-1)}), E_INVALIDARG);
  EXPECT_EQ(call(0x6F, kMethod, {Variant(0), Variant(2), ref(&a, VT_I4)}), E_INVALIDARG);
  EXPECT_EQ(call(0x72, automation::kPropertyGet, {Variant(0), Variant(0), Variant(9)}),
            E_INVALIDARG);
  // A missing axis letter names no axis.
  EXPECT_EQ(call(0x54, kMethod,
                 {Variant(0), Variant(0), Variant(1), Variant(automation::Bstr()), Variant(0),
                  Variant(0), ref(&a, VT_R8)}),
            E_INVALIDARG);
  EXPECT_EQ(call(0x55, kMethod,
                 {Variant(0), Variant(0), Variant(1), Variant(automation::Bstr()), Variant(0),
                  Variant(0), Variant(1.0)}),
            E_INVALIDARG);
}

TEST_F(NcObjectTest, ActiveCodesAsNumbersAndTexts) {
  nc::NcControl& c = NcController(0);
  struct Case {
    int16_t stored;
    double number;
    const char* text;
  };
  // The cases give the stored form: thousands carry the decimal part, so 1092 is G92.1, 10060 is
  // G60.10 and 2054 is G54.2, and the negative -5 reads as 0.5.
  const Case cases[] = {
      {1092, 92.1, "G92.1"}, {1, 1.0, "G01"},      {10060, 60.10, "G60.10"},
      {-5, 0.5, "G00.5"},    {17, 17.0, "G17"},    {2054, 54.2, "G54.2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    // The stored value is cast to uint16_t, so -5 is written as 65531 and the getters must read it
    // back as signed to give 0.5.
    c.dpr().SetShared<uint16_t>(nc::ncdata::GroupCode(1, 3), static_cast<uint16_t>(k.stored));
    double number = 0;
    ASSERT_EQ(object_->GetActiveGCode(0, 1, 3, &number), S_OK);
    EXPECT_NEAR(number, k.number, 1e-9);
    automation::Bstr text;
    ASSERT_EQ(object_->GetActiveGCodeStr(0, 1, 3, &text), S_OK);
    EXPECT_EQ(text.ToAnsi(), k.text);
  }
  // Clears the group code, because NcController(0) outlives this object.
  c.dpr().SetShared<uint16_t>(nc::ncdata::GroupCode(1, 3), 0);
}

TEST_F(NcObjectTest, SelectedAxisCodesBeyondTheLettersAreRefused) {
  nc::NcControl& c = NcController(0);
  const uint32_t saved = c.dpr().status[0];
  struct Case {
    uint32_t code;
    HRESULT hr;
    int16_t letter;
  };
  for (const Case& k : {Case{0, S_OK, '-'}, Case{1, S_OK, 'X'}, Case{9, S_OK, 'W'},
                        Case{10, S_OK, '+'}, Case{11, S_FALSE, '?'}, Case{15, S_FALSE, '?'}}) {
    // The selected-axis code sits in bits 8 to 11 of status word 0. Codes 0, 1, 9 and 10 give '-',
    // 'X', 'W' and '+'. Codes 11 and 15 answer S_FALSE, and the letter read back is '?', its value
    // before the call.
    c.dpr().status[0] = (saved & ~0xF00u) | (k.code << 8);
    int16_t letter = '?';
    EXPECT_EQ(object_->GetSelectedAxisChar(0, &letter), k.hr) << k.code;
    EXPECT_EQ(letter, k.letter) << k.code;
  }
  c.dpr().status[0] = saved;
  // No axis selected: nothing is read.
  int32_t motion = 77;
  // With no axis selected the getter answers S_FALSE and motion keeps its 77.
  EXPECT_EQ(object_->GetSelectedAxisMotionMode(0, &motion), S_FALSE);
  EXPECT_EQ(motion, 77);
}

TEST_F(NcObjectTest, WordGettersOutsideTheirBlocksGiveZero) {
  nc::NcControl& c = NcController(1);
  // Word 15 is the last of each 16-word block, so the getters read it, while index 16 gives 0.
  c.dpr().command[15] = 0x1234;
  c.dpr().status[15] = 0x5678;
  int32_t v = -1;
  EXPECT_EQ(object_->GetCommandLong(1, 15, &v), S_OK);
  EXPECT_EQ(v, 0x1234);
  EXPECT_EQ(object_->GetCommandLong(1, 16, &v), S_OK);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(object_->GetStatusLong(1, 15, &v), S_OK);
  EXPECT_EQ(v, 0x5678);
  v = -1;
  EXPECT_EQ(object_->GetStatusLong(1, 16, &v), S_OK);
  EXPECT_EQ(v, 0);
  // Input 8 is no input: 0, and the card is not asked (none is open here).
  v = -1;
  EXPECT_EQ(object_->GetInputLong(1, 8, &v), S_OK);
  EXPECT_EQ(v, 0);
  v = -1;
  EXPECT_EQ(object_->GetOutputLong(1, 8, &v), S_OK);
  EXPECT_EQ(v, 0);
}

TEST_F(NcObjectTest, NextErrorBeforeFirstHasNoMore) {
  automation::Bstr heading(u"h"), message(u"m");
  int32_t more = 7;
  // Before GetFirstError, GetNextError reports no more and leaves heading as passed in. With no
  // errors, GetFirstError gives a count of 0.
  EXPECT_EQ(object_->GetNextError(0, &heading, &message, &more), S_OK);
  EXPECT_EQ(more, 0);
  EXPECT_EQ(heading.ToAnsi(), "h");
  int32_t count = -1, changed = -1;
  EXPECT_EQ(object_->GetFirstError(0, &heading, &message, &count, &changed), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(heading.ToAnsi(), "h");  // left as passed in
  EXPECT_EQ(object_->GetNextError(0, &heading, &message, &more), S_OK);
  EXPECT_EQ(more, 0);
}

TEST_F(NcObjectTest, ToolDataIsTheWholeRecord) {
  nc::NcControl& c = NcController(0);
  // The controller's tables exist once it opened; here, the ones the object
  // reads before that.
  ASSERT_EQ(c.translator().tables, nullptr);
  Variant before;
  ASSERT_EQ(object_->GetToolData(0, 1, 7, &before), S_OK);
  ASSERT_TRUE(before.is_array());
  const auto zero = nc::ToolRecordBytes(nc::NcToolRecord{});
  EXPECT_TRUE(std::equal(before.array().bytes().begin(), before.array().bytes().end(),
                         zero.begin()));
  // Installs tables on the stack, which is why the pointer is cleared again at the end of the
  // test.
  nc::NcToolTable tools;
  nc::NcControlTables tables;
  tables.tools = &tools;
  tables.axes = &c.axes();
  c.translator().tables = &tables;
  nc::NcToolRecord* record = nc::ToolAt(tools, 1, 7);
  ASSERT_NE(record, nullptr);
  record->type = 3;
  record->material = 9;
  const auto expected = nc::ToolRecordBytes(*record);
  Variant value;
  ASSERT_EQ(object_->GetToolData(0, 1, 7, &value), S_OK);
  ASSERT_TRUE(value.is_array());
  EXPECT_EQ(value.vt(), automation::VT_ARRAY | automation::VT_UI1);
  const auto bytes = value.array().bytes();
  // The whole record is 304 bytes, returned as a VT_UI1 array.
  ASSERT_EQ(bytes.size(), 304u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin()));
  c.translator().tables = nullptr;
}

TEST_F(NcObjectTest, MdiTextGoesThroughTheServersSlots) {
  // The slots are one server-wide store, so they are cleared before the test relies on their
  // contents.
  MdiTextSlots::Get().Clear();
  nc::NcControl& c = NcController(1);
  auto mdi = std::make_unique<nc::NcProgramBuffer>();
  mdi->text = "G1 X1\r\n";
  nc::BuildLineIndex(*mdi);
  c.cs(0).mdiProgram = std::move(mdi);
  int32_t window = 42;
  EXPECT_EQ(object_->ReadMdiBuffer(1, 0, &window, 7), S_OK);
  // The text is filed under window 42 and key 7, and a different key finds nothing.
  EXPECT_EQ(MdiTextSlots::Get().Take(42, 7).value_or("?"), "G1 X1\r\n");
  EXPECT_FALSE(MdiTextSlots::Get().Take(42, 8).has_value());
  // The checks keep their order: Control, the window, then coord.
  const MemberInfo* read = nullptr;
  for (const MemberInfo& m : kIZimoNC.members) {
    if (m.name == "ReadMdiBuffer") read = &m;
  }
  ASSERT_NE(read, nullptr);
  // With Control 1, a window passed as a plain integer answers E_POINTER. With Control 2, the
  // answer is E_INVALIDARG, which shows that Control is checked before the window.
  EXPECT_EQ(Call(*read, {Variant(1), Variant(2), Variant(0), Variant(7)}), E_POINTER);
  EXPECT_EQ(Call(*read, {Variant(2), Variant(2), Variant(0), Variant(7)}), E_INVALIDARG);
  c.cs(0).mdiProgram.reset();
}

TEST_F(NcObjectTest, AnObjectThatGoesLeavesTheLists) {
  auto other = std::make_shared<ZimoNC>(nullptr);
  NcClientLists::Get().Add(1, other.get());
  NcClientLists::Get().Add(1, object_.get());
  EXPECT_EQ(NcClientLists::Get().Count(1), 2u);
  // The object added last is at the front of the snapshot.
  EXPECT_EQ(NcClientLists::Get().Snapshot(1).front().get(), object_.get());
  // Dropping the other object shrinks the list, so the list does not keep its objects alive.
  other.reset();
  EXPECT_EQ(NcClientLists::Get().Count(1), 1u);
  bool emptied = false;
  // Remove reports through emptied that the list for controller 1 became empty.
  EXPECT_TRUE(NcClientLists::Get().Remove(1, object_.get(), &emptied));
  EXPECT_TRUE(emptied);
}

// A display format is a width and a number of decimals of a few digits
// each; a negative or huge one (a client's mistake) would be stored and make
// every later display text of the axis millions of characters long.
TEST_F(NcObjectTest, AnAxisFormatNoDisplayCanHoldIsRefused) {
  nc::NcAxisTable& axes = NcController(0).axes();
  axes.count = 1;
  axes.axes[0] = nc::NcAxis{};
  axes.axes[0].letter = 'X';
  axes.axes[0].section = "AxisX0";
  nc::BuildAxisFormats(&axes.axes[0]);
  struct Case {
    int32_t length, decimals;
  };
  for (const Case& bad : {Case{-1, 4}, Case{9, -1}, Case{1000, 4}, Case{9, 1000}}) {
    SCOPED_TRACE(std::to_string(bad.length) + "." + std::to_string(bad.decimals));
    // Each bad format is refused, and the getter still shows the default 9.4, so nothing was
    // stored.
    EXPECT_EQ(object_->SetAxisFormat(0, 0, 'X', 0, bad.length, bad.decimals), E_INVALIDARG);
    int32_t length = 0, decimals = 0;
    ASSERT_EQ(object_->GetAxisFormat(0, 0, 'X', 0, &length, &decimals), S_OK);
    EXPECT_EQ(length, 9);  // the inch format's default, 9.4
    EXPECT_EQ(decimals, 4);
  }
  EXPECT_EQ(object_->SetAxisFormat(0, 0, 'X', 0, 12, 5), S_OK);
  int32_t length = 0, decimals = 0;
  ASSERT_EQ(object_->GetAxisFormat(0, 0, 'X', 0, &length, &decimals), S_OK);
  EXPECT_EQ(length, 12);
  EXPECT_EQ(decimals, 5);
  // Resets the axis table, because NcController(0) outlives this object.
  axes = nc::NcAxisTable{};
}

}  // namespace
}  // namespace zimo_nc_object_test
}  // namespace zimo::server
