/*
 * Stores each thread's clock in a thread-local pointer, null until SetOwnWorkClock names one.
 */
#include "nc/translator/own_work.h"

namespace zimo::nc {

namespace {
thread_local NcOwnWorkClock* t_clock = nullptr;
}  // namespace

void SetOwnWorkClock(NcOwnWorkClock* clock) { t_clock = clock; }
NcOwnWorkClock* OwnWorkClock() { return t_clock; }

}  // namespace zimo::nc
