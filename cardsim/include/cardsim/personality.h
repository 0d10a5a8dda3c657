// A lab personality file downloaded into the card as the lab program sends
// it: the card cleared to its factory state, every M-variable made a plain
// variable, every P-variable 1230 and every Q-variable 0, then the file's
// lines one by one (each cut at its ';' comment, control characters
// dropped), and at the end the buffer closed, the settings saved and the
// card reset, so it starts as a card that holds the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zimo::cardsim {

class Card;

// Downloads `text`; one message per line the card refused,
// "line N: TEXT: ERRnnn" (N counts the file's lines from 1).
std::vector<std::string> DownloadPersonality(Card& card, std::string_view text);

}  // namespace zimo::cardsim
