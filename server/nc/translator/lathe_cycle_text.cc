/*
 * Builds a lathe cycle file's card text in memory through LatheCycleText, then creates, writes and
 * closes the file and hands it to the coordinate system's fill stream. The order is:
 * OpenLatheCycleFile first, then the text is built, then EndLatheCycle or WriteLatheCycleFile
 * followed by StreamLatheCycleFile. FailLatheCycle is the path for refusals. Every path that ends
 * a cycle here (a failed open, a failed write, the hand-over, a failure) sets the block record's
 * capture_flag to 0, so the record collects no more blocks.
 */
#include "nc/translator/lathe_cycle_text.h"

#include <cerrno>
#include <cstring>

#include "nc/language/block_record.h"
#include "nc/language/code_error.h"
#include "nc/language/error_ids.h"
#include "nc/language/group_table.h"
#include "nc/translator/axes.h"
#include "nc/translator/control_tables.h"
#include "nc/translator/axis_words.h"
#include "nc/translator/code_name.h"
#include "nc/translator/line_writer.h"
#include "nc/translator/motion_text.h"
#include "nc/translator/subprogram_path.h"

namespace zimo::nc {

namespace {

// Returns null when the context's coordinate system has no axis for this letter, and callers then
// fall back to defaults.
const NcAxis* AxisOf(NcLatheCycleContext& c, char letter) {
  return c.tables.axes->FindAt(c.cs, static_cast<int>(AxisAddressCode(letter)));
}

}  // namespace

LatheCycleText::LatheCycleText(NcLatheCycleContext& c) : c_(c) {
  const NcGroupTable& g = *c.tables.codes;
  positioning_ = g[kPositioning];
  linear_ = g[kLinearInterpolation];
  // The units are read once here from group 6 of the block, and Axis converts every later value
  // with this cached flag. When an axis is missing, its precision stays at 6.
  metric_ = c.b.group_code[6] == g[kMetricInput];
  if (const NcAxis* x = AxisOf(c, 'X')) precision_x_ = static_cast<int>(x->precision);
  if (const NcAxis* z = AxisOf(c, 'Z')) precision_z_ = static_cast<int>(z->precision);
  text_.reserve(4096);
}

// The name is written into a 64-byte stack buffer, and nothing is appended when WriteGCodeName
// reports failure.
void LatheCycleText::Code(int32_t code) {
  char buffer[64];
  NcLineWriter out(buffer, sizeof buffer);
  if (WriteGCodeName(c_.motion, out, code)) Append(out);
}

void LatheCycleText::Axis(char letter, double value) {
  const NcAxis* axis = AxisOf(c_, letter);
  // A letter with no axis is still written, with 6 decimals and no unit conversion.
  if (axis == nullptr) {
    Word(letter, value, 6);
    return;
  }
  // The word takes the axis's own letter and precision, with the value converted for this
  // coordinate system using the cached units flag.
  Word(axis->letter, ConvertAxisValue(c_.tables, c_.cs, axis, value, metric_, true),
       static_cast<int>(axis->precision));
}

void LatheCycleText::Word(char letter, double value, int decimals) {
  char buffer[448];
  const int n = FormatWord(buffer, sizeof buffer, letter, value, decimals);
  // A zero or negative count from FormatWord appends nothing.
  if (n > 0) text_.append(buffer, static_cast<std::size_t>(n));
}

void LatheCycleText::Marker(uint32_t sequence) {
  char buffer[48];
  // The marker uses code 22 for coordinate system 0 and 23 for any other. For example, sequence 15
  // in system 1 gives "M23==15".
  const int n = std::snprintf(buffer, sizeof buffer, "M%d==%lu", c_.cs == 0 ? 22 : 23,
                              static_cast<unsigned long>(sequence));
  if (n > 0) text_.append(buffer, static_cast<std::size_t>(n));
}

void LatheCycleText::Append(const NcLineWriter& out) { text_.append(out.view()); }

std::string LatheCycleFileName(const NcLatheCycleContext& c, int which) {
  // which must be 0 to 3. The finishing cycle passes 0 and the pattern cycle passes 3.
  const char* plain = kLatheCycleFileNames[which];
  return c.cycleFiles != nullptr ? c.cycleFiles->FileName(plain) : std::string(plain);
}

std::FILE* OpenLatheCycleFile(NcLatheCycleContext& c, const char* name) {
  // The coordinate system's stream is closed before "w+" truncates and recreates the file, so no
  // earlier stream stays open on it.
  if (c.cycleFiles != nullptr) c.cycleFiles->CloseCycleOutputFile();
  std::FILE* file = std::fopen(name, "w+");
  if (file == nullptr) {
    // Nothing may be written to a file that is not there: the cycle ends
    // and the fill mode stays as it was.
    if (c.tables.card != nullptr) CodeError(*c.tables.card, c.cs, c.line, kMsgUnableToOpen, {name});
    c.b.capture_flag = 0;
    return nullptr;
  }
  if (c.cycleFiles != nullptr) {
    // A second handle, opened "r+" on the same name, goes to the cycle files for reading. If that
    // open fails, the writing handle is still returned and no stream is set.
    if (std::FILE* reader = std::fopen(name, "r+")) c.cycleFiles->SetCycleOutputFile(reader, name);
  }
  return file;
}

bool WriteLatheCycleFile(NcLatheCycleContext& c, std::FILE* file, const char* name,
                         const std::string& text) {
  // Both the write and the close run before either result is checked, so the file is closed even
  // after a short write. Either failure reports the same "unable to open" message as a failed
  // open.
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  if (written && closed) return true;
  if (c.tables.card != nullptr) CodeError(*c.tables.card, c.cs, c.line, kMsgUnableToOpen, {name});
  if (c.cycleFiles != nullptr) c.cycleFiles->CloseCycleOutputFile();
  c.b.capture_flag = 0;
  return false;
}

void StreamLatheCycleFile(NcLatheCycleContext& c) {
  // The fill mode switches to the file first, then the capture ends.
  if (c.fill != nullptr) c.fill->SetBufferMode(kFillFileToBinary);
  c.b.capture_flag = 0;
}

void FailLatheCycle(NcLatheCycleContext& c, uint32_t id) {
  // Unlike a failed write, the error id here comes from the caller.
  if (c.tables.card != nullptr) CodeError(*c.tables.card, c.cs, c.line, id);
  if (c.cycleFiles != nullptr) c.cycleFiles->CloseCycleOutputFile();
  c.b.capture_flag = 0;
}

bool IsLatheArc(const NcLatheCycleContext& c, int32_t motionCode) {
  const NcGroupTable& g = *c.tables.codes;
  // Any code other than positioning and linear counts as an arc, including a code that names
  // neither arc direction.
  return motionCode != g[kPositioning] && motionCode != g[kLinearInterpolation];
}

bool IsClockwise(const NcLatheCycleContext& c, int32_t motionCode) {
  // Only the clockwise arc code returns true; positioning, linear and counter-clockwise all return
  // false.
  return motionCode == (*c.tables.codes)[kArcInterpolationCW];
}

void EndLatheCycle(NcLatheCycleContext& c, const NcLatheCapture& cap, LatheCyclePoint& back,
                   LatheCycleText& text, std::FILE* file, const char* name) {
  // back is reset and then made a positioning move to the cycle's start with the cycle's sequence.
  // It is the return point kept after the contour (the pattern cycle passes kept.points[n + 1]).
  back = LatheCyclePoint{};
  back.motionCode = text.positioning();
  back.x = cap.startX;
  back.z = cap.startZ;
  back.sequence = cap.sequence;
  text.Marker(cap.sequence);
  text.Put("DWELL0BSTOP");
  // The first End closes the DWELL line and the second leaves an empty line at the end of the
  // file.
  text.End();
  text.End();
  // On a failed write the fill mode is not switched, because WriteLatheCycleFile has already ended
  // the capture.
  if (!WriteLatheCycleFile(c, file, name, text.text())) return;
  StreamLatheCycleFile(c);
}

}  // namespace zimo::nc
