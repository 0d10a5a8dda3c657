// The upload of the gathered samples: the buffer's pointers give the
// sample count, the card lists the buffer one 48-bit word a line, and each
// line becomes the sample of its channel through the helper library's word
// converters. The status poll is off from the first command to every exit.
//
// A card that stops answering mid-listing ends the upload at the first
// empty read (one time-out, not one per missing line): the samples are
// dropped as after Cancel and a box names how far the upload came. So does
// a read before the listing the card leaves unanswered (the buffer's
// pointers, i19, i10): the upload ends there as kCardStopped, nothing more
// is sent, and the box says the controller stopped answering.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "labprog/lab_program.h"
#include "labprog/status_window.h"

namespace zimo::labprog {

// The 48-bit words of one sample and the lines the card lists for it.
struct SampleWidth {
  int words24 = 0;
  int words48 = 0;
};
SampleWidth GatherSampleWidth(int32_t what_to_gather);

class Upload {
 public:
  enum class Result {
    kOffline,      // nothing sent or read
    kNoData,       // "There is no data to upload!"
    kCancelled,    // SampleCount 0, the rest of the listing dropped
    kCardStopped,  // as kCancelled, after the box naming the sample reached
    kDone,
  };

  Upload(LabProgram& program, StatusWindow& window) : program_(program), window_(window) {}

  // The progress text ("Uploading 200 samples...").
  std::function<void(const std::string& text)> on_label;
  // The bar's percentage, when its rounded value is a multiple of ten.
  std::function<void(double percent)> on_progress;
  // Lets the window's pending events run before each sample (Cancel).
  std::function<void()> pump_events;
  // Around the clearing of the card's queue after a Cancel.
  std::function<void(bool busy)> on_busy;
  // The point file whose run moved nothing ("" for none): the box that
  // finds no samples names it as the reason.
  std::string pointless_file;

  void Cancel() { cancelled_ = true; }

  Result Run();

 private:
  Result Stop(Result result);
  // A read before the listing went unanswered: `text` and the box.
  Result Unanswered(const std::string& text);

  LabProgram& program_;
  StatusWindow& window_;
  bool cancelled_ = false;
};

// "Uploading 200 samples..." and " 200 samples uploaded.".
std::string UploadingText(int32_t samples);
std::string UploadedText(int32_t samples);
// "There is no data to upload!", and the point file that gave the run no
// point when there was one.
std::string NoDataText(const std::string& pointless_file);

}  // namespace zimo::labprog
