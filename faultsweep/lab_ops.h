// Drivers of the lab program's runs for the fault sweep: each starts the lab
// program (its batch run, or its windows driven by a script) as a process of
// its own against the swept card, as a user starts it, and reports its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue.h"

namespace zimo::faultsweep::lab {

// The card the lab runs need: the linear personality downloaded and the
// servo clock running. The swept card is built before its set-up, so it
// carries no lab plant: the runs go to their end and export, with an
// encoder that stays where it is.
void LinearCard(cardsim::Card& card);

// The silence a lab run rides out: it stops after three polls in a row
// without an answer (docs/lab.md), each waiting out the serial time-out of
// 2 s (docs/configuration.md).
inline constexpr int kRidesOutSeconds = 3 * 2;

// The lines a lab run asks the card again until it answers: the run's
// status poll ("P7", and "P307" after it in the windows), asked again
// until the card answers or three polls in a row went unanswered
// (labprog/shell/batch_execute.cc, experiment_run.cc), and the status
// window's reads, asked again on every tick (labprog/shell/status_poll.cc);
// and the library's serial open's first lines ("I3=2?", "I4=0", and "@0",
// whose answer it only reads to clear it), which the program's start sends
// again: it enables its control twice (the status
// window's load, then the connect), and an enable whose open failed opens
// the card again (labprog/shell/startup.cc, controller_link.cc).
// Every other line of a run goes out once: a silence there must be
// reported.
std::vector<std::string> PollLines();
// Of those, the start's own: the library's serial open's first two lines,
// sent again by the program's second enable. The personality download's
// row offers nothing else again (its one status tick asks each value once).
std::vector<std::string> StartLines();

// The personality download clears the card's settings to the card's own
// factory values before it sends the file (the file then sets them again
// and the card saves them); a download that does not get through the file
// leaves the card cleared, to be downloaded again. So a run that did not
// succeed may leave each setting the linear personality sets at the
// factory value the card takes when cleared, and at no other: one entry per
// I-variable whose personality value differs from that factory value, read
// from a simulated card cleared, then given the personality.
std::vector<LeftOnFailure> PersonalitySettingsCleared();

// The implement turns the card's PLCs off ("I5=0") before it deletes the
// old algorithm, and on ("I5=3") only once the new one is downloaded: a run
// that fails or dies in between leaves them off, on purpose (enabling them
// over a half-written program is worse).
inline const std::vector<LeftOnFailure> kPlcsLeftOff = {{5, 0}};

// Why a driven windows run failed, from what kabrun32-drive printed on its
// standard output (`out`) and error stream (`err`): the boxes the program
// showed from the start that opened it on (its own account, such as
// "Controller not found" or the card no longer answering), then the first
// step that failed; the error stream's last line (the windowing layer's
// warnings) only when the output names neither.
std::string DriveFailure(const std::string& out, const std::string& err);

// What a driven windows run of the experiment comes to, from kabrun32-drive's
// exit status (0: every step succeeded) and output: success only when the
// script ended well and the example's algorithm was implemented (a failed
// implement is no step failure for the drive, but the experiment then ran
// on whatever the card held); else the failure and why (DriveFailure).
Outcome DrivenRunOutcome(int status, const std::string& out, const std::string& err);

// The last line of an error stream that holds more than blanks, preceded
// (joined by "; ") by up to three such lines before it: the lab program's
// closing line says where a batch run stopped ("... was not implemented"),
// a box it printed on the lines above may say why.
std::string ErrorStreamAccount(const std::string& text);

// `kabrun32 SETTINGS OUT` with the linear example's step: success is exit
// status 0 and the export written; the error text is the end of its error
// stream (ErrorStreamAccount); the result the export's number of lines and
// its header.
Outcome BatchRun(std::uint32_t device, const std::string& work);
// The same experiment through the lab program's windows (kabrun32-drive on
// a script); success is the script's exit status 0 with the algorithm
// implemented, the script checking that the experiment's last sample (the
// 1694th, docs/lab.md) was uploaded.
Outcome WindowsRun(std::uint32_t device, const std::string& work);

// The linear plant's personality file downloaded from the windows' Utility
// menu as a student does it (kabrun32-drive on a script: the program
// started, the menu item picked, the file chosen, the download window
// waited for until it has closed, then one status tick); success and text
// as DownloadedOutcome says.
Outcome PersonalityDownload(std::uint32_t device, const std::string& work);

// What a driven personality download comes to, from kabrun32-drive's exit
// status and output, as the student sees it once the download window has
// closed: success when every step ended well, the program started online,
// no box was shown from that start on, and the status window's tick shows
// the card answering (neither its loop nor its controller row reads "NO
// ANSWER") and a known apparatus (no "???"). The result is what the status
// window then shows (the apparatus, the loop and controller rows); a
// failure's text says what the program showed (DriveFailure) and what the
// status window then read.
Outcome DownloadedOutcome(int status, const std::string& out, const std::string& err);

}  // namespace zimo::faultsweep::lab
