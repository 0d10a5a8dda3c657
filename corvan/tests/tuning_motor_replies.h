// Replies of the scripted card for the motor set-up tests (current feedback,
// six-step): a table of I-variable answers, and the words a motor variant
// differs in.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tuning_setup_card.h"

namespace zimo::corvan::testing {

// Each command answered with its value and a carriage return.
inline void Replies(SetupTestCard& path,
                    const std::vector<std::pair<std::string, std::string>>& replies) {
  for (const auto& [command, value] : replies) path.Reply(command, value + "\r");
}

// A variant of motor `motor`: its In25 (the node word), I1002, and the
// output scales of motors 5 to 8 (I908, I905) and of the compact card and
// VARLO (I994, I992).
inline void ReplyVariant(SetupTestCard& path, int motor, const std::string& in25,
                         const std::string& i1002) {
  Replies(path, {{"I" + std::to_string(motor) + "25", in25},
                 {"I1002", i1002},
                 {"I908", "261"},
                 {"I905", "6525"},
                 {"I994", "261"},
                 {"I992", "6525"}});
}

}  // namespace zimo::corvan::testing
