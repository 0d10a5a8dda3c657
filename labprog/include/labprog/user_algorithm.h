// Implementing the student's algorithm: the card's user programs stopped and
// its experiment flags reset, the text checked for BEGIN and END, expanded
// by the helper library into "plc0.$$$", compiled against the card's link
// list ("listlink.txt") into "plc0.56k", downloaded and started. The work
// files live in the current directory and stay there afterwards.
#pragma once

#include <functional>
#include <string>

#include "labprog/lab_program.h"

namespace zimo::labprog {

inline constexpr const char* kExpandedAlgorithmFile = "plc0.$$$";
inline constexpr const char* kLinkListFile = "listlink.txt";

// Shows the download window for the compiled algorithm and returns when it
// has closed (the window runs the Download of card_actions.h): true when
// the whole file went out, false when it was cancelled or the card stopped
// answering (the window has told the user).
using ShowAlgorithmDownload = std::function<bool()>;

// Returns true when the algorithm was compiled, downloaded and enabled.
// False, with nothing compiled, downloaded or enabled, when BEGIN or END is
// missing, when the expansion failed (a duplicate macro, "plc0.$$$" not
// writable) or when the compiler refused the program; the helper library
// has then already told the user why. False, with nothing enabled, when the
// download did not go through whole (its window told the user). Sends with
// the program's Ts.
bool DownloadUserAlgorithm(LabProgram& program, const std::string& text,
                           const ShowAlgorithmDownload& show_download);

}  // namespace zimo::labprog
