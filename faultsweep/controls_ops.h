// Drivers of the controls' card transfers for the fault sweep: the newer
// control (VoctoKS) in zimo-ctlhost, a process of its own as a form's host
// is, on the swept card (device 0), uploading a listing into a file and
// downloading a PLC file. The operation's process closes its own device
// first: the control's host is the card's one client, and is killed with
// the operation's process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue.h"

namespace zimo::faultsweep::controls {

// PLC 1 on the card with a few lines, for the upload to list.
void ListedCard(cardsim::Card& card);

// The control opens its card in its host, through the library's serial open
// (docs/configuration.md, "How long a serial open takes"): after its
// wake-up the open sends the checksum-off line and the serial address line
// and reads their answers only to clear them, each within one character
// time-out (2 s by default), before it pauses a second and reads the card's
// status. A silence that starts at the first of them and is shorter than
// the two time-outs is ridden out: the open succeeds, and the upload gives
// the clean run's file and the download the clean run's result.
inline constexpr int kRidesOutSeconds = 2 * 2;
// Those two lines ("I4=0", "@0"): a short silence at either is ridden out.
// A silence at the wake-up before them fails the open.
std::vector<std::string> OpenLines();
// A failed open is told by the control's own error 1009 alone (its event and
// LastErrorString, with that text; the control's documented behaviour,
// which callers compare), naming no cause: a silence at any of the open's
// lines (the wake-up "I3=2?", the two above, the critical settings and the
// status query "?") may end in a failure carrying that event. Anywhere
// else the failure must name the cause.
DocumentedFailure OpenFailure();

// UploadData of "LIST PLC 1" into a file that holds an earlier upload.
// Success: the call returned True and the file holds the listing (the
// result: the file's lines joined with '|'). Otherwise the error text is
// what the control's error event and its LastErrorString said, or, when the
// failed upload did not leave the earlier file as it was, that.
Outcome Upload(std::uint32_t device, const std::string& work);

// DownloadFile of a small PLC file, hidden, with its log. Success: the call
// returned True; otherwise the error text is the control's error events and
// LastErrorString, and the download's log file. A failed download raises
// no error event of the control; it reports its errors, the card's silence
// among them, in its message list (not shown when hidden) and in its log,
// which the user who wants the cause asks for (DownloadLog).
Outcome Download(std::uint32_t device, const std::string& work);

// The older control (Vocto) on the swept card's serial line through jux170,
// in zimo-ctlhost as the newer one is.
// UploadData of "LIST PLC 1" (the card's lines only, no window) into a file
// that holds an earlier upload. Success: the call returned True, and the
// result is the file's whole content (its lines joined with '|'), which a
// success over a cut answer cannot match. A failure that left the earlier
// file changed says so; else its text is the control's error events and
// LastErrorString.
Outcome VoctoUpload(std::uint32_t device, const std::string& work);
// DownloadFile of a small PLC file, no window, then the program read back
// ("LIST PLC 1" through GetResponse). Success: the call returned True and
// the reading back succeeded (the result: "downloaded; " and the listing as
// the host printed it, which a download that sent nothing cannot match);
// else the control's error events (a card that stopped answering is named
// by its channel's code before the download's own 5003) and
// LastErrorString.
Outcome VoctoDownload(std::uint32_t device, const std::string& work);


}  // namespace zimo::faultsweep::controls
