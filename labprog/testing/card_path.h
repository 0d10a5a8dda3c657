// The simulated card behind the command path: each command runs on the card
// at once and is logged; a listing's lines wait for ReadControllerLine. A
// command the card leaves unanswered fails as a time-out does.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "cardsim/card.h"
#include "labprog/command_path.h"

namespace zimo::labprog::testing {

class CardPath : public CommandPath {
 public:
  explicit CardPath(cardsim::Card& card) : card_(card) { OnlineFlag = -1; }

  std::vector<std::string> sent;

  void SendControllerCommand(std::string& reply, std::string_view command) override {
    if (OnlineFlag == 0) return;
    sent.emplace_back(command);
    const cardsim::Reply r = card_.Execute(std::string(command));
    reply.clear();
    for (size_t i = 0; i < r.lines.size(); ++i) reply += (i > 0 ? "\r" : "") + r.lines[i];
    // A silent card (muted, a scripted silence) leaves the exchange to time
    // out: no reply, and the library's failure.
    LastLinkStatus = r.silent ? 0 : -1;
  }
  int16_t ReadControllerLine(std::string& line) override {
    if (OnlineFlag == 0) return 0;
    line.clear();
    if (!pending_.empty()) {
      line = pending_.front();
      pending_.pop_front();
    }
    LastLinkStatus = line.empty() ? 0 : -1;
    return LastLinkStatus;
  }
  void SendControllerLine(std::string_view command) override {
    if (OnlineFlag == 0) return;
    sent.emplace_back(command);
    const cardsim::Reply r = card_.Execute(std::string(command));
    pending_.assign(r.lines.begin(), r.lines.end());
  }
  void ClearControllerBuffer() override {
    if (OnlineFlag == 0) return;
    sent.emplace_back("^X");
    pending_.clear();
  }
  bool ConnectController() override { return true; }

 private:
  cardsim::Card& card_;
  std::deque<std::string> pending_;
};

}  // namespace zimo::labprog::testing
