/*
 * Builds the path of a called subprogram from a calling block and sets a coordinate system's fill
 * mode from a block's L. It also owns the cycle output and spare files, closing each when it is
 * replaced or the owner is destroyed.
 */
#include "nc/translator/subprogram_path.h"

#include <cmath>

#include "nc/translator/program_text.h"
#include "platform/win_path.h"

namespace zimo::nc {

namespace {

std::string ProgramName(double value) {
  char name[400];
  // "%.0f" rounds to the nearest whole number: P12 gives "O12" and P12.6 gives "O13".
  std::snprintf(name, sizeof name, "O%.0f", value);
  return name;
}

}  // namespace

bool BuildSubprogramPath(const NcProgramBuffer* current, const NcBlockRecord& block,
                         std::string* path, std::string_view extension) {
  path->clear();
  if (current == nullptr) return false;
  const platform::WinPathParts& here = current->parts;
  // P is tried first, then the comment, then O; the first one present decides, and any later ones
  // are ignored.
  if (block.addr_count[kSlotP] != 0) {
    *path = platform::MakeWinPath(here.drive, here.dir, ProgramName(block.addr_value[kSlotP]),
                                  extension);
    return true;
  }
  if (block.comment[0] != '\0') {
    platform::WinPathParts parts = platform::SplitWinPath(block.comment);
    // Only a missing part is borrowed, so a comment naming its own drive or directory keeps it.
    if (parts.drive.empty()) parts.drive = here.drive;
    if (parts.dir.empty()) parts.dir = here.dir;
    *path = platform::MakeWinPath(parts.drive, parts.dir, parts.name, parts.ext);
    return true;
  }
  if (block.addr_count[kSlotO] != 0) {
    *path = platform::MakeWinPath(here.drive, here.dir, ProgramName(block.addr_value[kSlotO]),
                                  extension);
    return true;
  }
  return false;
}

bool NcFillModeState::SetBufferModeFromBlock(const NcBlockRecord& block) {
  // 4 marks "no usable L", so a block without L returns false and leaves the mode. L is truncated:
  // 1.7 gives 1, and -0.5 truncates to -0.0, which passes the range test and sets mode 0.
  int m = 4;
  if (block.addr_count[kSlotL] != 0) {
    const double l = std::trunc(block.addr_value[kSlotL]);
    m = (l >= 0.0 && l <= 2.0) ? static_cast<int>(l) : 4;
  }
  if (m < 0 || m > 2) return false;
  // True comes back even when the mode already matched and SetBufferMode changed nothing.
  SetBufferMode(m);
  return true;
}

NcCycleFiles::~NcCycleFiles() {
  CloseCycleOutputFile();
  CloseSpareFile();
}

std::string NcCycleFiles::FileName(const char* plain) const {
  std::string name = plain;
  if (tag_.empty()) return name;
  // The tag goes before the last dot, so "a.b.nc" becomes "a.b-<tag>.nc"; a name without a dot
  // gets the tag at its end.
  const std::size_t dot = name.rfind('.');
  name.insert(dot == std::string::npos ? name.size() : dot, "-" + tag_);
  return name;
}

void NcCycleFiles::SetCycleOutputFile(std::FILE* file, std::string name) {
  // The store takes over the file: any previous one is closed first, and this one is closed when
  // replaced or on destruction.
  CloseCycleOutputFile();
  cycle_ = file;
  cycle_name_ = std::move(name);
}

void NcCycleFiles::CloseCycleOutputFile() {
  if (cycle_ != nullptr) std::fclose(cycle_);
  cycle_ = nullptr;
  cycle_name_.clear();
}

void NcCycleFiles::CloseSpareFile() {
  if (spare_ != nullptr) std::fclose(spare_);
  spare_ = nullptr;
  spare_name_.clear();
}

}  // namespace zimo::nc
