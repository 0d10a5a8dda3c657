// The foot both execute windows share: the two sampling boxes (further
// boxes may go below them), then Run and Cancel on the right; and the
// callbacks through which a run answers its window between polls.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

#include "labprog/experiment_configuration.h"

namespace zimo::labprog {

struct RunControls {
  QCheckBox* normal;
  QCheckBox* extended;
  QVBoxLayout* boxes;  // holds the sampling boxes; a window adds its own below
  QPushButton* run;
  QPushButton* cancel;
};

// Adds the row to `layout`; the buttons are the form's children and are
// left unconnected.
RunControls AddRunControls(QDialog& form, QVBoxLayout& layout);

// Whether Normal Data Sampling starts ticked before the settings are
// shown: Execute2Form's box does, so whenever something is gathered it
// stays ticked; the batch's ExecuteForm's box starts unticked.
enum class NormalSamplingStart { kTicked, kUnticked };

// Ticks the sampling boxes as `config` asks, over their starting state
// `normal_start`; when nothing is gathered both are cleared and disabled.
void ShowSampling(const RunControls& controls, const ExperimentConfiguration& config,
                  NormalSamplingStart normal_start);

// Wires a run to its window: between polls the window's events run, then
// `on_poll`; the normal box decides the upload, which `upload` shows. Both
// functions are read when called, so a test may replace them later.
template <typename Run>
void ConnectRun(Run& run, const RunControls& controls, const std::function<void()>& on_poll,
                const std::function<void()>& upload) {
  run.pump_events = [&on_poll] {
    QApplication::processEvents();
    if (on_poll) on_poll();
  };
  run.normal_sampling = [normal = controls.normal] { return normal->isChecked(); };
  run.upload = [&upload] {
    if (upload) upload();
  };
}

}  // namespace zimo::labprog
