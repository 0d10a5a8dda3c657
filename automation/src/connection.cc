/*
 * Carries calls both ways over one Unix socket: bytes are read into a growable buffer and cut into
 * frames, replies are matched by call id to the threads waiting in Request, and incoming requests
 * are decoded on the reading thread and then posted to the apartment to run in arrival order. The
 * socket is read either by the apartment, when UpdateWatch asks it to watch, or by a thread
 * blocked in WaitForReply. read_mu_ and the caller_reads_ flag decide which of them reads. Objects
 * that cross the wire are exported with a per-id reference count, or imported as RemoteObject
 * proxies cached by weak pointer. End runs once: it fails pending calls, drops exports and then
 * releases WaitClosed.
 */
#include "connection.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

#include "platform/debug.h"
#include "remote_object.h"

namespace zimo::automation::internal {

using wire::Kind;

namespace {

// At most this many interfaces travel with an object reference.
constexpr uint16_t kMaxInterfaces = 64;
// The read buffer's usual size; it grows for a bigger frame while that lasts.
constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

std::shared_ptr<Connection> Connection::Start(platform::UnixConnection socket,
                                              std::shared_ptr<Apartment> apartment,
                                              ClassTable* classes,
                                              std::function<void(Connection*)> on_closed) {
  // The object is owned by a shared_ptr before anything else touches it, because End, Dispatch,
  // HandleRequest and ReadObject all call shared_from_this.
  std::shared_ptr<Connection> c(
      new Connection(std::move(socket), std::move(apartment), classes, std::move(on_closed)));
  // When the socket cannot name its peer, peer_pid_ keeps its default of 0.
  if (auto peer = c->socket_.Peer(); peer.ok()) c->peer_pid_ = peer->pid;
  c->watch_id_ = c->apartment_->Add(c);
  // Without a registration the connection is ended at once. Otherwise UpdateWatch decides whether
  // the apartment polls the socket: a server's side always does, while a client's side waits until
  // the peer holds one of its objects.
  if (!c->apartment_->Register(c->watch_id_, c->socket_.fd())) {
    c->End("cannot watch the socket");  // calls on it fail at once
  } else {
    c->UpdateWatch();
  }
  return c;
}

Connection::Connection(platform::UnixConnection socket, std::shared_ptr<Apartment> apartment,
                       ClassTable* classes, std::function<void(Connection*)> on_closed)
    : socket_(std::move(socket)),
      apartment_(std::move(apartment)),
      classes_(classes),
      on_closed_(std::move(on_closed)),
      buf_(kReadChunk) {}

// End has already removed the watch when ending_ is set, so the watch is removed here only for a
// connection that never ended.
Connection::~Connection() {
  if (!ending_.load()) apartment_->Remove(watch_id_, socket_.fd());
}

void Connection::Close() { End(nullptr); }

// Returns immediately when End has already finished. Otherwise it blocks until End has run
// on_closed_ and set ended_.
void Connection::WaitClosed() {
  std::unique_lock lock(done_mu_);
  done_cv_.wait(lock, [this] { return ended_; });
}

// Once, by whoever finds the end (or is told to end it).
void Connection::End(const char* why) {
  // exchange lets exactly one caller go on; every later caller returns at once, even while the
  // first is still cleaning up, which is why WaitClosed exists.
  if (ending_.exchange(true)) return;
  auto self = shared_from_this();  // on_closed may drop the last other reference
  if (why != nullptr) platform::DebugPrintf("automation: %s; closing the connection\n", why);
  // The peer sees end of stream first. Setting closed_ then makes SendFrame, Request,
  // ReadAvailable and WakeWaiters give up.
  socket_.Shutdown();
  closed_.store(true, std::memory_order_release);
  apartment_->Remove(watch_id_, socket_.fd());

  // Nobody may wait for this connection any more.
  std::unordered_map<uint32_t, std::shared_ptr<PendingCall>> calls;
  {
    std::lock_guard lock(calls_mu_);
    // The table is taken whole under the lock and the calls are completed outside it, so waking a
    // waiter never happens with calls_mu_ held.
    calls.swap(calls_);
  }
  for (auto& [id, call] : calls) {
    // A call that timed out had set the sink's late flag; clearing it here lets a connection point
    // try that sink again and fail quickly.
    if (call->late != nullptr) call->late->store(false, std::memory_order_release);
    call->Complete({}, RPC_E_DISCONNECTED);
  }

  // The objects the peer held are released, on the apartment's thread when
  // it still runs.
  auto dropped = std::make_shared<std::unordered_map<uint32_t, Export>>();
  {
    std::lock_guard lock(objects_mu_);
    // export_count_ drops to 0 together with the table, so a later UpdateWatch no longer counts
    // these objects.
    dropped->swap(exports_);
    export_ids_.clear();
    export_count_ = 0;
  }
  Apartment::Task drop = [dropped](bool) { dropped->clear(); };
  // When the apartment no longer takes tasks, the exported objects are destroyed on this thread
  // instead.
  if (!apartment_->Post(std::move(drop))) dropped->clear();

  // on_closed_ runs before ended_ is set, so WaitClosed returns only after the callback has
  // finished.
  if (on_closed_) on_closed_(this);
  {
    std::lock_guard lock(done_mu_);
    ended_ = true;
  }
  done_cv_.notify_all();
}

// ---------------------------------------------------------------------------
// Reading

void Connection::ReadFromApartment() {
  // A caller that has just taken the reading stops the watch at once.
  if (!read_mu_.try_lock()) return;
  // The apartment reads only while it holds read_mu_.
  ReadAvailable();
  read_mu_.unlock();
  // After unlocking, other waiters are woken so that one of them can take up the reading.
  WakeWaiters();
}

// Wakes the WakeFd of every pending call except those belonging to this thread. A waiter sleeping
// in poll without the socket then retries read_mu_.try_lock. After the end nothing is woken here,
// because End completes every call itself.
void Connection::WakeWaiters() {
  if (closed()) return;
  std::vector<std::shared_ptr<WakeFd>> waiting;
  {
    std::lock_guard lock(calls_mu_);
    for (auto& [id, call] : calls_) {
      if (call->waiter != std::this_thread::get_id()) waiting.push_back(call->wake);
    }
  }
  for (auto& w : waiting) w->Wake();
}

void Connection::UpdateWatch() {
  std::lock_guard lock(watch_mu_);
  // Example: on a client (classes_ null) that has exported nothing, want is false, so only a
  // waiting caller ever reads the replies.
  const bool want = !closed() && !caller_reads_ && (classes_ != nullptr || export_count_ > 0);
  // watched_ remembers the last setting, so the apartment is told only when the answer changes.
  if (want == watched_) return;
  apartment_->SetWatched(watch_id_, socket_.fd(), want);
  watched_ = want;
}

bool Connection::ReadAvailable() {
  if (closed()) return false;
  // Example: for a full 64 KiB buffer, 4 KiB already handled at the front are moved away. With
  // nothing handled (begin_ 0), the buffer doubles to 128 KiB.
  if (end_ == buf_.size()) {  // full: make room
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    } else {
      buf_.resize(buf_.size() * 2);
    }
  }
  // Timeout(0) makes this a non-blocking read of whatever is already queued.
  auto got = socket_.RecvSome(buf_.data() + end_, buf_.size() - end_, platform::Timeout(0));
  if (!got.ok()) {
    if (got.status().code() == platform::Code::kTimeout) return true;  // nothing yet
    // Any error other than a timeout counts as the peer having gone.
    End(nullptr);  // the peer has gone
    return false;
  }
  end_ += *got;
  while (end_ - begin_ >= wire::kHeaderSize) {
    wire::Header h;
    if (!wire::DecodeHeader(buf_.data() + begin_, &h)) {
      End("malformed frame header");
      return false;
    }
    // frame is the whole frame: its header plus the body length that the header announces.
    const size_t frame = wire::kHeaderSize + h.length;
    if (end_ - begin_ < frame) {
      // Example: with a 64 KiB buffer, begin_ at 60 KiB and a 10 KiB frame, only 4 KiB are left
      // after begin_, so the partial frame moves to the front; no resize is needed. A 100 KiB
      // frame also grows the buffer to exactly 100 KiB.
      if (buf_.size() - begin_ < frame) {  // room for the whole frame
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        if (buf_.size() < frame) buf_.resize(frame);
      }
      break;
    }
    const uint8_t* body = buf_.data() + begin_ + wire::kHeaderSize;
    // begin_ passes the frame before it is handled. body stays valid during Dispatch because buf_
    // is moved or resized only at the top of the next ReadAvailable.
    begin_ += frame;
    if (!Dispatch(h, body)) {
      End("malformed frame");
      return false;
    }
  }
  if (begin_ == end_) {
    // With every byte handled, the next receive starts at the front of the buffer.
    begin_ = end_ = 0;
    if (buf_.size() > kReadChunk) buf_.assign(kReadChunk, 0);  // let a big frame's room go
  }
  return true;
}

// Calls go to the apartment in the order they were read (the reader holds
// read_mu_ while it hands them over).
void Connection::Hand(Apartment::Task&& task) {
  // A task the apartment refuses still runs, with false: request tasks then send their refusal
  // reply, and a release task, which ignores the flag, still drops the export.
  if (!apartment_->Post(std::move(task))) task(false);
}

bool Connection::Dispatch(const wire::Header& h, const uint8_t* body) {
  switch (h.kind) {
    case Kind::kReply: {
      std::shared_ptr<PendingCall> call;
      {
        std::lock_guard lock(calls_mu_);
        auto it = calls_.find(h.call_id);
        // A call that timed out stays in the table, so its late reply is found here and dropped,
        // not treated as malformed.
        if (it == calls_.end()) return false;  // a reply to nothing we asked
        call = std::move(it->second);
        calls_.erase(it);
        // A reply its waiter stopped waiting for: the peer may be called again.
        if (call->late != nullptr) call->late->store(false, std::memory_order_release);
      }
      // The body is copied because it points into the read buffer.
      call->Complete(std::vector<uint8_t>(body, body + h.length), S_OK);
      return true;
    }
    case Kind::kRelease: {
      wire::Reader r(body, h.length);
      uint32_t id = r.U32();
      uint32_t count = r.U32();
      // A release must carry exactly an id and a nonzero count.
      if (!r.ok() || !r.at_end() || count == 0) return false;
      // Passing the release through the apartment orders it after calls read earlier that may
      // still use the object.
      Hand([self = shared_from_this(), id, count](bool) { self->ReleaseExport(id, count); });
      return true;
    }
    default:
      return HandleRequest(h, body);
  }
}

std::shared_ptr<automation::Dispatch> Connection::FindExport(uint32_t id) {
  std::lock_guard lock(objects_mu_);
  auto it = exports_.find(id);
  return it == exports_.end() ? nullptr : it->second.object;
}

void Connection::ReleaseExport(uint32_t id, uint32_t count) {
  DropExport(id, count);
  UpdateWatch();
}

// Example: with refs 3, a count of 2 leaves refs 1, while a count of 3 or more erases the export.
// An unknown id is ignored.
void Connection::DropExport(uint32_t id, uint32_t count) {
  std::shared_ptr<automation::Dispatch> released;  // destroyed outside the lock
  std::lock_guard lock(objects_mu_);
  auto it = exports_.find(id);
  if (it == exports_.end()) return;
  if (count < it->second.refs) {
    it->second.refs -= count;
    return;
  }
  released = std::move(it->second.object);
  // export_ids_ loses its entry too, so a later WriteObject of the same object starts again at a
  // new id with refs 1.
  export_ids_.erase(released.get());
  exports_.erase(it);
  export_count_ = exports_.size();
}

// Requests are decoded here, on the reader thread, so that a malformed one
// is refused before anything runs; they execute on the apartment.
bool Connection::HandleRequest(const wire::Header& h, const uint8_t* body) {
  // Passing this as the codec lets object references in the body be decoded through ReadObject.
  wire::Reader r(body, h.length, this);
  const uint32_t call_id = h.call_id;
  auto self = shared_from_this();
  Apartment::Task task;
  // What the reply says when the apartment no longer runs.
  auto refusal = [self, call_id](HRESULT hr, auto&& tail) {
    wire::Writer w(self.get());
    w.I32(hr);
    tail(w);
    self->Reply(w, call_id);
  };

  switch (h.kind) {
    case Kind::kCreateInstance: {
      Guid clsid = r.ReadGuid();
      if (!r.ok() || !r.at_end()) return false;
      task = [self, call_id, clsid, refusal](bool run) {
        if (!run) return refusal(CO_E_SERVER_STOPPING, [](wire::Writer& w) { w.U8(wire::kObjectNull); });
        std::shared_ptr<automation::Dispatch> object;
        // A client's side has no class table, so every activation request it receives fails with
        // REGDB_E_CLASSNOTREG.
        HRESULT hr = self->classes_ != nullptr ? self->classes_->CreateInstance(clsid, &object)
                                               : REGDB_E_CLASSNOTREG;
        if (Succeeded(hr) && object == nullptr) hr = E_UNEXPECTED;
        wire::Writer w(self.get());
        w.I32(hr);
        if (Succeeded(hr)) {
          self->WriteObject(w, object);
        } else {
          w.U8(wire::kObjectNull);
        }
        self->Reply(w, call_id);
      };
      break;
    }
    case Kind::kInvoke: {
      uint32_t object_id = r.U32();
      DispId dispid = r.I32();
      uint16_t flags = r.U16();
      uint16_t argc = r.U16();
      // Capping argc at half the remaining bytes bounds the vectors before any argument is read.
      // Example: 10 bytes left allow at most 5 arguments.
      if (!r.ok() || argc > r.remaining() / 2) return false;
      auto object = FindExport(object_id);
      // An id the peer never received, or has already released, counts as a malformed frame and
      // closes the connection.
      if (object == nullptr) return false;
      struct Args {
        std::vector<Variant> values;
        std::vector<VarType> byref;  // VT_BYREF | kind, or VT_EMPTY for a plain value
      };
      auto args = std::make_shared<Args>();
      args->values.resize(argc);
      args->byref.resize(argc);
      // ReadVariant stores each argument's by-reference kind in byref, or VT_EMPTY when the
      // argument is a plain value.
      for (uint16_t i = 0; i < argc; ++i) args->values[i] = r.ReadVariant(&args->byref[i]);
      if (!r.ok() || !r.at_end()) return false;
      task = [self, call_id, object, dispid, flags, args, refusal](bool run) {
        if (!run) {
          return refusal(RPC_E_SERVERCALL_REJECTED, [](wire::Writer& w) {
            w.WriteVariant(Variant());
            w.U16(0);
            w.WriteExcep({});
          });
        }
        // What the call's method works on, kept until its reply is sent: the
        // method may leave its reply for later (WaitServingThen).
        struct Call {
          std::vector<Variant> args;
          uint16_t outs = 0;
          Variant result;
          ExcepInfo excep;
        };
        auto call = std::make_shared<Call>();
        // By-reference arguments point at the values that came, which the
        // reply then carries back.
        call->args.resize(args->values.size());
        for (size_t i = 0; i < call->args.size(); ++i) {
          if (args->byref[i] != VT_EMPTY) {
            call->args[i] = Variant::ByRef(&args->values[i], args->byref[i]);
            // outs counts the by-reference arguments, which is the number of values the reply
            // sends back.
            ++call->outs;
          } else {
            call->args[i] = std::move(args->values[i]);
          }
        }
        // send captures args and call, which keeps the values alive however late it runs. Clearing
        // call->args first drops the by-reference views before their targets are encoded.
        const auto send = [self, call_id, object, args, call](HRESULT hr) {
          call->args.clear();
          wire::Writer w(self.get());
          w.I32(hr);
          bool encoded = w.WriteVariant(call->result);
          w.U16(call->outs);
          // The loop stops at the first out value that cannot be encoded; the whole reply is then
          // refused.
          for (size_t i = 0; encoded && i < args->values.size(); ++i) {
            if (args->byref[i] == VT_EMPTY) continue;
            w.U16(static_cast<uint16_t>(i));
            encoded = w.WriteVariant(args->values[i]);
          }
          w.WriteExcep(call->excep);
          if (!encoded) {
            // A value that cannot travel: the call's results are refused whole.
            wire::Writer refused(self.get());
            refused.I32(DISP_E_BADVARTYPE);
            refused.WriteVariant(Variant());
            refused.U16(0);
            refused.WriteExcep({});
            return self->Reply(refused, call_id);
          }
          self->Reply(w, call_id);
        };
        // The method may mark later->left while it runs. In that case nothing is sent here, and
        // send is kept for the serving loop to call.
        auto later = std::make_shared<LaterAnswer>();
        OfferLaterAnswer(later);
        const HRESULT hr = object->Invoke(dispid, flags, call->args, &call->result, &call->excep);
        (void)TakeOfferedAnswer();  // not taken by an object outside the dispatch tables
        if (later->left) {
          // Sent by whichever serving loop sees the method's wait end.
          later->send = send;
          later->ready = true;
          return;
        }
        send(hr);
      };
      break;
    }
    // The reply always carries an id field, which stays 0 when the lookup fails.
    case Kind::kGetIdOfName: {
      uint32_t object_id = r.U32();
      std::string name = r.ReadText();
      if (!r.ok() || !r.at_end()) return false;
      auto object = FindExport(object_id);
      if (object == nullptr) return false;
      task = [self, call_id, object, name, refusal](bool run) {
        if (!run) return refusal(RPC_E_SERVERCALL_REJECTED, [](wire::Writer& w) { w.I32(0); });
        DispId id = 0;
        HRESULT hr = object->GetIdOfName(name, &id);
        wire::Writer w(self.get());
        w.I32(hr);
        w.I32(id);
        self->Reply(w, call_id);
      };
      break;
    }
    case Kind::kAdvise: {
      uint32_t object_id = r.U32();
      Guid iid = r.ReadGuid();
      std::shared_ptr<automation::Dispatch> sink;
      // The sink reference is decoded now, which may create a proxy of the peer's object or
      // resolve one of this side's own exports.
      if (!r.ok() || !ReadObject(r, &sink) || !r.at_end()) return false;
      auto object = FindExport(object_id);
      if (object == nullptr) return false;
      task = [self, call_id, object, iid, sink, refusal](bool run) {
        if (!run) return refusal(RPC_E_SERVERCALL_REJECTED, [](wire::Writer& w) { w.U32(0); });
        uint32_t cookie = 0;
        HRESULT hr = object->Advise(iid, sink, &cookie);
        wire::Writer w(self.get());
        w.I32(hr);
        // A failed Advise sends cookie 0.
        w.U32(Succeeded(hr) ? cookie : 0);
        self->Reply(w, call_id);
      };
      break;
    }
    case Kind::kUnadvise: {
      uint32_t object_id = r.U32();
      Guid iid = r.ReadGuid();
      uint32_t cookie = r.U32();
      if (!r.ok() || !r.at_end()) return false;
      auto object = FindExport(object_id);
      if (object == nullptr) return false;
      task = [self, call_id, object, iid, cookie, refusal](bool run) {
        // A successful Unadvise reply holds only the HRESULT, so the refusal adds nothing after
        // it.
        if (!run) return refusal(RPC_E_SERVERCALL_REJECTED, [](wire::Writer&) {});
        HRESULT hr = object->Unadvise(iid, cookie);
        wire::Writer w(self.get());
        w.I32(hr);
        self->Reply(w, call_id);
      };
      break;
    }
    default:
      return false;
  }
  // Hand runs while read_mu_ is still held, which keeps the apartment's tasks in the order the
  // frames were read.
  Hand(std::move(task));
  return true;
}

// ---------------------------------------------------------------------------
// Writing

HRESULT Connection::SendFrame(std::vector<uint8_t>& frame) {
  if (closed()) return RPC_E_DISCONNECTED;
  platform::Status s;
  {
    // send_mu_ keeps frames whole when several threads send at once; a failed send ends the
    // connection.
    std::lock_guard lock(send_mu_);
    s = socket_.SendAll(frame.data(), frame.size());
  }
  if (!s.ok()) {
    End(nullptr);
    return RPC_E_DISCONNECTED;
  }
  return S_OK;
}

void Connection::Reply(wire::Writer& w, uint32_t call_id) {
  SendFrame(w.Finish(Kind::kReply, call_id));
}

// Call id 0 marks a frame that expects no reply; Request never hands out 0.
HRESULT Connection::Post(wire::Writer& w, Kind kind) { return SendFrame(w.Finish(kind, 0)); }

HRESULT Connection::Request(wire::Writer& w, Kind kind, std::vector<uint8_t>* reply,
                            const ReplyLimit* limit) {
  if (closed()) return RPC_E_DISCONNECTED;
  auto call = std::make_shared<PendingCall>();
  // The wake fd and the thread id let WakeWaiters rouse this caller from other threads while
  // skipping the thread that is waking.
  call->wake = CurrentWake();
  call->waiter = std::this_thread::get_id();
  uint32_t id = 0;
  {
    std::lock_guard lock(calls_mu_);
    id = next_call_++;
    // Example: after 0xFFFFFFFF the counter wraps to 0 and is moved on to 1, so 0 never becomes a
    // request's id.
    if (next_call_ == 0) next_call_ = 1;
    calls_[id] = call;
  }
  // The end fails every registered call; one registered after it sees
  // closed() here.
  HRESULT hr = closed() ? RPC_E_DISCONNECTED : SendFrame(w.Finish(kind, id));
  if (Failed(hr)) {
    std::lock_guard lock(calls_mu_);
    // An unsent call is unregistered, because no reply can come for it.
    calls_.erase(id);
    return hr;
  }
  // A false result is possible only with a deadline, and so only with a limit, which makes using
  // limit->late below valid.
  if (!WaitForReply(*call, limit != nullptr ? &limit->deadline : nullptr)) {
    {
      std::lock_guard lock(calls_mu_);
      // Still registered and unanswered: the call stays in the table so that
      // its late reply is recognised and dropped.
      if (calls_.count(id) != 0) {
        call->late = limit->late;
        // The flag stays set until the late reply arrives (Dispatch clears it) or the connection
        // ends. A connection point meanwhile skips this sink.
        limit->late->store(true, std::memory_order_release);
        return RPC_E_TIMEOUT;
      }
    }
    // Its reply (or the connection's end) is being delivered right now.
    WaitForReply(*call);
  }
  if (Failed(call->failure)) return call->failure;
  *reply = std::move(call->reply);
  return S_OK;
}

bool Connection::WaitForReply(PendingCall& call,
                              const std::chrono::steady_clock::time_point* deadline) {
  // Apartment::Current is the apartment this thread runs, or null for a plain thread.
  Apartment* own = Apartment::Current();
  auto done = [&call] { return call.done.load(std::memory_order_acquire); };
  if (own == apartment_.get()) {
    // The apartment's thread reads this connection with all its others and
    // runs the calls that arrive meanwhile.
    if (deadline != nullptr) return own->LoopUntil(done, *deadline);
    own->Loop(done);
    return true;
  }
  // Any other thread reads this connection itself, unless another waiter
  // does; a thread that runs another apartment keeps that one going too.
  bool reading = false;
  while (!done()) {
    // A task of this thread's own apartment runs first, and the loop then checks done again.
    if (own != nullptr && own->RunOneTask()) continue;
    if (!reading && !closed()) {
      // Only one thread reads at a time; the others sleep on their wake fd until WakeWaiters or a
      // reply wakes them.
      reading = read_mu_.try_lock();
      if (reading) {
        // While this thread reads, the apartment need not wake for the socket.
        {
          std::lock_guard lock(watch_mu_);
          caller_reads_ = true;
        }
        // caller_reads_ makes UpdateWatch stop the apartment's watch while this thread reads.
        UpdateWatch();
      }
    }
    pollfd fds[3];
    int n = 0;
    // The wake fd is always polled. The socket is polled only while this thread is the reader, and
    // the epoll fd only when the thread runs an apartment.
    fds[n++] = {call.wake->fd(), POLLIN, 0};
    const int socket_at = reading ? n++ : -1;
    if (socket_at >= 0) fds[socket_at] = {socket_.fd(), POLLIN, 0};
    const int apartment_at = own != nullptr ? n++ : -1;
    if (apartment_at >= 0) fds[apartment_at] = {own->epoll_fd(), POLLIN, 0};
    // Checking again after the fds are set up avoids sleeping through a completion that came in
    // the meantime.
    if (done()) break;
    int wait_ms = -1;
    if (deadline != nullptr) {
      // ceil rounds up, so 0.3 ms still left becomes a 1 ms wait instead of a 0 ms spin.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // Each poll sleeps at most one second, so the deadline and the reader role are rechecked.
      // Example: 2500 ms left gives a 1000 ms poll.
      wait_ms = static_cast<int>(std::min<int64_t>(left.count(), 1000));
    }
    if (::poll(fds, n, wait_ms) < 0) continue;  // EINTR
    if (fds[0].revents != 0) call.wake->Drain();
    // This read may complete this call and others; Complete wakes their waiters.
    if (socket_at >= 0 && fds[socket_at].revents != 0) ReadAvailable();
    if (apartment_at >= 0 && fds[apartment_at].revents != 0) own->PollOnce(0);
  }
  // Leaving the reader role gives the socket back to the apartment's watch and wakes the other
  // waiters, so one of them can take over.
  if (reading) {
    read_mu_.unlock();
    {
      std::lock_guard lock(watch_mu_);
      caller_reads_ = false;
    }
    UpdateWatch();
    WakeWaiters();
  }
  // Without a deadline the loop ends only on completion, so false means the deadline passed.
  return done();
}

HRESULT Connection::CreateInstance(const Guid& clsid, std::shared_ptr<automation::Dispatch>* out,
                                   const ReplyLimit* limit) {
  wire::Writer w(this);
  w.WriteGuid(clsid);
  std::vector<uint8_t> reply;
  HRESULT hr = Request(w, Kind::kCreateInstance, &reply, limit);
  if (Failed(hr)) return hr;
  wire::Reader r(reply.data(), reply.size(), this);
  hr = r.I32();
  std::shared_ptr<automation::Dispatch> object;
  bool read = ReadObject(r, &object);
  // A reply that does not parse closes the whole connection.
  if (!read || !r.ok() || !r.at_end()) {
    Close();
    return RPC_E_INVALID_DATA;
  }
  // A successful HRESULT without an object is reported as E_UNEXPECTED.
  if (Succeeded(hr) && object == nullptr) return E_UNEXPECTED;
  *out = std::move(object);
  return hr;
}

// ---------------------------------------------------------------------------
// Objects

void Connection::WriteObject(wire::Writer& w, const std::shared_ptr<automation::Dispatch>& object) {
  if (object == nullptr) {
    w.U8(wire::kObjectNull);
    return;
  }
  // A proxy of this same connection is sent back by the peer's own id, so the peer finds its own
  // export and does not build a proxy of a proxy.
  if (const auto* proxy = dynamic_cast<const RemoteObject*>(object.get());
      proxy != nullptr && proxy->connection() == this) {
    w.U8(wire::kObjectOfReceiver);  // the peer's own object goes home
    w.U32(proxy->id());
    return;
  }
  uint32_t id = 0;
  {
    std::lock_guard lock(objects_mu_);
    auto it = export_ids_.find(object.get());
    if (it != export_ids_.end()) {
      id = it->second;
      // Each time an object is written, the peer holds one more reference. The peer later returns
      // these references, together with their count, in a release frame.
      ++exports_[id].refs;
    } else {
      id = next_export_++;
      exports_[id] = Export{object, 1};
      export_ids_[object.get()] = id;
    }
    export_count_ = exports_.size();
  }
  // Exporting the first object can start the apartment's watch on a client's side, since the peer
  // may now call back.
  UpdateWatch();
  std::vector<Guid> interfaces = object->Interfaces();
  if (interfaces.size() > kMaxInterfaces) interfaces.resize(kMaxInterfaces);
  w.U8(wire::kObjectOfSender);
  w.U32(id);
  w.U16(static_cast<uint16_t>(interfaces.size()));
  for (const Guid& g : interfaces) w.WriteGuid(g);
}

bool Connection::ReadObject(wire::Reader& r, std::shared_ptr<automation::Dispatch>* object) {
  uint8_t tag = r.U8();
  if (!r.ok()) return false;
  if (tag == wire::kObjectNull) {
    // A null reference always decodes.
    object->reset();
    return true;
  }
  uint32_t id = r.U32();
  if (tag == wire::kObjectOfReceiver) {
    *object = FindExport(id);
    // An id that this side has not exported makes the decode fail.
    return r.ok() && *object != nullptr;
  }
  if (tag != wire::kObjectOfSender) return false;
  uint16_t n = r.U16();
  // A count over kMaxInterfaces is rejected before the vector is sized.
  if (!r.ok() || n > kMaxInterfaces) return false;
  std::vector<Guid> interfaces(n);
  for (Guid& g : interfaces) g = r.ReadGuid();
  if (!r.ok()) return false;
  std::lock_guard lock(objects_mu_);
  std::weak_ptr<RemoteObject>& slot = imports_[id];
  if (auto proxy = slot.lock()) {
    // An id that already has a live proxy reuses it and counts one more reference, which that
    // proxy returns when it is destroyed.
    proxy->AddReference();
    *object = std::move(proxy);
  } else {
    // The interface list is used only when a new proxy is built.
    auto fresh = std::make_shared<RemoteObject>(shared_from_this(), id, std::move(interfaces));
    slot = fresh;
    *object = std::move(fresh);
  }
  return true;
}

void Connection::ProxyGone(uint32_t id, uint32_t count) {
  {
    std::lock_guard lock(objects_mu_);
    auto it = imports_.find(id);
    // A newer proxy of the same object keeps the entry.
    if (it != imports_.end() && it->second.expired()) imports_.erase(it);
  }
  if (closed()) return;
  // The release body carries no object references, so the writer needs no codec.
  wire::Writer w;
  w.U32(id);
  w.U32(count);
  Post(w, Kind::kRelease);
}

}  // namespace zimo::automation::internal
