// Texts of the messages the card's PLC programs post: the description of a
// PLC message number by its mode, and the message box the PLC asks the host
// to show, both from the controller's message text file (an INI file, by
// default "NcErrors.dat").
#pragma once

#include <cstdint>
#include <string>

#include "nc/language/nc_types.h"

namespace zimo::nc {

// The message-box request word: the PLC writes a message number into its low
// 16 bits, the host writes its answer back.
inline constexpr uint32_t kDprMessageBox = 15780;

class NcMessageCard;

// The description of PLC message `number` of `mode`: key "PLCMessageErr<n>",
// "PLCWarningErr<n>", "PLCStopErr<n>" or "PLCFatalErr<n>" of section
// "MESSAGE", "WARNING", "STOP" or "FATAL" of the file, with the string table
// text of the number as default, "Description not found." when both give
// nothing. Any other mode: "".
std::string PlcMessageDescription(const std::string& msg_text_file, NcErrorMode mode,
                                  uint32_t number);

// The message box the card asks for: n = low 16 bits of the request word;
// the text is key "PLCMessageBoxErr<n-1>" of section "MessageBox" of the
// file, default the string table's "Unknown error supplied by application".
// Returns n.
uint32_t MessageBoxText(NcMessageCard& card, const std::string& msg_text_file,
                        std::string* text);
// Writes the operator's answer into the request word.
void AcknowledgeMessageBox(NcMessageCard& card, uint32_t value);

}  // namespace zimo::nc
