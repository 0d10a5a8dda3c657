// The device object's gathering rows that do more than forward to the
// library: the set-up, run and upload calls, which keep whether the card
// answered them (LastCommError), a source's address text and its uploaded
// samples. The others (sources, period, mode) are bound in the row list.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/zimo_device.h"
#include "core/zimo_device_internal.h"
#include "corvan/command_api.h"
#include "corvan/gather_api.h"
#include "link/ascii_channel.h"
#include "link/library_app.h"
#include "link/procedure_run.h"
#include "link/serial_transport.h"

namespace zimo::server {
namespace {

using automation::SafeArray;
using device_detail::Dev;

// The longest source address text the library rebuilds.
constexpr uint32_t kGatherTextSize = 512;
// The first asking size for a source's samples; it doubles until all fit.
constexpr uint32_t kFirstSampleRoom = 48;

}  // namespace

namespace device_detail {

int RunIndex(int32_t device) { return corvan::IndexFromDeviceNumber(Dev(device)); }

// The time-out bits for a time-out of the link or of the serial line, else
// the failure bits (a failed link): of the device's error, which the run
// has made its first unanswered exchange's again at its end.
uint32_t LostWord(int32_t device) {
  const int32_t code = ZimoGetError(Dev(device));
  return code == corvan::kLinkErrTimeout || code == static_cast<int32_t>(corvan::kSerErrTimeout)
             ? corvan::kStatusTimeout
             : corvan::kStatusFailure;
}

}  // namespace device_detail

template <typename Body>
HRESULT ZimoDevice::KeptValue(int32_t device, int32_t* value, bool given, Body call) {
  if (BadDevice(device)) return E_INVALIDARG;
  if (value == nullptr || !given) return E_POINTER;
  *value = KeptRun(device, std::move(call));
  return S_OK;
}

template <>
HRESULT ZimoDevice::Action<&ZimoClearGather>(int32_t device) {
  if (BadDevice(device)) return E_INVALIDARG;
  KeptRun(device, [&] {
    ZimoClearGather(Dev(device));
    return 0;
  });
  return S_OK;
}

template <>
HRESULT ZimoDevice::ValueOf<&ZimoSetGather, int32_t, int32_t, const Bstr&, int32_t>(
    int32_t device, int32_t n, const Bstr& address, int32_t enable, int32_t* value) {
  return KeptValue(device, value, !address.empty(), [&] {
    const std::string text = address.ToAnsi();
    return ZimoSetGather(Dev(device), static_cast<uint32_t>(n), text.c_str(), enable);
  });
}

template <>
HRESULT ZimoDevice::ValueOf<&ZimoInitGather, int32_t, int32_t, double>(int32_t device,
                                                                        int32_t size,
                                                                        double milliseconds,
                                                                        int32_t* value) {
  return KeptValue(device, value, true,
                   [&] { return ZimoInitGather(Dev(device), size, milliseconds); });
}

template <>
HRESULT ZimoDevice::ValueOf<&ZimoInitPlotGather, int32_t, int32_t, int32_t>(int32_t device,
                                                                             int32_t size,
                                                                             int32_t period,
                                                                             int32_t* value) {
  return KeptValue(device, value, true, [&] {
    return ZimoInitPlotGather(Dev(device), size, static_cast<uint32_t>(period));
  });
}

template <>
HRESULT ZimoDevice::ValueOf<&ZimoStartGather, int32_t>(int32_t device, int32_t* value) {
  return KeptValue(device, value, true, [&] { return ZimoStartGather(Dev(device)); });
}

template <>
HRESULT ZimoDevice::Action<&ZimoStopGather>(int32_t device) {
  if (BadDevice(device)) return E_INVALIDARG;
  KeptRun(device, [&] { return ZimoStopGather(Dev(device)); });
  return S_OK;
}

template <>
HRESULT ZimoDevice::ValueOf<&ZimoCollectGatherData, int32_t, int32_t*, int32_t*>(
    int32_t device, int32_t* sources, int32_t* samples, int32_t* value) {
  return KeptValue(device, value, sources != nullptr && samples != nullptr, [&] {
    return ZimoCollectGatherData(Dev(device), reinterpret_cast<uint32_t*>(sources),
                                 reinterpret_cast<uint32_t*>(samples));
  });
}

HRESULT ZimoDevice::GetGather(int32_t device, int32_t source, Bstr* address, int32_t* success) {
  if (BadDevice(device)) return E_INVALIDARG;
  if (address == nullptr || success == nullptr) return E_POINTER;
  char text[kGatherTextSize + 1] = {};
  *success = ZimoGetGather(Dev(device), static_cast<uint32_t>(source), text, sizeof text);
  *address = Bstr::FromAnsi(text);
  return S_OK;
}

// The samples come back whole: the library copies at most the room it is
// given, so the room grows until a copy leaves some of it unused.
HRESULT ZimoDevice::GetGatherSamples(int32_t device, int32_t source, Variant* samples,
                                     int32_t* success) {
  if (BadDevice(device)) return E_INVALIDARG;
  if (samples == nullptr || success == nullptr) return E_POINTER;
  *samples = Variant();
  *success = 0;
  std::vector<double> room(kFirstSampleRoom);
  uint32_t count = 0;
  int32_t result = 0;
  for (;;) {
    count = 0;
    result = ZimoGetGatherSamples(Dev(device), static_cast<uint32_t>(source), &count, room.data(),
                                  static_cast<uint32_t>(room.size()));
    if (result == 0 || count < room.size()) break;
    room.resize(room.size() * 2);
  }
  SafeArray values = SafeArray::Vector(automation::VT_R8, result != 0 ? count : 0);
  if (result != 0) std::memcpy(values.bytes().data(), room.data(), count * sizeof(double));
  *samples = Variant(std::move(values));
  *success = result;
  return S_OK;
}

}  // namespace zimo::server
