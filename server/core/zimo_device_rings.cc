// The device object's diagnosis and ring rows: why a motor or coordinate
// system does not move, the ring stations' I-variables, their saved
// configuration and the analysis of the ring's nodes.
#include <cstring>
#include <string>

#include "core/zimo_device.h"
#include "core/zimo_device_internal.h"
#include "corvan/tuning_api.h"

namespace zimo::server {
namespace {

using automation::E_FAIL;
using automation::SafeArray;
using device_detail::Dev;

// Nodes of the analysis table, and where its three tables start.
constexpr uint32_t kNodes = 64;
// Layout of the analysis table: word 0 counts the nodes that answered, word 1 counts the stations,
// then three 64-word tables follow. They start at 2, 66 (2 + 64) and 130 (66 + 64), so the whole
// table is 194 words.
constexpr size_t kNodesAnswered = 0;
constexpr size_t kStations = 1;
constexpr size_t kPresentAt = 2;
constexpr size_t kIoNodeAt = kPresentAt + kNodes;
constexpr size_t kStationTypeAt = kIoNodeAt + kNodes;
// Ties this layout to the library's table size, so a different size stops the build instead of
// letting the reads below run past the table.
static_assert(kStationTypeAt + kNodes == VARLO_NODE_TABLE_WORDS);

// A null text from the library becomes an empty Bstr instead of being converted from a null
// pointer.
Bstr TextOf(const char* text) { return Bstr::FromAnsi(text != nullptr ? text : ""); }

}  // namespace

// No device is checked: the text depends only on the mask, whose bits go to the library unchanged
// as an unsigned value.
HRESULT ZimoDevice::GetWhyMotorNotMovingStr(int32_t mask, Bstr* text) {
  if (text == nullptr) return E_POINTER;
  *text = TextOf(whyMotorNotMovingString(static_cast<uint32_t>(mask)));
  return S_OK;
}

HRESULT ZimoDevice::GetWhyCSNotMovingStr(int32_t mask, Bstr* text) {
  if (text == nullptr) return E_POINTER;
  *text = TextOf(whyCSNotMovingString(static_cast<uint32_t>(mask)));
  return S_OK;
}

// The save's progress reaches this object as Progress events.
HRESULT ZimoDevice::UploadVarloConfig(int32_t device, const Bstr& path, int32_t* success) {
  // The device is checked before the pointers, so a bad device gives E_INVALIDARG even when the
  // path is missing too.
  if (BadDevice(device)) return E_INVALIDARG;
  std::string file;
  if (!InputText(path, &file) || success == nullptr) return E_POINTER;
  // The route must exist before the call and last until it returns, so the library's
  // ReportProgressOnly callbacks during the save reach this device's reports.
  device_detail::RoutedReports route(ReportsFor(device));
  *success = VARLOUploadConfig(Dev(device), &device_detail::ReportProgressOnly, file.c_str());
  return S_OK;
}

HRESULT ZimoDevice::GetVarloIVariableLong(int32_t device, int32_t node, int32_t number, int32_t def,
                                          int32_t* value) {
  if (BadDevice(device)) return E_INVALIDARG;
  if (value == nullptr) return E_POINTER;
  *value = VARLOGetIVariableLong(Dev(device), static_cast<uint32_t>(node),
                                 static_cast<uint32_t>(number), def);
  return S_OK;
}

HRESULT ZimoDevice::SetVarloIVariableString(int32_t device, int32_t node, int32_t number,
                                            const Bstr& value, int32_t* success) {
  if (BadDevice(device)) return E_INVALIDARG;
  std::string text;
  if (!InputText(value, &text) || success == nullptr) return E_POINTER;
  *success = VARLOSetIVariableString(Dev(device), static_cast<uint32_t>(node),
                                     static_cast<uint32_t>(number), text.c_str());
  return S_OK;
}

// No default text is an empty one.
HRESULT ZimoDevice::GetVarloIVariableString(int32_t device, int32_t node, int32_t number,
                                            const Bstr& def, Bstr* value) {
  if (BadDevice(device)) return E_INVALIDARG;
  if (value == nullptr) return E_POINTER;
  // The default is held as a std::string until the call returns, because the library only gets its
  // c_str pointer.
  const std::string fallback = def.ToAnsi();
  *value = TextOf(VARLOGetIVariableString(Dev(device), static_cast<uint32_t>(node),
                                          static_cast<uint32_t>(number), fallback.c_str()));
  return S_OK;
}

// The analysis runs as one KeptRun, so LastCommError records whether the card answered. The
// library's own result is dropped, and the table counts as analysed only when that kept error is
// 0.
bool ZimoDevice::AnalyzeRingInto(int32_t device, int32_t* table) {
  KeptRun(device, [&] { return ::AerivoAnalyze(Dev(device), table); });
  // An unanswered exchange leaves the flag false, so the next GetVarloNodeInfo analyses again
  // instead of trusting this table.
  ring_analysed_[device] = last_error_[device] == 0;
  return ring_analysed_[device];
}

HRESULT ZimoDevice::GetVarloNodes(int32_t device, int32_t* stations, int32_t* active) {
  if (BadDevice(device)) return E_INVALIDARG;
  if (stations == nullptr || active == nullptr) return E_POINTER;
  // Every call analyses again into the object's kept table, which refreshes what GetVarloNodeInfo
  // reads later. The counts are read from the table even when the analysis left an exchange
  // unanswered.
  int32_t* table = ring_table_[device];
  AnalyzeRingInto(device, table);
  *stations = table[kStations];
  *active = table[kNodesAnswered];
  return S_OK;
}

HRESULT ZimoDevice::GetVarloNodeInfo(int32_t device, int32_t node, int32_t* enabled,
                                     int32_t* io_node, int32_t* id) {
  if (BadDevice(device)) return E_INVALIDARG;
  if (enabled == nullptr || io_node == nullptr || id == nullptr) return E_POINTER;
  // Compared without sign: a negative node is as far outside as 64.
  const auto n = static_cast<uint32_t>(node);
  // An out-of-range node fails before any exchange with the card.
  if (n >= kNodes) return E_FAIL;
  int32_t* table = ring_table_[device];
  // The table from the last fully answered analysis is reused. For node 5, the values come from
  // words 7, 71 and 135.
  if (!ring_analysed_[device]) AnalyzeRingInto(device, table);
  *enabled = table[kPresentAt + n];
  *io_node = table[kIoNodeAt + n];
  *id = table[kStationTypeAt + n];
  return S_OK;
}

HRESULT ZimoDevice::AerivoAnalyze(int32_t device, Variant* table, int32_t* active) {
  if (BadDevice(device)) return E_INVALIDARG;
  if (table == nullptr || active == nullptr) return E_POINTER;
  // Works on a local table and leaves the kept ring_table_ and ring_analysed_ alone. Only
  // LastCommError is updated, through KeptRun.
  int32_t local[VARLO_NODE_TABLE_WORDS] = {};
  *active = KeptRun(device, [&] { return ::AerivoAnalyze(Dev(device), local); });
  // The client gets the table's raw bytes: 194 four-byte words, which is 776 bytes, in the
  // machine's own byte order.
  SafeArray bytes = SafeArray::Vector(automation::VT_UI1, sizeof local);
  std::memcpy(bytes.bytes().data(), local, sizeof local);
  *table = Variant(std::move(bytes));
  return S_OK;
}

}  // namespace zimo::server
