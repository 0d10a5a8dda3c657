// The System settings an NC controller reads when it opens, with their
// defaults and the limits the open puts on them, and the counters it writes
// back when it closes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zimo::nc {

class NcSettings;

struct NcSystemSettings {
  uint32_t operationMode = 0;
  uint32_t maxParseAhead = 2000;  // blocks queued ahead per cs, 0: no limit
  bool doFidiaCode = false;
  std::string toolProfile = "NcTools.dat";
  std::string coordProfile = "NcOffsets.dat";
  std::string msgTextFile = "NcErrors.dat";
  std::string eventsLogFile = "Nc.log";
  std::string mCodeAliasPath = "NcMCodeAlias.dat";
  std::string variablesPath = "NcVariables.dat";
  std::string title = "ZIMO CNC Controller";
  uint32_t numCoordSys = 1;    // 1 or 2
  uint32_t numTools = 30;      // at most 100
  std::string axisDisplayMap = "XYZABCUVW";
  double gageBlock = 0.0;
  bool killOnFatalError = true;
  bool abortOnStopError = true;
  uint32_t maxFeedOverride = 200;
  uint32_t maxRapidOverride = 200;
  double operatingTotal = 0.0;
  double runningTotal = 0.0;
  double cuttingTotal = 0.0;
  uint32_t partsTotal = 0;
  uint32_t partsRequired = 0;
  uint32_t partsCount = 0;
  uint32_t machineType = 1;
  uint32_t fiveAxisMode = 0;
  bool startUpIVars = true;
  std::array<uint32_t, 2> rotBufSize{1000, 0};
  std::array<uint32_t, 2> lookAheadOutputs{0, 0};
  std::array<uint32_t, 2> lookAheadSegments{0, 0};
  double leastJogIncrement = 0.0001;
  bool trapUnsolicited = false;
  bool warningOnImpliedM99 = true;
  uint32_t nonAxisPrecision = 9;
  uint32_t contNMBlocks = 10;
  uint32_t contNMBDelayMs = 10;  // at most 1000
  std::array<std::string, 2> loadedFile;
  double hourMeter = 0.0;        // hours
};

// Reads section System into *out, each missing value taking its default,
// and clamps: numOfCoordSys above 2 (or 0) gives 1, numOfTools above 100
// gives 100, ContNMB_ms_Delay above 1000 gives 1000.
void ReadSystemSettings(const NcSettings& store, NcSystemSettings* out);

// Writes the counters, nFiveAxisMode and GageBlock back into section System.
void SaveSystemCounters(NcSettings& store, const NcSystemSettings& values);

}  // namespace zimo::nc
