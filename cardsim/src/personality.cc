/*
 * Downloads a command text into a card: a fixed opening sequence, then each line with its ';'
 * comment and control characters removed, then a closing sequence. Every command the card answers
 * with an error becomes a refusal naming its line.
 */
#include "cardsim/personality.h"

#include <cstdio>

#include "cardsim/card.h"

namespace zimo::cardsim {

namespace {
std::string Refusal(size_t line, const std::string& text, int error) {
  char number[16];
  // Error 3 prints as "ERR003".
  std::snprintf(number, sizeof number, "ERR%03d", error);
  return "line " + std::to_string(line) + ": " + text + ": " + number;
}
}  // namespace

std::vector<std::string> DownloadPersonality(Card& card, std::string_view text) {
  std::vector<std::string> refused;
  auto send = [&](size_t line, const std::string& command) {
    const Reply reply = card.Execute(command);
    if (reply.error != 0) refused.push_back(Refusal(line, command, reply.error));
  };
  for (const char* command : {"$$$***", "M0..1023->*", "P0..1023=1230", "Q0..1023=0", "I3=2"}) {
    send(0, command);
  }
  size_t number = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(at, end - at);
    at = end + 1;
    ++number;
    std::string line;
    for (char c : raw) {
      if (c == ';') break;
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7F) continue;
      line += c;
    }
    // Lines left empty or all spaces are skipped but still counted.
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    send(number, line);
  }
  // Refusals here report the line after the text's last.
  for (const char* command : {"CLS", "SAVE", "$$$"}) send(number + 1, command);
  return refused;
}

}  // namespace zimo::cardsim
