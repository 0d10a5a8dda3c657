/*
 * Turns PLC message numbers into texts read from the message-text profile file, falling back to
 * the built-in string table, and reads and acknowledges the card's message-box word.
 */
#include "nc/runtime/plc_messages.h"

#include <string>

#include "nc/runtime/card_messages.h"
#include "nc/runtime/error_list.h"
#include "platform/profile.h"

namespace zimo::nc {

namespace {

constexpr uint32_t kUnknownApplicationError = 9101;

// Reads one key into a buffer of kErrorMessageSize characters, so a longer entry comes back cut
// short; an absent key yields the fallback.
std::string ProfileText(const std::string& file, const char* section, const std::string& key,
                        const std::string& fallback) {
  char text[kErrorMessageSize] = {};
  platform::GetPrivateProfileStringA(section, key.c_str(), fallback.c_str(), text, sizeof text,
                                     file.c_str());
  return text;
}

}  // namespace

std::string PlcMessageDescription(const std::string& msg_text_file, NcErrorMode mode,
                                  uint32_t number) {
  const char* section = nullptr;
  const char* key = nullptr;
  switch (mode) {
    case NcErrorMode::kMessage:
      section = "MESSAGE", key = "PLCMessageErr";
      break;
    case NcErrorMode::kWarning:
      section = "WARNING", key = "PLCWarningErr";
      break;
    case NcErrorMode::kStop:
      section = "STOP", key = "PLCStopErr";
      break;
    case NcErrorMode::kFatal:
      section = "FATAL", key = "PLCFatalErr";
      break;
  }
  // A mode outside the four listed gives an empty description.
  if (section == nullptr) return {};
  // Example: a warning numbered 12 reads key PLCWarningErr12 in section WARNING, with the string
  // table's text for 12 as the fallback.
  std::string text = ProfileText(msg_text_file, section, key + std::to_string(number),
                                 StringTableText(number));
  // Reached when both the profile entry and the string-table fallback are empty.
  if (text.empty()) text = "Description not found.";
  return text;
}

uint32_t MessageBoxText(NcMessageCard& card, const std::string& msg_text_file,
                        std::string* text) {
  // Only the low 16 bits of the message-box dword carry the number.
  const uint32_t n = card.ReadDword(kDprMessageBox) & 0xFFFFu;
  // Number 0 names no entry; its key would read "PLCMessageBoxErr-1".
  *text = ProfileText(msg_text_file, "MessageBox",
                      "PLCMessageBoxErr" + std::to_string(static_cast<int>(n) - 1),
                      StringTableText(kUnknownApplicationError));
  // Returns the number itself, including 0.
  return n;
}

void AcknowledgeMessageBox(NcMessageCard& card, uint32_t value) {
  // Writes the whole dword, replacing the number the card left there.
  card.WriteDword(kDprMessageBox, value);
}

}  // namespace zimo::nc
