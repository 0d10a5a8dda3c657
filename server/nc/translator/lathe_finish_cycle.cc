// The finishing cycle G70 ("g70out.nc"): the kept contour of the same
// program and P, Q, with the tool, spindle and feed the contour's blocks
// named in front of their moves.
#include <cmath>

#include "nc/language/block_record.h"
#include "nc/language/error_ids.h"
#include "nc/language/group_table.h"
#include "nc/translator/control_tables.h"
#include "nc/language/group_table.h"
#include "nc/translator/lathe_cycle_text.h"
#include "nc/translator/lathe_cycles.h"
#include "nc/translator/line_writer.h"
#include "nc/translator/motion_text.h"
#include "nc/translator/offsets.h"
#include "nc/translator/tool_comp.h"
#include "nc/translator/translator.h"

namespace zimo::nc {

namespace {

// The tool, speed and feed lines of a contour point.
void PointSettings(NcLatheCycleContext& c, LatheCycleText& text, const LatheCyclePoint& pt) {
  // The H and F slots of the shared block record are overwritten so that offset selection and feed
  // formatting read this point's values. Those values stay in the record afterwards.
  NcBlockRecord& b = c.b;
  const NcGroupTable& g = *c.tables.codes;
  char buffer[kNcLineCapacity];
  if (pt.hasT != 0 || pt.hasH != 0) {
    b.addr_value[kSlotH] = pt.offsetNumber;
    SelectToolLengthOffset(c.tables, c.cs, b);
    const int tool = pt.toolNumber;
    // Only tools 1 to 100 get a tool line, but any tool still has its length offset selected. For
    // example, tool 5 gives "M43==5T05H…" in system 0 and "M44==5T05.002H…DWE1" in system 2, with
    // H printed from the slot as SelectToolLengthOffset left it.
    if (tool >= 1 && tool <= 100) {
      NcLineWriter out(buffer, sizeof buffer);
      const unsigned u = static_cast<unsigned>(tool);
      if (c.cs == 0) {
        out.Printf("M%d==%uT%02uH%lf", 43, u, u, b.addr_value[kSlotH]);
      } else {
        out.Printf("M%d==%uT%02u.%03dH%lfDWE1", 44, u, u, static_cast<int>(c.cs),
                   b.addr_value[kSlotH]);
      }
      FormatOffsetArguments(c.t, c.cs, out, kCoordTool);
      text.Append(out);
      text.End();
    }
  }
  if (pt.hasS != 0) {
    NcLineWriter out(buffer, sizeof buffer);
    // Code 32 is used under constant surface speed, else 26. For example, speed 1200 without it
    // gives "S1200M26==1200".
    const int code = b.group_code[13] == g[kConstantSurfaceSpeed] ? 32 : 26;
    out.Printf("S%dM%d==%d", pt.spindleSpeed, code, pt.spindleSpeed);
    text.Append(out);
    text.End();
  }
  if (pt.hasF != 0) {
    NcLineWriter out(buffer, sizeof buffer);
    b.addr_value[kSlotF] = pt.feed;
    FormatFeed(c.motion, out, b.group_code[5]);
    text.Append(out);
    text.End();
  }
}

}  // namespace

void FinishingCycle(NcLatheCycleContext& c) {
  const std::string file_name = LatheCycleFileName(c, 0);
  const char* name = file_name.c_str();
  const NcBlockRecord& b = c.b;
  std::FILE* file = OpenLatheCycleFile(c, name);
  if (file == nullptr) return;
  // A refused G70 leaves an empty file that nothing streams.
  const uint32_t keep_flag = c.b.capture_flag;
  auto refuse = [&](uint32_t id) {
    std::fclose(file);
    FailLatheCycle(c, id);
    c.b.capture_flag = keep_flag;
  };
  if (b.addr_count[kSlotP] == 0 || b.addr_count[kSlotQ] == 0) {
    refuse(kErrFinishNeedsPQ);
    return;
  }
  // The P and Q values are cast to unsigned and looked up among contours stored by this same
  // program.
  const uint32_t p = static_cast<uint32_t>(b.addr_value[kSlotP]);
  const uint32_t q = static_cast<uint32_t>(b.addr_value[kSlotQ]);
  const LatheProfile* profile = c.profiles.FindProfile(c.programId, p, q);
  if (profile == nullptr) {
    refuse(kErrFinishNoProfile);
    return;
  }
  LatheCycleText text(c);
  text.Put("BSTART");
  text.End();
  text.Put("G18");
  text.End();
  // The loop runs through index count, one past the contour, so the stored return point is written
  // last without settings or a marker. The size check stops the loop when no such slot exists.
  for (uint32_t i = 0; i <= profile->count && i < profile->points.size(); ++i) {
    const LatheCyclePoint& pt = profile->points[i];
    if (i < profile->count) {
      PointSettings(c, text, pt);
      text.Marker(pt.sequence);
    }
    text.Code(pt.motionCode);
    text.X(pt.x);
    text.Z(pt.z);
    if (IsLatheArc(c, pt.motionCode)) {
      if (pt.byRadius != 0) {
        text.WordOfZ('R', pt.radius);
      } else {
        text.WordOfX('I', pt.i);
        text.WordOfZ('K', pt.k);
      }
    }
    text.End();
  }
  text.Put("DWELL0BSTOP");
  text.End();
  // A failed write leaves the fill mode unchanged, because the capture was already ended inside
  // WriteLatheCycleFile.
  if (!WriteLatheCycleFile(c, file, name, text.text())) return;
  StreamLatheCycleFile(c);
}

}  // namespace zimo::nc
