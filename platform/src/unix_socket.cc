/*
 * Wraps Unix-domain stream sockets: UnixConnection sends and receives bytes and single
 * descriptors, and UnixListener publishes a listening socket at a path and accepts connections.
 * Deadline turns one time-out into the budget for a sequence of poll() waits. Connections stay
 * blocking; each timed wait first tries the call without blocking, through MSG_DONTWAIT or the
 * non-blocking listener, and only then polls. A listener binds under a hidden name, listens and
 * renames itself onto the path under the folder's flock, and Close removes the path only if it
 * still names that file.
 */
#include "platform/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

namespace zimo::platform {

// The new descriptor is stored before the old one is closed. Passing -1 just closes.
void UniqueFd::reset(int fd) {
  int old = std::exchange(fd_, fd);
  // close() must not be retried on EINTR on Linux: the descriptor is gone.
  if (old >= 0) ::close(old);
}

// The end is fixed once, so every wait made against this deadline draws on the same budget. A
// negative time-out behaves like zero.
Deadline::Deadline(Timeout timeout) : forever_(timeout == kWaitForever), end_() {
  if (!forever_) {
    if (timeout < Timeout::zero()) timeout = Timeout::zero();
    end_ = std::chrono::steady_clock::now() + timeout;
  }
}

bool Deadline::expired() const { return !forever_ && std::chrono::steady_clock::now() >= end_; }

Timeout Deadline::remaining() const {
  if (forever_) return kWaitForever;
  auto left = end_ - std::chrono::steady_clock::now();
  if (left <= decltype(left)::zero()) return Timeout::zero();
  // Rounded up, so a fraction of a unit left still reports one unit rather than zero, and the
  // caller does not give up early.
  return std::chrono::ceil<Timeout>(left);
}

int Deadline::poll_ms() const {
  if (forever_) return -1;
  Timeout left = remaining();
  // -1 makes poll wait without limit. Larger counts are clamped so the int argument cannot
  // overflow.
  return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

namespace {

Status WaitFor(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, deadline.poll_ms());
    // Any returned event counts, including POLLHUP or POLLERR, which poll reports without being
    // asked. The caller's next call then reports the actual error.
    if (n > 0) return Status::Ok();
    if (n < 0 && errno != EINTR) return Status::FromErrno("poll", errno);
    // poll may return early by rounding. Only an expired deadline ends the loop with kTimeout;
    // otherwise it polls again for what is left.
    if (n == 0 && deadline.expired()) return Status(Code::kTimeout, "timed out", ETIMEDOUT);
  }
}

}  // namespace

Status WaitReadable(int fd, const Deadline& deadline) { return WaitFor(fd, POLLIN, deadline); }
Status WaitWritable(int fd, const Deadline& deadline) { return WaitFor(fd, POLLOUT, deadline); }

namespace {

// A sockaddr_un for `path`. Paths longer than sun_path go through the
// parent folder's descriptor ("/proc/self/fd/N/name"), which the kernel
// resolves like the full path; the folder stays open while the address lives.
class UnixAddress {
 public:
  Status Set(const std::filesystem::path& path) {
    std::memset(&addr_, 0, sizeof addr_);
    addr_.sun_family = AF_UNIX;
    std::string text = path.string();
    if (text.empty()) return Status(Code::kInvalidArgument, "socket path is empty");
    // sun_path must also hold the terminating NUL, hence >=; on Linux it holds 108 bytes.
    if (text.size() >= sizeof addr_.sun_path) {
      std::filesystem::path parent = path.parent_path();
      std::string name = path.filename().string();
      if (parent.empty()) parent = ".";
      // O_PATH opens the folder only as a handle for resolving the name, without reading it.
      dir_.reset(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!dir_) return Status::FromErrno("open folder of socket " + text, errno);
      char buf[64];
      std::snprintf(buf, sizeof buf, "/proc/self/fd/%d/", dir_.get());
      // Example: descriptor 7 and name "sock" give "/proc/self/fd/7/sock", which is short whatever
      // the folder's own path length.
      text = std::string(buf) + name;
      if (text.size() >= sizeof addr_.sun_path) {
        return Status(Code::kInvalidArgument, "socket name too long: " + path.string());
      }
    }
    std::memcpy(addr_.sun_path, text.data(), text.size());
    // The length counts the NUL, which the memset above left in place because text is shorter than
    // sun_path.
    len_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
    return Status::Ok();
  }
  const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t len() const { return len_; }

 private:
  sockaddr_un addr_{};
  socklen_t len_ = 0;
  UniqueFd dir_;
};

Status WithPath(Status st, const std::filesystem::path& path) {
  if (st.ok()) return st;
  // Keeps the code and errno and appends the path to the message. An ok status passes through
  // unchanged.
  return Status(st.code(), st.message() + " " + path.string(), st.os_error());
}

}  // namespace

// ---------------------------------------------------------------------------
// UnixConnection

Result<UnixConnection> UnixConnection::Connect(const std::filesystem::path& path, Timeout timeout) {
  UnixAddress addr;
  if (Status st = addr.Set(path); !st.ok()) return st;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Status::FromErrno("create unix socket", errno);
  Deadline deadline(timeout);
  // A non-blocking connect on a unix socket either completes at once or
  // fails with EAGAIN while the listener's backlog is full; retry then.
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (::connect(fd.get(), addr.addr(), addr.len()) == 0) break;
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN) {
      if (deadline.expired()) {
        return Status(Code::kTimeout, "connect to " + path.string() + ": listener busy", err);
      }
      std::this_thread::sleep_for(pause);
      // The pause doubles while it is under 10 ms: 200, 400, 800, 1600, 3200 and 6400
      // microseconds, then 12800, which stays the pause from then on.
      if (pause < std::chrono::milliseconds(10)) pause *= 2;
      continue;
    }
    // A socket file with no listener behind it refuses the connection. This is reported as
    // kClosed, the same code as a peer that went away.
    if (err == ECONNREFUSED) {
      return Status(Code::kClosed, "connect to " + path.string() + ": nobody listens", err);
    }
    return WithPath(Status::FromErrno("connect to", err), path);
  }
  // Blocking from here on; waits go through poll() with their own time-outs.
  int flags = ::fcntl(fd.get(), F_GETFL);
  // Clearing O_NONBLOCK makes plain send() block. Reads still avoid blocking per call through
  // MSG_DONTWAIT.
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return Status::FromErrno("make unix socket blocking", errno);
  }
  return UnixConnection(std::move(fd));
}

// Loops over partial sends until every byte is out, blocking without a time-out. MSG_NOSIGNAL
// turns a vanished peer into EPIPE instead of SIGPIPE.
Status UnixConnection::SendAll(const void* data, size_t size) {
  if (!fd_) return Status(Code::kClosed, "send on a closed connection", EBADF);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd_.get(), p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      if (err == EPIPE || err == ECONNRESET) return Status(Code::kClosed, "send: peer gone", err);
      return Status::FromErrno("send", err);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return Status::Ok();
}

Result<size_t> UnixConnection::RecvSome(void* data, size_t size, Timeout timeout) {
  if (!fd_) return Status(Code::kClosed, "receive on a closed connection", EBADF);
  // A zero-byte request returns at once, because recv would return 0 and that would read as a
  // closed peer.
  if (size == 0) return size_t{0};
  Deadline deadline(timeout);
  for (;;) {
    // Try first: when the data is already there this saves the poll.
    ssize_t n = ::recv(fd_.get(), data, size, MSG_DONTWAIT);
    // Returns whatever arrived, which may be fewer than size bytes; RecvExact loops for the rest.
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return Status(Code::kClosed, "receive: peer closed the connection");
    int err = errno;
    if (err == EINTR) continue;
    if (err == ECONNRESET) return Status(Code::kClosed, "receive: connection reset", err);
    if (err != EAGAIN) return Status::FromErrno("receive", err);
    // EAGAIN means nothing is readable yet, so this waits within the deadline and tries again.
    Status st = WaitReadable(fd_.get(), deadline);
    if (!st.ok()) return Status(st.code(), "receive: " + st.message(), st.os_error());
  }
}

// One deadline covers all pieces, and each RecvSome gets what is left. With nothing left, RecvSome
// still tries one non-blocking read before timing out.
Status UnixConnection::RecvExact(void* data, size_t size, Timeout timeout) {
  Deadline deadline(timeout);
  char* p = static_cast<char*>(data);
  while (size > 0) {
    Result<size_t> n = RecvSome(p, size, deadline.remaining());
    if (!n.ok()) return n.status();
    p += *n;
    size -= *n;
  }
  return Status::Ok();
}

Status UnixConnection::SendFd(int fd, const void* data, size_t size) {
  if (!fd_) return Status(Code::kClosed, "send on a closed connection", EBADF);
  // On a stream socket, SCM_RIGHTS has to travel with at least one data byte.
  if (size == 0) return Status(Code::kInvalidArgument, "a descriptor needs at least one byte");
  if (fd < 0) return Status(Code::kInvalidArgument, "no descriptor to send", EBADF);
  iovec iov{const_cast<void*>(data), size};
  // Room for exactly one descriptor, zeroed so no stray bytes sit in the header's padding.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = SOL_SOCKET;
  cm->cmsg_type = SCM_RIGHTS;
  cm->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(cm), &fd, sizeof(int));
  ssize_t n;
  do {
    n = ::sendmsg(fd_.get(), &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    int err = errno;
    if (err == EPIPE || err == ECONNRESET) return Status(Code::kClosed, "send fd: peer gone", err);
    return Status::FromErrno("send fd", err);
  }
  // The descriptor travelled with the first byte; the rest is plain data.
  return SendAll(static_cast<const char*>(data) + n, size - static_cast<size_t>(n));
}

Result<UniqueFd> UnixConnection::RecvFd(void* data, size_t size, Timeout timeout) {
  if (!fd_) return Status(Code::kClosed, "receive on a closed connection", EBADF);
  if (size == 0) return Status(Code::kInvalidArgument, "a descriptor comes with at least one byte");
  Deadline deadline(timeout);
  UniqueFd received;
  size_t got = 0;
  for (;;) {
    // The whole buffer is offered, but only this first recvmsg sees control data; any bytes still
    // missing are read by RecvExact.
    iovec iov{data, size};
    // Room for a few descriptors, so a sender that sends more than one does
    // not make us lose track of them: extra ones are closed below.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_CMSG_CLOEXEC marks the received descriptors close-on-exec as they are installed.
    ssize_t n = ::recvmsg(fd_.get(), &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      int err = errno;
      if (err == EINTR) continue;
      if (err == ECONNRESET) return Status(Code::kClosed, "receive fd: connection reset", err);
      if (err != EAGAIN) return Status::FromErrno("receive fd", err);
      if (Status st = WaitReadable(fd_.get(), deadline); !st.ok()) {
        return Status(st.code(), "receive fd: " + st.message(), st.os_error());
      }
      continue;
    }
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
      if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
      // Example with a 4-byte int and two descriptors: (CMSG_LEN(8) - CMSG_LEN(0)) / 4 = 2.
      size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(cm) + i * sizeof(int), sizeof fd);
        // Only the first descriptor is kept. This loop runs before any early return, so every
        // descriptor that arrived is either owned or closed.
        if (!received) {
          received.reset(fd);
        } else {
          ::close(fd);
        }
      }
    }
    if (n == 0) return Status(Code::kClosed, "receive fd: peer closed the connection");
    // MSG_CTRUNC means the kernel dropped control data that did not fit the eight slots above.
    if (msg.msg_flags & MSG_CTRUNC) {
      return Status(Code::kBadData, "receive fd: more descriptors than expected arrived");
    }
    got = static_cast<size_t>(n);
    break;
  }
  if (Status st = RecvExact(static_cast<char*>(data) + got, size - got, deadline.remaining());
      !st.ok()) {
    return st;
  }
  // Checked only after all bytes are in, so the stream stays aligned on message boundaries even
  // when a message carried no descriptor.
  if (!received) return Status(Code::kBadData, "receive fd: the message carried no descriptor");
  return received;
}

Result<PeerCredentials> UnixConnection::Peer() const {
  ucred cred{};
  socklen_t len = sizeof cred;
  // SO_PEERCRED gives the peer's pid, uid and gid as recorded when the connection was made.
  if (::getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return Status::FromErrno("read peer credentials", errno);
  }
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

void UnixConnection::Shutdown() {
  // Shuts down both directions, so the peer's reads see end of stream. The descriptor itself stays
  // open until the object closes it.
  if (fd_) ::shutdown(fd_.get(), SHUT_RDWR);
}

Result<std::pair<UnixConnection, UnixConnection>> UnixSocketPair() {
  int fds[2];
  // No SOCK_NONBLOCK, matching the blocking connections that Connect and Accept return.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return Status::FromErrno("create socket pair", errno);
  }
  return std::make_pair(UnixConnection(UniqueFd(fds[0])), UnixConnection(UniqueFd(fds[1])));
}

// ---------------------------------------------------------------------------
// UnixListener

UnixListener::UnixListener(UnixListener&& other) noexcept
    : fd_(std::move(other.fd_)),
      wake_(std::move(other.wake_)),
      interrupted_(other.interrupted_.load()),
      path_(std::move(other.path_)),
      dev_(other.dev_),
      ino_(other.ino_) {
  // The moved-from listener no longer names the file, so nothing it does later can unlink it.
  other.path_.clear();
}

UnixListener& UnixListener::operator=(UnixListener&& other) noexcept {
  if (this != &other) {
    // Close comes first, so the listener being overwritten removes its own socket file and closes
    // its descriptors.
    Close();
    fd_ = std::move(other.fd_);
    wake_ = std::move(other.wake_);
    interrupted_.store(other.interrupted_.load());
    path_ = std::move(other.path_);
    other.path_.clear();
    dev_ = other.dev_;
    ino_ = other.ino_;
  }
  return *this;
}

Result<UnixListener> UnixListener::Listen(const std::filesystem::path& path, int backlog) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return Status::FromErrno("create folder " + parent.string(), ec.value());

  // Hold the folder's lock while we look at and replace a stale socket file,
  // so two listeners starting together cannot both take the same path.
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Status::FromErrno("open folder " + parent.string(), errno);
  // flock serialises listeners starting in the same folder. The lock is dropped when dir is closed
  // at return.
  while (::flock(dir.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Status::FromErrno("lock folder " + parent.string(), errno);
  }

  // A file already at the path: a live listener keeps it, a stale socket
  // is replaced below, anything else is left alone.
  struct stat old {};
  // lstat does not follow links, so a symbolic link at the path counts as a non-socket and is left
  // alone.
  if (::lstat(path.c_str(), &old) == 0) {
    if (!S_ISSOCK(old.st_mode)) {
      return Status(Code::kAlreadyExists, "bind " + path.string() + ": not a socket, left alone",
                    EADDRINUSE);
    }
    UnixAddress addr;
    if (Status st = addr.Set(path); !st.ok()) return st;
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe) return Status::FromErrno("create unix socket", errno);
    int rc = ::connect(probe.get(), addr.addr(), addr.len());
    int probe_err = rc == 0 ? 0 : errno;
    // A completed connect and a full backlog (EAGAIN) both mean a listener is alive there.
    if (rc == 0 || probe_err == EAGAIN) {
      return Status(Code::kAlreadyExists, "listen at " + path.string() + ": already served",
                    EADDRINUSE);
    }
    // ECONNREFUSED means a socket file with nobody listening, and ENOENT means one that vanished
    // meanwhile. Both let the rename below take the path.
    if (probe_err != ECONNREFUSED && probe_err != ENOENT) {
      return WithPath(Status::FromErrno("probe", probe_err), path);
    }
  }

  // The socket listens under a private name first and only then takes its
  // own: a client that sees the path can always connect (bound but not yet
  // listening, it would be refused).
  static std::atomic<unsigned> serial{0};
  char hidden_name[48];
  // Pid plus a per-process serial, for example ".listen-1234-0", keeps concurrent Listen calls
  // from this and other processes apart.
  std::snprintf(hidden_name, sizeof hidden_name, ".listen-%ld-%u", static_cast<long>(::getpid()),
                serial.fetch_add(1));
  const std::filesystem::path hidden = parent / hidden_name;
  UnixAddress hidden_addr;
  if (Status st = hidden_addr.Set(hidden); !st.ok()) return st;
  UnixListener listener;
  listener.fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.fd_) return Status::FromErrno("create unix socket", errno);
  ::unlink(hidden.c_str());  // left by a process with our pid that died here
  if (::bind(listener.fd_.get(), hidden_addr.addr(), hidden_addr.len()) != 0) {
    return WithPath(Status::FromErrno("bind", errno), hidden);
  }
  if (::listen(listener.fd_.get(), backlog) != 0) {
    int err = errno;
    ::unlink(hidden.c_str());
    return WithPath(Status::FromErrno("listen", err), path);
  }
  // rename atomically replaces a stale socket at the path, so the name never goes missing in
  // between.
  if (::rename(hidden.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(hidden.c_str());
    return WithPath(Status::FromErrno("name the socket", err), path);
  }
  struct stat st {};
  // Records the device and inode of the file now at the path, which Close compares before
  // unlinking.
  if (::stat(path.c_str(), &st) == 0) {
    listener.dev_ = st.st_dev;
    listener.ino_ = st.st_ino;
  }
  listener.path_ = path;
  // A non-blocking eventfd that Interrupt writes to; Accept polls it beside the socket.
  listener.wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!listener.wake_) return Status::FromErrno("create wake-up event", errno);
  return listener;
}

Result<UnixConnection> UnixListener::Accept(Timeout timeout) {
  if (!fd_) return Status(Code::kClosed, "accept on a closed listener", EBADF);
  Deadline deadline(timeout);
  for (;;) {
    if (interrupted()) return Status(Code::kClosed, "accept: listener interrupted");
    // The listening socket is non-blocking, so accept4 returns EAGAIN instead of waiting. On Linux
    // the accepted socket does not inherit O_NONBLOCK, so it is blocking.
    int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return UnixConnection(UniqueFd(fd));
    int err = errno;
    // A client that gave up before we took it is no failure of ours.
    if (err == EINTR || err == ECONNABORTED) continue;
    if (err != EAGAIN) return Status::FromErrno("accept", err);
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    // Either a pending client or Interrupt's eventfd write ends the wait. The loop then checks the
    // flag again before accepting.
    int n = ::poll(fds, 2, deadline.poll_ms());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno("wait for a connection", errno);
    }
    // A zero return before the deadline has passed just polls again.
    if (n == 0) {
      if (deadline.expired())
        return Status(Code::kTimeout, "accept: no connection came", ETIMEDOUT);
    }
  }
}

void UnixListener::Interrupt() {
  // The release store happens before the eventfd write, so a thread woken by that write finds the
  // flag set when it checks.
  interrupted_.store(true, std::memory_order_release);
  // Nothing reads the counter back, so the eventfd stays readable and every later poll in Accept
  // returns at once.
  if (wake_) {
    uint64_t one = 1;
    // The counter only grows; a full counter still wakes everyone.
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }
}

void UnixListener::Close() {
  // A listener without a socket has nothing to close, so repeated calls and moved-from objects do
  // nothing.
  if (!fd_) return;
  // The descriptors are closed before the file is removed.
  fd_.reset();
  wake_.reset();
  if (!path_.empty()) {
    struct stat st {};
    // Only our own file: a newer listener may have replaced it meanwhile.
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
      ::unlink(path_.c_str());
    }
    path_.clear();
  }
}

}  // namespace zimo::platform
