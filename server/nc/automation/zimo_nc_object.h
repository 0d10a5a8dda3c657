// The NC object (class ZimoNC, interface IZimoNC): a client's handle on the
// two NC controllers of the server. Every method checks its arguments as
// its row says (nc_method_rows.cc) and calls one operation of the
// controller, whose result becomes the HRESULT; only Open and Close keep
// state of their own (the client lists) besides this object's snapshot of
// the error list. An object that goes without Close leaves the lists, and
// the last one out of a list closes that controller.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "automation/connection_point.h"
#include "automation/dispatch_table.h"
#include "automation/server_lifetime.h"
#include "automation/variant.h"
#include "nc/automation/nc_method_rows.h"

namespace zimo::nc {
// Only declared here, so this header can hand out references to a controller without its
// definition; code that calls its members has to include that class's own header.
class NcControl;
// Declared the same way, for the operator actions that NcActions returns by reference.
class NcControlActions;
}  // namespace zimo::nc

namespace zimo::server {

using automation::Bstr;
using automation::HRESULT;
using automation::Variant;

// Declared extern, so every unit that includes this header refers to one interface description
// rather than each holding its own copy.
extern const automation::InterfaceInfo& kIZimoNC;

// The controller `control` (0 or 1) and its operator actions.
nc::NcControl& NcController(unsigned control);
// Both return references, so there is no null to signal a bad index. A client's int32_t `control`
// turned into unsigned makes -1 into 4294967295, so the range check a row makes has to run before
// either call.
nc::NcControlActions& NcActions(unsigned control);
// The NC class's part of the server's start: the event hub learns how many
// objects each controller has.
void PrepareNcClass();

// enable_shared_from_this works only once the object is owned by a std::shared_ptr; calling
// shared_from_this on an object made on the stack or with plain new throws std::bad_weak_ptr.
class ZimoNC : public automation::DispatchImpl<ZimoNC>,
               public std::enable_shared_from_this<ZimoNC> {
 public:
  // `lifetime` may be null (an object outside a server process).
  explicit ZimoNC(automation::ServerLifetime* lifetime);
  // Virtual through the dispatch base, so releasing the object through a base pointer still runs
  // ZimoNC's own teardown.
  ~ZimoNC() override;

  // Static, so one table serves every ZimoNC object and can hold nothing that belongs to one
  // client.
  static const automation::DispatchTable<ZimoNC>& Table();

  // A row's method behind its argument checks (nc_method_rows.cc).
  template <auto Fn, NcChecks C, typename... A>
  HRESULT Guarded(A... args);

  // Returns a reference to a member, so it is valid only while this object lives and must not be
  // kept past it.
  automation::ConnectionPoint& events() { return events_; }
  // The sinks also join the server-wide map the NC events fire on.
  HRESULT Advise(const automation::Guid& iid, std::shared_ptr<automation::Dispatch> sink,
                 uint32_t* cookie) override;
  // Takes back the cookie that Advise wrote through its out pointer. Advise and Unadvise are both
  // overridden, so a change to how a sink is stored needs the same change in each.
  HRESULT Unadvise(const automation::Guid& iid, uint32_t cookie) override;

  // Open and close.
  HRESULT Open(int32_t device, int32_t control, int32_t* success);
  // Takes only the controller, not the device that Open was given, so what it undoes is keyed by
  // `control` alone.
  HRESULT Close(int32_t control);
  // Like most methods here, the controller comes first and `cs` second. Which of the two a method
  // checks is set by its row, not by this signature.
  HRESULT OpenFile(int32_t control, int32_t cs, const Bstr& path);
  HRESULT CloseFile(int32_t control, int32_t cs);
  // Each get_/put_ pair is one automation property. The getter writes through its pointer and
  // keeps the HRESULT for status. The setter takes the value directly, with strings passed by
  // const reference.
  HRESULT get_Title(int32_t control, Bstr* value);
  HRESULT put_Title(int32_t control, const Bstr& value);
  // There is no put_ partner, so clients can read the device number but not set it here.
  HRESULT get_DeviceNumber(int32_t control, int32_t* value);

  // Modes and panel selections.
  HRESULT SetMode(int32_t control, int32_t mode);
  // SetMode and GetMode are plain methods rather than a property pair, but GetMode still answers
  // through its pointer.
  HRESULT GetMode(int32_t control, int32_t* mode);
  HRESULT get_CoordSystem(int32_t control, int32_t* value);
  HRESULT put_CoordSystem(int32_t control, int32_t value);
  HRESULT get_NumCoordSystems(int32_t control, int32_t* value);
  HRESULT get_SingleBlock(int32_t control, int32_t* value);
  HRESULT put_SingleBlock(int32_t control, int32_t value);
  HRESULT get_BlockDelete(int32_t control, int32_t* value);
  HRESULT put_BlockDelete(int32_t control, int32_t value);
  HRESULT get_OptionalStop(int32_t control, int32_t* value);
  HRESULT put_OptionalStop(int32_t control, int32_t value);
  HRESULT get_MachineLock(int32_t control, int32_t* value);
  HRESULT put_MachineLock(int32_t control, int32_t value);
  // Kept per `cs`, unlike the panel switches just above, which take only the controller.
  HRESULT get_DryRun(int32_t control, int32_t cs, int32_t* value);
  HRESULT put_DryRun(int32_t control, int32_t cs, int32_t value);
  HRESULT get_MachineType(int32_t control, int32_t* value);
  HRESULT get_JogSelect(int32_t control, int32_t* value);
  HRESULT put_JogSelect(int32_t control, int32_t value);
  HRESULT get_SpeedSelect(int32_t control, int32_t* value);
  HRESULT put_SpeedSelect(int32_t control, int32_t value);
  HRESULT get_DistanceSelect(int32_t control, int32_t* value);
  HRESULT put_DistanceSelect(int32_t control, int32_t value);
  HRESULT get_AxisSelect(int32_t control, int32_t cs, int32_t* value);
  HRESULT put_AxisSelect(int32_t control, int32_t cs, int32_t value);
  HRESULT get_SpindleSelect(int32_t control, int32_t* value);
  HRESULT put_SpindleSelect(int32_t control, int32_t value);
  HRESULT get_CoolantSelect(int32_t control, int32_t* value);
  HRESULT put_CoolantSelect(int32_t control, int32_t value);
  HRESULT get_TimebaseMode(int32_t control, int32_t cs, int32_t* value);
  HRESULT put_TimebaseMode(int32_t control, int32_t cs, int32_t value);
  HRESULT get_CurrentErrorLevel(int32_t control, int32_t* value);
  HRESULT put_CurrentErrorLevel(int32_t control, int32_t value);
  // The letter comes back as an int16_t, while GetAxisEnabled takes one as a uint8_t and has no
  // out pointer, so its answer can only be the HRESULT.
  HRESULT GetSelectedAxisChar(int32_t control, int16_t* letter);
  HRESULT GetAxisEnabled(int32_t control, int32_t cs, uint8_t letter);

  // Settings.
  HRESULT GetRegistryBool(int32_t control, const Bstr& section, const Bstr& name, int32_t def,
                          int32_t* value);
  // Each registry Get takes a `def` of the value's own type beside section and name. Each Set has
  // no out pointer, so only the HRESULT reports how it went. The Bool pair carries its value as an
  // int32_t, as the on/off properties above do.
  HRESULT SetRegistryBool(int32_t control, const Bstr& section, const Bstr& name, int32_t value);
  HRESULT GetRegistryLong(int32_t control, const Bstr& section, const Bstr& name, int32_t def,
                          int32_t* value);
  HRESULT SetRegistryLong(int32_t control, const Bstr& section, const Bstr& name, int32_t value);
  HRESULT GetRegistryString(int32_t control, const Bstr& section, const Bstr& name,
                            const Bstr& def, Bstr* value);
  HRESULT SetRegistryString(int32_t control, const Bstr& section, const Bstr& name,
                            const Bstr& value);
  HRESULT GetRegistryDouble(int32_t control, const Bstr& section, const Bstr& name, double def,
                            double* value);
  HRESULT SetRegistryDouble(int32_t control, const Bstr& section, const Bstr& name,
                            double value);

  // Programs.
  HRESULT get_ProgramLoaded(int32_t control, int32_t cs, int32_t* value);
  // GetProgramName and GetProgramPath take the same arguments, with `main` an int32_t beside `cs`;
  // a change to one usually belongs in the other and in both rows.
  HRESULT GetProgramName(int32_t control, int32_t cs, int32_t main, Bstr* value);
  HRESULT GetProgramPath(int32_t control, int32_t cs, int32_t main, Bstr* value);
  // Six results are filled by one call, so a client gets them together rather than from six
  // separate trips across the automation boundary.
  HRESULT GetProgramStatus(int32_t control, int32_t cs, int32_t* id, int32_t* lines,
                           int32_t* line, int32_t* parse_line, int32_t* repeat, int32_t* count);
  HRESULT GetProgramNumber(int32_t control, int32_t cs, int32_t* value);
  HRESULT GetCurrentLabel(int32_t control, int32_t cs, int32_t* value);
  HRESULT ReadMdiBuffer(int32_t control, int32_t cs, int32_t* window, int32_t id);
  HRESULT LoadMdiBuffer(int32_t control, int32_t cs, int32_t* window, int32_t id,
                        int32_t repeat);
  HRESULT ClearTextBuffer(int32_t control, int32_t cs);
  // However many lines `count` asks for, the text comes back as a single string.
  HRESULT GetProgramLines(int32_t control, int32_t cs, int32_t start, int32_t count, Bstr* text);
  HRESULT GetProgramLine(int32_t control, int32_t cs, int32_t line, Bstr* text);
  HRESULT SearchText(int32_t control, int32_t cs, const Bstr& text, int32_t match_case);
  HRESULT SearchTextNext(int32_t control, int32_t cs, const Bstr& text, int32_t match_case);
  HRESULT GetBufferText(int32_t control, int32_t cs, int32_t mdi, Bstr* text);
  HRESULT SetBufferText(int32_t control, int32_t cs, int32_t repeat, int32_t mdi,
                        const Bstr& text);
  HRESULT SearchLine(int32_t control, int32_t cs, int32_t line);

  // Card state.
  HRESULT get_Semaphore(int32_t control, int32_t cs, int32_t* value);
  HRESULT put_Semaphore(int32_t control, int32_t cs, int32_t value);
  HRESULT GetJogStep(int32_t control, int32_t cs, double* value);
  HRESULT GetHandleStep(int32_t control, int32_t cs, double* value);
  // SetOrigin and ZeroShift have identical argument lists; changing one signature usually needs
  // the same change to the other and to both rows.
  HRESULT SetOrigin(int32_t control, int32_t cs, int32_t all, int32_t address, int32_t clear,
                    double value, int32_t metric);
  HRESULT ZeroShift(int32_t control, int32_t cs, int32_t all, int32_t address, int32_t clear,
                    double value, int32_t metric);
  HRESULT GetVectorVelocity(int32_t control, int32_t cs, double* value);
  HRESULT GetCurrentGValue(int32_t control, int32_t cs, int32_t group, int32_t* value);
  HRESULT GetInposition(int32_t control, int32_t cs, int32_t* value);
  HRESULT get_BufferMode(int32_t control, int32_t cs, int32_t* value);
  HRESULT put_BufferMode(int32_t control, int32_t cs, int32_t value);
  HRESULT GetProgramMode(int32_t control, int32_t cs, int32_t* value);
  HRESULT GetSelectedBufferMode(int32_t control, int32_t* value);
  HRESULT GetSelectedAxisMotionMode(int32_t control, int32_t* value);
  HRESULT GetProgramMotionMode(int32_t control, int32_t cs, int32_t* value);
  HRESULT GetBufferOpen(int32_t control, int32_t* value);
  // Two results come from one call: `remaining` and `parsed`.
  HRESULT GetBufferRemaining(int32_t control, int32_t cs, int32_t* remaining, int32_t* parsed);

  // Spindle, feed and overrides.
  HRESULT get_SpindleRPM(int32_t control, int32_t* value);
  // RPM values go as int32_t, while the CSS value and its units below go as double.
  HRESULT put_SpindleRPM(int32_t control, int32_t value);
  HRESULT get_SpindleCSS(int32_t control, double* value);
  HRESULT put_SpindleCSS(int32_t control, double value);
  HRESULT get_SpindleCSSMode(int32_t control, int32_t* value);
  HRESULT put_SpindleCSSMode(int32_t control, int32_t value);
  HRESULT get_SpindleCSSUnits(int32_t control, double* value);
  HRESULT put_SpindleCSSUnits(int32_t control, double value);
  HRESULT GetSpindleActRPM(int32_t control, int32_t* value);
  HRESULT get_SpindleMaxRPM(int32_t control, int32_t* value);
  HRESULT put_SpindleMaxRPM(int32_t control, int32_t value);
  // The overrides are per `cs`. The spindle one is an int32_t, while the feedrate and rapid ones
  // are double.
  HRESULT get_SpindleOverride(int32_t control, int32_t cs, int32_t* value);
  HRESULT put_SpindleOverride(int32_t control, int32_t cs, int32_t value);
  HRESULT get_FeedrateOverride(int32_t control, int32_t cs, double* value);
  HRESULT put_FeedrateOverride(int32_t control, int32_t cs, double value);
  HRESULT get_RapidOverride(int32_t control, int32_t cs, double* value);
  HRESULT put_RapidOverride(int32_t control, int32_t cs, double value);
  // The mode and the value travel together both ways, so SetFeedrate cannot change one without
  // passing the other.
  HRESULT GetFeedrate(int32_t control, int32_t cs, int32_t* mode, double* value);
  HRESULT SetFeedrate(int32_t control, int32_t cs, int32_t mode, double value);
  HRESULT get_ThreadLead(int32_t control, int32_t cs, double* value);
  HRESULT put_ThreadLead(int32_t control, int32_t cs, double value);
  HRESULT get_SpindleCountsPerRev(int32_t control, double* value);
  HRESULT put_SpindleCountsPerRev(int32_t control, double value);
  HRESULT get_SpindleGearRatio(int32_t control, double* value);
  HRESULT put_SpindleGearRatio(int32_t control, double value);
  HRESULT get_SpindleDetect(int32_t control, int32_t* value);
  HRESULT put_SpindleDetect(int32_t control, int32_t value);
  HRESULT get_SpindleAtSpeed(int32_t control, int32_t* value);
  HRESULT put_SpindleAtSpeed(int32_t control, int32_t value);
  HRESULT get_SpindleAtZero(int32_t control, int32_t* value);
  HRESULT put_SpindleAtZero(int32_t control, int32_t value);
  HRESULT get_SpindleFPR(int32_t control, int32_t* value);
  HRESULT put_SpindleFPR(int32_t control, int32_t value);
  HRESULT get_HomeInit(int32_t control, int32_t* value);
  HRESULT put_HomeInit(int32_t control, int32_t value);
  HRESULT get_HomeMotorMask(int32_t control, int32_t* value);
  HRESULT put_HomeMotorMask(int32_t control, int32_t value);
  // Read-only, like get_SpindleCmdRPM below and GetSpindleActRPM above; none of the three has a
  // setter here.
  HRESULT get_HomeInProgress(int32_t control, int32_t* value);
  HRESULT get_SpindleCmdRPM(int32_t control, int32_t* value);

  // Tools.
  HRESULT GetNumOfTools(int32_t control, int32_t cs, int32_t* value);
  // Tool numbers are read and written per `cs`.
  HRESULT get_CurrentToolNumber(int32_t control, int32_t cs, int32_t* value);
  HRESULT put_CurrentToolNumber(int32_t control, int32_t cs, int32_t value);
  HRESULT get_NextToolNumber(int32_t control, int32_t cs, int32_t* value);
  HRESULT put_NextToolNumber(int32_t control, int32_t cs, int32_t value);
  HRESULT get_CurrentToolHolderNumber(int32_t control, int32_t cs, int32_t* value);
  HRESULT put_CurrentToolHolderNumber(int32_t control, int32_t cs, int32_t value);
  HRESULT SetToolHolderNumber(int32_t control, int32_t cs, int32_t tool, int32_t holder);
  HRESULT GetToolHolderNumber(int32_t control, int32_t cs, int32_t tool, int32_t* value);
  HRESULT ZeroAllToolOffsets(int32_t control, int32_t cs);
  HRESULT ZeroAllTypeToolOffsets(int32_t control, int32_t cs, int32_t kind);
  // The axis is a string here, while GetToolGuageOffset, AutoSetToolOffset and the axis-format and
  // offset methods below pass it as an int16_t. A client must use the form each signature asks
  // for.
  HRESULT GetTypeToolOffset(int32_t control, int32_t cs, int32_t tool, const Bstr& axis,
                            int32_t kind, int32_t metric, double* value);
  HRESULT SetTypeToolOffset(int32_t control, int32_t cs, int32_t tool, const Bstr& axis,
                            int32_t kind, int32_t metric, double value);
  HRESULT get_ToolInSpindle(int32_t control, int32_t cs, int32_t* value);
  HRESULT put_ToolInSpindle(int32_t control, int32_t cs, int32_t value);
  HRESULT get_ToolDirection(int32_t control, int32_t cs, int32_t tool, int32_t* value);
  HRESULT put_ToolDirection(int32_t control, int32_t cs, int32_t tool, int32_t value);
  HRESULT GetToolGuageOffset(int32_t control, int32_t cs, int32_t tool, int32_t multi,
                             int16_t axis, int32_t metric, double* value);
  HRESULT SetToolGuageOffset(int32_t control, int32_t cs, int32_t tool, int32_t multi,
                             int16_t axis, int32_t metric, double value);
  HRESULT AutoSetToolOffset(int32_t control, int32_t cs, int32_t tool, int16_t axis);
  HRESULT GetToolInfo(int32_t control, int32_t cs, int32_t* tool, int32_t* next, int32_t* holder,
                      int32_t* holder_tool);
  // The only tools method that answers with a Variant rather than a fixed type.
  HRESULT GetToolData(int32_t control, int32_t cs, int32_t tool, Variant* value);
  HRESULT GetToolOffset(int32_t control, int32_t cs, int32_t* value);
  HRESULT GetCompOffset(int32_t control, int32_t cs, int32_t* value);

  // Codes, axes and offsets.
  HRESULT GetActiveGCode(int32_t control, int32_t cs, int32_t group, double* value);
  // Takes the same `group` as GetActiveGCode but gives a string instead of a double.
  HRESULT GetActiveGCodeStr(int32_t control, int32_t cs, int32_t group, Bstr* value);
  HRESULT GetMetricInput(int32_t control, int32_t cs, int32_t* value);
  HRESULT UpdateAllMotors(int32_t control);
  HRESULT GetNumDisplayedAxis(int32_t control, int32_t cs, int32_t* value);
  HRESULT GetNumDisplayAxisTotal(int32_t control, int32_t* value);
  // Two strings come back from one call, `address` and `position`, chosen by `motor`, `kind` and
  // `combined`.
  HRESULT GetMotorPosStr(int32_t control, int32_t cs, int32_t motor, int32_t kind,
                         int32_t combined, Bstr* address, Bstr* position);
  HRESULT get_IsSpindle(int32_t control, int32_t cs, int32_t motor, int32_t* value);
  HRESULT put_IsSpindle(int32_t control, int32_t cs, int32_t motor, int32_t value);
  HRESULT get_IsDisplayed(int32_t control, int32_t cs, int32_t motor, int32_t* value);
  HRESULT put_IsDisplayed(int32_t control, int32_t cs, int32_t motor, int32_t value);
  HRESULT GetMotorUnitsStr(int32_t control, int32_t cs, int32_t motor, Bstr* value);
  // `length` and `decimals` come back as a pair. SetAxisFormat takes the same pair, and
  // GetAxisFormatStr gives a string for the same axis and `metric`.
  HRESULT GetAxisFormat(int32_t control, int32_t cs, int16_t axis, int32_t metric, int32_t* length,
                        int32_t* decimals);
  HRESULT GetAxisFormatStr(int32_t control, int32_t cs, int16_t axis, int32_t metric, Bstr* value);
  HRESULT SetAxisFormat(int32_t control, int32_t cs, int16_t axis, int32_t metric, int32_t length,
                        int32_t decimals);
  HRESULT GetOffsetValue(int32_t control, int32_t cs, int16_t axis, int32_t kind, int32_t metric,
                         double* value);
  HRESULT SetOffsetValue(int32_t control, int32_t cs, int16_t axis, int32_t kind, int32_t metric,
                         double value);
  HRESULT AutoSetWorkOffset(int32_t control, int32_t cs, int16_t axis, int32_t kind);
  // OffsetsUpdateClear takes an int32_t `mask`, and OffsetsUpdate reads back a value of the same
  // width.
  HRESULT OffsetsUpdateClear(int32_t control, int32_t mask);
  HRESULT OffsetsUpdate(int32_t control, int32_t* value);

  // Counters and times.
  HRESULT GetOperatingTime(int32_t control, int32_t* days, int32_t* hours, int32_t* minutes,
                           int32_t* seconds);
  // The three long-running counters split into days, hours, minutes and seconds. The part,
  // cycle-cutting and cycle times below start at hours, so they have no day field.
  HRESULT GetTotalCuttingTime(int32_t control, int32_t* days, int32_t* hours, int32_t* minutes,
                              int32_t* seconds);
  HRESULT GetRunningTime(int32_t control, int32_t* days, int32_t* hours, int32_t* minutes,
                         int32_t* seconds);
  HRESULT GetPartTime(int32_t control, int32_t* hours, int32_t* minutes, int32_t* seconds);
  HRESULT GetCycleCuttingTime(int32_t control, int32_t* hours, int32_t* minutes,
                              int32_t* seconds);
  HRESULT GetCycleTime(int32_t control, int32_t* hours, int32_t* minutes, int32_t* seconds);
  // The only reset among the times; each of the other counters and times here is read-only.
  HRESULT ResetCycleTime(int32_t control);
  HRESULT get_PartsRequired(int32_t control, int32_t* value);
  HRESULT put_PartsRequired(int32_t control, int32_t value);
  HRESULT get_PartsCount(int32_t control, int32_t* value);
  HRESULT put_PartsCount(int32_t control, int32_t value);
  HRESULT get_PartsTotal(int32_t control, int32_t* value);
  HRESULT put_PartsTotal(int32_t control, int32_t value);
  HRESULT get_BlocksPerSecond(int32_t control, int32_t cs, int32_t* value);
  // The one method in the class with no `control` argument, so it cannot pick between the two
  // controllers.
  HRESULT GetProcessorClocks(double* io, double* look_ahead, double* parse, double* format,
                             double* write);

  // The DPR blocks.
  HRESULT GetInputLong(int32_t control, int32_t number, int32_t* value);
  // Each of the four reads one int32_t at `number` from its block; none of them writes.
  HRESULT GetOutputLong(int32_t control, int32_t number, int32_t* value);
  HRESULT GetCommandLong(int32_t control, int32_t number, int32_t* value);
  HRESULT GetStatusLong(int32_t control, int32_t number, int32_t* value);

  // Commands, errors and variables.
  HRESULT Command(int32_t control, int32_t id, int32_t iv, double fv, const Bstr& text);
  HRESULT AddErrorRecord(int32_t control, int32_t id, int32_t mode, int32_t type, int32_t line,
                         int16_t axis, const Bstr& text);
  // GetFirstError and GetNextError walk this object's own snapshot through cursor_, so two clients
  // reading errors do not move each other's place. `more` from GetNextError tells the caller
  // whether to go on.
  HRESULT GetFirstError(int32_t control, Bstr* heading, Bstr* message, int32_t* count,
                        int32_t* changed);
  HRESULT GetNextError(int32_t control, Bstr* heading, Bstr* message, int32_t* more);
  // A getter with no put_, like the other read-only counts here.
  HRESULT get_CurrentErrorCount(int32_t control, int32_t* value);
  // `index` selects the message box text; its count, text and title come back together.
  HRESULT ReadErrorMsgBoxText(int32_t control, int32_t index, int32_t* count, Bstr* text,
                              Bstr* title);
  HRESULT ResetMsgBoxError(int32_t control, int32_t answer);
  HRESULT GetParametricDouble(int32_t control, int32_t cs, const Bstr& region, int32_t index,
                              double* value);
  HRESULT SetParametricDouble(int32_t control, int32_t cs, const Bstr& region, int32_t index,
                              double value);
  // Save and Load take only the controller, unlike GetParametricDouble and SetParametricDouble,
  // which also take `cs`, a region and an index.
  HRESULT SaveParametricVars(int32_t control);
  HRESULT LoadParametricVars(int32_t control);

 protected:
  // The hook by which the base finds a connection point for an interface id; events_ is the only
  // connection point this class holds.
  automation::ConnectionPoint* FindConnectionPoint(const automation::Guid& iid) override;

 private:
  // A client's open under way (zimo_nc_object.cc).
  class OpenFlow;
  // Held as a member, so it is taken when the object is built and let go only when the object is
  // destroyed.
  automation::ModuleLock lock_;
  // The same connection point that events() hands out by reference.
  automation::ConnectionPoint events_;
  // The snapshot of the error list this object walks.
  std::vector<std::string> headings_, messages_;
  // Stored beside the snapshot's strings, one per object.
  int32_t count_ = 0;
  uint32_t changed_ = 0;
  // The place in headings_ and messages_ where the next read of the snapshot starts; it begins at
  // 0.
  int32_t cursor_ = 0;
  // Why this client's last open of each controller was refused at its
  // bound (the card still at work), or empty: the controller's own list is
  // being rebuilt by that open meanwhile, so the refusal is kept here for
  // GetFirstError until this client opens the controller again.
  std::string refusedOpen_[2];
};

}  // namespace zimo::server
