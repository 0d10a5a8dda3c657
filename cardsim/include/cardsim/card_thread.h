// The simulated card's threads that answer its serial line and its network
// sockets, and its servo clock at wall time, stand for a card's processor,
// which a busy host never slows down: each asks the scheduler to run it
// ahead of the host's work. The answering threads sleep until a request
// comes; the servo clock wakes every 2 ms for a few cycles (a few per cent
// of a core). At the default the clock was preempted by the host's work
// while it held the card's lock, and the threads that answer waited behind
// it. (A clock run faster than wall time works whenever it may: it stays at
// the default.) The driver
// host's threads that serve a program's device calls, where the cards'
// processors answer in the call, ask the same.
#pragma once

namespace zimo::cardsim {

// Called first on each of those threads. Where the process may raise a
// thread's priority (root, or the right to lower niceness) the thread runs at
// a higher one; elsewhere it runs as before, and a starved card may then look
// silent to its host.
void RunAsCardProcessor();

}  // namespace zimo::cardsim
