// The plot window's widgets.
#include "plot_forms.h"

#include <QCloseEvent>
#include <QEvent>
#include <QResizeEvent>
#include <QWindowStateChangeEvent>

namespace zimo::labprog {
namespace {

// The design's sizes in twips, 15 to a pixel.
constexpr int kTwipsPerPixel = 15;
// The design's twip sizes become pixels by integer division, so fractions are dropped: the window
// is 7500/15 = 500 by 4605/15 = 307, each panel 2316/15 = 154 by 264/15 = 17, and the left margin
// is 216/15 = 14.
constexpr int kInnerWidth = 7500 / kTwipsPerPixel;
constexpr int kInnerHeight = 4605 / kTwipsPerPixel;
constexpr int kPanelWidth = 2316 / kTwipsPerPixel;
constexpr int kPanelHeight = 264 / kTwipsPerPixel;
constexpr int kPanelLeft = 216 / kTwipsPerPixel;
// The colour of the curve each panel names on the screen.
constexpr int32_t kPanelColour[4] = {12, 10, 14, 9};

}  // namespace

// The header declares drawer_ before window_, so drawer_ is constructed first and is ready when
// window_ takes it.
Plot2Form::Plot2Form(LabProgram& program, PlotShared& shared, QWidget* parent)
    : QWidget(parent), drawer_(this), window_(program, shared, drawer_) {
  setObjectName("Plot2Form");
  setProperty("Tag", PlotWindow::kTag);
  setWindowTitle(QString::fromStdString(window_.Caption()));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  // The four legend labels start hidden, and ShowPanels reveals them. Labels 0 and 1 start at x
  // 14, and labels 2 and 3 start one panel further right at x 168. All sit at the top until Layout
  // moves them into two rows.
  for (int i = 0; i < 4; ++i) {
    auto* label = new QLabel(this);
    label->setObjectName(QString("LegendPanel%1").arg(i));
    label->setFont(QFont("Arial", 8));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setStyleSheet(QString("color: %1; background: black;")
                             .arg(PaletteColour(kPanelColour[i]).name()));
    label->setGeometry(i < 2 ? kPanelLeft : kPanelLeft + kPanelWidth, 0, kPanelWidth,
                       kPanelHeight);
    label->hide();
    panels_[i] = label;
  }
  // Whenever window_ shows or hides the graph, the drawer's widget follows. Showing it also
  // refreshes the legends, so they match the redrawn curves.
  window_.on_graph_visible = [this](bool visible) {
    drawer_.widget()->setVisible(visible);
    if (visible) ShowPanels();
  };
  resize(kInnerWidth, kInnerHeight);
}

// Copies each caption and visible flag from window_.Panels() into the matching label, so window_
// decides which legends appear.
void Plot2Form::ShowPanels() {
  for (int i = 0; i < 4; ++i) {
    const auto& p = window_.Panels()[i];
    panels_[i]->setText(QString::fromStdString(p.caption));
    panels_[i]->setVisible(p.visible);
  }
}

void Plot2Form::Layout() {
  // A resize that comes back into itself (from a step below) is left alone.
  if (in_layout_) return;
  in_layout_ = true;
  // A minimized window is only raised, with nothing moved or rebuilt. in_layout_ is cleared before
  // returning, so the next resize still lays out.
  if (isMinimized()) {
    raise();
    in_layout_ = false;
    return;
  }
  QWidget* graph = drawer_.widget();
  graph->hide();
  const int h = panels_[0]->height();
  const int height = this->height();
  const int width = this->width();
  // Panels 0 and 2 form the upper row and 1 and 3 the lower row, and the cast truncates. With
  // height 307 and h 17, the upper row is at 307 - 42.5 = 264.5, which becomes 264. The lower row
  // is at 307 - 25.5 = 281.5, which becomes 281.
  panels_[0]->move(panels_[0]->x(), static_cast<int>(height - 2.5 * h));
  panels_[2]->move(panels_[2]->x(), static_cast<int>(height - 2.5 * h));
  panels_[1]->move(panels_[1]->x(), static_cast<int>(height - 1.5 * h));
  panels_[3]->move(panels_[3]->x(), static_cast<int>(height - 1.5 * h));
  // The right column keeps the left column's margin from the right edge: 500 - 154 - 14 = 332.
  const int right_left = width - panels_[0]->width() - panels_[0]->x();
  panels_[2]->move(right_left, panels_[2]->y());
  panels_[3]->move(right_left, panels_[3]->y());
  // The graph gets the full width and everything above the upper row of panels, 264 pixels in the
  // example above.
  graph->setGeometry(0, 0, width, panels_[0]->y());
  raise();
  window_.BuildPlot();
  graph->show();
  ShowPanels();
  in_layout_ = false;
}

// Resizes that arrive before the window is visible are skipped, and showEvent does the first
// layout.
void Plot2Form::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (isVisible()) Layout();
}

void Plot2Form::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Layout();
}

void Plot2Form::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Minimize, maximize and restore all lay out again. A minimize ends in Layout's isMinimized
  // branch.
  if (event->type() == QEvent::WindowStateChange && isVisible()) Layout();
}

// As with Plot2Form, drawer_ is declared before plot_, so it exists when plot_ is given it.
PlotForm::PlotForm(LabProgram& program, StatusWindow& status, QWidget* parent)
    : QWidget(parent), drawer_(this), plot_(program, status, drawer_) {
  setObjectName("PlotForm");
  setProperty("Tag", RealTimePlot::kTag);
  setWindowTitle("Real Time Plot");
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  drawer_.GSSetBG(0);
  // Only the size is set here; Place positions both labels. The left legend uses colour 12 and the
  // right one colour 14.
  for (int i = 0; i < 2; ++i) {
    auto* label = new QLabel(this);
    label->setObjectName(QString("LegendPanel%1").arg(i));
    label->setFont(QFont("Arial", 8));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setStyleSheet(QString("color: %1; background: black;")
                             .arg(PaletteColour(i == 0 ? 12 : 14).name()));
    label->resize(kPanelWidth, kPanelHeight);
    panels_[i] = label;
  }
  // plot_ asks for placement through on_layout, and clicks on the graph go back to
  // plot_.GraphEvent.
  plot_.on_layout = [this] { Place(); };
  drawer_.on_click = [this] { plot_.GraphEvent(); };
  resize(kInnerWidth, kInnerHeight);
  // The graph starts with the design's limits and strip length.
  plot_.SetLabel("NumPtsLabel", "");
  plot_.SetLabel("NumPtsLabel", "200");
}

PlotForm::~PlotForm() = default;

// The graph keeps all but three panel heights at the bottom, and both legends sit two heights up.
// For 500 x 307 with h 17, the graph is 500 x 256 and the legends are at y 273. The left legend is
// at x 77 (half its width) and the right one at x 346, flush right.
void PlotForm::Place() {
  const int h = panels_[0]->height();
  drawer_.widget()->setGeometry(0, 0, width(), height() - 3 * h);
  for (QLabel* p : panels_) p->move(p->x(), height() - 2 * h);
  panels_[0]->move(panels_[0]->width() / 2, panels_[0]->y());
  panels_[1]->move(width() - panels_[1]->width(), panels_[1]->y());
  // Above the other windows after every layout.
  raise();
  // The parent, the MDI sub-window when the form sits in one, is raised too, so the whole framed
  // window comes to the front.
  if (parentWidget() != nullptr) parentWidget()->raise();
}

void PlotForm::Tick() {
  plot_.update_graph();
  ShowPanels();
}

void PlotForm::ShowPanels() {
  for (int i = 0; i < 2; ++i) {
    panels_[i]->setText(QString::fromStdString(plot_.panels[i].caption));
    panels_[i]->setVisible(plot_.panels[i].visible);
  }
}

// Layout goes through plot_.LayoutPlot instead of calling Place directly, and the legends are then
// read back from plot_.panels.
void PlotForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  plot_.LayoutPlot();
  ShowPanels();
}

void PlotForm::closeEvent(QCloseEvent* event) {
  // Unload runs on every close request, before the base handler.
  plot_.Unload();
  QWidget::closeEvent(event);
}

}  // namespace zimo::labprog
