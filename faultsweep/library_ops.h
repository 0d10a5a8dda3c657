// Drivers of the communications library's operations for the fault sweep:
// each runs one operation through the library's exported functions, as a
// client program calls it, and reports what the caller sees.
#pragma once

#include <cstdint>
#include <string>

#include "catalogue.h"

namespace zimo::faultsweep::library {

// Card set-ups the operations need.
void MotorCard(cardsim::Card& card);         // a standard card's clocks, motor 1 set up
void RunningMotorCard(cardsim::Card& card);  // the same with the servo clock running
void FeedbackTableCard(cardsim::Card& card);  // a feedback table the set-up tests can read
void RingCard(cardsim::Card& card);           // eight ring stations
void BootstrapCard(cardsim::Card& card);      // waiting for a firmware image
void QueryCard(cardsim::Card& card);          // I10 to I13 set to values of their own

// A run of plain queries (I10 to I13) through the library, as a program
// reads the card's settings: its result is the answers.
Outcome Query(std::uint32_t device, const std::string& work);

Outcome DownloadPlain(std::uint32_t device, const std::string& work);
Outcome DownloadCompile(std::uint32_t device, const std::string& work);
Outcome DownloadList(std::uint32_t device, const std::string& work);
// The plain download with a progress handler that asks the card's I10 at
// each report (the report-gap rule); its result is what each query met.
Outcome DownloadReportGap(std::uint32_t device, const std::string& work);
// The report-gap row's card check: the download's buffer holds only the
// file's lines, in order (empty when it does).
std::string ReportGapBufferHolds(cardsim::Card& card);
Outcome Firmware(std::uint32_t device, const std::string& work);
// Writes the firmware rows' image (2048 words of three bytes) in `work`;
// its path.
std::string WriteFirmwareImage(const std::string& work);
Outcome RoughPhase(std::uint32_t device, const std::string& work);
Outcome PositionLimit(std::uint32_t device, const std::string& work);
Outcome PositionStep(std::uint32_t device, const std::string& work);
Outcome ParabolicMove(std::uint32_t device, const std::string& work);
Outcome GantryParabolic(std::uint32_t device, const std::string& work);
Outcome AutoTune(std::uint32_t device, const std::string& work);
Outcome CurrentLoop(std::uint32_t device, const std::string& work);
Outcome CurrentFeedback(std::uint32_t device, const std::string& work);
Outcome VoltageSixStep(std::uint32_t device, const std::string& work);
Outcome CurrentSixStep(std::uint32_t device, const std::string& work);
Outcome UvwSixStep(std::uint32_t device, const std::string& work);
Outcome OpenLoop(std::uint32_t device, const std::string& work);
Outcome CurrentGather(std::uint32_t device, const std::string& work);
Outcome RingUpload(std::uint32_t device, const std::string& work);
Outcome Diagnosis(std::uint32_t device, const std::string& work);
Outcome Gather(std::uint32_t device, const std::string& work);
Outcome VariableBuffer(std::uint32_t device, const std::string& work);
Outcome Rotary(std::uint32_t device, const std::string& work);

}  // namespace zimo::faultsweep::library
