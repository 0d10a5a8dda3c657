// The recording charting operations: one text line per call.
#include <cstdio>
#include <string>

#include "labprog/plot_operations.h"

namespace zimo::labprog {
namespace {

// Doubles print with up to 15 significant digits and no trailing zeros, so 0.1 logs as 0.1 and
// 1e20 as 1e+20.
std::string Num(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15g", v);
  return buffer;
}
std::string Num(int32_t v) { return std::to_string(v); }
// Strings are wrapped in double quotes as they are; quotes inside them are not escaped.
std::string Num(const std::string& v) { return "\"" + v + "\""; }
// A vector prints as a bracketed list: {1, 2} becomes [1, 2], and an empty vector becomes [].
std::string Num(const std::vector<int32_t>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + std::to_string(v[i]);
  return out + "]";
}

// Builds name(arg, arg, ...) with a fold over the comma operator. Each argument is turned into
// text by the Num overload for its type, and the flag leaves out the separator before the first
// one. For example, Line("AGShow", 1, 2, 3) gives AGShow(1, 2, 3).
template <typename... A>
std::string Line(const char* name, const A&... args) {
  std::string out = name;
  out += "(";
  bool first = true;
  ((out += (first ? "" : ", ") + Num(args), first = false), ...);
  return out + ")";
}

}  // namespace

// Calls without arguments push the text Line would build for them, so every entry in calls has the
// same form.
void PlotCallLog::AGOpen() { calls.push_back("AGOpen()"); }
void PlotCallLog::AGReset() { calls.push_back("AGReset()"); }
void PlotCallLog::AGClose() { calls.push_back("AGClose()"); }
void PlotCallLog::GSUseView(int16_t view, int16_t window) {
  // The int16_t arguments are widened so they print through the int32_t overload.
  calls.push_back(Line("GSUseView", int32_t{view}, int32_t{window}));
}
void PlotCallLog::GSSetBG(int32_t colour) { calls.push_back(Line("GSSetBG", colour)); }
void PlotCallLog::GSClearView(int32_t how) { calls.push_back(Line("GSClearView", how)); }
void PlotCallLog::GSSetRFontFace(int32_t font, const std::string& face) {
  calls.push_back(Line("GSSetRFontFace", font, face));
}
void PlotCallLog::AGFontStyle(int32_t element, int32_t font, int32_t style, int32_t size) {
  calls.push_back(Line("AGFontStyle", element, font, style, size));
}
void PlotCallLog::AGTitleG(const std::string& title) { calls.push_back(Line("AGTitleG", title)); }
void PlotCallLog::AGTitleX(const std::string& title) { calls.push_back(Line("AGTitleX", title)); }
void PlotCallLog::AGLegendStyle(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
  calls.push_back(Line("AGLegendStyle", a, b, c, d, e));
}
void PlotCallLog::VBAGLegend(int32_t count, const std::string& texts) {
  calls.push_back(Line("VBAGLegend", count, texts));
}
void PlotCallLog::AGGridStyle(int32_t axis, int32_t style, int32_t width) {
  calls.push_back(Line("AGGridStyle", axis, style, width));
}
void PlotCallLog::AGFGColor(int32_t a, int32_t b) { calls.push_back(Line("AGFGColor", a, b)); }
void PlotCallLog::AGXAxisStyle(int32_t style, int32_t intervals, int32_t zero, double min,
                               double max) {
  calls.push_back(Line("AGXAxisStyle", style, intervals, zero, min, max));
}
void PlotCallLog::AGYAxisStyle(int32_t style, int32_t intervals, int32_t zero, double min,
                               double max) {
  calls.push_back(Line("AGYAxisStyle", style, intervals, zero, min, max));
}
void PlotCallLog::AGYRAxisStyle(int32_t style, int32_t intervals, int32_t zero, double min,
                                double max) {
  calls.push_back(Line("AGYRAxisStyle", style, intervals, zero, min, max));
}
void PlotCallLog::AGAxisMinorTicks(int32_t axis, int32_t ticks) {
  calls.push_back(Line("AGAxisMinorTicks", axis, ticks));
}
// Only the count is logged. The count values at x replace last_dist, and a count of zero or less
// leaves it empty.
void PlotCallLog::AGDist(int32_t count, const double* x) {
  calls.push_back(Line("AGDist", count));
  last_dist.assign(x, x + (count > 0 ? count : 0));
}
// Unlike last_dist, amps keeps one vector per call, holding count*sets values: 200 for a count of
// 100 and 2 sets.
void PlotCallLog::AGAmp(int32_t count, int32_t sets, const double* values) {
  calls.push_back(Line("AGAmp", count, sets));
  int32_t n = count > 0 ? count * sets : 0;
  amps.emplace_back(values, values + n);
}
void PlotCallLog::AGSym(int32_t count, const std::vector<int32_t>& symbols) {
  calls.push_back(Line("AGSym", count, symbols));
}
void PlotCallLog::AGClr(int32_t count, const std::vector<int32_t>& colours) {
  calls.push_back(Line("AGClr", count, colours));
}
void PlotCallLog::AGPatt(int32_t count, const std::vector<int32_t>& patterns) {
  calls.push_back(Line("AGPatt", count, patterns));
}
void PlotCallLog::AGShow(int32_t a, int32_t b, int32_t c) { calls.push_back(Line("AGShow", a, b, c)); }
// The query is logged and answered from info; indices outside 0-8 read as 0.
double PlotCallLog::AGInfo(int32_t k) {
  calls.push_back(Line("AGInfo", k));
  return k >= 0 && k < 9 ? info[k] : 0;
}
void PlotCallLog::GSLoadRFont(int32_t font, int32_t a, int32_t height, int32_t b) {
  calls.push_back(Line("GSLoadRFont", font, a, height, b));
}
void PlotCallLog::GSAxis(double x, double y, double length, double a, int32_t intervals,
                         int32_t b, int32_t c, int32_t d, int32_t colour) {
  calls.push_back(Line("GSAxis", x, y, length, a, intervals, b, c, d, colour));
}
void PlotCallLog::GSLabelnY(double x, double y, double spacing, double a, double b,
                            double start, double step, int32_t c, int32_t count, int32_t d,
                            int32_t e, int32_t colour) {
  calls.push_back(Line("GSLabelnY", x, y, spacing, a, b, start, step, c, count, d, e, colour));
}
void PlotCallLog::GSOpenPrn(const std::string& a, const std::string& b, int32_t c) {
  calls.push_back(Line("GSOpenPrn", a, b, c));
}
void PlotCallLog::GSPrnSetup(double left, double top, double width, double height, int32_t a,
                             int32_t b) {
  calls.push_back(Line("GSPrnSetup", left, top, width, height, a, b));
}
void PlotCallLog::GSPrnOut(int32_t a, int32_t b, int32_t c) { calls.push_back(Line("GSPrnOut", a, b, c)); }
void PlotCallLog::GSClosePrn() { calls.push_back("GSClosePrn()"); }
// The view extents and the member reads return stored values and add nothing to calls.
double PlotCallLog::GSGetVXExt() { return vx_ext; }
double PlotCallLog::GSGetVYExt() { return vy_ext; }
double PlotCallLog::Member(int32_t id) { return id >= 0 && id < 256 ? members[id] : 0; }
// The id is ignored, so an indexed read returns the same info entry that AGInfo gives for that
// index.
double PlotCallLog::IndexedMember(int32_t id, int32_t index) {
  (void)id;
  return index >= 0 && index < 9 ? info[index] : 0;
}
// The write is logged even when id is outside 0-255, but only an in-range id changes what Member
// later returns.
void PlotCallLog::SetMember(int32_t id, double value) {
  calls.push_back(Line("SetMember", id, value));
  if (id >= 0 && id < 256) members[id] = value;
}

}  // namespace zimo::labprog
