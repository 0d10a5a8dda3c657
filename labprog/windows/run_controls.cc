/*
 * Adds the shared sampling-box and Run/Cancel row to a dialog's layout, and ticks the boxes from
 * an experiment configuration. ShowSampling works on the RunControls that AddRunControls returns,
 * so the row must be built first.
 */
#include "run_controls.h"

#include <QHBoxLayout>

namespace zimo::labprog {

RunControls AddRunControls(QDialog& form, QVBoxLayout& layout) {
  RunControls c{};
  auto* row = new QHBoxLayout();
  c.boxes = new QVBoxLayout();
  c.normal = new QCheckBox(QStringLiteral("&Normal Data Sampling"), &form);
  c.normal->setObjectName(QStringLiteral("GatherCButton"));
  c.extended = new QCheckBox(QStringLiteral("E&xtended Data Sampling"), &form);
  c.extended->setObjectName(QStringLiteral("Gat2CButton"));
  c.boxes->addWidget(c.normal);
  c.boxes->addWidget(c.extended);
  row->addLayout(c.boxes);
  row->addStretch();
  c.run = new QPushButton(QStringLiteral("Run"), &form);
  c.run->setObjectName(QStringLiteral("RunButton"));
  c.cancel = new QPushButton(QStringLiteral("Cancel"), &form);
  c.cancel->setObjectName(QStringLiteral("CancelButton"));
  // With auto-default off, pressing Enter in the dialog presses neither Run nor Cancel.
  c.run->setAutoDefault(false);
  c.cancel->setAutoDefault(false);
  row->addWidget(c.run);
  row->addWidget(c.cancel);
  layout.addLayout(row);
  return c;
}

void ShowSampling(const RunControls& controls, const ExperimentConfiguration& config,
                  NormalSamplingStart normal_start) {
  // When WhatToGather is zero, both boxes are cleared and disabled. Otherwise the enabled state is
  // left as it was, so a disabled box stays disabled.
  if (config.WhatToGather != 0) {
    // The setting only ever ticks the box: a box ticked from the start
    // stays ticked.
    controls.normal->setChecked(normal_start == NormalSamplingStart::kTicked ||
                                config.DoDataGathering != 0);
    controls.extended->setChecked(config.DoExtendedGathering != 0);
  } else {
    controls.normal->setChecked(false);
    controls.extended->setChecked(false);
    controls.normal->setEnabled(false);
    controls.extended->setEnabled(false);
  }
}

}  // namespace zimo::labprog
