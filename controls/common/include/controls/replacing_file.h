// An output file written whole or not at all: the text goes into a new file
// in the same folder, which takes the output's name only once it is
// complete. A write that fails or is abandoned leaves the file that was there
// as it was. Appending starts the new file as a copy of the old one.
// Writers of one folder take turns (a lock on the folder, held from Open to
// Finish, which a process that dies gives up by itself), so two appends to
// one file both land; new files left behind by writers that died are removed
// by the next Open in their folder.
#pragma once

#include <filesystem>
#include <optional>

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

 private:
  std::optional<platform::TextFileWriter> writer_;
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int lock_ = -1;  // the folder, locked while a write is under way

  void Unlock();
};

}  // namespace zimo::controls
