// An output file written whole or not at all: the text goes into a new file
// in the same folder, which takes the output's name only once it is
// complete. A write that fails or is abandoned leaves the file that was there
// as it was. Appending starts the new file as a copy of the old one.
// Writers of one folder take turns (a lock on the folder, held from Open to
// Finish, which a process that dies gives up by itself), so two appends to
// one file both land; a writer opened on the thread that holds the folder
// (an upload's event handler starting another) goes ahead without it; new files left behind by writers that died are removed
// by the next Open in their folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/text_file.h"

namespace zimo::controls {

class ReplacingTextFile {
 public:
  ReplacingTextFile() = default;
  ~ReplacingTextFile();  // an unfinished file is abandoned
  ReplacingTextFile(const ReplacingTextFile&) = delete;
  ReplacingTextFile& operator=(const ReplacingTextFile&) = delete;

  // False when the output cannot be written (no such folder, a file that
  // may not be written, no room for the new file).
  bool Open(const std::filesystem::path& path, bool append);
  platform::TextFileWriter& writer() { return *writer_; }
  // Closes the new file; with `complete` it takes the output's name, else it
  // is removed. True when the output now holds everything written.
  bool Finish(bool complete);
  // Why the last Open, or a complete Finish, failed, in the system's words
  // ("Permission denied", "No space left on device"); "" when it did not.
  const std::string& failure() const { return failure_; }

 private:
  std::optional<platform::TextFileWriter> writer_;
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int lock_ = -1;  // the folder, locked while a write is under way
  // The folder's lock as this process holds it: a writer opened on the
  // thread that already holds it (an event handler of an upload under way
  // starting another) writes without waiting for itself.
  bool holds_folder_ = false;
  std::pair<unsigned long, unsigned long> folder_id_{};
  std::string failure_;

  void Unlock();
};

// The upload's box when its output failed, naming the file and the cause:
// `Unable to create output file "up.txt"!` (the file could not be made) or
// `Unable to write output file "up.txt"!` (it could not hold the upload),
// then the cause on a line of its own.
std::string OutputFileFailure(const std::string& path, const std::string& cause, bool writing);

}  // namespace zimo::controls
