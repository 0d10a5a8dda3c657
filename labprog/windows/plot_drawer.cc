// The charting operations on QCustomPlot.
#include "plot_drawer.h"

#include <QMouseEvent>
#include <QPainter>
#include <QFontMetrics>
#include <QPicture>
#include <QPrinter>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <deque>
// The project builds without Qt's keyword macros; the library's header
// uses them, so they stand for it here alone.
#define signals Q_SIGNALS
#define slots Q_SLOTS
#define emit Q_EMIT
#define foreach Q_FOREACH
#include <qcustomplot.h>
#undef signals
#undef slots
#undef emit
#undef foreach

#include "platform/message.h"

namespace zimo::labprog {

QColor PaletteColour(int32_t index) {
  static const QColor kPalette[16] = {
      QColor(0, 0, 0),       QColor(0, 0, 128),     QColor(0, 128, 0),
      QColor(0, 128, 128),   QColor(128, 0, 0),     QColor(128, 0, 128),
      QColor(128, 128, 0),   QColor(192, 192, 192), QColor(128, 128, 128),
      QColor(0, 0, 255),     QColor(0, 255, 0),     QColor(0, 255, 255),
      QColor(255, 0, 0),     QColor(255, 0, 255),   QColor(255, 255, 0),
      QColor(255, 255, 255)};
  return kPalette[index & 15];
}

namespace {

class ClickablePlot : public QCustomPlot {
 public:
  using QCustomPlot::QCustomPlot;
  std::function<void()> clicked;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    QCustomPlot::mousePressEvent(event);
    if (clicked) clicked();
  }
};

// The nearest round step (1, 2 or 5 times a power of ten) to `step`: the
// helper library's tick spacing is always such a step, and a range laid
// out from a start between its ticks (a frequency axis from its sweep's
// start frequency) has a rounded interval count, so that span / count would
// put the ticks at odd values (0.95, 1.9, 2.85 ...).
double RoundStep(double step) {
  if (!(step > 0.0) || !std::isfinite(step)) return step;
  const double unit = std::pow(10.0, std::floor(std::log10(step)));
  double best = unit;
  for (const double lead : {1.0, 2.0, 5.0, 10.0}) {
    if (std::fabs(std::log(lead * unit / step)) < std::fabs(std::log(best / step))) {
      best = lead * unit;
    }
  }
  return best;
}

// Major ticks `intervals` apart over min..max; a range across zero puts
// one tick on zero and counts the intervals on its larger side. A range
// that starts on a tick (on zero, or a whole number of steps from it) gets
// exactly the step it was given, round or not; only one that starts
// between ticks gets the nearest round step.
void SetTicks(QCPAxis* axis, int32_t intervals, double min, double max) {
  axis->setRange(min, max);
  if (intervals <= 0 || !(max > min)) return;
  double span = max - min;
  if (min < 0 && 0 < max) span = std::max(-min, max);
  double step = span / intervals;
  const double steps_to_min = min / step;
  if (std::fabs(steps_to_min - std::nearbyint(steps_to_min)) > 1e-9 * std::max(1.0, std::fabs(steps_to_min))) {
    step = RoundStep(step);
  }
  auto ticker = QSharedPointer<QCPAxisTickerFixed>::create();
  ticker->setTickStep(step);
  ticker->setScaleStrategy(QCPAxisTickerFixed::ssNone);
  axis->setTicker(ticker);
}

}  // namespace

struct PlotDrawer::Impl {
  ClickablePlot* plot = nullptr;
  QCPTextElement* title = nullptr;
  std::vector<double> xs;
  std::vector<std::vector<double>> pending;
  std::vector<int32_t> symbols{12}, colours{12}, patterns{0};
  QStringList legend_names;
  bool legend_requested = false;
  bool right_declared = false;
  int next_name = 0;
  QColor background = Qt::black;
  int replots = 0;
  // Printing.
  std::string print_file;
  std::unique_ptr<QPrinter> printer;
  double print_width_in = 0, print_height_in = 0;
  PlotDrawer::PrintedPage printed;
  // The strip chart.
  bool strip = false;
  int selected = 1;
  int sets = 1;
  int shown = 100;
  std::deque<double> strip_values[2];
  // Points appended to each set since the strip began: the newest point of
  // the longer set sits at x = appended - 1, so the x range moves on with
  // every point, as paper under a pen.
  long long strip_appended[2] = {0, 0};
  double members[256] = {};

  QColor Foreground() const { return background.lightness() > 128 ? Qt::black : QColor(192, 192, 192); }
  void ApplyColours() {
    plot->setBackground(background);
    const QColor fg = Foreground();
    for (QCPAxis* axis : {plot->xAxis, plot->yAxis, plot->xAxis2, plot->yAxis2}) {
      axis->setBasePen(QPen(fg));
      axis->setTickPen(QPen(fg));
      axis->setSubTickPen(QPen(fg));
      axis->setTickLabelColor(fg);
      axis->setLabelColor(fg);
      axis->grid()->setPen(QPen(fg.darker(background.lightness() > 128 ? 130 : 200), 0, Qt::DotLine));
    }
    title->setTextColor(fg);
    plot->legend->setBrush(background);
    plot->legend->setTextColor(fg);
    plot->legend->setBorderPen(QPen(fg));
  }
  void EnterStrip() {
    if (strip) return;
    strip = true;
    plot->clearGraphs();
    plot->yAxis2->setVisible(false);
    plot->xAxis->setScaleType(QCPAxis::stLinear);
    plot->xAxis->setTicker(QSharedPointer<QCPAxisTicker>::create());
    plot->xAxis->setTickLabels(false);
    // No title row above a strip.
    if (plot->plotLayout()->rowCount() > 1) plot->plotLayout()->take(title);
    plot->plotLayout()->simplify();
    for (int k = 0; k < 2; ++k) {
      QCPGraph* g = plot->addGraph(plot->xAxis, plot->yAxis);
      g->setPen(QPen(PaletteColour(k == 0 ? 12 : 14), 1.5));
    }
    ApplyColours();
  }
  void StripData() {
    // Both sets end at the right edge.
    const double end = static_cast<double>(std::max(strip_appended[0], strip_appended[1]));
    for (int k = 0; k < 2; ++k) {
      QVector<double> x, y;
      const auto& values = strip_values[k];
      const double first = end - static_cast<double>(values.size());
      for (size_t i = 0; i < values.size(); ++i) {
        x.push_back(first + static_cast<double>(i));
        y.push_back(values[i]);
      }
      plot->graph(k)->setData(x, y, true);
      plot->graph(k)->setVisible(k == 0 || sets == 2);
    }
    plot->xAxis->setRange(end - shown, end);
  }
};

PlotDrawer::PlotDrawer(QWidget* parent) : d_(std::make_unique<Impl>()) {
  d_->plot = new ClickablePlot(parent);
  d_->plot->clicked = [this] {
    if (on_click) on_click();
  };
  d_->plot->plotLayout()->insertRow(0);
  d_->title = new QCPTextElement(d_->plot, "", QFont("Arial", 12, QFont::Bold));
  d_->plot->plotLayout()->addElement(0, 0, d_->title);
  d_->plot->legend->setVisible(false);
  d_->plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);
  d_->plot->xAxis2->setVisible(false);
  d_->ApplyColours();
}

PlotDrawer::~PlotDrawer() = default;

QWidget* PlotDrawer::widget() const { return d_->plot; }
void PlotDrawer::SetPrintFile(const std::string& pdf) { d_->print_file = pdf; }

std::vector<PlotDrawer::DrawnSet> PlotDrawer::Sets() const {
  std::vector<DrawnSet> out;
  for (int i = 0; i < d_->plot->graphCount(); ++i) {
    QCPGraph* g = d_->plot->graph(i);
    DrawnSet s;
    s.points = g->data()->size();
    if (s.points > 0) {
      s.first_x = g->data()->constBegin()->key;
      s.first_y = g->data()->constBegin()->value;
      s.last_x = (g->data()->constEnd() - 1)->key;
      s.last_y = (g->data()->constEnd() - 1)->value;
    }
    s.colour = g->pen().color();
    s.right_axis = g->valueAxis() == d_->plot->yAxis2;
    s.symbols = g->scatterStyle().shape() != QCPScatterStyle::ssNone;
    s.dashed = g->pen().style() == Qt::DashLine;
    s.name = g->name();
    out.push_back(s);
  }
  return out;
}

std::vector<double> PlotDrawer::XTicks() const {
  QCPAxis* axis = d_->plot->xAxis;
  QVector<double> ticks;
  QVector<QString> labels;
  axis->ticker()->generate(axis->range(), QLocale::c(), QLatin1Char('g'), 6, ticks, nullptr,
                           &labels);
  return std::vector<double>(ticks.begin(), ticks.end());
}

PlotDrawer::Range PlotDrawer::XRange() const { return {d_->plot->xAxis->range().lower, d_->plot->xAxis->range().upper}; }
PlotDrawer::Range PlotDrawer::LeftRange() const { return {d_->plot->yAxis->range().lower, d_->plot->yAxis->range().upper}; }
PlotDrawer::Range PlotDrawer::RightRange() const { return {d_->plot->yAxis2->range().lower, d_->plot->yAxis2->range().upper}; }
bool PlotDrawer::RightAxisShown() const { return d_->plot->yAxis2->visible(); }
bool PlotDrawer::LogX() const { return d_->plot->xAxis->scaleType() == QCPAxis::stLogarithmic; }
bool PlotDrawer::LegendShown() const { return d_->plot->legend->visible(); }
bool PlotDrawer::XGridShown() const { return d_->plot->xAxis->grid()->visible(); }
bool PlotDrawer::YGridShown() const { return d_->plot->yAxis->grid()->visible(); }
QColor PlotDrawer::Background() const { return d_->background; }
QString PlotDrawer::Title() const { return d_->title->text(); }
QString PlotDrawer::XTitle() const { return d_->plot->xAxis->label(); }
int PlotDrawer::Replots() const { return d_->replots; }
PlotDrawer::PrintedPage PlotDrawer::LastPrintedPage() const { return d_->printed; }

void PlotDrawer::AGOpen() {
  if (d_->strip) {
    d_->plot->plotLayout()->insertRow(0);
    d_->plot->plotLayout()->addElement(0, 0, d_->title);
  }
  d_->strip = false;
  d_->plot->clearGraphs();
  d_->pending.clear();
  d_->xs.clear();
  d_->legend_requested = false;
  d_->legend_names.clear();
  d_->next_name = 0;
  d_->right_declared = false;
  d_->plot->yAxis2->setVisible(false);
  d_->plot->xAxis->setTickLabels(true);
}
void PlotDrawer::AGReset() {
  d_->symbols = {12};
  d_->colours = {12};
  d_->patterns = {0};
}
void PlotDrawer::AGClose() {
  // The legend is never a box over the curves: a print draws it under the
  // graph, as the window's panels show it (GSPrnOut).
  d_->plot->legend->setVisible(false);
  d_->ApplyColours();
  d_->plot->replot();
  ++d_->replots;
}
void PlotDrawer::GSUseView(int16_t, int16_t) {}
void PlotDrawer::GSSetBG(int32_t colour) {
  d_->background = PaletteColour(colour);
  d_->ApplyColours();
}
void PlotDrawer::GSClearView(int32_t) { d_->plot->clearGraphs(); }
void PlotDrawer::GSSetRFontFace(int32_t, const std::string&) {}
void PlotDrawer::AGFontStyle(int32_t element, int32_t, int32_t, int32_t size) {
  if (size <= 0) return;
  const int points = std::max(6, size / 10);
  if (element == 0) d_->title->setFont(QFont("Arial", points, QFont::Bold));
  if (element == 1) {
    for (QCPAxis* axis : {d_->plot->xAxis, d_->plot->yAxis, d_->plot->yAxis2}) {
      axis->setLabelFont(QFont("Arial", points));
      axis->setTickLabelFont(QFont("Arial", points - 1));
    }
  }
}
void PlotDrawer::AGTitleG(const std::string& title) { d_->title->setText(QString::fromStdString(title)); }
void PlotDrawer::AGTitleX(const std::string& title) { d_->plot->xAxis->setLabel(QString::fromStdString(title)); }
void PlotDrawer::AGLegendStyle(int32_t, int32_t, int32_t, int32_t, int32_t) { d_->legend_requested = true; }
void PlotDrawer::VBAGLegend(int32_t count, const std::string& texts) {
  d_->legend_requested = true;
  d_->legend_names = QString::fromStdString(texts).split('\t');
  while (d_->legend_names.size() > count) d_->legend_names.removeLast();
}
void PlotDrawer::AGGridStyle(int32_t axis, int32_t style, int32_t) {
  (axis == 1 ? d_->plot->xAxis : d_->plot->yAxis)->grid()->setVisible(style == 2);
}
void PlotDrawer::AGFGColor(int32_t, int32_t) {}
void PlotDrawer::AGXAxisStyle(int32_t, int32_t intervals, int32_t, double min, double max) {
  d_->plot->xAxis->setScaleType(QCPAxis::stLinear);
  SetTicks(d_->plot->xAxis, intervals, min, max);
}
void PlotDrawer::AGYAxisStyle(int32_t, int32_t intervals, int32_t, double min, double max) {
  SetTicks(d_->plot->yAxis, intervals, min, max);
}
void PlotDrawer::AGYRAxisStyle(int32_t, int32_t intervals, int32_t, double min, double max) {
  d_->right_declared = true;
  d_->plot->yAxis2->setVisible(true);
  SetTicks(d_->plot->yAxis2, intervals, min, max);
}
void PlotDrawer::AGAxisMinorTicks(int32_t, int32_t) {}
void PlotDrawer::AGDist(int32_t count, const double* x) { d_->xs.assign(x, x + std::max(count, 0)); }
void PlotDrawer::AGAmp(int32_t count, int32_t sets, const double* values) {
  count = std::max(count, 0);
  if (sets == 1) {
    d_->pending.emplace_back(values, values + count);
  } else if (sets == 2) {
    std::vector<double> a(count), b(count);
    for (int32_t i = 0; i < count; ++i) {
      a[i] = values[2 * i];
      b[i] = values[2 * i + 1];
    }
    d_->pending.push_back(std::move(a));
    d_->pending.push_back(std::move(b));
  }
}
void PlotDrawer::AGSym(int32_t count, const std::vector<int32_t>& symbols) {
  d_->symbols.assign(symbols.begin(), symbols.begin() + std::min<size_t>(count, symbols.size()));
}
void PlotDrawer::AGClr(int32_t count, const std::vector<int32_t>& colours) {
  d_->colours.assign(colours.begin(), colours.begin() + std::min<size_t>(count, colours.size()));
}
void PlotDrawer::AGPatt(int32_t count, const std::vector<int32_t>& patterns) {
  d_->patterns.assign(patterns.begin(), patterns.begin() + std::min<size_t>(count, patterns.size()));
}
void PlotDrawer::AGShow(int32_t a, int32_t b, int32_t) {
  const bool log = (a & 0x10) != 0;
  if (log && d_->plot->xAxis->range().lower > 0) {
    d_->plot->xAxis->setScaleType(QCPAxis::stLogarithmic);
    d_->plot->xAxis->setTicker(QSharedPointer<QCPAxisTickerLog>::create());
  }
  if (a & 0x300) return;  // the frame: the sets wait for the data show
  const bool scaled_into_left = log && (b & 0x1000);
  // A right set scaled into the left axis's units is scaled back by the
  // ratio of the two ranges and drawn on the right axis, so that it reads
  // true against the right axis's labels whatever the left range is.
  double unscale = 1.0;
  if (scaled_into_left) {
    const double ratio = std::fabs(d_->plot->yAxis->range().size() / d_->plot->yAxis2->range().size());
    unscale = std::isfinite(ratio) && ratio > 0 ? 1.0 / ratio : 0.0;
  }
  const size_t n = d_->pending.size();
  for (size_t k = 0; k < n; ++k) {
    const bool second = d_->right_declared && n == 2 && k == 1;
    const bool right = second && unscale > 0.0;
    QCPGraph* g = d_->plot->addGraph(d_->plot->xAxis, right ? d_->plot->yAxis2 : d_->plot->yAxis);
    const auto& ys = d_->pending[k];
    const size_t count = std::min(ys.size(), d_->xs.size());
    QVector<double> x(d_->xs.begin(), d_->xs.begin() + count);
    QVector<double> y(ys.begin(), ys.begin() + count);
    if (right && scaled_into_left) {
      for (double& v : y) v *= unscale;
    }
    g->setData(x, y, true);
    auto entry = [](const std::vector<int32_t>& list, size_t i, int32_t fallback) {
      return i < list.size() ? list[i] : list.empty() ? fallback : list.front();
    };
    QPen pen(PaletteColour(entry(d_->colours, k, 12)), 1.5);
    if (entry(d_->patterns, k, 0) == 1) pen.setStyle(Qt::DashLine);
    g->setPen(pen);
    if (b & 0x10) g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssSquare, pen.color(), pen.color(), 4));
    if (d_->next_name < d_->legend_names.size()) g->setName(d_->legend_names[d_->next_name]);
    else g->removeFromLegend();
    ++d_->next_name;
  }
  d_->pending.clear();
  // Patterns hold for the show they were given to.
  d_->patterns = {0};
}
double PlotDrawer::AGInfo(int32_t k) {
  const QRect r = d_->plot->axisRect()->rect();
  switch (k) {
    case 4: return r.left();
    case 5: return r.height();
    case 6: return 0;
    case 7: return d_->plot->height() - r.bottom();
    case 8: return QFontMetrics(d_->plot->yAxis->tickLabelFont()).height();
    default: return 0;
  }
}
void PlotDrawer::GSLoadRFont(int32_t, int32_t, int32_t, int32_t) {}
void PlotDrawer::GSAxis(double, double, double, double, int32_t, int32_t, int32_t, int32_t, int32_t) {
  d_->plot->yAxis2->setVisible(true);
}
void PlotDrawer::GSLabelnY(double, double, double, double, double, double start, double step,
                           int32_t, int32_t count, int32_t, int32_t, int32_t) {
  QCPAxis* axis = d_->plot->yAxis2;
  axis->setVisible(true);
  if (!d_->right_declared) {
    SetTicks(axis, count - 1, start, start + step * (count - 1));
    return;
  }
  // The right axis keeps the whole range AGYRAxisStyle gave it: for a range
  // across zero the label count covers only its larger side, and a range
  // cut to that side would clip the curve above it. The labels keep their
  // spacing.
  if (!(step > 0.0) || !std::isfinite(step)) return;
  auto ticker = QSharedPointer<QCPAxisTickerFixed>::create();
  ticker->setTickStep(step);
  ticker->setScaleStrategy(QCPAxisTickerFixed::ssNone);
  axis->setTicker(ticker);
}
void PlotDrawer::GSOpenPrn(const std::string&, const std::string&, int32_t) {
  d_->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  if (!d_->print_file.empty()) {
    d_->printer->setOutputFormat(QPrinter::PdfFormat);
    d_->printer->setOutputFileName(QString::fromStdString(d_->print_file));
  }
}
void PlotDrawer::GSPrnSetup(double left, double top, double width, double height, int32_t a, int32_t) {
  if (!d_->printer) return;
  d_->printer->setPageOrientation(a == 2 ? QPageLayout::Landscape : QPageLayout::Portrait);
  d_->printer->setPageMargins(QMarginsF(left, top, 0, 0), QPageLayout::Inch);
  d_->print_width_in = width;
  d_->print_height_in = height;
}
void PlotDrawer::GSPrnOut(int32_t, int32_t, int32_t) {
  if (!d_->printer) return;
  // The graph is recorded at screen size (fonts at the screen's resolution)
  // and the recording scaled onto the page, so texts keep their proportion
  // to the plot.
  const int screen_w = std::max(d_->plot->width(), 640);
  const int dpi = d_->printer->resolution();
  const QRect page = d_->printer->pageLayout().paintRectPixels(dpi);
  const double w_in = d_->print_width_in, h_in = d_->print_height_in;
  const int width = std::min(page.width(), static_cast<int>(w_in > 0 ? w_in * dpi : page.width()));
  const int height =
      std::min(page.height(), static_cast<int>(h_in > 0 ? h_in * dpi : page.height()));
  const int screen_h = std::max(1, screen_w * height / std::max(width, 1));
  // The legend as the window shows its panels: under the graph, the curves
  // of the left axis on the left, those of the right axis on the right,
  // each name beside a stroke of its curve's pen.
  struct Entry {
    QString name;
    QPen pen;
  };
  std::vector<Entry> sides[2];
  if (d_->legend_requested) {
    for (int i = 0; i < d_->plot->graphCount(); ++i) {
      QCPGraph* g = d_->plot->graph(i);
      if (g->name().isEmpty()) continue;
      sides[g->valueAxis() == d_->plot->yAxis2 ? 1 : 0].push_back({g->name(), g->pen()});
    }
  }
  const QFont legend_font("Arial", 9);
  const QFontMetrics metrics(legend_font);
  const int row = metrics.height() + 4;
  const int rows = static_cast<int>(std::max(sides[0].size(), sides[1].size()));
  const int band = rows > 0 ? rows * row + 8 : 0;
  const int graph_h = std::max(1, screen_h - band);
  d_->printed = {};
  d_->printed.width = screen_w;
  QPicture picture;
  {
    QCPPainter recorder(&picture);
    recorder.setMode(QCPPainter::pmVectorized);
    recorder.setMode(QCPPainter::pmNoCaching);
    d_->plot->toPainter(&recorder, screen_w, graph_h);
    const QRect area = d_->plot->axisRect()->rect();
    d_->printed.graph_left = area.left();
    d_->printed.graph_top = area.top();
    d_->printed.graph_right = area.right();
    d_->printed.graph_bottom = area.bottom();
    recorder.setFont(legend_font);
    constexpr int kStroke = 24, kGap = 6, kMargin = 12;
    for (int side = 0; side < 2; ++side) {
      for (size_t k = 0; k < sides[side].size(); ++k) {
        const Entry& e = sides[side][k];
        const int text_w = metrics.horizontalAdvance(e.name);
        const int w = kStroke + kGap + text_w;
        const int x = side == 0 ? kMargin : screen_w - kMargin - w;
        const int y = graph_h + 4 + static_cast<int>(k) * row;
        recorder.setPen(e.pen);
        recorder.drawLine(QLineF(x, y + row / 2.0, x + kStroke, y + row / 2.0));
        recorder.setPen(d_->Foreground());
        recorder.drawText(QRect(x + kStroke + kGap, y, text_w + 2, row),
                          Qt::AlignLeft | Qt::AlignVCenter, e.name);
        d_->printed.legend.push_back({e.name, side == 1, x, y, x + w, y + row});
      }
    }
  }
  QPainter painter;
  if (!painter.begin(d_->printer.get())) {
    // Nothing was printed: say so rather than return as if it had been.
    const std::string where = d_->print_file.empty()
                                  ? std::string("no printer could be opened")
                                  : "\"" + d_->print_file + "\" could not be written";
    (void)platform::ShowMessageBox("The plot was not printed: " + where + ".", "Print",
                                   platform::kMbOk | platform::kMbIconExclamation);
    return;
  }
  // Playing a recording back already scales it from its resolution to the
  // printer's; the rest fits it to the page.
  const double played_x = static_cast<double>(d_->printer->logicalDpiX()) / picture.logicalDpiX();
  const double played_y = static_cast<double>(d_->printer->logicalDpiY()) / picture.logicalDpiY();
  painter.scale(static_cast<double>(width) / screen_w / played_x,
                static_cast<double>(height) / screen_h / played_y);
  painter.drawPicture(0, 0, picture);
  painter.end();
}
void PlotDrawer::GSClosePrn() { d_->printer.reset(); }
double PlotDrawer::GSGetVXExt() { return d_->plot->width(); }
double PlotDrawer::GSGetVYExt() { return d_->plot->height(); }

double PlotDrawer::Member(int32_t id) {
  switch (id) {
    case 68: return 1;
    case 69: return 0;
    case 102: return d_->selected;
    case 67: return d_->sets;
    case 66: return d_->shown;
    case 103: return d_->plot->height();
    default: return id >= 0 && id < 256 ? d_->members[id] : 0;
  }
}
double PlotDrawer::IndexedMember(int32_t, int32_t index) {
  const QRect r = d_->plot->axisRect()->rect();
  switch (index) {
    case 5: return r.height();
    case 6: return r.height();
    case 7: return r.left();
    case 8: return d_->plot->height() - r.bottom();
    case 16: return 1;
    case 17: return 0;
    default: return 0;
  }
}
void PlotDrawer::SetMember(int32_t id, double value) {
  if (id >= 0 && id < 256) d_->members[id] = value;
  d_->EnterStrip();
  switch (id) {
    case 102: d_->selected = value >= 2 ? 2 : 1; break;
    case 67: d_->sets = value >= 2 ? 2 : 1; break;
    case 66: {
      d_->shown = std::max(1, static_cast<int>(value));
      for (auto& values : d_->strip_values)
        while (static_cast<int>(values.size()) > d_->shown) values.pop_front();
      break;
    }
    case 41: {
      auto& values = d_->strip_values[d_->selected - 1];
      ++d_->strip_appended[d_->selected - 1];
      values.push_back(value);
      while (static_cast<int>(values.size()) > d_->shown) values.pop_front();
      break;
    }
    case 118: d_->plot->yAxis->setRangeUpper(value); break;
    case 119: d_->plot->yAxis->setRangeLower(value); break;
    case 21:
      d_->StripData();
      d_->plot->replot();
      ++d_->replots;
      break;
    default: break;
  }
}

}  // namespace zimo::labprog
