// The progress bar of a window that runs a transfer line by line on the
// user-interface thread (upload, download) takes each new value without
// drawing it there and then: a progress bar repaints itself at once
// whenever a new value shows (each percent of its text, each pixel of its
// bar), and such a repaint costs more than a short line's exchange. The bar
// is drawn at the window's next event pass (the transfer runs one at most
// every few milliseconds); its value and valueChanged follow every call.
#pragma once

#include <QProgressBar>

namespace zimo::labprog {

inline void SetProgressValue(QProgressBar* bar, int value) {
  if (!bar->updatesEnabled()) {
    bar->setValue(value);
    return;
  }
  bar->setUpdatesEnabled(false);
  bar->setValue(value);
  bar->setUpdatesEnabled(true);  // drawn at the next event pass
}

}  // namespace zimo::labprog
