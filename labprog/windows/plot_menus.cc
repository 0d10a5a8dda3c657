// The Plotting menu.
#include "plot_menus.h"

#include <QMdiSubWindow>

#include "plot_dialog_forms.h"
#include "labprog/startup.h"
#include "platform/message.h"
#include "ui/form_language.h"

namespace zimo::labprog {

// Each menu lambda captures this, so every item reaches this object's members whenever the frame
// fires it.
PlotMenus::PlotMenus(MainMdiForm& frame, LabProgram& program, StatusWindow& status,
                     PlotShared& shared, PlotMenuServices services)
    : frame_(frame), program_(program), status_(status), shared_(shared),
      services_(std::move(services)) {
  frame_.OnItem("mnuPlotPlot", [this] {
    // Plot Data does nothing until at least one sample has been gathered.
    if (program_.Data.SampleCount >= 1) OpenPlot();
  });
  frame_.OnItem("mnuPlotSetup", [this] {
    auto* dialog = new SetPlotForm(program_, shared_, &frame_);
    // The rules pointer is read inside the after callback, which show_modal runs before the dialog
    // is deleted.
    SetPlotDialog* rules = &dialog->rules();
    services_.show_modal(dialog, [this, rules](int) {
      if (!rules->plot_requested) return;
      // Once the setup dialog has requested a plot, Plot Data is enabled and a plot window opens
      // at once.
      if (QAction* item = frame_.Item("mnuPlotPlot")) item->setEnabled(true);
      OpenPlot();
    });
  });
  frame_.OnItem("mnuPlotAxis", [this] {
    // The active window's Tag chooses the zoom dialog: a data plot gets ZoomForm, and the open
    // real-time plot gets RTZoomForm. Anything else gets the warning.
    if (auto* plot = dynamic_cast<Plot2Form*>(Active(PlotWindow::kTag))) {
      services_.show_modal(new ZoomForm(program_, plot->window(), &frame_), [](int) {});
    } else if (Active(RealTimePlot::kTag) != nullptr && realtime_ != nullptr) {
      services_.show_modal(new RTZoomForm(program_, realtime_->plot(), &frame_), [](int) {});
    } else {
      Warn();
    }
  });
  frame_.OnItem("mnuPlotPrint", [this] {
    // Unlike Axis and Save, Print does nothing at all when no data plot is active.
    if (auto* plot = dynamic_cast<Plot2Form*>(Active(PlotWindow::kTag)))
      plot->window().SetLabel("PrintLabel", "Yes");
  });
  frame_.OnItem("mnuPlotSave", [this] {
    auto* plot = dynamic_cast<Plot2Form*>(Active(PlotWindow::kTag));
    if (plot == nullptr) return Warn();
    const std::string file = services_.choose_plot_file();
    // A cancelled chooser returns "", and nothing is stored or saved.
    if (file.empty()) return;
    shared_.CommonDialogFileName = file;
    plot->window().SetLabel("SaveLabel", "");
    plot->window().SetLabel("SaveLabel", file);
  });
  frame_.OnItem("mnuPlotRTPlot", [this] {
    // RtPlotRequested is reset before the dialog opens. Only the value -1 left by the dialog opens
    // the real-time plot.
    shared_.RtPlotRequested = 0;
    services_.show_modal(new SetRTPlotForm(program_, shared_, &frame_), [this](int) {
      if (shared_.RtPlotRequested != -1) return;
      // The real-time plot is made once and reused. When its sub-window is deleted on close, the
      // destroyed handler clears realtime_ and unhooks the status poll. The handler's context is
      // &frame_, so it stops when the frame goes.
      if (realtime_ == nullptr) {
        realtime_ = new PlotForm(program_, status_);
        QMdiSubWindow* sub = frame_.area()->addSubWindow(realtime_);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(realtime_, &QObject::destroyed, &frame_, [this] {
          realtime_ = nullptr;
          status_.update_graph = nullptr;
        });
        // The status window's poll drives the real-time plot, one Tick per call, while realtime_
        // is set.
        status_.update_graph = [this] {
          if (realtime_ != nullptr) realtime_->Tick();
        };
      }
      // Each time the plot is opened again, the two chosen signals become the legend tags, and
      // then the plot is laid out.
      for (int i = 0; i < 2; ++i)
        realtime_->plot().panels[i].tag = ui::CStr(shared_.RtPlotSignals[i]);
      realtime_->plot().LayoutPlot();
      realtime_->parentWidget()->show();
      realtime_->show();
      frame_.area()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(realtime_->parentWidget()));
      status_.RealTimePlotActive = -1;
    });
  });
  frame_.OnItem("mnuPlotClose", [this] {
    QMdiSubWindow* sub = frame_.area()->currentSubWindow();
    if (sub == nullptr || sub->widget() == nullptr) return;
    // The status window is the frame's main child and stays.
    if (sub->widget()->property("Tag").toString() == "Main" ||
        dynamic_cast<StatusForm*>(sub->widget()) != nullptr)
      return;
    sub->close();
  });
}

PlotMenus::~PlotMenus() {
  // Disconnecting drops the destroyed handler, so a later close of the real-time plot cannot write
  // to this object after it is gone.
  if (realtime_ != nullptr) QObject::disconnect(realtime_, nullptr, &frame_, nullptr);
  status_.update_graph = nullptr;
}

QWidget* PlotMenus::Active(const char* tag) const {
  QMdiSubWindow* sub = frame_.area()->currentSubWindow();
  if (sub == nullptr || sub->widget() == nullptr) return nullptr;
  // Returns the current sub-window's widget only when its "Tag" property equals tag, and nullptr
  // otherwise.
  return sub->widget()->property("Tag").toString() == tag ? sub->widget() : nullptr;
}

void PlotMenus::Warn() {
  (void)platform::ShowMessageBox("Highlight a plot window first, below selecting this menu option.",
                                 kProgramTitle, platform::kMbOk | platform::kMbIconExclamation);
}

Plot2Form* PlotMenus::OpenPlot() {
  auto* form = new Plot2Form(program_, shared_);
  form->drawer().SetPrintFile(services_.print_file);
  QMdiSubWindow* sub = frame_.area()->addSubWindow(form);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  // The sub-window is made 8 pixels wider and 30 taller than the form; for 500 x 307 that gives
  // 508 x 337.
  sub->resize(form->size() + QSize(8, 30));
  sub->show();
  frame_.area()->setActiveSubWindow(sub);
  return form;
}

}  // namespace zimo::labprog
