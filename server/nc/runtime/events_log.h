// The controller's events log: each record added while logging is on is
// appended as "heading<TAB>message.\n\n".
#pragma once

#include <string>
#include <string_view>

namespace zimo::nc {

// Appends one record to the log at `path` (Windows or host form). The file is
// locked against other writers for the write; a file that cannot be opened
// is skipped and false returned.
bool AppendEventsLog(const std::string& path, std::string_view heading, std::string_view message);

}  // namespace zimo::nc
