// Drivers of ZimoServer's device methods for the fault sweep: each runs one
// method through the server's device object, as an automation client does,
// in the calling process; the server does the card work in its own.
#pragma once

#include <cstdint>
#include <string>

#include "catalogue.h"

namespace zimo::faultsweep::server {

Outcome Download(std::uint32_t device, const std::string& work);
Outcome RoughPhase(std::uint32_t device, const std::string& work);
// The threaded download: the call returns at once; the client learns the
// run's end and its errors from the object's events ("END." after the
// totals, then the final Progress).
Outcome DownloadAsynch(std::uint32_t device, const std::string& work);
// The threaded download's stop, as its client asks it from another thread:
// the device object's AbortDownload (the serving thread is free while the
// server's worker downloads).
void AbortAsynch(std::uint32_t device);
Outcome PositionLimit(std::uint32_t device, const std::string& work);
Outcome PositionStep(std::uint32_t device, const std::string& work);
Outcome AutoTune(std::uint32_t device, const std::string& work);
// A gather set up, run and uploaded through the device object's methods.
Outcome Gather(std::uint32_t device, const std::string& work);

// Device methods whose last argument is their success flag (1 when the
// method succeeded), each run once with the arguments a client gives it
// (server_ops.cc holds the table of DISPIDs and arguments).
enum class Flagged {
  kParabolicMove,         // DoAParabolicMove
  kGantryPositionStep,    // DoAGantryPositionLoopStep
  kGantryParabolicMove,   // DoAGantryParabolicMove
  kGantryParabolic,       // DoAGantryParabolic
  kGantryAutoTune,        // DownloadGantryAutoTuningPLCP1
  kGantryAutoTuneTravel,  // DownloadGantryAutoTuningPLC
  kCurrentFeedbackTest,   // DownloadCurrentFeedbackTest
  kVoltageSixStepTest,    // DownloadVoltageSixStepTest
  kCurrentSixStepTest,    // DownloadCurrentSixStepTest
  kUvwSixStepTest,        // DownloadUVWSixStepTest
  kOpenLoopTest,          // DownloadOpenLoopTest
  kOpenLoopTest1,         // DownloadOpenLoopTest1
  kOpenLoopTestFirstGen,  // DownloadOpenLoopTestForZIMO1
  kCurrentGather,         // SetCurrentGather
  kRingUpload,            // UploadVarloConfig
  kQuickGather,           // SetQuickGather
  kInitGather,            // InitGather
  kRingIVariable,         // SetVarloIVariableString
  kIVarForFeedback,       // SetIVarForFeedback
};
Outcome RunFlagged(Flagged method, std::uint32_t device, const std::string& work);
// The catalogue's driver of one of them.
template <Flagged M>
Outcome FlaggedMethod(std::uint32_t device, const std::string& work) {
  return RunFlagged(M, device, work);
}

// DownloadFile: the file's lines sent as they are. The call answers S_OK
// whatever happened; the client learns a failure from LastCommError.
Outcome DownloadFile(std::uint32_t device, const std::string& work);
// GetVarloNodes: the ring's nodes scanned under the device lock (their
// counts as the result); the client reads LastCommError after it.
Outcome RingScan(std::uint32_t device, const std::string& work);
// DownloadFirmwareFile: an image to a card in bootstrap mode (S_FALSE when
// it failed).
Outcome Firmware(std::uint32_t device, const std::string& work);
// AddDownloadFile twice, then MultiDownload of the user's list.
Outcome DownloadList(std::uint32_t device, const std::string& work);
// A current-loop step (S_FALSE when it failed; no success flag) and then
// RestoreModifiedIVars, as a client runs the test; the brush form too.
Outcome CurrentLoop(std::uint32_t device, const std::string& work);
Outcome CurrentLoopBrush(std::uint32_t device, const std::string& work);
// The DPR variable buffer: DPRBackGroundVar on, DPRVarBufInit of three
// addresses, DPRVarBufRemove of the handle.
Outcome VariableBuffer(std::uint32_t device, const std::string& work);

}  // namespace zimo::faultsweep::server
