#include "core/card_closes.h"

#include <thread>

namespace zimo::server {

CardCloses::CardCloses() : board_(std::make_shared<Board>()) {}

void CardCloses::Start(int device, std::function<void()> close) {
  if (device < 0 || device >= kServerCards) {
    close();
    return;
  }
  {
    std::lock_guard lock(board_->mu);
    ++board_->running[device];
  }
  // Detached: a close that never gets the card's lock must not hold up the
  // server's end; the thread owns its share of the board.
  std::thread([board = board_, device, close = std::move(close)] {
    close();
    std::lock_guard lock(board->mu);
    --board->running[device];
    board->changed.notify_all();
  }).detach();
}

bool CardCloses::WaitFor(int device, std::chrono::milliseconds limit) {
  if (device < 0 || device >= kServerCards) return true;
  std::unique_lock lock(board_->mu);
  return board_->changed.wait_for(lock, limit,
                                  [&] { return board_->running[device] == 0; });
}

}  // namespace zimo::server
