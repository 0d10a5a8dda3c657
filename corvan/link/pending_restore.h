// Lines that put back a card setting a procedure changed for its run (the
// ring upload's I9), kept where the next holder of a lock of the card finds
// them when the procedure's process ends before it put them back: a small
// file per card (Location and Enumeration) in the home's run folder.
//
// The procedure marks the card as a writer of a program buffer does
// (device_lock.h MarkBufferOpen) before it saves the lines and changes the
// setting; at its end it drops the lines and the mark once the card took
// them back. A mark whose process has ended, or one left by a procedure
// whose put-back went unanswered, makes the next holder of a lock of the
// card, in any process, close the buffer and send these lines before its
// own exchange (CloseAbandonedDownload); the mark goes only when the card
// answered them all. Nothing is looked up on a card without such a mark.
#pragma once

#include <string>

namespace zimo::corvan {

// Keeps `lines` (card commands, one a line) for the device's card, in place
// of any kept before; false when they could not be written.
bool SavePendingRestore(int device, const std::string& lines);
// Forgets the lines kept for the device's card.
void DropPendingRestore(int device);
// Sends the lines kept for the device's card, on the device whose lock the
// caller holds, and forgets them once the card answered every one; true
// when nothing is left to send (none were kept, or all were answered).
bool SendPendingRestore(int device);

}  // namespace zimo::corvan
