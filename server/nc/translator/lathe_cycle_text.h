// Writing a lathe cycle file: the card words of its lines (code names, the X
// and Z words in the axes' units with their absolute offsets, sequence
// markers) gathered in memory, and the file's creation and hand-over to the
// coordinate system's fill stream. Used by the cycle writers only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "nc/translator/lathe_cycles.h"

namespace zimo::nc {

class NcLineWriter;

class LatheCycleText {
 public:
  explicit LatheCycleText(NcLatheCycleContext& c);

  void Put(std::string_view text) { text_.append(text); }
  void End() { text_.push_back('\n'); }
  // The card call of a G code.
  void Code(int32_t code);
  // An X or Z value of the block's units, as the axis's word.
  void X(double value) { Axis('X', value); }
  void Z(double value) { Axis('Z', value); }
  // A plain word with the precision of the X or Z axis.
  void WordOfX(char letter, double value) { Word(letter, value, precision_x_); }
  void WordOfZ(char letter, double value) { Word(letter, value, precision_z_); }
  // The sequence marker in front of the next line.
  void Marker(uint32_t sequence);
  // Appends what a writer of card text put into out.
  void Append(const NcLineWriter& out);

  int positioning() const { return positioning_; }
  int linear() const { return linear_; }
  const std::string& text() const { return text_; }

 private:
  void Axis(char letter, double value);
  void Word(char letter, double value, int decimals);

  NcLatheCycleContext& c_;
  std::string text_;
  int32_t positioning_ = 0, linear_ = 0;
  int precision_x_ = 6, precision_z_ = 6;
  bool metric_ = false;
};

// The name of cycle file `which` (an index of kLatheCycleFileNames) for the
// coordinate system: the plain name, or with the tag of its cycle stream.
std::string LatheCycleFileName(const NcLatheCycleContext& c, int which);
// Creates the cycle file (closing the coordinate system's cycle stream
// first) and opens its stream for the fill thread. A file that cannot be
// created is code error "Unable to open <name> file" with the capture ended:
// null.
std::FILE* OpenLatheCycleFile(NcLatheCycleContext& c, const char* name);
// Writes text and closes the file; true when all of it reached the file
// (else the error is recorded and the stream dropped).
bool WriteLatheCycleFile(NcLatheCycleContext& c, std::FILE* file, const char* name,
                         const std::string& text);
// Hands the written file to the fill thread and ends the capture.
void StreamLatheCycleFile(NcLatheCycleContext& c);
// The end every roughing cycle shares: the stored contour's return point to
// the cycle's start, the closing "DWELL0BSTOP" and an empty line, then the
// file written and handed to the fill thread.
void EndLatheCycle(NcLatheCycleContext& c, const NcLatheCapture& cap, LatheCyclePoint& back,
                   LatheCycleText& text, std::FILE* file, const char* name);
// A failed cycle: its error, no stream for the fill thread, the capture
// ended.
void FailLatheCycle(NcLatheCycleContext& c, uint32_t id);

// The group-1 codes.
bool IsLatheArc(const NcLatheCycleContext& c, int32_t motionCode);
bool IsClockwise(const NcLatheCycleContext& c, int32_t motionCode);

// The roughing and pattern writers, called with the captured contour.
void WriteRoughingCycle(NcLatheCycleContext& c, NcLatheCycleKind kind, NcLatheCapture& cap);
void WritePatternCycle(NcLatheCycleContext& c, NcLatheCapture& cap);

}  // namespace zimo::nc
