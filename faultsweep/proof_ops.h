// The sweep's proof: operations broken on purpose, one for each invariant
// the sweep guards, each with the injection that shows its fault. The sweep
// must fail every one of them on the invariant it breaks (fault_sweep
// --proof); a sweep that passes one cannot find that fault anywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "catalogue.h"

namespace zimo::faultsweep::proof {

// A client of the serial card that writes its questions itself and waits
// for each answer without a time-out.
Outcome WaitsForAnswer(std::uint32_t device, const std::string& work);
// Queries through the server's device object, with the card's character
// time-out in the shared device table set to a minute once the card is open
// (the server waits it out on its serving thread).
Outcome ServerQueries(std::uint32_t device, const std::string& work);
// Queries through the library that report success whatever came back.
Outcome SucceedsAnyway(std::uint32_t device, const std::string& work);
// Opens a PLC buffer and returns at the first failure without closing it.
Outcome LeavesBufferOpen(std::uint32_t device, const std::string& work);
// Changes I15 for its work and returns at the first failure without
// putting it back.
Outcome LeavesSettingChanged(std::uint32_t device, const std::string& work);
// Writes its questions itself; on a time-out it asks again and reads on,
// so a late answer is taken for the question after it.
Outcome AsksAgainAfterTimeOut(std::uint32_t device, const std::string& work);
// Writes its questions itself and takes whatever has come once the line
// has been quiet for a moment as the whole answer.
Outcome TakesWhatCame(std::uint32_t device, const std::string& work);
// A download through the server's device object whose client's event
// handler, at the event it sticks at, opens the other card (device 1) in its
// own process, takes that card's lock and never returns: the server waits for
// the lock on its serving thread at its next call for that card, and no
// client is served meanwhile.
Outcome StuckHandlerHoldsCard(std::uint32_t device, const std::string& work);
// Sets up a variable buffer, asks the card's I10, then waits for three
// refreshes of the card's background buffer in the DPR without a bound.
Outcome WaitsForDpr(std::uint32_t device, const std::string& work);
// Sends a PLC program line by line and asks the card's I10 between two of
// its lines, with the buffer open (the report-gap row's buffer and lines).
Outcome StoresReportQuery(std::uint32_t device, const std::string& work);
// Sends a PLC program line by line; stopped by its caller (StopDownload, from
// another thread) it returns at once, failing, with the buffer left open.
Outcome StopsWithBufferOpen(std::uint32_t device, const std::string& work);
void StopDownload(std::uint32_t device);
// Queries through the library that report a failure by a fixed "failed",
// dropping the library's account of it.
Outcome FailsWithFixedText(std::uint32_t device, const std::string& work);
// Queries through the library, each offered again until answered for the
// operation's documented ride-out (kRideOutSeconds), whose deadline is
// counted in milliseconds: one try.
inline constexpr int kRideOutSeconds = 10;
Outcome RidesOutInMilliseconds(std::uint32_t device, const std::string& work);
// Sends a PLC program line by line as plain command lines, without the
// writer's mark in the device table that lets the card's next holder close
// a buffer its writer left open; a live writer closes it at a failure.
Outcome WritesBufferUnmarked(std::uint32_t device, const std::string& work);
// Changes I15 for its work and keeps the line that puts it back for the
// card's next holder, without the card's mark that makes a holder look for
// such lines.
Outcome KeepsPutBackUnmarked(std::uint32_t device, const std::string& work);
// Queries through the server's device object that report a failure by a
// fixed "failed", dropping the call's code and the device's error text.
Outcome ServerFailsWithFixedText(std::uint32_t device, const std::string& work);
// Queries through the server's device object, the server holding each for
// the card far longer than usual, that report any failed call as the
// card's silence, though the call met its server gone.
Outcome ServerBlamesCard(std::uint32_t device, const std::string& work);
// Queries through the library that end the process when a question goes
// unanswered, as a command-line tool does.
Outcome ExitsAtUnansweredQuestion(std::uint32_t device, const std::string& work);
// Queries through the library that take a share of the card's line in the
// device table by hand (the users' count alone, without the entry of its
// process that another opener gives back once the process has gone) and
// give it back only when every question was answered.
Outcome KeepsShareOfLine(std::uint32_t device, const std::string& work);
// Queries through the server's device object that report success, with a
// fixed result, whatever the calls return.
Outcome ServerSucceedsAnyway(std::uint32_t device, const std::string& work);
// Sets I15=1, then queries; every line is offered again until answered for
// the ride-out (kRideOutSeconds), but a silence at the setting is waited
// out by asking I10 until the card answers, and the setting is not sent
// again.
Outcome GoesOnPastSwallowedLine(std::uint32_t device, const std::string& work);
// Queries each offered again until answered for the ride-out, reporting
// for a question first left unanswered the answer it had read before.
Outcome KeepsAnswerBeforeSilence(std::uint32_t device, const std::string& work);
// A client of the Ethernet card's stream (TCP) connection of its own that
// writes its questions as requests itself and takes whatever has come once
// the stream has been quiet for a moment as the whole answer.
Outcome TakesWhatCameOverTcp(std::uint32_t device, const std::string& work);
// A card whose servo period (I10) is not the other card's, with I11 to I13
// set as QueryCard sets them.
void OtherServoPeriodCard(cardsim::Card& card);
// Through the server's device object: sets the card's servo period (I10)
// for its questions and puts it back at the end, offered again until
// answered for the ride-out (kRideOutSeconds); after a failure it puts it
// back on the device numbered as the card's serial port.
Outcome PutsBackOnPortNumber(std::uint32_t device, const std::string& work);

// Queries through the library, documented to return within
// kReturnsWithinSeconds; after an unanswered question it waits
// kSettleSeconds before it reports the failure.
inline constexpr int kReturnsWithinSeconds = 2;
inline constexpr int kSettleSeconds = 15;
Outcome ReportsFailureLate(std::uint32_t device, const std::string& work);
// Queries through the library that report a failure with no text.
Outcome FailsWithoutText(std::uint32_t device, const std::string& work);
// Send a PLC program line by line and, stopped by their caller
// (StopDownload), close the buffer and report the stop wrongly: as a
// success; as a failure with no text; with a count of no errors; with a
// text that names no cause.
Outcome StopReportedAsSuccess(std::uint32_t device, const std::string& work);
Outcome StopReportedWithoutText(std::uint32_t device, const std::string& work);
Outcome StopCountedNoError(std::uint32_t device, const std::string& work);
Outcome StopNamedNoCause(std::uint32_t device, const std::string& work);
// Queries each offered again until answered for the ride-out; when the
// ride-out runs out it reports success with the answers it has.
Outcome SucceedsAfterRideOutRanOut(std::uint32_t device, const std::string& work);

// The card's keeper: a helper host of the operation's own (this program
// again, in the role kKeeperRole) that opens the swept card, asks its I10 to
// I13 when its client says go, then takes the card's command lock and keeps
// it for its client's next steps until the client tells it to let go. It ends by
// itself once the run's home has gone (or after kKeeperLives), so that no
// keeper outlives the run that started it.
inline constexpr char kKeeperRole[] = "proof-keeper";
inline constexpr std::chrono::seconds kKeeperLives{1800};
// How long the sweep waits for a run's processes, and its next client, to
// end where a keeper may be left holding the card: a keeper left running
// never ends before kKeeperLives, so waiting out the sweep's whole hang
// limit (eleven minutes) would show nothing more.
inline constexpr std::chrono::seconds kKeeperHangsAfter{120};
int RunCardKeeper();
// Set-ups that hand the card to a keeper: the operation's process closes its
// own handle of the card and starts the keeper, as a daemon in a session of
// its own (outside the operation's process group) or as a plain child (in
// it), and waits until the keeper has the card open.
bool StartsDetachedKeeper(std::uint32_t device, const std::string& work, std::string* failure);
bool StartsKeeperInGroup(std::uint32_t device, const std::string& work, std::string* failure);
// Has the keeper ask its questions and reports its answers; tells it to let
// go of the card only when it answered them all, so that at a failure the
// keeper keeps the card's command lock.
Outcome KeeperAsksLetsGoOnSuccess(std::uint32_t device, const std::string& work);
// Sets I15=1 for its questions and puts it back at the end. Its next session
// (after the card fell silent to the end) opens the card and puts I15 back
// to its resting value, 0, and then reports failure because it had to.
Outcome SetsI15ForQuestions(std::uint32_t device, const std::string& work);
bool NextSessionFailsWhenItPutsBack(std::uint32_t device, const std::string& work,
                                    std::string* failure);
// The library's firmware download, with a lock file in the work folder
// while it runs (two downloads never feed one card at once), removed only
// when the download succeeded: a failed one leaves it, and the next download
// finds it and refuses.
Outcome FirmwareKeepsLockFile(std::uint32_t device, const std::string& work);

// A card waiting for its firmware whose loader is told the image's length
// (it takes that many bytes as the image, whatever they are).
void BootstrapCardOfImageLength(cardsim::Card& card);
// A serial firmware download of its own: asks whether the card waits for
// its firmware, sends Ctrl-O, the image byte by byte and Ctrl-R, and asks
// again. Stopped by its caller (StopDownload), it returns from the middle of
// the image, which it never ends.
Outcome FirmwareStopsMidImage(std::uint32_t device, const std::string& work);

}  // namespace zimo::faultsweep::proof

// ---- The other card's lock and its answers (the [other-clients] checks
// of the other card's client, without a server).
namespace zimo::faultsweep::proof {

// Queries through the library, each offered again until answered for
// kLockedRideOutSeconds, all under the command lock of the device numbered
// as its card's serial port (COM1: device 1, another card) where its own
// card's lock belongs: a silence of its card holds that card's clients.
inline constexpr int kLockedRideOutSeconds = 30;
Outcome LocksPortNumberCard(std::uint32_t device, const std::string& work);
// Sets the form of the card's answers (I9=1: each answer named, "I10=...")
// for its queries through the library, each offered again until answered
// for kFormRideOutSeconds, and puts the setting back offered until answered
// as long, both on the device numbered as its card's serial port (device 1,
// another card): that card's clients get answers in a form they never
// asked for.
inline constexpr int kFormRideOutSeconds = 30;
Outcome SetsFormOnPortNumber(std::uint32_t device, const std::string& work);

}  // namespace zimo::faultsweep::proof

// ---- The next client's server (the [next-client] check that a lost
// server's next client starts a fresh one).
namespace zimo::faultsweep::proof {

// Queries through the server's device object, the server holding each for
// the card far past the sweep's kill (as ServerBlamesCard); when a call
// meets its server gone it registers the server's program again for the
// library's next open, naming the program's folder: the next client's open
// starts no server.
Outcome RegistersServerAgainWrongly(std::uint32_t device, const std::string& work);

}  // namespace zimo::faultsweep::proof

// ---- The records of the device table (the [records] checks of a record
// its device's next holder must clear).
namespace zimo::faultsweep::proof {

// Sends a PLC program (PLC 7) line by line through the library, keeping the
// writer's mark in the device table by hand (its process id while it
// writes; the buffer left open for the next holder when a line goes
// unanswered), in the record of device 7, which no card has: no next holder
// of the card clears it, and the record's own holder cannot open.
Outcome MarksBufferByHand(std::uint32_t device, const std::string& work);

}  // namespace zimo::faultsweep::proof

