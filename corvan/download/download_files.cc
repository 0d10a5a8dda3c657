/*
 * Turns caller paths, in Windows-1252 and in Windows or host form, into host paths, then opens
 * files, checks them and builds full or sibling paths for a download. FullDownloadPath both
 * resolves a source and reports why it cannot be used. ReadWholeLine and LineTextLength split a
 * source into whole lines and their text.
 */
#include "download/download_files.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/win_path.h"

namespace zimo::corvan {

std::string HostFilePath(const char* path) {
  // A null path is treated as an empty string before the code page and path conversions.
  return platform::ToHostPath(platform::Cp1252ToUtf8(path != nullptr ? path : "")).string();
}

std::FILE* OpenHostFile(const char* path, const char* mode) {
  if (path == nullptr || *path == '\0') return nullptr;
  std::FILE* f = std::fopen(HostFilePath(path).c_str(), mode);
  // A folder opens for reading here, and then reads as an empty file: it
  // is no file to send.
  struct stat info;
  if (f != nullptr && ::fstat(::fileno(f), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

bool HostFileExists(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(HostFilePath(path), ec);
}

std::string FullDownloadPath(const char* path, SourceProblem* problem) {
  *problem = SourceProblem::kNotFound;
  if (path == nullptr || *path == '\0') return {};
  const std::string host = HostFilePath(path);
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(host, ec);
  if (ec) return {};
  std::string full = platform::Utf8ToCp1252(platform::FromHostPath(absolute.lexically_normal()));
  // The length is checked on the Windows-1252 form the caller sees: 259 characters pass, 260 give
  // kOther.
  if (full.size() >= kDownloadPathMax) {
    *problem = SourceProblem::kOther;
    return {};
  }
  // A folder or any other entry that exists but is not a regular file gives kOther; only a missing
  // one gives kNotFound.
  if (!std::filesystem::is_regular_file(absolute, ec)) {
    *problem =
        std::filesystem::exists(absolute, ec) ? SourceProblem::kOther : SourceProblem::kNotFound;
    return {};
  }
  if (::access(absolute.c_str(), R_OK) != 0) {
    *problem = errno == EACCES ? SourceProblem::kAccessDenied : SourceProblem::kOther;
    return {};
  }
  *problem = SourceProblem::kNone;
  return full;
}

bool ReadWholeLine(std::FILE* f, std::string* line) {
  line->clear();
  // The stream is the caller's own (no other thread reads it): read without
  // taking its lock for every character.
  int ch = 0;
  while ((ch = getc_unlocked(f)) != EOF) {
    line->push_back(static_cast<char>(ch));
    if (ch == '\n') break;
  }
  // False only when nothing was read, so a last line without a newline still returns true.
  return !line->empty();
}

std::size_t LineTextLength(const std::string& line) {
  std::size_t n = line.size();
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  return n;
}

std::string SiblingPath(const std::string& full, const char* ext) {
  const platform::WinPathParts parts = platform::SplitWinPath(full);
  // No drive and a folder that starts with '/' mean a host path, which is joined by hand so that
  // its slashes are kept.
  if (parts.drive.empty() && !parts.dir.empty() && parts.dir.front() == '/') {
    // A host path keeps its slashes.
    return parts.dir + parts.name + "." + ext;
  }
  return platform::MakeWinPath(parts.drive, parts.dir, parts.name, ext);
}

}  // namespace zimo::corvan
