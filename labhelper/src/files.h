// Opening the files the lab program names: host paths as they stand, and only
// regular files, for reading and for writing (a folder opens for reading
// here, where it would not on the system the names come from; a named pipe
// would wait for its other end).
#pragma once

#include <cstdio>
#include <string>

namespace zimo::labhelper {

std::FILE* OpenForReading(const char* path);
std::FILE* OpenForWriting(const char* path);

// A file written whole or not at all: the text goes into a new file in the
// same folder, which takes the place of `path` only once it is complete, so
// a failed write leaves an older file as it was and no part of a new one.
// A file there that may not be written is refused as opening it would be,
// and so is one that is no plain file (a named pipe, a device). Open
// returns nullptr when the file cannot be written.
class ReplacingFile {
 public:
  ~ReplacingFile();
  std::FILE* Open(const char* path);
  // Closes the file; with `written` it takes the place of `path`. True when
  // `path` now holds all that was written.
  bool Finish(bool written);

 private:
  std::FILE* file_ = nullptr;
  std::string target_;
  std::string temporary_;  // "" when writing in place
};

}  // namespace zimo::labhelper
