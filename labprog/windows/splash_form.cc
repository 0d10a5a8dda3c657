/*
 * Draws the program's picture and shows it as a frameless splash screen, centred on the primary
 * screen. The constructor draws a flat and a shaded picture and shows only one, chosen by the
 * screen's colour depth. A single-shot timer then calls Tick, which runs on_handover at most once
 * and closes the splash.
 */
#include "splash_form.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

namespace zimo::labprog {

namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 240;

}  // namespace

// Its title on the status window's dark blue, drawn on a 420 x 240 plan.
QPixmap ProgramPicture(bool shaded, int width, int height) {
  QPixmap picture(width, height);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // Every coordinate below is on the 420 x 240 plan, and the scale stretches it to the requested
  // size. For 210 x 120, each drawing is halved.
  painter.scale(width / static_cast<double>(kWidth), height / static_cast<double>(kHeight));
  if (shaded) {
    // The gradient runs from the top edge to the bottom edge, dark at the top and lighter below.
    QLinearGradient gradient(0, 0, 0, kHeight);
    gradient.setColorAt(0, QColor(0x00, 0x00, 0x40));
    gradient.setColorAt(1, QColor(0x20, 0x40, 0xA0));
    painter.fillRect(QRect(0, 0, kWidth, kHeight), gradient);
  } else {
    painter.fillRect(QRect(0, 0, kWidth, kHeight), QColor(0x00, 0x00, 0x80));
  }
  painter.setPen(Qt::white);
  QFont title("Arial", 22, QFont::Bold);
  painter.setFont(title);
  painter.drawText(QRect(0, 50, kWidth, 50), Qt::AlignCenter, "QEL Labrunner");
  painter.setFont(QFont("Arial", 12));
  painter.drawText(QRect(0, 110, kWidth, 30), Qt::AlignCenter, "DX-24  (32 bit)");
  painter.setPen(QColor(0xFF, 0xFF, 0x80));
  painter.drawText(QRect(0, 170, kWidth, 30), Qt::AlignCenter, "Version 5.5");
  return picture;
}

SplashForm::SplashForm(int screen_depth, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
      image16_(new QLabel(this)),
      image256_(new QLabel(this)) {
  setObjectName("SplashForm");
  image16_->setObjectName("Image16");
  image256_->setObjectName("Image256");
  image16_->setPixmap(ProgramPicture(false, kWidth, kHeight));
  image256_->setPixmap(ProgramPicture(true, kWidth, kHeight));
  image16_->resize(kWidth, kHeight);
  image256_->resize(kWidth, kHeight);
  image16_->move(0, 0);
  image256_->hide();
  QLabel* shown = image16_;
  // A depth of 8 bits or more shows the shaded picture; otherwise the flat picture stays at the
  // origin.
  if (screen_depth > 7) {
    image16_->hide();
    image256_->move(0, 0);
    image256_->show();
    shown = image256_;
  }
  setFixedSize(shown->size());
  // Without a primary screen, the splash stays where it was created.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  timer_.setSingleShot(true);
  timer_.setInterval(kSplashMilliseconds);
  connect(&timer_, &QTimer::timeout, this, &SplashForm::Tick);
  timer_.start();
}

void SplashForm::Tick() {
  // handed_over_ lets Tick act only once. If it is called directly before the timeout, the timer
  // is stopped, and any later call returns at once.
  if (handed_over_) return;
  handed_over_ = true;
  timer_.stop();
  if (on_handover) on_handover();
  close();
}

}  // namespace zimo::labprog
