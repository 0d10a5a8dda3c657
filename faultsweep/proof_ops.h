// The sweep's proof: operations broken on purpose, one for each invariant
// the sweep guards, each with the injection that shows its fault. The sweep
// must fail every one of them on the invariant it breaks (fault_sweep
// --proof); a sweep that passes one cannot find that fault anywhere.
#pragma once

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
// Queries through the library that end the process when a question goes
// unanswered, as a command-line tool does.
Outcome ExitsAtUnansweredQuestion(std::uint32_t device, const std::string& work);

}  // namespace zimo::faultsweep::proof
