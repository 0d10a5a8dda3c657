// IZimoNC written once: one line per member names its DISPID, name, kind
// and parameters, the checks its arguments go through before the method
// runs, and the controller operation the method calls. The interface
// description, the dispatch table and the row facts the tests read are all
// made from these lines.
#include "nc/automation/nc_method_rows.h"

#include <tuple>
#include <type_traits>

#include "core/server_ids.h"
#include "nc/automation/zimo_nc_object.h"
#include "nc/runtime/controller.h"

namespace zimo::server {

// --- The checks in front of a row's method ---

namespace {

// Flags that one pass over a call's arguments collects. Verdict then turns them into a single
// result, so which failure a client sees depends on the row's check order, not on which argument
// came first in the call.
struct CheckState {
  // Set by any null pointer parameter, and by a null text only at a position named in the row's
  // texts mask.
  bool pointer = false;  // a required pointer or text is missing
  // Judged only on the first argument, and only in rows whose checks have control set.
  bool control = false;  // Control outside 0..1
  // Set when the argument at the row's coord index lies outside 0..1.
  bool coord = false;    // coord outside 0..1
  // Shared by extra_cs (0..1), motor (0..8) and tool (0..99). Verdict reads it after the other
  // three in every order, so a range failure shows only when pointers, Control and coord all
  // passed.
  bool range = false;    // a row's own argument range
};

// Both bounds are inclusive: Outside(1, 0, 1) is false, while Outside(2, 0, 1) and Outside(-1, 0,
// 1) are true. Taking int64_t holds any signed or unsigned 32-bit argument without wrapping.
bool Outside(int64_t v, int64_t lo, int64_t hi) { return v < lo || v > hi; }

// Judges one argument at its position in the method's parameter list. Every parameter counts,
// pointers and texts included, so a row's coord = 1 or tool = 2 names the second or third
// parameter. Doubles fall through every branch and are never checked here.
template <NcChecks C, typename X>
void Inspect(int index, const X& value, CheckState* s) {
  using V = std::remove_cvref_t<X>;
  // Every pointer parameter is required. Out, in/out and retval pointers all refuse null, whatever
  // the texts mask says.
  if constexpr (std::is_pointer_v<V>) {
    if (value == nullptr) s->pointer = true;
  } else if constexpr (std::is_same_v<V, Bstr>) {
    // A text is required only when bit `index` of the row's mask is set. With Text(1, 2) = 6, a
    // null section (index 1) or name (index 2) sets the flag, while a null text at index 3 under
    // that mask passes.
    if (((C.texts >> index) & 1u) != 0 && value.is_null()) s->pointer = true;
  } else if constexpr (std::is_integral_v<V>) {
    // Every integral argument is widened and matched against each index the row names, the short
    // and unsigned char parameters included. An argument whose index matches two checks is judged
    // by both.
    const int64_t v = value;
    // Control sits at index 0 in every row that checks it. Open, whose Control is index 1, turns
    // this check off instead.
    if (C.control && index == 0 && Outside(v, 0, 1)) s->control = true;
    // Under kCs a coord of 2 or -1 sets the flag, while 0 and 1 pass.
    if (index == C.coord && Outside(v, 0, 1)) s->coord = true;
    // extra_cs writes the shared range flag, so it is judged last together with motor and tool.
    if (index == C.extra_cs && Outside(v, 0, 1)) s->range = true;
    // Motor numbers 0..8 inclusive. Under kRfMotor, GetMotorPosStr with motor 9 fails here.
    if (index == C.motor && Outside(v, 0, 8)) s->range = true;
    // Tool numbers 0..99 inclusive. A tool of 100 fails, and so does any negative tool.
    if (index == C.tool && Outside(v, 0, 99)) s->range = true;
  }
}

// Maps the flags to one HRESULT. The three main checks run in the row's order and the first that
// failed wins; range comes after all three in every order.
HRESULT Verdict(NcCheckOrder order, const CheckState& s) {
  using automation::E_INVALIDARG;
  using automation::E_POINTER;
  // Worked example with Control 5 and a null out pointer: kPointersFirst and kPointerCoordControl
  // return E_POINTER, while kRangesFirst and kControlPointerCoord return E_INVALIDARG.
  const HRESULT p = s.pointer ? E_POINTER : automation::S_OK;
  // A bad Control and a bad coord give the same code, so only their position against the pointer
  // check can change the outcome.
  const HRESULT c = s.control ? E_INVALIDARG : automation::S_OK;
  const HRESULT k = s.coord ? E_INVALIDARG : automation::S_OK;
  // Filled by the switch for each of the four orders the enum names here.
  HRESULT steps[3];
  switch (order) {
    // A null pointer beats bad Control and coord values.
    case NcCheckOrder::kPointersFirst: steps[0] = p, steps[1] = c, steps[2] = k; break;
    // Control and coord beat a null pointer.
    case NcCheckOrder::kRangesFirst: steps[0] = c, steps[1] = k, steps[2] = p; break;
    // Control first, then pointers, then coord. A bad coord with a null out pointer answers
    // E_POINTER.
    case NcCheckOrder::kControlPointerCoord: steps[0] = c, steps[1] = p, steps[2] = k; break;
    // Pointers, then coord, then Control. A null text with a bad Control answers E_POINTER.
    case NcCheckOrder::kPointerCoordControl: steps[0] = p, steps[1] = k, steps[2] = c; break;
  }
  for (HRESULT hr : steps) {
    // An S_OK step is skipped. A flag for a check the row does not make was never set, so it
    // cannot show here.
    if (hr != automation::S_OK) return hr;
  }
  // Also E_INVALIDARG, but only when the three main checks passed. For example, a tool of 150
  // together with a null out pointer answers E_POINTER.
  return s.range ? E_INVALIDARG : automation::S_OK;
}

// Fn is the member `Member` (members of other types are other members).
template <auto Fn, auto Member>
constexpr bool IsMember() {
  // Member pointers of different types cannot be compared. A member of another type must be
  // another member, so it is answered false at compile time.
  if constexpr (std::is_same_v<decltype(Fn), decltype(Member)>) {
    return Fn == Member;
  } else {
    return false;
  }
}

// The primary template is left undefined. An Fn that is not a non-const ZimoNC member returning
// HRESULT matches no specialization, and R fails to compile for it.
template <auto Fn, NcChecks C, typename M = decltype(Fn)>
struct GuardOf;
// Takes the parameter types A... out of the member's type. Guarded can then be instantiated with
// exactly that list and bound in the table in place of the member.
template <auto Fn, NcChecks C, typename... A>
struct GuardOf<Fn, C, HRESULT (ZimoNC::*)(A...)> {
  // The address of that instantiation, a ZimoNC member with Fn's signature, is what R binds for
  // the row.
  static constexpr auto kMethod = &ZimoNC::template Guarded<Fn, C, A...>;
};

}  // namespace

// Sits in front of each row's method. It runs the row's checks, answers calls to a controller that
// is still being opened apart, and otherwise forwards the arguments to Fn unchanged.
template <auto Fn, NcChecks C, typename... A>
HRESULT ZimoNC::Guarded(A... args) {
  // Fresh for each call, so no flag carries over from an earlier call.
  CheckState state;
  // The comma fold below runs Inspect left to right, so index++ hands out 0, 1, 2 in parameter
  // order. SetToolHolderNumber(Control, coord, tool, holder), for example, is inspected at indexes
  // 0 to 3.
  int index = 0;
  (Inspect<C>(index++, args, &state), ...);
  // A failed check returns before the method runs and before any controller is touched.
  if (HRESULT hr = Verdict(C.order, state); hr != automation::S_OK) return hr;
  // (The error list's reading answers the refused open's cause meanwhile:
  // GetFirstError touches no controller an open is building.)
  constexpr bool kReadsWhileBuilt = IsMember<Fn, &ZimoNC::GetFirstError>() ||
                                    IsMember<Fn, &ZimoNC::GetNextError>();
  // Applies only to rows that check Control and take arguments. Open and GetProcessorClocks
  // (control false) skip it, and so do the two error-list readers named above.
  if constexpr (C.control && sizeof...(A) > 0 && !kReadsWhileBuilt) {
    // A controller being opened apart (ZimoNC::Open) is being built on the
    // open's thread: its calls are answered without touching it, as a
    // failure, until the open has ended.
    const auto control = std::get<0>(std::tie(args...));
    // Skips a row whose first parameter is not integral. By this point Verdict has held Control to
    // 0..1, so the cast gives 0 or 1.
    if constexpr (std::is_integral_v<std::remove_cvref_t<decltype(control)>>) {
      // A controller object is made from the checked Control on each call, and its
      // OpenApartUnderWay decides whether the method may run.
      if (NcController(static_cast<unsigned>(control)).OpenApartUnderWay()) {
        // S_FALSE is a success code, so the client sees no error while the method is not run and
        // the controller under construction is left alone.
        return automation::S_FALSE;
      }
    }
  }
  // Forwards exactly the arguments received. The method itself writes any out pointers.
  return (this->*Fn)(args...);
}

// --- The row list ---

NcMethodRows::NcMethodRows(std::string_view name, const automation::Guid& iid,
                           std::span<const Row> rows)
    : members_([rows] {
        // Each lambda captures the span and copies one part of every row in row order. members_,
        // facts_ and the bindings therefore share one index per row.
        std::vector<automation::MemberInfo> m;
        // The member descriptions, in slot order, from which info_ is built.
        for (const Row& r : rows) m.push_back(r.member);
        return m;
      }()),
      facts_([rows] {
        // The row facts the tests read, one per row.
        std::vector<NcRowFacts> f;
        for (const Row& r : rows) {
          // Keeps the DISPID, name, kind, the checks and the operation text. Nothing on the call
          // path reads the operation text; only the facts carry it.
          f.push_back({r.member.id, r.member.name, r.member.kind, r.checks, r.operation});
        }
        // Returned by value into facts_.
        return f;
      }()),
      info_{name, iid, members_},
      table_(info_, [rows] {
        // table_ receives info_ and the bindings. Members are initialized in declaration order, so
        // members_ and info_ must be declared before table_ for it to receive them already built.
        std::vector<Table::Binding> b;
        // One binding per row, so a member's dispatch slot lines up with its description in info_.
        for (const Row& r : rows) b.push_back(r.binding);
        return b;
      }()) {}

namespace {

using automation::kMethod;
using automation::kPropertyGet;
using automation::kPropertyPut;
using automation::ParamDir;
using automation::ParamInfo;
using automation::VT_BSTR;
using automation::VT_I2;
using automation::VT_I4;
using automation::VT_R8;
using automation::VT_UI1;
using automation::VT_VARIANT;
using Row = NcMethodRows::Row;
using O = NcCheckOrder;

// Makes one row from a ZimoNC member and its checks: the member description, the binding, the
// checks and the operation text. Leaving C out gives NcChecks{}, the same set as kC.
template <auto Fn, NcChecks C = NcChecks{}>
Row R(automation::DispId id, std::string_view name, uint16_t kind,
      std::span<const ParamInfo> params, std::string_view operation) {
  // Every row's member description carries VT_EMPTY in its last field. The binding points at
  // Guarded for this Fn and C, not at Fn itself, so each dispatched call passes through the checks
  // first.
  return {{id, name, kind, params, automation::VT_EMPTY},
          NcMethodRows::Table::Bind<GuardOf<Fn, C>::kMethod>(id, kind), C, operation};
}

// The check sets most rows share.
constexpr NcChecks kC{};                                   // Control
// coord = 1: the second parameter is a coordinate system that must be 0 or 1.
constexpr NcChecks kCs{.coord = 1};                        // Control and coord
// Control and coord are judged before pointers, so a bad Control beats a null out pointer.
constexpr NcChecks kRf{.order = O::kRangesFirst};          // ranges first
// Ranges first with the coord check, for getters whose second parameter is coord.
constexpr NcChecks kRfCs{.order = O::kRangesFirst, .coord = 1};
// tool = 2: the third parameter is a tool number, 0..99, as in kSetHolder and kToolLongOut.
constexpr NcChecks kTool{.coord = 1, .tool = 2};
// The tool check with ranges judged before pointers, used by GetToolGuageOffset and GetToolData.
constexpr NcChecks kRfTool{.order = O::kRangesFirst, .coord = 1, .tool = 2};
// motor = 2: the third parameter is a motor, 0..8, as in kMotorPos, kMotorGet and kMotorText.
constexpr NcChecks kRfMotor{.order = O::kRangesFirst, .coord = 1, .motor = 2};
// Builds a texts mask from up to three parameter positions, with -1 meaning none. Text(1) = 2,
// Text(1, 2) = 6, Text(1, 2, 3) = 14 and Text(4) = 16.
constexpr uint16_t Text(int a, int b = -1, int c = -1) {
  // Positions must stay below 16 to fit the uint16_t mask.
  return static_cast<uint16_t>((1u << a) | (b >= 0 ? 1u << b : 0u) | (c >= 0 ? 1u << c : 0u));
}

// Direction tags. kRet marks a property getter's retval, kOut a method's out parameter, and kInOut
// the MDI rows' hDlg. In the golden list each of them is a '*'.
constexpr ParamDir kOut = ParamDir::kOut;
constexpr ParamDir kRet = ParamDir::kRetval;
constexpr ParamDir kInOut = ParamDir::kInOut;

// Parameter lists, each entry a name, a variant type and, when written through, a direction. Their
// positions are the indexes the row checks use, and their kinds must line up with the golden list
// (VT_I4 l, VT_I2 s, VT_UI1 c, VT_R8 d, VT_BSTR b, VT_VARIANT v).
constexpr ParamInfo kCtl[] = {{"Control", VT_I4}};
// Getter shape: Control, then a long retval. Shared by most per-controller long properties.
constexpr ParamInfo kCtlLongGet[] = {{"Control", VT_I4}, {"pVal", VT_I4, kRet}};
// The matching putter shape, a by-value long after Control.
constexpr ParamInfo kCtlLongPut[] = {{"Control", VT_I4}, {"value", VT_I4}};
constexpr ParamInfo kCtlDoubleGet[] = {{"Control", VT_I4}, {"pVal", VT_R8, kRet}};
constexpr ParamInfo kCtlDoublePut[] = {{"Control", VT_I4}, {"value", VT_R8}};
// The retval text is a pointer, so a null one fails the pointer check. The putter's text is
// required only where its row's mask says so, as for Title with Text(1).
constexpr ParamInfo kCtlTextGet[] = {{"Control", VT_I4}, {"pVal", VT_BSTR, kRet}};
constexpr ParamInfo kCtlTextPut[] = {{"Control", VT_I4}, {"value", VT_BSTR}};
// Property shapes with coord after Control, for rows under kCs or kRfCs and for the Semaphore
// putter.
constexpr ParamInfo kCsLongGet[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"pVal", VT_I4, kRet}};
constexpr ParamInfo kCsLongPut[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"value", VT_I4}};
constexpr ParamInfo kCsDoubleGet[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"pVal", VT_R8, kRet}};
constexpr ParamInfo kCsDoublePut[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"value", VT_R8}};
// kOut rather than kRet: these shapes serve methods, whose out value is an ordinary parameter.
constexpr ParamInfo kCtlLongOut[] = {{"Control", VT_I4}, {"pVal", VT_I4, kOut}};
constexpr ParamInfo kCsLongOut[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"pVal", VT_I4, kOut}};
constexpr ParamInfo kCsDoubleOut[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"pVal", VT_R8, kOut}};
// Control and coord only, for ClearTextBuffer and ZeroAllToolOffsets.
constexpr ParamInfo kCsOnly[] = {{"Control", VT_I4}, {"coord", VT_I4}};
// Used by the four Get...Long methods, each under kRf.
constexpr ParamInfo kNumLongOut[] = {{"Control", VT_I4}, {"num", VT_I4}, {"pVal", VT_I4, kOut}};

// Device comes first, so Control is index 1. The Open row therefore turns the Control check off
// rather than checking Device against 0..1.
constexpr ParamInfo kOpen[] = {{"Device", VT_I4}, {"Control", VT_I4}, {"pbSuccess", VT_I4, kOut}};
// The file path is a text at index 2. The OpenFile row uses kCs, which names only Control and
// coord.
constexpr ParamInfo kOpenFile[] = {{"Control", VT_I4}, {"dwCoord", VT_I4}, {"szFilePath", VT_BSTR}};
constexpr ParamInfo kCloseFile[] = {{"Control", VT_I4}, {"dwCoord", VT_I4}};
// Shared by SetMode and by the putter of the mode property at 0xA.
constexpr ParamInfo kSetMode[] = {{"Control", VT_I4}, {"mode", VT_I4}};
constexpr ParamInfo kGetMode[] = {{"Control", VT_I4}, {"pMode", VT_I4, kOut}};
// Registry getters: section and name at indexes 1 and 2 are the texts their masks require.
constexpr ParamInfo kGetRegBool[] = {{"Control", VT_I4}, {"section", VT_BSTR}, {"name", VT_BSTR},
                                     {"def", VT_I4},     {"pVal", VT_I4, kOut}};
// Putter shape: section, name, then the value.
constexpr ParamInfo kSetRegBool[] = {
    {"Control", VT_I4}, {"section", VT_BSTR}, {"name", VT_BSTR}, {"bVal", VT_I4}};
constexpr ParamInfo kGetRegLong[] = {{"Control", VT_I4}, {"section", VT_BSTR}, {"name", VT_BSTR},
                                     {"def", VT_I4},     {"pVal", VT_I4, kOut}};
constexpr ParamInfo kSetRegLong[] = {
    {"Control", VT_I4}, {"section", VT_BSTR}, {"name", VT_BSTR}, {"lVal", VT_I4}};
// Here def is a text too, at index 3, and Text(1, 2, 3) requires it. The bool, long and double
// versions keep def as a number.
constexpr ParamInfo kGetRegString[] = {{"Control", VT_I4}, {"section", VT_BSTR}, {"name", VT_BSTR},
                                       {"def", VT_BSTR},   {"pVal", VT_BSTR, kOut}};
// Val is a text at index 3, covered by Text(1, 2, 3) like def above.
constexpr ParamInfo kSetRegString[] = {
    {"Control", VT_I4}, {"section", VT_BSTR}, {"name", VT_BSTR}, {"Val", VT_BSTR}};
// def and the out value are doubles, which Inspect leaves unchecked.
constexpr ParamInfo kGetRegDouble[] = {{"Control", VT_I4}, {"section", VT_BSTR}, {"name", VT_BSTR},
                                       {"def", VT_R8},     {"pVal", VT_R8, kOut}};
constexpr ParamInfo kSetRegDouble[] = {
    {"Control", VT_I4}, {"section", VT_BSTR}, {"name", VT_BSTR}, {"Val", VT_R8}};
// axis is VT_UI1, kind c in the golden list, and GetAxisEnabled has no out parameter.
constexpr ParamInfo kAxisEnabled[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"axis", VT_UI1}};
// Shared by GetProgramName and GetProgramPath.
constexpr ParamInfo kProgramText[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"bMain", VT_I4}, {"pVal", VT_BSTR, kOut}};
// Six out pointers after coord. Any one of them null fails the pointer check under kCs.
constexpr ParamInfo kProgramStatus[] = {
    {"Control", VT_I4},         {"coord", VT_I4},           {"pProgID", VT_I4, kOut},
    {"pNumLines", VT_I4, kOut}, {"pLine", VT_I4, kOut},     {"pParseLine", VT_I4, kOut},
    {"pRepeat", VT_I4, kOut},   {"pCount", VT_I4, kOut}};
// SetOrigin and ZeroShift have the same shape; only some parameter names differ.
constexpr ParamInfo kSetOrigin[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"bOrginAll", VT_I4},
                                    {"adr", VT_I4},     {"bClear", VT_I4}, {"Val", VT_R8},
                                    {"metric", VT_I4}};
constexpr ParamInfo kZeroShift[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"bShiftAll", VT_I4},
                                    {"adr", VT_I4},     {"bClear", VT_I4}, {"Val", VT_R8},
                                    {"bMetric", VT_I4}};
// hDlg is in/out and therefore a pointer, so the guard refuses it null. idControl is a plain long.
constexpr ParamInfo kReadMdi[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"hDlg", VT_I4, kInOut}, {"idControl", VT_I4}};
// Like kReadMdi, with a repeat count at the end.
constexpr ParamInfo kLoadMdi[] = {{"Control", VT_I4},
                                  {"coord", VT_I4},
                                  {"hDlg", VT_I4, kInOut},
                                  {"idControl", VT_I4},
                                  {"nRepeat", VT_I4}};
// group is the third parameter. The G-code rows name only Control and coord in their checks.
constexpr ParamInfo kGroupLong[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"group", VT_I4}, {"pVal", VT_I4, kOut}};
constexpr ParamInfo kGroupDouble[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"group", VT_I4}, {"pVal", VT_R8, kOut}};
constexpr ParamInfo kGroupText[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"group", VT_I4}, {"pVal", VT_BSTR, kOut}};
// Two out values, remaining and parsed, for GetBufferRemaining.
constexpr ParamInfo kRemaining[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"pRemain", VT_I4, kOut}, {"pParsed", VT_I4, kOut}};
// The mode and the value both come back through pointers.
constexpr ParamInfo kGetFeedrate[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"pMode", VT_I4, kOut}, {"pVal", VT_R8, kOut}};
constexpr ParamInfo kSetFeedrate[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"mode", VT_I4}, {"newVal", VT_R8}};
// tool at index 2 is what kTool holds to 0..99. holder is not named by kTool's tool or coord
// index.
constexpr ParamInfo kSetHolder[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"tool", VT_I4}, {"holder", VT_I4}};
constexpr ParamInfo kToolLongOut[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"tool", VT_I4}, {"pVal", VT_I4, kOut}};
constexpr ParamInfo kZeroType[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"type", VT_I4}};
// tool at index 2 is checked by GetTypeToolOffset's row together with Control and coord. chAxis is
// a text at index 3.
constexpr ParamInfo kGetTypeTool[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"tool", VT_I4},
                                      {"chAxis", VT_BSTR}, {"type", VT_I4}, {"bMetric", VT_I4},
                                      {"pVal", VT_R8, kOut}};
constexpr ParamInfo kSetTypeTool[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"tool", VT_I4},
                                      {"chAxis", VT_BSTR}, {"type", VT_I4}, {"bMetric", VT_I4},
                                      {"newVal", VT_R8}};
// Property shape keyed by tool, so ToolDirection carries both coord and tool checks.
constexpr ParamInfo kToolGet[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"tool", VT_I4}, {"pVal", VT_I4, kRet}};
constexpr ParamInfo kToolPut[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"tool", VT_I4}, {"value", VT_I4}};
// kDhms, kHms and kHmsCycle differ only in the number and names of their out fields. Every one is
// a pointer the guard requires.
constexpr ParamInfo kDhms[] = {{"Control", VT_I4},
                               {"pDays", VT_I4, kOut},
                               {"pHours", VT_I4, kOut},
                               {"pMinutes", VT_I4, kOut},
                               {"pSeconds", VT_I4, kOut}};
constexpr ParamInfo kHms[] = {{"Control", VT_I4},
                              {"pHours", VT_I4, kOut},
                              {"pMinutes", VT_I4, kOut},
                              {"pSeconds", VT_I4, kOut}};
constexpr ParamInfo kHmsCycle[] = {{"Control", VT_I4},
                                   {"pHours", VT_I4, kOut},
                                   {"pMinutes", VT_I4, kOut},
                                   {"Seconds", VT_I4, kOut}};
// motor at index 2 is what kRfMotor checks. The two texts come back through out pointers.
constexpr ParamInfo kMotorPos[] = {{"Control", VT_I4},     {"coord", VT_I4},
                                   {"motor", VT_I4},       {"t", VT_I4},
                                   {"bCombined", VT_I4},   {"pAdr", VT_BSTR, kOut},
                                   {"pPos", VT_BSTR, kOut}};
// Keyed by motor, for the IsSpindle and IsDisplayed properties.
constexpr ParamInfo kMotorGet[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"motor", VT_I4}, {"pVal", VT_I4, kRet}};
constexpr ParamInfo kMotorPut[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"motor", VT_I4}, {"value", VT_I4}};
constexpr ParamInfo kMotorText[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"motor", VT_I4}, {"pVal", VT_BSTR, kOut}};
// start and count pick the lines. The text comes back through one out pointer.
constexpr ParamInfo kProgramLines[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"start", VT_I4},
                                       {"count", VT_I4},   {"pVal", VT_BSTR, kOut}};
constexpr ParamInfo kProgramLine[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"lineNumber", VT_I4}, {"pVal", VT_BSTR, kOut}};
// A by-value text at index 4 with the id and both values. The Command row uses kC, which names
// only Control.
constexpr ParamInfo kCommand[] = {
    {"Control", VT_I4}, {"id", VT_I4}, {"iv", VT_I4}, {"fv", VT_R8}, {"bstr", VT_BSTR}};
// ax is VT_I2, kind s in the golden list. Msg is the error text.
constexpr ParamInfo kAddError[] = {{"Control", VT_I4}, {"errnum", VT_I4}, {"em", VT_I4},
                                   {"et", VT_I4},      {"line", VT_I4},   {"ax", VT_I2},
                                   {"Msg", VT_BSTR}};
// region is the text at index 2 that the parametric rows' Text(2) masks require.
constexpr ParamInfo kGetParametric[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"region", VT_BSTR},
                                        {"index", VT_I4},   {"pVal", VT_R8, kOut}};
constexpr ParamInfo kSetParametric[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"region", VT_BSTR},
                                        {"index", VT_I4},   {"newVal", VT_R8}};
// The axis character comes back as a short through an out pointer.
constexpr ParamInfo kAxisChar[] = {{"Control", VT_I4}, {"pAxChar", VT_I2, kOut}};
// ax is a short at index 2. The two out values are length and decimal places.
constexpr ParamInfo kGetAxisFormat[] = {{"Control", VT_I4},        {"coord", VT_I4},
                                        {"ax", VT_I2},             {"bMetric", VT_I4},
                                        {"pLen", VT_I4, kOut},     {"pDecPlaces", VT_I4, kOut}};
constexpr ParamInfo kAxisFormatStr[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"ax", VT_I2},
                                        {"bMetric", VT_I4}, {"pVal", VT_BSTR, kOut}};
constexpr ParamInfo kSetAxisFormat[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"ax", VT_I2},
                                        {"bMetric", VT_I4}, {"len", VT_I4},   {"decPlaces", VT_I4}};
// GetFirstError's four outputs must all be given. Its row uses kRf, and Guarded lets it run while
// an open is under way.
constexpr ParamInfo kFirstError[] = {{"Control", VT_I4},
                                     {"pHeader", VT_BSTR, kOut},
                                     {"pMessage", VT_BSTR, kOut},
                                     {"pCount", VT_I4, kOut},
                                     {"pChanged", VT_I4, kOut}};
// Same exemption as GetFirstError, with a more-flag as the third output.
constexpr ParamInfo kNextError[] = {{"Control", VT_I4},
                                    {"pHeader", VT_BSTR, kOut},
                                    {"pMessage", VT_BSTR, kOut},
                                    {"pbMore", VT_I4, kOut}};
// clearMask is passed by value to OffsetsUpdateClear.
constexpr ParamInfo kClearMask[] = {{"Control", VT_I4}, {"clearMask", VT_I4}};
// index selects the message box. The count and the two texts come back through pointers.
constexpr ParamInfo kMsgBoxText[] = {{"Control", VT_I4},
                                     {"index", VT_I4},
                                     {"pCount", VT_I4, kOut},
                                     {"pText", VT_BSTR, kOut},
                                     {"pTitle", VT_BSTR, kOut}};
constexpr ParamInfo kResetMsgBox[] = {{"Control", VT_I4}, {"errRetVal", VT_I4}};
// tool at index 2 is checked against 0..99. ax is a short at index 4.
constexpr ParamInfo kGetGauge[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"tool", VT_I4},
                                   {"bMulti", VT_I4},  {"ax", VT_I2},    {"bMetric", VT_I4},
                                   {"pVal", VT_R8, kOut}};
constexpr ParamInfo kSetGauge[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"tool", VT_I4},
                                   {"bMulti", VT_I4},  {"ax", VT_I2},    {"bMetric", VT_I4},
                                   {"newVal", VT_R8}};
// AutoSetToolOffset's checks use kTool: Control, coord and tool at index 2.
constexpr ParamInfo kAutoTool[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"tool", VT_I4}, {"axis", VT_I2}};
// Work offset shapes: axis is a short at index 2, and t follows it.
constexpr ParamInfo kGetOffset[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"axis", VT_I2},
                                    {"t", VT_I4},       {"bMetric", VT_I4}, {"pVal", VT_R8, kOut}};
constexpr ParamInfo kSetOffset[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"axis", VT_I2},
                                    {"t", VT_I4},       {"bMetric", VT_I4}, {"newVal", VT_R8}};
constexpr ParamInfo kAutoWork[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"axis", VT_I2}, {"t", VT_I4}};
// text at index 2 is required by the SearchText rows' Text(2), which are judged pointer, then
// coord, then Control.
constexpr ParamInfo kSearchText[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"text", VT_BSTR}, {"bMatchCase", VT_I4}};
constexpr ParamInfo kGetBufferText[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"bMDI", VT_I4}, {"pVal", VT_BSTR, kOut}};
// newVal at index 4 is the text SetBufferText's Text(4) requires.
constexpr ParamInfo kSetBufferText[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"repeat", VT_I4},
                                        {"bMDI", VT_I4},    {"newVal", VT_BSTR}};
// No Control parameter at all. GetProcessorClocks' row sets control false, so for it the guard
// reduces to the null-pointer check on the five outputs.
constexpr ParamInfo kClocks[] = {{"pIO", VT_R8, kOut},
                                 {"pLA", VT_R8, kOut},
                                 {"pParse", VT_R8, kOut},
                                 {"pFormat", VT_R8, kOut},
                                 {"pWrite", VT_R8, kOut}};
// Four out pointers after coord, for GetToolInfo under kRfCs.
constexpr ParamInfo kToolInfo[] = {{"Control", VT_I4},
                                   {"coord", VT_I4},
                                   {"pCurrentTool", VT_I4, kOut},
                                   {"pNextTool", VT_I4, kOut},
                                   {"pHolder", VT_I4, kOut},
                                   {"pHolderTool", VT_I4, kOut}};
// The tool data comes back as a VARIANT, kind v in the golden list.
constexpr ParamInfo kToolData[] = {
    {"Control", VT_I4}, {"coord", VT_I4}, {"tool", VT_I4}, {"pVal", VT_VARIANT, kOut}};
constexpr ParamInfo kSearchLine[] = {{"Control", VT_I4}, {"coord", VT_I4}, {"line", VT_I4}};

using Z = ZimoNC;

}  // namespace

// Builds the rows and the table once, on the first call, and keeps them for the program's life.
// Because they are function-local statics, kIZimoNC below can call this during static
// initialization without depending on the order in which files are initialized.
const NcMethodRows& IZimoNCRows() {
  // Rows are in slot order, and the golden list must match them member for member. So 0xA0
  // ZeroAllTypeToolOffsets sits between 0x53 and 0x54, and each getter comes before its putter
  // under one DISPID. 0xA binds GetMode and SetMode again as the mode property. Checks may differ
  // within a pair: the PartsCount getter uses kRf while its putter uses kC, and the Semaphore
  // putter skips the Control check but keeps coord.
  static const Row rows[] = {
      R<&Z::Open, NcChecks{.control = false}>(0x1, "Open", kMethod, kOpen, "Open"),
      R<&Z::Close, kC>(0x2, "Close", kMethod, kCtl, "Close"),
      R<&Z::OpenFile, kCs>(0x3, "OpenFile", kMethod, kOpenFile, "LoadProgram"),
      R<&Z::CloseFile, kCs>(0x4, "CloseFile", kMethod, kCloseFile, "CloseMainProgram"),
      R<&Z::get_Title, kRf>(0x5, "Title", kPropertyGet, kCtlTextGet, "title"),
      R<&Z::put_Title, NcChecks{.order = O::kRangesFirst, .texts = Text(1)}>(
          0x5, "Title", kPropertyPut, kCtlTextPut, "title"),
      R<&Z::get_DeviceNumber, kRf>(0x6, "DeviceNumber", kPropertyGet, kCtlLongGet, "deviceNumber"),
      R<&Z::SetMode, kC>(0x8, "SetMode", kMethod, kSetMode, "SetMode"),
      R<&Z::GetMode, kC>(0x9, "GetMode", kMethod, kGetMode, "GetMode"),
      R<&Z::GetMode, kC>(0xA, "mode", kPropertyGet, kCtlLongGet, "GetMode"),
      R<&Z::SetMode, kC>(0xA, "mode", kPropertyPut, kCtlLongPut, "SetMode"),
      R<&Z::GetRegistryBool, NcChecks{.texts = Text(1, 2)}>(0xB, "GetRegistryBool", kMethod,
                                                            kGetRegBool, "settings GetBool"),
      R<&Z::SetRegistryBool, NcChecks{.texts = Text(1, 2)}>(0xC, "SetRegistryBool", kMethod,
                                                            kSetRegBool, "settings SetLong"),
      R<&Z::GetRegistryLong, NcChecks{.texts = Text(1, 2)}>(0xD, "GetRegistryLong", kMethod,
                                                            kGetRegLong, "settings GetLong"),
      R<&Z::SetRegistryLong, NcChecks{.texts = Text(1, 2)}>(0xE, "SetRegistryLong", kMethod,
                                                            kSetRegLong, "settings SetLong"),
      R<&Z::GetRegistryString, NcChecks{.texts = Text(1, 2, 3)}>(
          0xF, "GetRegistryString", kMethod, kGetRegString, "settings GetText"),
      R<&Z::SetRegistryString, NcChecks{.texts = Text(1, 2, 3)}>(
          0x10, "SetRegistryString", kMethod, kSetRegString, "settings SetText"),
      R<&Z::GetRegistryDouble, NcChecks{.texts = Text(1, 2)}>(
          0x11, "GetRegistryDouble", kMethod, kGetRegDouble, "settings GetDouble"),
      R<&Z::SetRegistryDouble, NcChecks{.texts = Text(1, 2)}>(
          0x12, "SetRegistryDouble", kMethod, kSetRegDouble, "settings SetText %lf"),
      R<&Z::get_CoordSystem, kC>(0x13, "CoordSystem", kPropertyGet, kCtlLongGet, "panel word 1"),
      R<&Z::put_CoordSystem, kC>(0x13, "CoordSystem", kPropertyPut, kCtlLongPut, "SetCoordSystem"),
      R<&Z::get_NumCoordSystems, kC>(0x15, "NumCoordSystems", kPropertyGet, kCtlLongGet,
                                     "numCoordSys"),
      R<&Z::get_SingleBlock, kC>(0x16, "SingleBlock", kPropertyGet, kCtlLongGet, "panel word 2"),
      R<&Z::put_SingleBlock, kC>(0x16, "SingleBlock", kPropertyPut, kCtlLongPut, "SetSingleBlock"),
      R<&Z::get_BlockDelete, kC>(0x17, "BlockDelete", kPropertyGet, kCtlLongGet, "panel word 2"),
      R<&Z::put_BlockDelete, kC>(0x17, "BlockDelete", kPropertyPut, kCtlLongPut, "SetBlockDelete"),
      R<&Z::get_OptionalStop, kC>(0x18, "OptionalStop", kPropertyGet, kCtlLongGet, "panel word 2"),
      R<&Z::put_OptionalStop, kC>(0x18, "OptionalStop", kPropertyPut, kCtlLongPut,
                                  "SetOptionalStop"),
      R<&Z::get_MachineLock, kC>(0x19, "MachineLock", kPropertyGet, kCtlLongGet, "panel word 2"),
      R<&Z::put_MachineLock, kC>(0x19, "MachineLock", kPropertyPut, kCtlLongPut, "SetMachineLock"),
      R<&Z::get_DryRun, kCs>(0x1A, "DryRun", kPropertyGet, kCsLongGet, "panel word 2"),
      R<&Z::put_DryRun, kCs>(0x1A, "DryRun", kPropertyPut, kCsLongPut, "SetDryRun"),
      R<&Z::get_MachineType, kC>(0x1B, "MachineType", kPropertyGet, kCtlLongGet, "panel word 1"),
      R<&Z::get_JogSelect, kC>(0x1C, "JogSelect", kPropertyGet, kCtlLongGet, "panel word 0"),
      R<&Z::put_JogSelect, kC>(0x1C, "JogSelect", kPropertyPut, kCtlLongPut, "SetJogSelect"),
      R<&Z::get_SpeedSelect, kC>(0x1D, "SpeedSelect", kPropertyGet, kCtlLongGet, "panel word 0"),
      R<&Z::put_SpeedSelect, kC>(0x1D, "SpeedSelect", kPropertyPut, kCtlLongPut, "SetSpeedSelect"),
      R<&Z::get_ProgramLoaded, kCs>(0x1E, "ProgramLoaded", kPropertyGet, kCsLongGet, "HasProgram"),
      R<&Z::GetAxisEnabled, kCs>(0x1F, "GetAxisEnabled", kMethod, kAxisEnabled,
                                 "FindAxisByLetter"),
      R<&Z::GetProgramName, kCs>(0x20, "GetProgramName", kMethod, kProgramText, "ProgramName"),
      R<&Z::GetProgramPath, kCs>(0x21, "GetProgramPath", kMethod, kProgramText, "ProgramPath"),
      R<&Z::get_Semaphore, kCs>(0x22, "Semaphore", kPropertyGet, kCsLongGet, "NC data word"),
      R<&Z::put_Semaphore, NcChecks{.control = false, .coord = 1}>(
          0x22, "Semaphore", kPropertyPut, kCsLongPut, "nothing"),
      R<&Z::GetProgramStatus, kCs>(0x23, "GetProgramStatus", kMethod, kProgramStatus,
                                   "ProgramStatus"),
      R<&Z::GetProgramNumber, kCs>(0x24, "GetProgramNumber", kMethod, kCsLongOut,
                                   "ProgramNumber"),
      R<&Z::GetCurrentLabel, kCs>(0x25, "GetCurrentLabel", kMethod, kCsLongOut, "NC data word"),
      R<&Z::get_DistanceSelect, kC>(0x26, "DistanceSelect", kPropertyGet, kCtlLongGet,
                                    "panel word 1"),
      R<&Z::put_DistanceSelect, kC>(0x26, "DistanceSelect", kPropertyPut, kCtlLongPut,
                                    "SetDistanceSelect"),
      R<&Z::GetJogStep, kCs>(0x27, "GetJogStep", kMethod, kCsDoubleOut, "NC data float"),
      R<&Z::GetHandleStep, kCs>(0x28, "GetHandleStep", kMethod, kCsDoubleOut, "NC data float"),
      R<&Z::SetOrigin, kCs>(0x29, "SetOrigin", kMethod, kSetOrigin, "SetOrigin"),
      R<&Z::ZeroShift, kCs>(0x2A, "ZeroShift", kMethod, kZeroShift, "ZeroShift"),
      R<&Z::GetVectorVelocity, NcChecks{.order = O::kControlPointerCoord, .coord = 1}>(
          0x2D, "GetVectorVelocity", kMethod, kCsDoubleOut, "GetVectorVelocity"),
      R<&Z::ReadMdiBuffer, NcChecks{.order = O::kControlPointerCoord, .coord = 1}>(
          0x2E, "ReadMdiBuffer", kMethod, kReadMdi, "ShowTextBuffer"),
      R<&Z::LoadMdiBuffer, NcChecks{.order = O::kControlPointerCoord, .coord = 1}>(
          0x2F, "LoadMdiBuffer", kMethod, kLoadMdi, "LoadTextBuffer"),
      R<&Z::ClearTextBuffer, kCs>(0x30, "ClearTextBuffer", kMethod, kCsOnly, "ClearTextBuffer"),
      R<&Z::GetCurrentGValue, kCs>(0x31, "GetCurrentGValue", kMethod, kGroupLong,
                                   "GetActiveGCodeValue"),
      R<&Z::get_AxisSelect, kCs>(0x32, "AxisSelect", kPropertyGet, kCsLongGet, "panel word 0"),
      R<&Z::put_AxisSelect, kCs>(0x32, "AxisSelect", kPropertyPut, kCsLongPut, "SetAxisSelect"),
      R<&Z::GetInposition, kCs>(0x33, "GetInposition", kMethod, kCsLongOut,
                                "ZimoDPRSysInposition"),
      R<&Z::get_BufferMode, kCs>(0x34, "BufferMode", kPropertyGet, kCsLongGet, "bufferMode"),
      R<&Z::put_BufferMode, kCs>(0x34, "BufferMode", kPropertyPut, kCsLongPut, "SetBufferMode"),
      R<&Z::GetProgramMode, kCs>(0x35, "GetProgramMode", kMethod, kCsLongOut,
                                 "ZimoDPRGetProgramMode"),
      R<&Z::GetSelectedBufferMode, kC>(0x36, "GetSelectedBufferMode", kMethod, kCtlLongOut,
                                       "bufferMode"),
      R<&Z::GetSelectedAxisMotionMode, kC>(0x37, "GetSelectedAxisMotionMode", kMethod,
                                           kCtlLongOut, "ZimoDPRGetMotorMotion"),
      R<&Z::GetProgramMotionMode, kCs>(0x38, "GetProgramMotionMode", kMethod, kCsLongOut,
                                       "ZimoDPRGetMotionMode"),
      R<&Z::GetBufferOpen, kC>(0x39, "GetBufferOpen", kMethod, kCtlLongOut, "ZimoDPRRotBufOpen"),
      R<&Z::GetBufferRemaining, kCs>(0x3A, "GetBufferRemaining", kMethod, kRemaining,
                                     "ZimoDPRProgRemaining"),
      R<&Z::get_SpindleSelect, kC>(0x3B, "SpindleSelect", kPropertyGet, kCtlLongGet,
                                   "panel word 0"),
      R<&Z::put_SpindleSelect, kC>(0x3B, "SpindleSelect", kPropertyPut, kCtlLongPut,
                                   "SetSpindleSelect"),
      R<&Z::get_SpindleRPM, kC>(0x3C, "SpindleRPM", kPropertyGet, kCtlLongGet, "NC data word"),
      R<&Z::put_SpindleRPM, kC>(0x3C, "SpindleRPM", kPropertyPut, kCtlLongPut, "NC data word"),
      R<&Z::get_SpindleCSS, kC>(0x3D, "SpindleCSS", kPropertyGet, kCtlDoubleGet, "NC data float"),
      R<&Z::put_SpindleCSS, kC>(0x3D, "SpindleCSS", kPropertyPut, kCtlDoublePut, "NC data float"),
      R<&Z::get_SpindleCSSMode, kC>(0x3E, "SpindleCSSMode", kPropertyGet, kCtlLongGet,
                                    "panel word 2"),
      R<&Z::put_SpindleCSSMode, kC>(0x3E, "SpindleCSSMode", kPropertyPut, kCtlLongPut,
                                    "panel and host word 2"),
      R<&Z::get_SpindleCSSUnits, kC>(0x3F, "SpindleCSSUnits", kPropertyGet, kCtlDoubleGet,
                                     "NC data float"),
      R<&Z::put_SpindleCSSUnits, kC>(0x3F, "SpindleCSSUnits", kPropertyPut, kCtlDoublePut,
                                     "NC data float"),
      R<&Z::GetSpindleActRPM, kC>(0x40, "GetSpindleActRPM", kMethod, kCtlLongOut, "NC data word"),
      R<&Z::get_SpindleMaxRPM, kC>(0x41, "SpindleMaxRPM", kPropertyGet, kCtlLongGet,
                                   "NC data word"),
      R<&Z::put_SpindleMaxRPM, kC>(0x41, "SpindleMaxRPM", kPropertyPut, kCtlLongPut,
                                   "NC data word"),
      R<&Z::get_SpindleOverride, kCs>(0x42, "SpindleOverride", kPropertyGet, kCsLongGet,
                                      "NC data word"),
      R<&Z::put_SpindleOverride, kCs>(0x42, "SpindleOverride", kPropertyPut, kCsLongPut,
                                      "NC data word"),
      R<&Z::get_FeedrateOverride, kCs>(0x45, "FeedrateOverride", kPropertyGet, kCsDoubleGet,
                                       "NC data float"),
      R<&Z::put_FeedrateOverride, kCs>(0x45, "FeedrateOverride", kPropertyPut, kCsDoublePut,
                                       "SetFeedOverride"),
      R<&Z::get_RapidOverride, kCs>(0x46, "RapidOverride", kPropertyGet, kCsDoubleGet,
                                    "NC data float"),
      R<&Z::put_RapidOverride, kCs>(0x46, "RapidOverride", kPropertyPut, kCsDoublePut,
                                    "SetRapidOverride"),
      R<&Z::get_CoolantSelect, kC>(0x48, "CoolantSelect", kPropertyGet, kCtlLongGet,
                                   "panel word 1"),
      R<&Z::put_CoolantSelect, kC>(0x48, "CoolantSelect", kPropertyPut, kCtlLongPut,
                                   "SetCoolantSelect"),
      R<&Z::get_TimebaseMode, kCs>(0x49, "TimebaseMode", kPropertyGet, kCsLongGet, "panel word 4"),
      R<&Z::put_TimebaseMode, kCs>(0x49, "TimebaseMode", kPropertyPut, kCsLongPut,
                                   "SetTimebaseMode"),
      R<&Z::GetFeedrate, kCs>(0x4A, "GetFeedrate", kMethod, kGetFeedrate,
                              "ZimoDPRGetFeedRateMode"),
      R<&Z::SetFeedrate, kCs>(0x4B, "SetFeedrate", kMethod, kSetFeedrate, "nothing"),
      R<&Z::get_ThreadLead, kCs>(0x4C, "ThreadLead", kPropertyGet, kCsDoubleGet, "NC data float"),
      R<&Z::put_ThreadLead, kCs>(0x4C, "ThreadLead", kPropertyPut, kCsDoublePut, "SetThreadLead"),
      R<&Z::GetNumOfTools, kCs>(0x4D, "GetNumOfTools", kMethod, kCsLongOut, "GetNumTools"),
      R<&Z::get_CurrentToolNumber, kCs>(0x4E, "CurrentToolNumber", kPropertyGet, kCsLongGet,
                                        "GetCurrentTool"),
      R<&Z::put_CurrentToolNumber, kCs>(0x4E, "CurrentToolNumber", kPropertyPut, kCsLongPut,
                                        "SetCurrentTool"),
      R<&Z::get_NextToolNumber, kCs>(0x4F, "NextToolNumber", kPropertyGet, kCsLongGet,
                                     "GetNextTool"),
      R<&Z::put_NextToolNumber, kCs>(0x4F, "NextToolNumber", kPropertyPut, kCsLongPut,
                                     "SetNextTool"),
      R<&Z::get_CurrentToolHolderNumber, kCs>(0x50, "CurrentToolHolderNumber", kPropertyGet,
                                              kCsLongGet, "GetCurrentHolder"),
      R<&Z::put_CurrentToolHolderNumber, kCs>(0x50, "CurrentToolHolderNumber", kPropertyPut,
                                              kCsLongPut, "SetCurrentHolder"),
      R<&Z::SetToolHolderNumber, kTool>(0x51, "SetToolHolderNumber", kMethod, kSetHolder,
                                        "SetToolPot"),
      R<&Z::GetToolHolderNumber, kTool>(0x52, "GetToolHolderNumber", kMethod, kToolLongOut,
                                        "GetToolPot"),
      R<&Z::ZeroAllToolOffsets, kCs>(0x53, "ZeroAllToolOffsets", kMethod, kCsOnly,
                                     "ZeroAllToolOffsets"),
      R<&Z::ZeroAllTypeToolOffsets, kCs>(0xA0, "ZeroAllTypeToolOffsets", kMethod, kZeroType,
                                         "ZeroAllTypeToolOffsets"),
      R<&Z::GetTypeToolOffset,
        NcChecks{.order = O::kControlPointerCoord, .coord = 1, .tool = 2}>(
          0x54, "GetTypeToolOffset", kMethod, kGetTypeTool, "NcValueByKind"),
      R<&Z::SetTypeToolOffset, kTool>(0x55, "SetTypeToolOffset", kMethod, kSetTypeTool,
                                      "SetTypeToolOffset"),
      R<&Z::get_ToolInSpindle, kCs>(0x56, "ToolInSpindle", kPropertyGet, kCsLongGet,
                                    "GetCurrentTool"),
      R<&Z::put_ToolInSpindle, kCs>(0x56, "ToolInSpindle", kPropertyPut, kCsLongPut,
                                    "SetToolInSpindle"),
      R<&Z::get_ToolDirection, kTool>(0x57, "ToolDirection", kPropertyGet, kToolGet,
                                      "GetToolDirection"),
      R<&Z::put_ToolDirection, kTool>(0x57, "ToolDirection", kPropertyPut, kToolPut,
                                      "SetToolDirection"),
      R<&Z::get_SpindleCountsPerRev, kC>(0x58, "SpindleCountsPerRev", kPropertyGet, kCtlDoubleGet,
                                         "NC data float"),
      R<&Z::put_SpindleCountsPerRev, kC>(0x58, "SpindleCountsPerRev", kPropertyPut, kCtlDoublePut,
                                         "NC data float"),
      R<&Z::get_SpindleGearRatio, kC>(0x59, "SpindleGearRatio", kPropertyGet, kCtlDoubleGet,
                                      "NC data float"),
      R<&Z::put_SpindleGearRatio, kC>(0x59, "SpindleGearRatio", kPropertyPut, kCtlDoublePut,
                                      "NC data float"),
      R<&Z::get_SpindleDetect, kC>(0x5A, "SpindleDetect", kPropertyGet, kCtlLongGet,
                                   "panel word 2"),
      R<&Z::put_SpindleDetect, kC>(0x5A, "SpindleDetect", kPropertyPut, kCtlLongPut,
                                   "SetSpindleDetect"),
      R<&Z::get_SpindleAtSpeed, kC>(0x5B, "SpindleAtSpeed", kPropertyGet, kCtlLongGet,
                                    "panel word 2"),
      R<&Z::put_SpindleAtSpeed, kC>(0x5B, "SpindleAtSpeed", kPropertyPut, kCtlLongPut,
                                    "panel and host word 2"),
      R<&Z::get_SpindleAtZero, kC>(0x5C, "SpindleAtZero", kPropertyGet, kCtlLongGet,
                                   "panel word 2"),
      R<&Z::put_SpindleAtZero, kC>(0x5C, "SpindleAtZero", kPropertyPut, kCtlLongPut,
                                   "panel and host word 2"),
      R<&Z::get_SpindleFPR, kC>(0x5D, "SpindleFPR", kPropertyGet, kCtlLongGet, "panel word 2"),
      R<&Z::put_SpindleFPR, kC>(0x5D, "SpindleFPR", kPropertyPut, kCtlLongPut,
                                "panel and host word 2"),
      R<&Z::get_HomeInit, kC>(0x5E, "HomeInit", kPropertyGet, kCtlLongGet, "GetHomeInit"),
      R<&Z::put_HomeInit, kC>(0x5E, "HomeInit", kPropertyPut, kCtlLongPut, "SetHomeInit"),
      R<&Z::get_HomeMotorMask, kC>(0x60, "HomeMotorMask", kPropertyGet, kCtlLongGet,
                                   "GetHomeMotorMask"),
      R<&Z::put_HomeMotorMask, kC>(0x60, "HomeMotorMask", kPropertyPut, kCtlLongPut,
                                   "SetHomeMotorMask"),
      R<&Z::GetActiveGCode, kCs>(0x61, "GetActiveGCode", kMethod, kGroupDouble,
                                 "GetActiveGCodeValue"),
      R<&Z::GetActiveGCodeStr, kRfCs>(0x62, "GetActiveGCodeStr", kMethod, kGroupText,
                                      "GetActiveGCodeValue"),
      R<&Z::GetToolOffset, kRfCs>(0x63, "GetToolOffset", kMethod, kCsLongOut, "NC data word"),
      R<&Z::GetCompOffset, kRfCs>(0x64, "GetCompOffset", kMethod, kCsLongOut, "NC data word"),
      R<&Z::UpdateAllMotors, kC>(0x65, "UpdateAllMotors", kMethod, kCtl, "UpdateAllAxisPositions"),
      R<&Z::GetOperatingTime, kC>(0x66, "GetOperatingTime", kMethod, kDhms, "GetOperatingTime"),
      R<&Z::GetTotalCuttingTime, kC>(0x67, "GetTotalCuttingTime", kMethod, kDhms,
                                     "GetTotalCuttingTime"),
      R<&Z::GetRunningTime, kC>(0x68, "GetRunningTime", kMethod, kDhms, "GetRunningTime"),
      R<&Z::GetPartTime, kC>(0x69, "GetPartTime", kMethod, kHms, "GetPartTime"),
      R<&Z::GetCycleCuttingTime, kC>(0x6A, "GetCycleCuttingTime", kMethod, kHms,
                                     "GetCycleCuttingTime"),
      R<&Z::GetCycleTime, kC>(0x6B, "GetCycleTime", kMethod, kHmsCycle, "GetCycleTime"),
      R<&Z::get_PartsRequired, kRf>(0x6C, "PartsRequired", kPropertyGet, kCtlLongGet,
                                    "PartsRequired"),
      R<&Z::put_PartsRequired, kC>(0x6C, "PartsRequired", kPropertyPut, kCtlLongPut,
                                   "SetPartsRequired"),
      R<&Z::get_PartsCount, kRf>(0x6D, "PartsCount", kPropertyGet, kCtlLongGet, "PartsCount"),
      R<&Z::put_PartsCount, kC>(0x6D, "PartsCount", kPropertyPut, kCtlLongPut, "SetPartsCount"),
      R<&Z::get_PartsTotal, kRf>(0x6E, "PartsTotal", kPropertyGet, kCtlLongGet, "PartsTotal"),
      R<&Z::put_PartsTotal, kC>(0x6E, "PartsTotal", kPropertyPut, kCtlLongPut, "SetPartsTotal"),
      R<&Z::GetNumDisplayedAxis, kRfCs>(0x6F, "GetNumDisplayedAxis", kMethod, kCsLongOut,
                                        "displayedAxes"),
      R<&Z::GetNumDisplayAxisTotal, kRf>(0x70, "GetNumDisplayAxisTotal", kMethod, kCtlLongOut,
                                         "displayedAxesTotal"),
      R<&Z::GetMotorPosStr, kRfMotor>(0x71, "GetMotorPosStr", kMethod, kMotorPos,
                                      "FormatAxisValue"),
      R<&Z::get_IsSpindle, kRfMotor>(0x72, "IsSpindle", kPropertyGet, kMotorGet, "axis spindle"),
      R<&Z::put_IsSpindle, kRfMotor>(0x72, "IsSpindle", kPropertyPut, kMotorPut, "axis spindle"),
      R<&Z::get_IsDisplayed, kRfMotor>(0x73, "IsDisplayed", kPropertyGet, kMotorGet,
                                       "axis display"),
      R<&Z::put_IsDisplayed, kRfMotor>(0x73, "IsDisplayed", kPropertyPut, kMotorPut,
                                       "axis display"),
      R<&Z::GetMotorUnitsStr, kRfMotor>(0x74, "GetMotorUnitsStr", kMethod, kMotorText,
                                        "axis units"),
      R<&Z::GetProgramLines, kRfCs>(0x75, "GetProgramLines", kMethod, kProgramLines,
                                    "ProgramLine"),
      R<&Z::GetProgramLine, NcChecks{.order = O::kControlPointerCoord, .coord = 1}>(
          0x76, "GetProgramLine", kMethod, kProgramLine, "ProgramLine"),
      R<&Z::GetInputLong, kRf>(0x77, "GetInputLong", kMethod, kNumLongOut, "GetInputLong"),
      R<&Z::GetOutputLong, kRf>(0x78, "GetOutputLong", kMethod, kNumLongOut, "GetOutputLong"),
      R<&Z::GetCommandLong, kRf>(0x79, "GetCommandLong", kMethod, kNumLongOut, "GetCommandLong"),
      R<&Z::GetStatusLong, kRf>(0x7A, "GetStatusLong", kMethod, kNumLongOut, "GetStatusLong"),
      R<&Z::get_HomeInProgress, kRf>(0x7B, "HomeInProgress", kPropertyGet, kCtlLongGet,
                                     "panel word 2 from the card"),
      R<&Z::get_SpindleCmdRPM, kRf>(0x7C, "SpindleCmdRPM", kPropertyGet, kCtlLongGet,
                                    "NC data word"),
      R<&Z::Command, kC>(0x7D, "Command", kMethod, kCommand, "ExecuteOperatorCommand"),
      R<&Z::AddErrorRecord, kC>(0x7E, "AddErrorRecord", kMethod, kAddError, "AddError"),
      R<&Z::GetParametricDouble, NcChecks{.order = O::kRangesFirst, .coord = 1, .texts = Text(2)}>(
          0x7F, "GetParametricDouble", kMethod, kGetParametric, "GetByName"),
      R<&Z::SetParametricDouble, NcChecks{.order = O::kRangesFirst, .coord = 1, .texts = Text(2)}>(
          0x80, "SetParametricDouble", kMethod, kSetParametric, "SetByName"),
      R<&Z::GetSelectedAxisChar, kRf>(0x81, "GetSelectedAxisChar", kMethod, kAxisChar,
                                      "panel word 0"),
      R<&Z::get_CurrentErrorLevel, kRf>(0x82, "CurrentErrorLevel", kPropertyGet, kCtlLongGet,
                                        "panel word 1"),
      R<&Z::put_CurrentErrorLevel, kC>(0x82, "CurrentErrorLevel", kPropertyPut, kCtlLongPut,
                                       "SetCurrentErrorLevel"),
      R<&Z::GetAxisFormat, kRfCs>(0x83, "GetAxisFormat", kMethod, kGetAxisFormat,
                                  "GetAxisFormatDigits"),
      R<&Z::GetAxisFormatStr, kRfCs>(0x84, "GetAxisFormatStr", kMethod, kAxisFormatStr,
                                     "GetAxisFormatText"),
      R<&Z::SetAxisFormat, kCs>(0x85, "SetAxisFormat", kMethod, kSetAxisFormat,
                                "SetAxisFormatDigits"),
      R<&Z::GetFirstError, kRf>(0x87, "GetFirstError", kMethod, kFirstError, "GetErrorTexts"),
      R<&Z::GetNextError, kRf>(0x88, "GetNextError", kMethod, kNextError, "snapshot"),
      R<&Z::OffsetsUpdateClear, kC>(0x89, "OffsetsUpdateClear", kMethod, kClearMask,
                                    "offsets changed"),
      R<&Z::OffsetsUpdate, kRf>(0x8A, "OffsetsUpdate", kMethod, kCtlLongOut, "offsets changed"),
      R<&Z::ReadErrorMsgBoxText, kRf>(0x8B, "ReadErrorMsgBoxText", kMethod, kMsgBoxText,
                                      "MessageBoxText"),
      R<&Z::ResetMsgBoxError, kC>(0x8C, "ResetMsgBoxError", kMethod, kResetMsgBox,
                                  "AcknowledgeMessageBox"),
      R<&Z::SaveParametricVars, kC>(0x8D, "SaveParametricVars", kMethod, kCtl, "SaveVariables"),
      R<&Z::LoadParametricVars, kC>(0x8E, "LoadParametricVars", kMethod, kCtl, "LoadVariables"),
      R<&Z::ResetCycleTime, kC>(0x8F, "ResetCycleTime", kMethod, kCtl, "ResetCycleTime"),
      R<&Z::GetToolGuageOffset, kRfTool>(0x90, "GetToolGuageOffset", kMethod, kGetGauge,
                                         "GetToolGauge"),
      R<&Z::SetToolGuageOffset, kTool>(0x91, "SetToolGuageOffset", kMethod, kSetGauge,
                                       "SetToolGauge"),
      R<&Z::AutoSetToolOffset, kTool>(0x92, "AutoSetToolOffset", kMethod, kAutoTool,
                                      "ConfirmToolOffsetChange"),
      R<&Z::GetOffsetValue, kRfCs>(0x93, "GetOffsetValue", kMethod, kGetOffset, "GetOffsetEntry"),
      R<&Z::SetOffsetValue, kCs>(0x94, "SetOffsetValue", kMethod, kSetOffset,
                                 "ChangeOffsetWithConfirmation"),
      R<&Z::AutoSetWorkOffset, kCs>(0x95, "AutoSetWorkOffset", kMethod, kAutoWork,
                                    "AutoSetWorkOffset"),
      R<&Z::SearchText, NcChecks{.order = O::kPointerCoordControl, .coord = 1, .texts = Text(2)}>(
          0x96, "SearchText", kMethod, kSearchText, "SearchText"),
      R<&Z::SearchTextNext,
        NcChecks{.order = O::kPointerCoordControl, .coord = 1, .texts = Text(2)}>(
          0x97, "SearchTextNext", kMethod, kSearchText, "SearchText"),
      R<&Z::GetBufferText, kRfCs>(0x98, "GetBufferText", kMethod, kGetBufferText,
                                  "program text"),
      R<&Z::SetBufferText, NcChecks{.coord = 1, .texts = Text(4)}>(
          0x99, "SetBufferText", kMethod, kSetBufferText, "RemapProgram"),
      R<&Z::GetProcessorClocks, NcChecks{.control = false}>(0x9A, "GetProcessorClocks", kMethod,
                                                            kClocks, "nothing"),
      R<&Z::get_CurrentErrorCount, kRf>(0x9B, "CurrentErrorCount", kPropertyGet, kCtlLongGet,
                                        "ErrorCount"),
      R<&Z::get_BlocksPerSecond, kRfCs>(0x9C, "BlocksPerSecond", kPropertyGet, kCsLongGet,
                                        "GetBlocksPerSecond"),
      R<&Z::GetMetricInput, kRfCs>(0x9D, "GetMetricInput", kMethod, kCsLongOut,
                                   "GetActiveGCodeValue"),
      R<&Z::GetToolInfo, kRfCs>(0x9E, "GetToolInfo", kMethod, kToolInfo, "GetToolInfo"),
      R<&Z::GetToolData, kRfTool>(0x9F, "GetToolData", kMethod, kToolData, "ToolRecordBytes"),
      R<&Z::SearchLine, kCs>(0xA1, "SearchLine", kMethod, kSearchLine, "SearchLine"),
  };
  // The table keeps a span over rows. This is valid only because rows is static as well, so rows
  // outlives the table.
  static const NcMethodRows table("IZimoNC", kIidIZimoNC, rows);
  // Every caller gets the same instance by reference.
  return table;
}

// ZimoNC's dispatch table is the one built from the rows, so every dispatched call reaches the
// guarded member.
const automation::DispatchTable<ZimoNC>& ZimoNC::Table() { return IZimoNCRows().table(); }
// Set during this file's dynamic initialization by calling IZimoNCRows(), which builds the rows if
// that has not happened yet.
const automation::InterfaceInfo& kIZimoNC = IZimoNCRows().info();

}  // namespace zimo::server
