/*
 * Exercises the platform socket wrapper over loopback: UDP and TCP exchanges, receive and accept
 * time-outs, unreachable and refused peers, an oversized datagram, a shutdown that wakes a blocked
 * reader, and the per-thread last-error value. BoundSocket gives each server its own 127.0.0.x
 * address and retries when a bind hits an address already in use. Most failures are checked twice:
 * as a Status code and as the WSA-style number left in LastSocketError. Where a stale value could
 * pass, that number is zeroed first.
 */
#include "platform/socket.h"

#include <cstring>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace zimo::platform {
namespace socket_test {
namespace {

using std::chrono::milliseconds;

// A loopback address of our own (127.0.0.2 .. 127.0.0.250), so tests running
// in parallel do not meet.
uint32_t RandomLoopback() {
  // Static, so one engine seeded once from the device serves every call.
  static std::mt19937 rng{std::random_device{}()};
  // Only the last octet varies, giving 249 possible addresses; a draw of 37 gives 127.0.0.37.
  return Ipv4Address(127, 0, 0, static_cast<uint8_t>(std::uniform_int_distribution<>(2, 250)(rng)));
}

// A socket of `type` bound to `port` on a loopback address of its own; for
// a fixed port a taken address is skipped.
Socket BoundSocket(SocketType type, uint16_t port, Ipv4Endpoint* where) {
  // Up to 50 random addresses are tried. With port 0 the system picks the port, so the retries
  // matter mostly for a fixed port such as 1025.
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto s = Socket::Create(type);
    EXPECT_TRUE(s.ok());
    Ipv4Endpoint local{RandomLoopback(), port};
    Status st = s->Bind(local);
    if (st.ok()) {
      *where = *s->LocalEndpoint();
      return std::move(*s);
    }
    // A failure other than address-in-use is reported, but the loop still tries the next address.
    EXPECT_EQ(LastSocketError(), wsa::kEAddrInUse) << st.ToString();
  }
  ADD_FAILURE() << "no free loopback address";
  // After 50 failed binds the caller gets an unopened Socket.
  return Socket();
}

TEST(SocketTest, UdpExchangeOnPort1025AndReceiveTimeout) {
  Ipv4Endpoint card;
  // A fixed port shows that a specific port can be bound; collisions are avoided by varying the
  // address, not the port.
  Socket server = BoundSocket(SocketType::kDatagram, 1025, &card);
  ASSERT_TRUE(server.is_open());
  EXPECT_EQ(card.port, 1025);

  auto client = Socket::Create(SocketType::kDatagram);
  ASSERT_TRUE(client.ok());
  // The host binds a chosen local address of its own, then fixes its peer.
  ASSERT_TRUE(client->Bind({RandomLoopback(), 0}).ok());
  // Connect on a datagram socket only fixes the peer, so the later Send and Receive need no
  // address.
  ASSERT_TRUE(client->Connect(card, milliseconds(1000)).ok());
  ASSERT_TRUE(client->SetReceiveTimeout(2000).ok());

  const unsigned char request[8] = {0xC0, 0xB4, 0x01, 0x23, 0x00, 0x00, 0x00, 0x08};
  auto sent = client->Send(request, sizeof request);
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(*sent, 8u);

  unsigned char got[16];
  Ipv4Endpoint from;
  auto n = server.ReceiveFrom(got, sizeof got, &from);
  ASSERT_TRUE(n.ok()) << n.status().ToString();
  ASSERT_EQ(*n, 8u);
  EXPECT_EQ(std::memcmp(got, request, 8), 0);
  // The server sees the client's explicitly bound address and port, so Connect kept that Bind.
  EXPECT_EQ(from, *client->LocalEndpoint());
  ASSERT_TRUE(server.SendTo("12345678", 8, from).ok());

  char answer[16];
  auto r = client->Receive(answer, sizeof answer);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_EQ(std::string(answer, *r), "12345678");

  // Nothing more comes: the receive time-out is WSAETIMEDOUT.
  ASSERT_TRUE(client->SetReceiveTimeout(30).ok());
  // Cleared so that the 10060 checked below can only come from this receive.
  SetLastSocketError(0);
  auto none = client->Receive(answer, sizeof answer);
  EXPECT_EQ(none.status().code(), Code::kTimeout);
  EXPECT_EQ(LastSocketError(), 10060);
  // Given the call kind, the time-out status maps back to the same number.
  EXPECT_EQ(WsaErrorFromStatus(none.status(), SocketCall::kReceive), 10060);
}

TEST(SocketTest, UdpToAPortNobodyServesIsConnectionReset) {
  Ipv4Endpoint gone;
  {
    Socket s = BoundSocket(SocketType::kDatagram, 0, &gone);
  }  // closed: the port is unreachable now
  auto client = Socket::Create(SocketType::kDatagram);
  ASSERT_TRUE(client.ok());
  // There is no Bind here, so the client's local address is left for Connect to choose.
  ASSERT_TRUE(client->Connect(gone).ok());
  ASSERT_TRUE(client->SetReceiveTimeout(2000).ok());
  ASSERT_TRUE(client->Send("x", 1).ok());
  char b[4];
  // The unreachable port is reported on the receive after the send, not by Send, and maps to
  // kClosed.
  auto r = client->Receive(b, sizeof b);
  EXPECT_EQ(r.status().code(), Code::kClosed) << r.status().ToString();
  EXPECT_EQ(LastSocketError(), 10054);
}

TEST(SocketTest, OversizedDatagramIsMessageSizeError) {
  Ipv4Endpoint card;
  Socket server = BoundSocket(SocketType::kDatagram, 0, &card);
  auto client = Socket::Create(SocketType::kDatagram);
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(client->Connect(card).ok());
  ASSERT_TRUE(client->Send("ABCDEFGH", 8).ok());
  char b[4] = {};
  ASSERT_TRUE(server.SetReceiveTimeout(2000).ok());
  // The 4-byte buffer is smaller than the 8-byte datagram: the call fails with kBadData, yet the
  // first four bytes are still delivered.
  auto r = server.Receive(b, sizeof b);
  EXPECT_EQ(r.status().code(), Code::kBadData);
  EXPECT_EQ(LastSocketError(), 10040);
  EXPECT_EQ(std::string(b, 4), "ABCD");
}

TEST(SocketTest, TcpExchangeNoDelayTimeoutAndClose) {
  Ipv4Endpoint card;
  Socket listener = BoundSocket(SocketType::kStream, 0, &card);
  ASSERT_TRUE(listener.Listen().ok());
  // Accept honours its time-out when no client is pending.
  EXPECT_EQ(listener.Accept(milliseconds(10)).status().code(), Code::kTimeout);

  auto client = Socket::Create(SocketType::kStream);
  ASSERT_TRUE(client.ok());
  // Connect completes against the listen queue before Accept is called.
  ASSERT_TRUE(client->Connect(card, milliseconds(5000)).ok());
  ASSERT_TRUE(client->SetNoDelay(true).ok());
  auto peer = listener.Accept(milliseconds(5000));
  ASSERT_TRUE(peer.ok()) << peer.status().ToString();
  EXPECT_EQ(*peer->PeerEndpoint(), *client->LocalEndpoint());

  ASSERT_TRUE(client->Send("\x40\xBF\x00\x00\x00\x00\x00\x01?", 9).ok());
  char got[9];
  size_t have = 0;
  ASSERT_TRUE(peer->SetReceiveTimeout(2000).ok());
  // A stream may deliver the 9 bytes in pieces, so the loop reads until all have arrived; a
  // zero-byte read fails the assertion.
  while (have < sizeof got) {
    auto n = peer->Receive(got + have, sizeof got - have);
    ASSERT_TRUE(n.ok() && *n > 0);
    have += *n;
  }
  EXPECT_EQ(got[8], '?');
  ASSERT_TRUE(peer->Send("1\r\x06", 3).ok());

  ASSERT_TRUE(client->SetReceiveTimeout(2000).ok());
  char answer[8];
  auto r = client->Receive(answer, sizeof answer);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::string(answer, *r), "1\r\x06");

  ASSERT_TRUE(client->SetReceiveTimeout(30).ok());
  EXPECT_EQ(client->Receive(answer, sizeof answer).status().code(), Code::kTimeout);
  EXPECT_EQ(LastSocketError(), 10060);

  // Closing the peer makes the client's next Receive succeed with zero bytes rather than fail.
  peer->Close();
  ASSERT_TRUE(client->SetReceiveTimeout(2000).ok());
  auto end = client->Receive(answer, sizeof answer);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, 0u);  // orderly close, as recv reports it
}

TEST(SocketTest, TcpConnectRefusedIsConnectionReset) {
  Ipv4Endpoint gone;
  { Socket s = BoundSocket(SocketType::kStream, 0, &gone); }
  // The bounded and the unbounded connect paths must both report a refusal the same way.
  for (Timeout timeout : {Timeout(5000), kWaitForever}) {
    auto client = Socket::Create(SocketType::kStream);
    ASSERT_TRUE(client.ok());
    SetLastSocketError(0);
    Status st = client->Connect(gone, timeout);
    EXPECT_EQ(st.code(), Code::kClosed) << st.ToString();
    EXPECT_EQ(LastSocketError(), 10054);
    // Without a call kind, the status still maps to the same number.
    EXPECT_EQ(WsaErrorFromStatus(st), 10054);
  }
}

TEST(SocketTest, ShutdownWakesABlockedDatagramReceive) {
  Ipv4Endpoint where;
  Socket server = BoundSocket(SocketType::kDatagram, 0, &where);
  // Starts as an error, so a reader that never assigns a result fails the test.
  Result<size_t> seen = Status(Code::kOsError, "not yet");
  std::thread reader([&] {
    char b[8];
    seen = server.ReceiveFrom(b, sizeof b, nullptr);  // no time-out set
  });
  // Gives the reader time to block inside ReceiveFrom before Shutdown is called.
  std::this_thread::sleep_for(milliseconds(20));
  server.Shutdown();
  reader.join();
  ASSERT_TRUE(seen.ok()) << seen.status().ToString();
  // A receive woken by a shutdown looks like an empty success, not an error.
  EXPECT_EQ(*seen, 0u);
}

TEST(SocketTest, LastErrorIsPerThread) {
  SetLastSocketError(10054);
  int other = -1;
  // A fresh thread sees 0, whatever value the main thread has set.
  std::thread([&] { other = LastSocketError(); }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(LastSocketError(), 10054);
}

}  // namespace
}  // namespace socket_test
}  // namespace zimo::platform
