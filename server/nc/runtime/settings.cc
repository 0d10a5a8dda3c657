/*
 * Fills NcSystemSettings from section System of a settings store and writes a few counters back
 * into the same section. ReadSystemSettings gives each key a fallback: most come from a
 * default-constructed NcSystemSettings, and a few come from literals. It then clamps three values
 * in place after reading them. SaveSystemCounters writes back only a subset of what
 * ReadSystemSettings reads, under the same key names, so those values survive a later read.
 */
#include "nc/runtime/settings.h"

#include "nc/translator/settings_store.h"

namespace zimo::nc {
namespace {
// Room handed to every path and text read except AxisDisplayMap, which gets 11.
constexpr std::size_t kTextRoom = 260;
constexpr char kSystem[] = "System";
}  // namespace

void ReadSystemSettings(const NcSettings& s, NcSystemSettings* out) {
  // Taking each fallback from a default-constructed struct keeps the member initializers in
  // settings.h as the one source of defaults for those keys.
  NcSystemSettings d;  // the defaults
  // out must not be null; every field is written through this reference.
  NcSystemSettings& o = *out;
  s.GetLong(kSystem, "OperationMode", &o.operationMode, d.operationMode);
  s.GetLong(kSystem, "MaxParseAhead", &o.maxParseAhead, d.maxParseAhead);
  s.GetBool(kSystem, "DoFidiaCode", &o.doFidiaCode, d.doFidiaCode);
  s.GetPath(kSystem, "ToolProfile", &o.toolProfile, kTextRoom, d.toolProfile);
  s.GetPath(kSystem, "CoordProfile", &o.coordProfile, kTextRoom, d.coordProfile);
  s.GetPath(kSystem, "MsgTextFile", &o.msgTextFile, kTextRoom, d.msgTextFile);
  s.GetPath(kSystem, "EventsLogFile", &o.eventsLogFile, kTextRoom, d.eventsLogFile);
  s.GetPath(kSystem, "MCodeAliasPath", &o.mCodeAliasPath, kTextRoom, d.mCodeAliasPath);
  s.GetPath(kSystem, "VariablesPath", &o.variablesPath, kTextRoom, d.variablesPath);
  s.GetText(kSystem, "Title", &o.title, kTextRoom, d.title);
  s.GetLong(kSystem, "numOfCoordSys", &o.numCoordSys, d.numCoordSys);
  // Only 1 and 2 survive: 0 becomes 1, and so does 3 or any larger value (it does not saturate at
  // 2).
  if (o.numCoordSys > 2 || o.numCoordSys == 0) o.numCoordSys = 1;
  s.GetLong(kSystem, "numOfTools", &o.numTools, d.numTools);
  // Saturates, so 150 gives 100, while 0 is kept as read.
  if (o.numTools > 100) o.numTools = 100;
  // Room of 11 rather than kTextRoom; the default map "XYZABCUVW" is 9 letters.
  s.GetText(kSystem, "AxisDisplayMap", &o.axisDisplayMap, 11, d.axisDisplayMap);
  s.GetDouble(kSystem, "GageBlock", &o.gageBlock, d.gageBlock);
  s.GetBool(kSystem, "KillOnFatalErr", &o.killOnFatalError, d.killOnFatalError);
  s.GetBool(kSystem, "AbortOnStopErr", &o.abortOnStopError, d.abortOnStopError);
  s.GetLong(kSystem, "MaxFeedOvrd", &o.maxFeedOverride, d.maxFeedOverride);
  s.GetLong(kSystem, "MaxRapidOvrd", &o.maxRapidOverride, d.maxRapidOverride);
  s.GetDouble(kSystem, "operatingTotal", &o.operatingTotal, d.operatingTotal);
  s.GetDouble(kSystem, "runningTotal", &o.runningTotal, d.runningTotal);
  s.GetDouble(kSystem, "cuttingTotal", &o.cuttingTotal, d.cuttingTotal);
  s.GetLong(kSystem, "partsTotal", &o.partsTotal, d.partsTotal);
  s.GetLong(kSystem, "partsRequired", &o.partsRequired, d.partsRequired);
  s.GetLong(kSystem, "partsCount", &o.partsCount, d.partsCount);
  s.GetLong(kSystem, "machineType", &o.machineType, d.machineType);
  s.GetLong(kSystem, "nFiveAxisMode", &o.fiveAxisMode, d.fiveAxisMode);
  s.GetBool(kSystem, "StartUpIVars", &o.startUpIVars, d.startUpIVars);
  s.GetLong(kSystem, "RotBufSize0", &o.rotBufSize[0], d.rotBufSize[0]);
  s.GetLong(kSystem, "RotBufSize1", &o.rotBufSize[1], d.rotBufSize[1]);
  // The look-ahead keys fall back on a literal 0 rather than on the struct's defaults, which are
  // also 0.
  s.GetLong(kSystem, "LookAheadOutputs0", &o.lookAheadOutputs[0], 0);
  s.GetLong(kSystem, "LookAheadOutputs1", &o.lookAheadOutputs[1], 0);
  s.GetLong(kSystem, "LookAheadSegments0", &o.lookAheadSegments[0], 0);
  s.GetLong(kSystem, "LookAheadSegments1", &o.lookAheadSegments[1], 0);
  s.GetDouble(kSystem, "LeastJogInc", &o.leastJogIncrement, d.leastJogIncrement);
  s.GetBool(kSystem, "TrapUnsolicitedZimoCmds", &o.trapUnsolicited, d.trapUnsolicited);
  s.GetBool(kSystem, "bWarningOnImpliedM99", &o.warningOnImpliedM99, d.warningOnImpliedM99);
  s.GetLong(kSystem, "NonAxisPrecision", &o.nonAxisPrecision, d.nonAxisPrecision);
  s.GetLong(kSystem, "ContNMBlocks", &o.contNMBlocks, d.contNMBlocks);
  s.GetLong(kSystem, "ContNMB_ms_Delay", &o.contNMBDelayMs, d.contNMBDelayMs);
  // Saturates, so 5000 ms gives 1000; no lower bound is applied.
  if (o.contNMBDelayMs > 1000) o.contNMBDelayMs = 1000;
  // LoadedFile0/1 and HourTimer fall back on literals (empty text, 0.0) instead of d.
  s.GetText(kSystem, "LoadedFile0", &o.loadedFile[0], kTextRoom, "");
  s.GetText(kSystem, "LoadedFile1", &o.loadedFile[1], kTextRoom, "");
  s.GetDouble(kSystem, "HourTimer", &o.hourMeter, 0.0);
}

// Writes exactly eight values, using the key names ReadSystemSettings reads. Everything else read
// at open, such as paths, limits and HourTimer, is not written here.
void SaveSystemCounters(NcSettings& s, const NcSystemSettings& v) {
  s.SetDouble(kSystem, "operatingTotal", v.operatingTotal);
  s.SetDouble(kSystem, "runningTotal", v.runningTotal);
  s.SetDouble(kSystem, "cuttingTotal", v.cuttingTotal);
  s.SetLong(kSystem, "partsTotal", v.partsTotal);
  s.SetLong(kSystem, "partsRequired", v.partsRequired);
  s.SetLong(kSystem, "partsCount", v.partsCount);
  s.SetLong(kSystem, "nFiveAxisMode", v.fiveAxisMode);
  s.SetDouble(kSystem, "GageBlock", v.gageBlock);
}

}  // namespace zimo::nc
