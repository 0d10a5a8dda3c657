#include "cardsim/card_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zimo::cardsim {

namespace {
// Niceness is per thread on Linux. Ten steps ahead gives a thread about nine
// times the share of one at the default when both want the processor.
constexpr int kCardNiceness = -10;
}  // namespace

void RunAsCardProcessor() {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, tid, kCardNiceness);
}

}  // namespace zimo::cardsim
