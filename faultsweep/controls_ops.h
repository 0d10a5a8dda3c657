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

// UploadData of "LIST PLC 1" into a file that holds an earlier upload.
// Success: the call returned True and the file holds the listing (the
// result: the file's lines joined with '|'). Otherwise the error text is
// what the control's error event and its LastErrorString said, or, when the
// failed upload did not leave the earlier file as it was, that.
Outcome Upload(std::uint32_t device, const std::string& work);

// DownloadFile of a small PLC file. Success: the call returned True;
// otherwise the error text is the control's error event and LastErrorString.
Outcome Download(std::uint32_t device, const std::string& work);

}  // namespace zimo::faultsweep::controls
