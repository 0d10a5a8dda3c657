#include "host/device_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "cardsim/card_thread.h"
#include "platform/debug.h"
#include "platform/device_io.h"

namespace zimo::drivers::host {

namespace wire = platform::device_io_wire;

namespace {

constexpr char kLinkPrefix[] = "\\DosDevices\\";
// How long an open waits for a driver that is still adding its device.
constexpr std::chrono::seconds kAddingDeviceWait{10};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string DeviceNameOf(const std::string& link) {
  const size_t n = sizeof(kLinkPrefix) - 1;
  if (link.size() <= n || Lower(link.substr(0, n)) != Lower(kLinkPrefix)) return {};
  return link.substr(n);
}

}  // namespace

DeviceServer::DeviceServer(kernel::Kernel& kernel) : kernel_(kernel) {}

DeviceServer::~DeviceServer() {
  if (observer_ != 0) kernel_.RemoveLinkObserver(observer_);
  std::map<std::string, std::unique_ptr<Listener>> listeners;
  {
    std::lock_guard lock(mu_);
    listeners.swap(listeners_);
  }
  for (auto& [name, listener] : listeners) Shutdown(*listener);
}

void DeviceServer::Start() {
  observer_ = kernel_.AddLinkObserver(
      [this](const std::string& link, bool created) { OnLink(link, created); });
  for (const std::string& link : kernel_.SymbolicLinks()) OnLink(link, true);
}

std::vector<std::string> DeviceServer::Served() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (const auto& [key, listener] : listeners_) names.push_back(DeviceNameOf(listener->link));
  return names;
}

void DeviceServer::SetListenerAddedHookForTesting(
    std::function<void(const std::string& link)> hook) {
  listener_added_hook_ = std::move(hook);
}

void DeviceServer::SetOpenRefusedWhileAddingHookForTesting(std::function<void()> hook) {
  open_refused_hook_ = std::move(hook);
}

void DeviceServer::OnLink(const std::string& link, bool created) {
  const std::string name = DeviceNameOf(link);
  if (name.empty()) return;
  const std::string key = Lower(name);
  if (created) {
    platform::Result<platform::UnixListener> listening =
        platform::UnixListener::Listen(platform::DeviceSocketPath(name));
    if (!listening.ok()) {
      platform::DebugPrintf("zimo-drvhost: cannot serve %s: %s\n", name.c_str(),
                            listening.status().ToString().c_str());
      return;
    }
    auto listener = std::make_unique<Listener>();
    listener->link = link;
    listener->listener = std::move(listening.value());
    Listener* raw = listener.get();
    {
      std::lock_guard lock(mu_);
      if (listeners_.count(key) != 0) return;
      // The accept thread starts before the lock goes: whoever takes the
      // listener out of the table (a removal, the destructor) then always
      // finds the thread to join.
      raw->thread = std::thread([this, raw] { AcceptLoop(raw); });
      listeners_[key] = std::move(listener);
    }
    if (listener_added_hook_) listener_added_hook_(link);
    return;
  }
  std::unique_ptr<Listener> gone;
  {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(key);
    if (it == listeners_.end()) return;
    gone = std::move(it->second);
    listeners_.erase(it);
  }
  Shutdown(*gone);
}

void DeviceServer::Shutdown(Listener& listener) {
  listener.listener.Interrupt();
  if (listener.thread.joinable()) listener.thread.join();
  std::vector<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard lock(listener.mu);
    connections.swap(listener.connections);
  }
  for (auto& c : connections) c->connection.Shutdown();
  for (auto& c : connections) {
    if (c->thread.joinable()) c->thread.join();
  }
  listener.listener.Close();
}

void DeviceServer::AcceptLoop(Listener* listener) {
  for (;;) {
    platform::Result<platform::UnixConnection> accepted = listener->listener.Accept();
    if (!accepted.ok()) {
      if (accepted.status().code() == platform::Code::kClosed) return;
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->connection = std::move(accepted.value());
    Connection* raw = connection.get();
    std::lock_guard lock(listener->mu);
    // Connections that have ended are joined here, so they do not pile up.
    // One look at `done` per connection: one that ends while this runs is
    // either joined and dropped now or kept for the next round, never
    // dropped unjoined.
    std::erase_if(listener->connections, [](const auto& c) {
      if (!c->done.load()) return false;
      if (c->thread.joinable()) c->thread.join();
      return true;
    });
    raw->thread = std::thread([this, listener, raw] { Serve(listener, raw); });
    listener->connections.push_back(std::move(connection));
  }
}

void DeviceServer::Serve(Listener* listener, Connection* connection) {
  // The calls stand for a kernel's, which run when their program runs, and
  // the card behind them answers in the call: a host process starved among
  // other work must not make its card look silent.
  cardsim::RunAsCardProcessor();
  platform::UnixConnection& socket = connection->connection;
  std::shared_ptr<kernel::FileObject> file;
  // The socket appears with the device's link, which a driver makes while
  // it still adds the device: an open in that moment waits for the driver
  // to finish (bounded) instead of being refused. Whether the device is
  // still being added is read before each attempt: a driver that finishes
  // between a refused attempt and the look would otherwise end the wait
  // with that refusal.
  const auto give_up = std::chrono::steady_clock::now() + kAddingDeviceWait;
  kernel::NTSTATUS opened;
  for (;;) {
    const bool adding = kernel_.LinkTargetInitializing(listener->link);
    opened = kernel_.OpenFile(listener->link, &file);
    if (opened != kernel::kStatusNoSuchDevice || !adding ||
        std::chrono::steady_clock::now() >= give_up) {
      break;
    }
    if (open_refused_hook_) open_refused_hook_();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!wire::WriteOpenReply(socket, opened).ok() || !kernel::NtSuccess(opened)) {
    if (file) kernel_.CloseFile(file);
    socket.Shutdown();
    connection->done = true;
    return;
  }
  kernel::HandleNames handles;
  for (;;) {
    platform::Result<wire::Request> request = wire::ReadRequest(socket);
    if (!request.ok()) {
      if (request.status().code() == platform::Code::kBadData) {
        (void)wire::WriteReply(socket, kernel::kStatusInvalidParameter, 0, {});
      }
      break;
    }
    wire::Request& r = request.value();
    handles.clear();
    for (auto& [value, name] : r.handles) handles[value] = std::move(name);
    const kernel::DeviceIoResult result =
        kernel_.DeviceIoControl(*file, r.code, r.input, r.output, &handles);
    // What the caller's output buffer receives: for buffered codes the
    // transfer count's worth (nothing after an error); direct codes wrote it.
    size_t back = 0;
    if (!kernel::NtError(result.status)) {
      back = (r.code & 3u) == 0 ? static_cast<size_t>(std::min<uint64_t>(result.information,
                                                                         r.output.size()))
                                : r.output.size();
    }
    if (!wire::WriteReply(socket, result.status, result.information,
                          std::span<const uint8_t>(r.output.data(), back))
             .ok()) {
      break;
    }
  }
  kernel_.CloseFile(file);
  // Only shut down: the descriptor stays ours until the thread is joined,
  // so a concurrent Shutdown() never reaches a reused descriptor.
  socket.Shutdown();
  connection->done = true;
}

}  // namespace zimo::drivers::host
