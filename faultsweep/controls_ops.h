// Drivers of the controls' card transfers for the fault sweep: the newer
// control (VoctoKS) in zimo-ctlhost, a process of its own as a form's host
// is, on the swept card (device 0), uploading a listing into a file and
// downloading a PLC file. The operation's process closes its own device
// first: the control's host is the card's one client, and is killed with
// the operation's process.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace zimo::faultsweep::controls
