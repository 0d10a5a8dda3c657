// The device object's motor tuning rows: the card programs of the tuning
// procedures, the word texts, the step data worked on in the caller's own
// array, and the estimators.
#include <cstring>
#include <mutex>
#include <string>

#include "core/zimo_device.h"
#include "core/zimo_device_internal.h"
#include "corvan/tuning_api.h"
#include "tuning/tuning.h"

namespace zimo::server {

using automation::SafeArray;

namespace {

// The six-step results' length in the caller's VARIANT.
constexpr uint32_t kSixStepCount = 7;

// A client's long flag as the short the library takes: set stays set.
int16_t Flag(int32_t value) { return value != 0 ? 1 : 0; }

// A six-step result: the library's result, with its buffer handed back as
// 7 longs from 0 in the caller's VARIANT.
template <typename Read>
HRESULT SixStepResult(int32_t device, Variant* out, int32_t* result, Read read) {
  // The device is checked before the pointers, so a bad device gives E_INVALIDARG even when the
  // pointers are null.
  if (BadDevice(device)) return E_INVALIDARG;
  if (out == nullptr || result == nullptr) return E_POINTER;
  // Zeroed first, so entries the library leaves unwritten come back as 0.
  int32_t values[kSixStepCount] = {};
  *result = read(static_cast<uint32_t>(device), values);
  // The array is built whatever the result is, so the client always gets 7 longs, even from a
  // failed read.
  SafeArray array = SafeArray::Vector(automation::VT_I4, kSixStepCount);
  std::memcpy(array.bytes().data(), values, sizeof values);
  *out = Variant(std::move(array));
  return S_OK;
}

// The caller's step data: one dimension of longs from 0; its upper bound
// counts the samples. False otherwise.
bool StepData(const SafeArray& data, int32_t* count) {
  // Anything other than a single dimension of 4-byte longs is refused, because the library reads
  // the data as int32_t words.
  if (data.dims() != 1 || data.element_type() != automation::VT_I4) return false;
  int32_t lower = -1;
  int32_t upper = -1;
  // The lower bound must be 0, because the data is handed over from its first element as the
  // library's index 0.
  if (data.LowerBound(1, &lower) != S_OK || lower != 0) return false;
  if (data.UpperBound(1, &upper) != S_OK) return false;
  *count = upper;
  return true;
}

// The shape of most rows: the device checked, then the library's result,
// asked with the device number, handed to the one out value.
template <typename Ask>
HRESULT Result(int32_t device, int32_t* out, Ask ask) {
  if (BadDevice(device)) return E_INVALIDARG;
  if (out == nullptr) return E_POINTER;
  *out = ask(static_cast<uint32_t>(device));
  return S_OK;
}

// The same for rows that name a file: the path as 8-bit text as well.
template <typename Ask>
HRESULT ResultForFile(int32_t device, const Bstr& path, int32_t* out, Ask ask) {
  if (BadDevice(device)) return E_INVALIDARG;
  std::string file;
  // A missing or empty path and a null out pointer both give E_POINTER. The path's text lives in
  // `file` until `ask` returns.
  if (!InputText(path, &file) || out == nullptr) return E_POINTER;
  *out = ask(static_cast<uint32_t>(device), file.c_str());
  return S_OK;
}

// The library's six-step download procedures of the voltage and current
// tests, the current-loop steps and the open-loop tests: each family shares
// one signature.
using SixStepDownload = int32_t (*)(uint32_t, int16_t, float, int16_t, int16_t);
using CurrentLoopStep = int32_t (*)(uint32_t, int16_t, int16_t, int32_t, int16_t, char*, float,
                                    int16_t, int16_t);
using OpenLoopDownload = int32_t (*)(uint32_t, int16_t, int16_t, int16_t, int16_t, int16_t,
                                     int16_t);

HRESULT SixStep(SixStepDownload download, int32_t device, int16_t motor, double duty, int32_t varlo,
                int32_t compact, int32_t* success) {
  return Result(device, success, [&](uint32_t d) {
    // The duty is narrowed to float, and both switches are folded to 0 or 1 by Flag.
    return download(d, motor, static_cast<float>(duty), Flag(varlo), Flag(compact));
  });
}

// A current-loop step has no result parameter: S_FALSE when the library
// reports failure. The sample-time text is handed back either way. A step
// that changed the card makes `owner` the object that puts it back.
HRESULT Step(const void* owner, CurrentLoopStep step, int32_t device, int16_t motor, int16_t dwell,
             int32_t magnitude, int32_t autotune, Bstr* sample_time, double duty, int16_t divisor,
             int32_t compact) {
  if (BadDevice(device)) return E_INVALIDARG;
  if (sample_time == nullptr) return E_POINTER;
  // Zeroed, so a step that writes no sample time hands back an empty text.
  char text[ZIMO_SAMPLE_TIME_TEXT_SIZE] = {};
  // The library's saved-step count is read before the step, so NoteStepToPutBack can tell whether
  // this step saved any values.
  const uint64_t begun = corvan::tuning::CurrentLoopStepsSaved();
  const int32_t done = step(static_cast<uint32_t>(device), motor, dwell, magnitude, Flag(autotune),
                            text, static_cast<float>(duty), divisor, Flag(compact));
  // This is noted whether or not the step succeeded. NoteStepToPutBack itself does nothing when
  // the count did not move.
  device_detail::NoteStepToPutBack(owner, device, motor, begun);
  *sample_time = Bstr::FromAnsi(text);
  return done != 0 ? S_OK : S_FALSE;
}

HRESULT OpenLoop(OpenLoopDownload download, int32_t device, int16_t motor, int16_t magnitude,
                 int16_t milliseconds, int16_t repetitions, int32_t gather_currents, int32_t varlo,
                 int32_t* success) {
  return Result(device, success, [&](uint32_t d) {
    // The two switches are folded to 0 or 1. Magnitude, time and repetitions go through as the
    // client's shorts.
    return download(d, motor, magnitude, milliseconds, repetitions, Flag(gather_currents),
                    Flag(varlo));
  });
}

}  // namespace

HRESULT ZimoDevice::get_BufferOpen(int32_t device, int32_t* value) {
  // InBufferedMode's answer is handed back as the long value, with no check beyond the device.
  return Result(device, value, [](uint32_t d) { return ::InBufferedMode(d); });
}

HRESULT ZimoDevice::DownloadVelLimitPLC(int32_t device, int16_t motor, int32_t max_speed,
                                        int32_t* success) {
  return Result(device, success,
                [&](uint32_t d) { return ::DownloadVelLimitPLC(d, motor, max_speed); });
}

HRESULT ZimoDevice::DownloadPosLimitPLC(int32_t device, int16_t motor, int32_t* success) {
  return Result(device, success, [&](uint32_t d) { return ::DownloadPosLimitPLC(d, motor); });
}

HRESULT ZimoDevice::DownloadAndRunRoughPhasePLC(int32_t device, int16_t motor, int32_t* success) {
  return Result(device, success,
                [&](uint32_t d) { return ::DownloadAndRunRoughPhasePLC(d, motor); });
}

HRESULT ZimoDevice::CreateIncrementalFinePhasePLC(int32_t device, const Bstr& path, int16_t plc,
                                                  int16_t motor, int32_t* success) {
  return ResultForFile(device, path, success, [&](uint32_t d, const char* file) {
    // The last two arguments are always 0. Only the path, PLC number and motor come from the
    // client.
    return ::CreateIncrementalFinePhasePLC(d, file, plc, motor, 0, 0);
  });
}

HRESULT ZimoDevice::DoAGantryParabolic(int32_t device, int16_t motor, int16_t motor2,
                                       int32_t* success) {
  return Result(device, success,
                [&](uint32_t d) { return ::DoAGantryParabolic(d, motor, motor2); });
}

HRESULT ZimoDevice::DownloadCurrentFeedbackTest(int32_t device, int16_t motor, double duty,
                                                int16_t frequency, int32_t varlo, int32_t compact,
                                                int32_t* success) {
  return Result(device, success, [&](uint32_t d) {
    // Only compact is folded by Flag. The frequency and varlo go through as the client gave them.
    return ::DownloadCurrentFeedbackTestProgram(d, motor, static_cast<float>(duty), frequency,
                                                varlo, Flag(compact));
  });
}

HRESULT ZimoDevice::ReadResultsFromCurrentFeedbackTest(int32_t device, int16_t motor,
                                                       int32_t* result) {
  return Result(device, result,
                [&](uint32_t d) { return ::ReadResultsFromCurrentFeedbackTest(d, motor); });
}

HRESULT ZimoDevice::DownloadVoltageSixStepTest(int32_t device, int16_t motor, double duty,
                                               int32_t varlo, int32_t compact, int32_t* success) {
  return SixStep(&::DownloadVoltageSixStepTestProgram, device, motor, duty, varlo, compact,
                 success);
}

HRESULT ZimoDevice::DownloadCurrentSixStepTest(int32_t device, int16_t motor, double duty,
                                               int32_t varlo, int32_t compact, int32_t* success) {
  return SixStep(&::DownloadCurrentSixStepTestProgram, device, motor, duty, varlo, compact,
                 success);
}

HRESULT ZimoDevice::DownloadUVWSixStepTest(int32_t device, int16_t motor, double duty,
                                           int32_t* success) {
  return Result(device, success, [&](uint32_t d) {
    // The UVW test takes neither varlo nor compact, so there are no flags to fold.
    return ::DownloadUVWSixStepTestProgram(d, motor, static_cast<float>(duty));
  });
}

HRESULT ZimoDevice::ReadResultsFromSixStepTest(int32_t device, int32_t skip, Variant* steps,
                                               int32_t* result) {
  return SixStepResult(device, steps, result, [&](uint32_t d, int32_t* values) {
    // A skip value that is not zero becomes 1.
    return ::ReadResultsFromSixStepTest(d, values, Flag(skip));
  });
}

HRESULT ZimoDevice::ReadResultsFromUVWSixStepTest(int32_t device, Variant* states,
                                                  int32_t* result) {
  return SixStepResult(device, states, result, [](uint32_t d, int32_t* values) {
    // The four arguments after the buffer are always 0.
    return ::ReadResultsFromUVWSixStepTest(d, values, 0, 0, 0, 0);
  });
}

HRESULT ZimoDevice::SetIVarForFeedback(int32_t device, int16_t ivar, int32_t address, int32_t type,
                                       int32_t* success) {
  // A type that does not fit in a short becomes 0 instead of wrapping: 70000 would otherwise
  // become 4464.
  const int16_t known = type == static_cast<int16_t>(type) ? static_cast<int16_t>(type) : 0;
  return Result(device, success,
                [&](uint32_t d) { return ::SetIvarForFeedback(d, ivar, address, known); });
}

HRESULT ZimoDevice::DownloadOpenLoopTest(int32_t device, int16_t motor, int16_t magnitude,
                                         int16_t milliseconds, int16_t repetitions,
                                         int32_t gather_currents, int32_t varlo, int32_t* success) {
  // The three open-loop rows differ only in the library procedure handed to OpenLoop.
  return OpenLoop(&::DownloadOpenLoopTestProgram, device, motor, magnitude, milliseconds,
                  repetitions, gather_currents, varlo, success);
}

HRESULT ZimoDevice::DownloadOpenLoopTest1(int32_t device, int16_t motor, int16_t magnitude,
                                          int16_t milliseconds, int16_t repetitions,
                                          int32_t gather_currents, int32_t varlo,
                                          int32_t* success) {
  return OpenLoop(&::DownloadOpenLoopTestProgram1, device, motor, magnitude, milliseconds,
                  repetitions, gather_currents, varlo, success);
}

HRESULT ZimoDevice::DownloadOpenLoopTestForZIMO1(int32_t device, int16_t motor, int16_t magnitude,
                                                 int16_t milliseconds, int16_t repetitions,
                                                 int32_t gather_currents, int32_t varlo,
                                                 int32_t* success) {
  return OpenLoop(&::DownloadOpenLoopTestProgramForZimo1, device, motor, magnitude, milliseconds,
                  repetitions, gather_currents, varlo, success);
}

HRESULT ZimoDevice::DoACurrentLoopStep(int32_t device, int16_t motor, int16_t dwell,
                                       int32_t magnitude, int32_t autotune, Bstr* sample_time,
                                       double duty, int16_t divisor, int32_t compact) {
  // Passing `this` makes this object the step's recorded owner, and so the one that puts the card
  // back if it goes first.
  return Step(this, &::DoACurrentLoopStep, device, motor, dwell, magnitude, autotune, sample_time, duty,
              divisor, compact);
}

HRESULT ZimoDevice::DoACurrentLoopStepBrush(int32_t device, int16_t motor, int16_t dwell,
                                            int32_t magnitude, int32_t autotune, Bstr* sample_time,
                                            double duty, int16_t divisor, int32_t compact) {
  return Step(this, &::DoACurrentLoopStepBrush, device, motor, dwell, magnitude, autotune, sample_time, duty,
              divisor, compact);
}

HRESULT ZimoDevice::RestoreModifiedIVars(int32_t device, int16_t motor) {
  if (BadDevice(device)) return E_INVALIDARG;
  // Answered or not, the restore settles an object's step of that motor: a
  // card that left it unanswered gets the lines from the library's own
  // record, at the next hold of its lock.
  device_detail::ForgetStepToPutBack(device, motor);
  // The restore result decides S_OK or S_FALSE. The record has already been cleared either way.
  return ::RestoreModifiedIvars(static_cast<uint32_t>(device), motor) != 0 ? S_OK : S_FALSE;
}

HRESULT ZimoDevice::DoAPositionLoopStep(int32_t device, int16_t motor, int16_t step,
                                        int16_t milliseconds, int32_t bidirectional,
                                        int32_t* success) {
  return Result(device, success, [&](uint32_t d) {
    return ::DoAPositionLoopStep(d, motor, step, milliseconds, Flag(bidirectional));
  });
}

HRESULT ZimoDevice::DoAParabolicMove(int32_t device, int16_t motor, int16_t step,
                                     int16_t milliseconds, int32_t bidirectional,
                                     int32_t* success) {
  return Result(device, success, [&](uint32_t d) {
    return ::DoAParabolicMove(d, motor, step, milliseconds, Flag(bidirectional));
  });
}

HRESULT ZimoDevice::DoAGantryPositionLoopStep(int32_t device, int16_t motor, int16_t motor2,
                                              int16_t step, int16_t milliseconds,
                                              int32_t bidirectional, int32_t* success) {
  return Result(device, success, [&](uint32_t d) {
    return ::DoAGantryPositionLoopStep(d, motor, motor2, step, milliseconds, Flag(bidirectional));
  });
}

HRESULT ZimoDevice::DoAGantryParabolicMove(int32_t device, int16_t motor, int16_t motor2,
                                           int16_t step, int16_t milliseconds,
                                           int32_t bidirectional, int32_t* success) {
  return Result(device, success, [&](uint32_t d) {
    return ::DoAGantryParabolicMove(d, motor, motor2, step, milliseconds, Flag(bidirectional));
  });
}

HRESULT ZimoDevice::DownloadAutoTuningPLC(int32_t device, int16_t motor, int32_t current_loop,
                                          int32_t bypass_jog, int32_t* success) {
  return Result(device, success, [&](uint32_t d) {
    return ::DownloadAutoTuningPLC(d, motor, Flag(current_loop), Flag(bypass_jog));
  });
}

HRESULT ZimoDevice::DownloadGantryAutoTuningPLCP1(int32_t device, int16_t motor, int16_t motor2,
                                                  int32_t current_loop, int32_t bypass_jog,
                                                  int32_t* success) {
  return Result(device, success, [&](uint32_t d) {
    // The gantry P1 download folds both switches to 0 or 1.
    return ::DownloadGantryAutoTuningPLCP1(d, motor, motor2, Flag(current_loop), Flag(bypass_jog));
  });
}

HRESULT ZimoDevice::DownloadGantryAutoTuningPLC(int32_t device, int16_t motor, int16_t motor2,
                                                int32_t current_loop, int32_t bypass_jog,
                                                double travel, int32_t milliseconds,
                                                int32_t* success) {
  return Result(device, success, [&](uint32_t d) {
    // Unlike P1, current_loop and bypass_jog go through unfolded, and travel is narrowed to float.
    return ::DownloadGantryAutoTuningPLC(d, motor, motor2, current_loop, bypass_jog,
                                         static_cast<float>(travel), milliseconds);
  });
}

HRESULT ZimoDevice::SetCurrentGather(int32_t device, int32_t mask, int32_t enable,
                                     int32_t* success) {
  return Result(device, success, [&](uint32_t d) {
    // The mask is handed over as unsigned bits and enable as given.
    return ::ZimoSetCurrentGather(d, static_cast<uint32_t>(mask), enable);
  });
}

HRESULT ZimoDevice::ConvertWordToStringFloat(const Bstr& word, Bstr* text) {
  std::string w;
  if (!InputText(word, &w) || text == nullptr) return E_POINTER;
  // The returned text comes from the pointer the library returns, which is what gets converted,
  // given a 64-character zeroed buffer to work in.
  char out[64] = {};
  *text = Bstr::FromAnsi(::ConvertWordToStringFloat(w.c_str(), out));
  return S_OK;
}

HRESULT ZimoDevice::ConvertWordToShort(const Bstr& word, int16_t offset, int16_t* value) {
  std::string w;
  if (!InputText(word, &w) || value == nullptr) return E_POINTER;
  *value = ::ConvertWordToShort(w.c_str(), offset);
  return S_OK;
}

// The 48-bit value's low 32 bits: the width of the client's long.
HRESULT ZimoDevice::ConvertWordToLong(const Bstr& word, int32_t* value) {
  std::string w;
  if (!InputText(word, &w) || value == nullptr) return E_POINTER;
  *value = static_cast<int32_t>(::ConvertWordToLong(w.c_str()));
  return S_OK;
}

HRESULT ZimoDevice::CalculateStepStatistics(SafeArray* data, int32_t step, int32_t i10, int32_t i19,
                                            Bstr* rise, Bstr* peak, Bstr* natural, Bstr* overshoot,
                                            Bstr* damping, Bstr* settling) {
  // No device is involved. Every out text is checked before any work, so no out value is written
  // when one is null.
  if (data == nullptr || rise == nullptr || peak == nullptr || natural == nullptr ||
      overshoot == nullptr || damping == nullptr || settling == nullptr) {
    return E_POINTER;
  }
  int32_t count = 0;
  // A data array of the wrong shape gives S_FALSE, and all six texts stay as they were.
  if (!StepData(*data, &count)) return S_FALSE;
  // Six zeroed buffers, so a statistic the library leaves unwritten comes back as an empty text.
  char texts[6][ZIMO_STEP_TEXT_SIZE] = {};
  ::CalculateStepStatistics(reinterpret_cast<const int32_t*>(data->bytes().data()), count, step,
                            i10, i19, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]);
  Bstr* outs[6] = {rise, peak, natural, overshoot, damping, settling};
  // The order matches the library's parameters: rise, peak, natural, overshoot, damping, settling.
  for (int i = 0; i < 6; ++i) *outs[i] = Bstr::FromAnsi(texts[i]);
  return S_OK;
}

HRESULT ZimoDevice::LowPassFilterTheData(SafeArray* data, const Bstr& corner) {
  std::string c;
  // The filter works in place, so the client's own array holds the filtered samples afterwards.
  if (data == nullptr || !InputText(corner, &c)) return E_POINTER;
  int32_t count = 0;
  if (!StepData(*data, &count)) return S_FALSE;
  ::LowPassFilterTheData(reinterpret_cast<int32_t*>(data->bytes().data()), count, c.c_str());
  return S_OK;
}

HRESULT ZimoDevice::DifferentiateTheData(SafeArray* data, int32_t i10, int32_t i19,
                                         int32_t* minimum, int32_t* maximum) {
  if (data == nullptr || minimum == nullptr || maximum == nullptr) return E_POINTER;
  int32_t count = 0;
  if (!StepData(*data, &count)) return S_FALSE;
  ::DifferentiateTheData(reinterpret_cast<int32_t*>(data->bytes().data()), count, i10, i19, minimum,
                         maximum);
  return S_OK;
}

HRESULT ZimoDevice::MagEstimation(int32_t device, const Bstr& path, int32_t* success) {
  // The library functions take (device, path) themselves, so they serve as the Ask directly.
  return ResultForFile(device, path, success, &::MagEstimation);
}

HRESULT ZimoDevice::SlopeEstimation(int32_t device, const Bstr& path, int32_t* success) {
  return ResultForFile(device, path, success, &::Slope);
}

namespace device_detail {
namespace {

// One record for the whole process, since the library holds one step's values at a time. A device
// of -1 means nothing is owed.
struct StepToPutBack {
  const void* owner = nullptr;
  int32_t device = -1;
  int16_t motor = 0;
};

// Guards every read and write of step_to_put_back. Objects on different threads note, forget and
// take it.
std::mutex step_mu;
StepToPutBack step_to_put_back;

}  // namespace

void NoteStepToPutBack(const void* owner, int32_t device, int16_t motor, uint64_t begun) {
  // A step refused before it saved anything leaves the values, and the
  // owner, of the step before it.
  if (corvan::tuning::CurrentLoopStepsSaved() == begun) return;
  std::lock_guard lock(step_mu);
  // Replaces any earlier owner: the newest step that saved values is the one owed.
  step_to_put_back = {owner, device, motor};
}

void ForgetStepToPutBack(int32_t device, int16_t motor) {
  std::lock_guard lock(step_mu);
  // Only a restore of the same device and motor clears the record. A restore of another motor
  // leaves it.
  if (step_to_put_back.device == device && step_to_put_back.motor == motor) step_to_put_back = {};
}

OwedStep TakeStepOf(const void* owner) {
  std::lock_guard lock(step_mu);
  // Another owner's step is left in place, and this object gets the empty OwedStep with device -1.
  if (step_to_put_back.owner != owner) return {};
  const OwedStep step{step_to_put_back.device, step_to_put_back.motor};
  // Cleared while still under the lock, so a step is handed to at most one put-back.
  step_to_put_back = {};
  return step;
}

void PutBackStep(const OwedStep& step) {
  // Device -1 is the empty step: no restore is sent. The restore's own result is not checked.
  if (step.device < 0) return;
  // A card that does not answer keeps the lines for the next holder of
  // its lock (the library's own record), so nothing more is owed here.
  ::RestoreModifiedIvars(static_cast<uint32_t>(step.device), step.motor);
}

}  // namespace device_detail

}  // namespace zimo::server
