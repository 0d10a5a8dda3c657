// The simulated card's threads that answer its serial line and its network
// sockets stand for a card's processor, which a busy host never slows down:
// each asks the scheduler to run it ahead of the host's work. They sleep
// until a request comes, so they take the processor only to answer. (The
// servo clock, which works whenever it may, stays at the default: ahead of
// the host it would crowd out the very programs it answers.) The driver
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
