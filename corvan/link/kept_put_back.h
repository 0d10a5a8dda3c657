// A procedure that changes card settings for its run (the ring upload's I9,
// the current-loop test's clocks and gains, identification's I9) and puts
// them back at its end: the card is marked as a writer of a program buffer
// marks it (device_lock.h MarkBufferOpen), and the lines that put the
// settings back are kept for the card (pending_restore.h), before each
// change goes out. A process that ends part-way leaves both, and the next
// holder of a lock of the card, in any process, sends the lines. Over a
// path other than the library's own (a scripted card) nothing is marked or
// kept.
#pragma once

#include <string>

#include "link/variables.h"

namespace zimo::corvan {

class KeptPutBack {
 public:
  KeptPutBack(CardCommandPath& path, int device)
      : path_(path), device_(device), library_(&path == &LibraryCommandPath()) {}
  // As End(true): what is left to put back is the caller's to send (a
  // client's restore that follows by the calling order).
  ~KeptPutBack() { End(true); }
  KeptPutBack(const KeptPutBack&) = delete;
  KeptPutBack& operator=(const KeptPutBack&) = delete;

  // Before the first setting is read: what an earlier procedure left to
  // put back goes first (SettlePendingRestore). False when it could not:
  // the procedure must not run.
  bool Settle();
  // Keeps `lines` ("I<n>=<value>", one a line) as what puts back every
  // change made so far, with the card marked; each later keep of the same
  // procedure replaces its lines. False when they could not be kept (lines
  // of another procedure are kept, or the file could not be written): the
  // change must not go out. A device not open in this process is neither
  // marked nor kept (true).
  bool Keep(const std::string& lines);
  // The procedure's end. `restored`: the card took every value back (or
  // the caller's restore is still to come): the lines and the mark go.
  // Otherwise both stay for the next holder.
  void End(bool restored);
  bool marked() const { return marked_; }

 private:
  CardCommandPath& path_;
  int device_;
  bool library_;
  bool marked_ = false;
  bool kept_ = false;  // this procedure's lines are the ones kept
};

}  // namespace zimo::corvan
