/*
 * Creates the server's service object through the object layer. A test-set time-out is passed on
 * only when it is positive. A failure is reported with false, and `*silent_server` tells whether
 * it was that time-out.
 */
#include "link/server_activation.h"

#include <atomic>

#include "automation/activation.h"
#include "automation/dispatch.h"
#include "platform/debug.h"

namespace zimo::corvan {
namespace {

// Milliseconds; zero, the starting value, keeps the object layer's default time-out.
std::atomic<std::int64_t> g_timeout_ms{0};

}  // namespace

bool CreateServerServiceObject(std::shared_ptr<automation::Dispatch>* out, bool* silent_server) {
  if (silent_server != nullptr) *silent_server = false;
  std::shared_ptr<automation::Dispatch> object;
  automation::ActivationOptions options;
  if (const std::int64_t ms = g_timeout_ms.load(); ms > 0) {
    options.timeout = std::chrono::milliseconds(ms);
  }
  const automation::HRESULT hr = automation::CreateInstance(kServiceProgId, &object, options);
  // A null object counts as failure even when the HRESULT is not negative.
  if (hr < 0 || object == nullptr) {
    platform::DebugPrintf("ZimoService activation failed: 0x%08X\n", static_cast<unsigned>(hr));
    // Only an activation time-out marks the server as silent; any other failure leaves it false.
    if (silent_server != nullptr) *silent_server = hr == automation::RPC_E_TIMEOUT;
    return false;
  }
  *out = std::move(object);
  return true;
}

void SetServerActivationTimeoutForTesting(std::chrono::milliseconds timeout) {
  g_timeout_ms.store(timeout.count());
}

}  // namespace zimo::corvan
