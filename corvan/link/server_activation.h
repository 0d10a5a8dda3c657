// Starting ZimoServer from a library process: creating its service object
// through the object layer starts the server when it is not running (it
// then creates the shared device table). The library holds the object only
// to keep the server running and never calls it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace zimo::automation {
class Dispatch;
}

namespace zimo::corvan {

// The version-independent ProgID under which ZimoServer registers its
// service object.
inline constexpr char kServiceProgId[] = "ZimoServer.ZimoService";

// The device error of an open whose activation a running ZimoServer took
// but did not answer in time (the debug channel names its socket and
// process).
inline constexpr std::int32_t kOpenErrServerSilent = 1027;

// Creates the service object; true with the object in *out on success.
// On failure *silent_server (when given) tells whether a running server
// took the request and did not answer it within the activation's time.
bool CreateServerServiceObject(std::shared_ptr<automation::Dispatch>* out,
                               bool* silent_server = nullptr);

// The activation's time-out (0, the default: the object layer's 60 s), so
// that a test of a server that never answers waits a short while.
void SetServerActivationTimeoutForTesting(std::chrono::milliseconds timeout);

}  // namespace zimo::corvan
