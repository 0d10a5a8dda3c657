// The splash screen: the program's picture in 16 or 256 colours, chosen by
// the screen's colour depth, shown centred until its one timer tick hands
// over to the frame.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace zimo::labprog {

inline constexpr int kSplashMilliseconds = 300;

// The program's picture, `width` x `height` pixels: flat (16 colours) or
// shaded (256). The splash screen and the about box show it.
QPixmap ProgramPicture(bool shaded, int width, int height);

class SplashForm : public QWidget {
 public:
  // `screen_depth`: bits per pixel of the screen; above 7 the 256-colour
  // picture is shown.
  explicit SplashForm(int screen_depth, QWidget* parent = nullptr);

  // Runs once at the timer's tick (or when called first): hands over to
  // the frame, then closes the splash screen.
  std::function<void()> on_handover;
  void Tick();

  QLabel* image16() const { return image16_; }
  QLabel* image256() const { return image256_; }

 private:
  QLabel* image16_;
  QLabel* image256_;
  QTimer timer_;
  bool handed_over_ = false;
};

}  // namespace zimo::labprog
