// The charting operations both plot windows draw through: the graph calls
// (one graph per AGOpen/AGClose bracket), the view, font, printer and free
// axis calls, and the graph control's members reached by dispatch id. Two
// implementations: PlotCallLog records every call as a line of text (tests),
// the QCustomPlot drawer in labprog/windows draws them.
//
// How the numbers the windows pass are read (the drawer follows this; the
// recorder only writes them down):
// - Colours are the 16-colour palette: 0 black, 1 blue, 2 green, 3 cyan,
//   4 red, 5 magenta, 6 brown, 7 light grey, 8 dark grey, 9 light blue,
//   10 light green, 11 light cyan, 12 light red, 13 light magenta,
//   14 yellow, 15 white. GSSetBG picks the background; the foreground
//   (axes, texts, grid) is black on a light background and light grey on a
//   dark one.
// - Symbols: 12 is a small filled square at each sample, drawn only when
//   the show flags ask for points. Line pattern 0 is solid, 1 dashed.
// - AGXAxisStyle, AGYAxisStyle, AGYRAxisStyle(style, intervals, 0, min,
//   max): the axis range min..max with `intervals` major ticks between;
//   the style number itself chooses nothing more.
// - AGGridStyle(axis, s, 5): axis 1 the vertical grid lines of the
//   horizontal axis, 0 the horizontal lines; s 2 shows them, 5 hides them.
// - AGAmp(count, sets, values): one set of `count` values, or two sets
//   given as pairs per point. The sets wait for the next AGShow.
// - AGShow(a, b, 32): a & 0x10 a logarithmic horizontal axis; a & 0x300 a
//   frame pass (axes, grid and titles only, the waiting sets stay for the
//   next show). b & 0x10 marks each point with the set's symbol. The second
//   set of a pair goes on the right axis once AGYRAxisStyle was given in
//   this graph. In a logarithmic show with b & 0x1000 the caller has
//   scaled that set into the left axis's units (by the ratio of the left
//   span to the right one); the drawer divides the ratio out again, so the
//   curve stands where the right axis's labels (its own, or the free axis
//   of GSAxis and GSLabelnY) name its values.
//   Every other bit draws nothing different.
// - AGLegendStyle and VBAGLegend: a legend box inside the plot, one row per
//   TAB-separated text in the colours of the sets; the windows give it only
//   when printing (their legend panels serve the screen).
// - AGInfo(k), k 4 to 8: the plot area in pixels: 4 left, 5 height,
//   6 horizontal offset 0, 7 top, 8 the font height.
// - Printing: GSOpenPrn starts a print job, GSPrnSetup(left, top, width,
//   height in inches, 2 landscape, 259) lays the page, GSPrnOut renders the
//   view onto it, GSClosePrn ends the job.
// - Graph members: 68 and 69 the view numbers GSUseView takes; 102 the
//   strip chart's selected set (1, 2), 41 appends a value to it, 67 the
//   number of sets (1, 2), 66 the points shown, 118 and 119 the vertical
//   maximum and minimum, 21 a redraw request (8 after new points, 3 after a
//   limit change, 2 after a layout); 103 and the indexed 172 the plot
//   area's geometry (index 5 to 8 as AGInfo, 16 and 17 the strip's bottom
//   and top margins in font units).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zimo::labprog {

class PlotOperations {
 public:
  virtual ~PlotOperations() = default;

  virtual void AGOpen() = 0;
  virtual void AGReset() = 0;
  virtual void AGClose() = 0;
  virtual void GSUseView(int16_t view, int16_t window) = 0;
  virtual void GSSetBG(int32_t colour) = 0;
  virtual void GSClearView(int32_t how) = 0;
  virtual void GSSetRFontFace(int32_t font, const std::string& face) = 0;
  virtual void AGFontStyle(int32_t element, int32_t font, int32_t style, int32_t size) = 0;
  virtual void AGTitleG(const std::string& title) = 0;
  virtual void AGTitleX(const std::string& title) = 0;
  virtual void AGLegendStyle(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) = 0;
  virtual void VBAGLegend(int32_t count, const std::string& texts) = 0;
  virtual void AGGridStyle(int32_t axis, int32_t style, int32_t width) = 0;
  virtual void AGFGColor(int32_t a, int32_t b) = 0;
  virtual void AGXAxisStyle(int32_t style, int32_t intervals, int32_t zero, double min,
                            double max) = 0;
  virtual void AGYAxisStyle(int32_t style, int32_t intervals, int32_t zero, double min,
                            double max) = 0;
  virtual void AGYRAxisStyle(int32_t style, int32_t intervals, int32_t zero, double min,
                             double max) = 0;
  virtual void AGAxisMinorTicks(int32_t axis, int32_t ticks) = 0;
  virtual void AGDist(int32_t count, const double* x) = 0;
  virtual void AGAmp(int32_t count, int32_t sets, const double* values) = 0;
  virtual void AGSym(int32_t count, const std::vector<int32_t>& symbols) = 0;
  virtual void AGClr(int32_t count, const std::vector<int32_t>& colours) = 0;
  virtual void AGPatt(int32_t count, const std::vector<int32_t>& patterns) = 0;
  virtual void AGShow(int32_t a, int32_t b, int32_t c) = 0;
  virtual double AGInfo(int32_t k) = 0;
  virtual void GSLoadRFont(int32_t font, int32_t a, int32_t height, int32_t b) = 0;
  virtual void GSAxis(double x, double y, double length, double a, int32_t intervals,
                      int32_t b, int32_t c, int32_t d, int32_t colour) = 0;
  virtual void GSLabelnY(double x, double y, double spacing, double a, double b, double start,
                         double step, int32_t c, int32_t count, int32_t d, int32_t e,
                         int32_t colour) = 0;
  virtual void GSOpenPrn(const std::string& a, const std::string& b, int32_t c) = 0;
  virtual void GSPrnSetup(double left, double top, double width, double height, int32_t a,
                          int32_t b) = 0;
  virtual void GSPrnOut(int32_t a, int32_t b, int32_t c) = 0;
  virtual void GSClosePrn() = 0;
  virtual double GSGetVXExt() = 0;
  virtual double GSGetVYExt() = 0;

  // The graph control's members by dispatch id.
  virtual double Member(int32_t id) = 0;
  virtual double IndexedMember(int32_t id, int32_t index) = 0;
  virtual void SetMember(int32_t id, double value) = 0;
};

// Records every call as one line, e.g. "AGYAxisStyle(1309, 3, 0, -3, 1)".
// Arrays are written as their count only; the last AGDist and every AGAmp
// are kept for a look at their values. Reads answer from `members`, the
// AGInfo values and the view extents.
class PlotCallLog : public PlotOperations {
 public:
  std::vector<std::string> calls;
  std::vector<double> last_dist;
  std::vector<std::vector<double>> amps;
  double info[9] = {0, 0, 0, 0, 60, 300, 0, 20, 12};
  double members[256] = {};
  double vx_ext = 640, vy_ext = 480;

  void AGOpen() override;
  void AGReset() override;
  void AGClose() override;
  void GSUseView(int16_t view, int16_t window) override;
  void GSSetBG(int32_t colour) override;
  void GSClearView(int32_t how) override;
  void GSSetRFontFace(int32_t font, const std::string& face) override;
  void AGFontStyle(int32_t element, int32_t font, int32_t style, int32_t size) override;
  void AGTitleG(const std::string& title) override;
  void AGTitleX(const std::string& title) override;
  void AGLegendStyle(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) override;
  void VBAGLegend(int32_t count, const std::string& texts) override;
  void AGGridStyle(int32_t axis, int32_t style, int32_t width) override;
  void AGFGColor(int32_t a, int32_t b) override;
  void AGXAxisStyle(int32_t style, int32_t intervals, int32_t zero, double min,
                    double max) override;
  void AGYAxisStyle(int32_t style, int32_t intervals, int32_t zero, double min,
                    double max) override;
  void AGYRAxisStyle(int32_t style, int32_t intervals, int32_t zero, double min,
                     double max) override;
  void AGAxisMinorTicks(int32_t axis, int32_t ticks) override;
  void AGDist(int32_t count, const double* x) override;
  void AGAmp(int32_t count, int32_t sets, const double* values) override;
  void AGSym(int32_t count, const std::vector<int32_t>& symbols) override;
  void AGClr(int32_t count, const std::vector<int32_t>& colours) override;
  void AGPatt(int32_t count, const std::vector<int32_t>& patterns) override;
  void AGShow(int32_t a, int32_t b, int32_t c) override;
  double AGInfo(int32_t k) override;
  void GSLoadRFont(int32_t font, int32_t a, int32_t height, int32_t b) override;
  void GSAxis(double x, double y, double length, double a, int32_t intervals, int32_t b,
              int32_t c, int32_t d, int32_t colour) override;
  void GSLabelnY(double x, double y, double spacing, double a, double b, double start,
                 double step, int32_t c, int32_t count, int32_t d, int32_t e,
                 int32_t colour) override;
  void GSOpenPrn(const std::string& a, const std::string& b, int32_t c) override;
  void GSPrnSetup(double left, double top, double width, double height, int32_t a,
                  int32_t b) override;
  void GSPrnOut(int32_t a, int32_t b, int32_t c) override;
  void GSClosePrn() override;
  double GSGetVXExt() override;
  double GSGetVYExt() override;
  double Member(int32_t id) override;
  double IndexedMember(int32_t id, int32_t index) override;
  void SetMember(int32_t id, double value) override;
};

}  // namespace zimo::labprog
