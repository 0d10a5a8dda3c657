// The client side every driver of a server or NC operation shares: objects
// of the ZimoServer the run registered (the first client starts it), called
// as an automation client calls them, and the device's last error as a
// client reads it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "automation/dispatch.h"
#include "automation/variant.h"

namespace zimo::faultsweep::rig {

using automation::Bstr;
using automation::Dispatch;
using automation::DispId;
using automation::HRESULT;
using automation::Variant;

// The device object's members the rig calls.
enum : DispId {
  kDeviceOpen = 0x1,
  kLastCommError = 0x1f,
  kGetLastCommErrorStr = 0x20,
};

std::string Hex(HRESULT hr);
HRESULT Call(Dispatch& o, DispId id, std::vector<Variant> args, Variant* result = nullptr,
             std::uint16_t flags = automation::kMethod);
// A text value, or empty for any other kind.
std::string Text(const Variant& v);

// A new object of the server's class `prog_id` for a client of its own;
// null with the failure as text ("the server's <what> object could not be
// made: ...") when it cannot be had. Its calls are watched for
// MetLostServer.
std::shared_ptr<Dispatch> NewObject(const char* prog_id, const char* what, std::string* failure);

// `o` with every call through it watched: a call the server did not answer
// because its process had gone (RPC_E_DISCONNECTED) is remembered for
// MetLostServer. (NewObject's objects are watched already.)
std::shared_ptr<Dispatch> Watched(std::shared_ptr<Dispatch> o);

// Whether a call of this process through a watched object met a server
// that had gone. While none did, each was answered by a running server: a
// server killed meanwhile died after the last of them.
bool MetLostServer();
// What the server's answers said (the texts they gave back, one a line, the
// latest kept) until a call met it gone: what the running server told this
// client before it died.
std::string ServerSaidBeforeLost();
// Forgets what the server's answers said so far (a run's call begins: what
// its set-up was told is not the call's).
void ForgetServerSaid();

// The server's last communication error of the device, as a client reads
// it: the object's code (LastCommError) and the device's error text
// (GetLastCommErrorStr), which a client reads after a failure whatever the
// code says, and the code of a read that failed. Empty when both are empty
// and both reads were answered.
std::string LastError(Dispatch& o, std::uint32_t device);

// A device object of a client of its own, opened on `device`; null with the
// failure as text when it cannot be had.
std::shared_ptr<Dispatch> OpenedDevice(std::uint32_t device, std::string* failure);

}  // namespace zimo::faultsweep::rig
