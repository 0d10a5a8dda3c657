// The charting operations drawn with QCustomPlot: the gathered-data plots,
// their printing through QPrinter and the real-time strip chart. How the
// numbers are read is told in labprog/plot_operations.h. The library's
// header stays inside plot_drawer.cc.
#pragma once

#include <QColor>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "labprog/plot_operations.h"

class QWidget;

namespace zimo::labprog {

// The 16-colour palette the colour numbers index.
QColor PaletteColour(int32_t index);

class PlotDrawer : public PlotOperations {
 public:
  explicit PlotDrawer(QWidget* parent = nullptr);
  ~PlotDrawer() override;

  // The graph widget the windows place.
  QWidget* widget() const;
  // Where a print goes: a PDF file when set, else the system's default
  // printer.
  void SetPrintFile(const std::string& pdf);
  // The graph's one event (a click on it).
  std::function<void()> on_click;

  // What is drawn, for the tests and the screenshots.
  struct DrawnSet {
    int points = 0;
    double first_x = 0, last_x = 0, first_y = 0, last_y = 0;
    QColor colour;
    bool right_axis = false;
    bool symbols = false;
    bool dashed = false;
    QString name;
  };
  std::vector<DrawnSet> Sets() const;
  struct Range {
    double lower = 0, upper = 0;
    bool operator==(const Range&) const = default;
  };
  Range XRange() const;
  // The horizontal axis's major ticks within its range.
  std::vector<double> XTicks() const;
  Range LeftRange() const;
  Range RightRange() const;
  bool RightAxisShown() const;
  bool LogX() const;
  bool LegendShown() const;
  bool XGridShown() const;
  bool YGridShown() const;
  QColor Background() const;
  QString Title() const;
  QString XTitle() const;
  int Replots() const;
  // The last page printed: the graph's plotting area and each legend entry
  // (its curve's name and where it was drawn), in the page's recording
  // before it was fitted to the page.
  struct PrintedEntry {
    QString name;
    bool right_axis = false;
    int left = 0, top = 0, right = 0, bottom = 0;
  };
  struct PrintedPage {
    int graph_left = 0, graph_top = 0, graph_right = 0, graph_bottom = 0;
    int width = 0;
    std::vector<PrintedEntry> legend;
  };
  PrintedPage LastPrintedPage() const;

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

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace zimo::labprog
