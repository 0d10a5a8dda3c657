// Where ReadMdiBuffer and LoadMdiBuffer put and take their text. The
// original calls name a dialog control of the client's window; no process
// here can reach another's windows, so the pair (window, control id)
// selects a slot of a text table the server keeps. Tests and tools fill and
// read the slots through the hook below; clients use GetBufferText and
// SetBufferText.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zimo::server {

class MdiTextSlots {
 public:
  static MdiTextSlots& Get();

  void Put(int32_t window, int32_t control, std::string text);
  // Empty when nothing was put there.
  std::optional<std::string> Take(int32_t window, int32_t control) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::map<std::pair<int32_t, int32_t>, std::string> slots_;
};

}  // namespace zimo::server
