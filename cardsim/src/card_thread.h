// The simulated card's own threads (its servo clock, the threads that answer
// its lines and sockets) stand for a card's processor, which a busy host never
// slows down: each asks the scheduler to run it ahead of the host's work.
#pragma once

namespace zimo::cardsim {

// Called first on each of the card's threads. Where the process may raise a
// thread's priority (root, or the right to lower niceness) the thread runs at
// a higher one; elsewhere it runs as before, and a starved card may then look
// silent to its host.
void RunAsCardProcessor();

}  // namespace zimo::cardsim
