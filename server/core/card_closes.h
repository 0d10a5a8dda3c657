// The server's closes of its cards, each on a thread of its own: the close
// of a card waits for the card's lock, which another process may hold for
// as long as it likes (and never give back). A close started here holds up
// neither the serving thread (a client's object that goes) nor the server's
// end, which waits for each card's closes a bounded time and, when one
// still waits, leaves it to the end of the process with what it uses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "core/shared_table_creation.h"

namespace zimo::server {

class CardCloses {
 public:
  CardCloses();

  // Runs `close` (card `device`'s close, and whatever must come before it)
  // on a thread of its own, which keeps only what `close` holds. A device
  // outside the server's cards has nothing to wait for: `close` runs here.
  void Start(int device, std::function<void()> close);
  // Waits until no close of `device` started here runs, at most `limit`;
  // false when one still runs (left running: it ends with the process).
  bool WaitFor(int device, std::chrono::milliseconds limit);

 private:
  struct Board {
    std::mutex mu;
    std::condition_variable changed;
    int running[kServerCards] = {};
  };
  std::shared_ptr<Board> board_;
};

}  // namespace zimo::server
