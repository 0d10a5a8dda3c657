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
//
// A file names the boot it was kept in: lines kept before the machine was
// started again were kept for whatever card had that Location and
// Enumeration then, and are forgotten unsent. Within one boot the card
// there is the same card, so a device table made afresh (a server killed
// and started again) still sends them. A file without that name (kept by
// an earlier library) is sent only when this table's mark of the card
// names its writer.
#pragma once

#include <cstdint>
#include <string>

namespace zimo::corvan {

// Before a procedure reads the settings it will change: what an earlier
// procedure left for this card (a writer's buffer, lines to put back) is
// sent now; the caller holds the card's lock. False when lines are still
// kept: the card left one unanswered, or they belong to a procedure still
// running in another process; the procedure must not go on.
bool SettlePendingRestore(int device);
// Keeps `lines` (I-variable settings "I<n>=<value>", one a line) for the
// device's card. A procedure's first keep (`first`) is refused when lines
// are kept already (the procedure settles first); later keeps of the same
// procedure replace its own lines. False when nothing was kept: the
// procedure must not change the card.
bool SavePendingRestore(int device, const std::string& lines, bool first = true);
// Forgets the lines kept for the device's card.
void DropPendingRestore(int device);
// Sends the lines kept for the device's card, on the device whose lock the
// caller holds, and forgets them once the card answered every one; true
// when nothing is left to send (none were kept, all were answered, or they
// belong to a procedure still running in another process, which keeps
// them). A file that is not such a list (too long, or a line that is not
// an I-variable setting) is forgotten unsent.
bool SendPendingRestore(int device);
// The mark a device table made afresh gives the card at `location` and
// `enumeration` (its server ended while a procedure's lines were kept): 0
// when no lines are kept; the writer's process id when it is a process of
// this boot that still runs (its procedure puts them back); else a
// left-open buffer, so that the card's next holder sends them.
std::uint32_t KeptMarkFor(std::uint32_t location, std::uint32_t enumeration);

}  // namespace zimo::corvan
