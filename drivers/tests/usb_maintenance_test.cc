// ZimoUSB's maintenance codes: descriptors and pipes, raw requests, the USB
// controller's memory, bulk transfers, and isochronous transfers and the
// stream.
#include <chrono>
#include <thread>

#include "usb_fixture.h"

namespace zimo::drivers::testing {
namespace usb_maintenance_test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace u = usb;

std::vector<uint8_t> Pipe(uint32_t index) { return RecordBytes(index); }

// The device descriptor is the standard 18 bytes, so a buffer of exactly that size gets all of it;
// the configuration descriptor is then read twice, first with a 9-byte buffer and then with a
// 200-byte one.
TEST_F(UsbTest, DescriptorsAndThePipesOfTheSelectedInterface) {
  const int card = AddCard();
  UsbReply r = Query(u::IOCTL_ZIMOUSB_GET_DEVICE_DESCRIPTOR, 18);
  ASSERT_EQ(r.count, 18u);
  EXPECT_EQ(r.Text(), Port(card).DeviceDescriptor());
  r = Query(u::IOCTL_ZIMOUSB_GET_CONFIG_DESCRIPTOR, 9);
  EXPECT_EQ(r.count, 9u);
  // With 200 bytes of room the whole configuration comes back, and count tells how much of the
  // buffer is valid, so the text is cut to count before the comparison.
  r = Query(u::IOCTL_ZIMOUSB_GET_CONFIG_DESCRIPTOR, 200);
  EXPECT_EQ(r.Text().substr(0, r.count), Port(card).ConfigurationDescriptor());

  r = Query(u::IOCTL_ZIMOUSB_GET_PIPE_INFO, 256);
  // The reply is one InterfaceRecord followed by one PipeRecord per pipe, here 4, and the record's
  // own length field must equal the bytes returned.
  ASSERT_EQ(r.count, sizeof(u::InterfaceRecord) + 4 * sizeof(u::PipeRecord));
  const auto head = FromBytes<u::InterfaceRecord>(r.out);
  EXPECT_EQ(head.length, r.count);
  EXPECT_EQ(head.pipe_count, 4);
  // Endpoints in interface order, using USB's encoding: the high address bit marks an IN endpoint,
  // and pipe type 2 is bulk, 1 isochronous. So pipe 0 is bulk in, pipes 1 and 2 bulk out, pipe 3
  // isochronous in.
  const struct { uint8_t address, type; } expected[] = {{0x81, 2}, {0x01, 2}, {0x02, 2}, {0x83, 1}};
  for (size_t i = 0; i < 4; ++i) {
    const auto pipe = FromBytes<u::PipeRecord>(r.out, sizeof(head) + i * sizeof(u::PipeRecord));
    EXPECT_EQ(pipe.endpoint_address, expected[i].address) << i;
    EXPECT_EQ(pipe.pipe_type, expected[i].type) << i;
    EXPECT_EQ(pipe.max_transfer_size, 0xFFFFu) << i;
    EXPECT_NE(pipe.pipe_handle, 0u) << i;
  }

  // Each case sends the string index followed by language id 0x0409 in little-endian bytes. Index
  // 2 with 255 bytes of room succeeds, no room at all is invalid parameter, and index 9 is refused
  // by the card, giving unsuccessful.
  struct StringCase {
    uint8_t index;
    size_t out;
    NTSTATUS status;
  } strings[] = {
      {2, 255, kernel::kStatusSuccess}, {2, 0, kInvalidParameter}, {9, 255, kUnsuccessful}};
  for (const StringCase& c : strings) {
    r = Ioctl(u::IOCTL_ZIMOUSB_GET_STRING_DESCRIPTOR, {c.index, 0, 0x09, 0x04}, c.out);
    EXPECT_EQ(r.status, c.status) << static_cast<int>(c.index) << " " << c.out;
  }
  r = Ioctl(u::IOCTL_ZIMOUSB_GET_STRING_DESCRIPTOR, {1, 0, 0x09, 0x04}, 255);
  // Index 1 is a 10-byte string descriptor: a length byte of 10, descriptor type 3, then four
  // 16-bit characters.
  EXPECT_EQ(r.Text().substr(0, r.count), "\x0A\x03Z\0i\0m\0o\0"s);
}

TEST_F(UsbTest, DriverVersionAndLastError) {
  const int card = AddCard();
  // The version record is 6 bytes; a buffer one byte short fails with unsuccessful rather than
  // invalid parameter.
  UsbReply r = Query(u::IOCTL_ZIMOUSB_GET_DRIVER_VERSION, 6);
  EXPECT_EQ(r.status, kernel::kStatusSuccess);
  EXPECT_EQ(r.count, 6u);
  const auto version = FromBytes<u::DriverVersion>(r.out);
  EXPECT_EQ(version.major, 1);
  EXPECT_EQ(version.minor, 1);
  EXPECT_EQ(version.build, 0);
  EXPECT_EQ(Query(u::IOCTL_ZIMOUSB_GET_DRIVER_VERSION, 5).status, kUnsuccessful);

  // After a clean start the last USB error is 0, and a 3-byte buffer is too small to receive it.
  EXPECT_EQ(LastUsbError(), 0);
  EXPECT_EQ(Query(u::IOCTL_ZIMOUSB_GET_LAST_ERROR, 3).status, kUnsuccessful);
  // A stalled ready-word request makes the read return count 0 and records the stall as the last
  // USB error.
  Port(card).ScriptFault(usbreq::kReadyWord, cardsim::UsbFault::kStall);
  EXPECT_EQ(Query(IOCTL_ZIMO_BUS_READ_READY).count, 0u);
  EXPECT_EQ(LastUsbError(), kernel::usb::kUsbdStall);
}

TEST_F(UsbTest, ControllerMemoryLoadsSendEveryByte) {
  const int card = AddCard();
  std::vector<uint8_t> image(1000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 1);
  Port(card).ClearLog();
  // The download goes out in load requests of at most 512 bytes, each carrying its target address
  // in setup.value.
  EXPECT_EQ(Ioctl(u::IOCTL_ZIMOUSB_RAM_DOWNLOAD, image).status, kernel::kStatusSuccess);
  // 512 bytes, then the 488 left over as a short block.
  std::vector<std::pair<uint16_t, size_t>> blocks;
  for (const auto& q : Requests(card, usbreq::kLoadController)) {
    blocks.push_back({q.setup.value, q.data_bytes});
  }
  EXPECT_EQ(blocks, (std::vector<std::pair<uint16_t, size_t>>{{0, 512}, {512, 488}}));
  EXPECT_EQ(Port(card).controller_memory(0, 1000), std::string(image.begin(), image.end()));

  // The direct form: 64-byte pieces from a start address.
  Port(card).ClearLog();
  std::vector<uint8_t> data(130, 0x42);
  // The start address is a u16 input record, and the bytes to write travel in the output buffer.
  const std::vector<uint8_t> start = RecordBytes(uint16_t{0x2000});
  kernel::DeviceIoResult w =
      host_->kernel().DeviceIoControl(*files_[0], u::IOCTL_ZIMOUSB_RAM_WRITE, start, data);
  EXPECT_EQ(w.status, kernel::kStatusSuccess);
  blocks.clear();
  for (const auto& q : Requests(card, usbreq::kLoadController)) {
    blocks.push_back({q.setup.value, q.data_bytes});
  }
  // 130 bytes split as 64 + 64 + 2, each piece at start + 64·n: 0x2000, 0x2040, 0x2080.
  EXPECT_EQ(blocks,
            (std::vector<std::pair<uint16_t, size_t>>{{0x2000, 64}, {0x2040, 64}, {0x2080, 2}}));
  std::vector<uint8_t> empty;
  // An empty write is refused with invalid parameter.
  w = host_->kernel().DeviceIoControl(*files_[0], u::IOCTL_ZIMOUSB_RAM_WRITE, start, empty);
  EXPECT_EQ(w.status, kInvalidParameter);
}

TEST_F(UsbTest, VendorRequestRecords) {
  const int card = AddCard();
  // In: the identification bytes come back into the buffer.
  u::VendorRequestRecord in{usbreq::kIdentify, 0, 0, 0, 7, 1, 0};
  UsbReply r = Ioctl(u::IOCTL_ZIMOUSB_VENDOR_REQUEST, RecordBytes(in), sizeof(in));
  EXPECT_EQ(r.count, 7u);
  const auto id = cardsim::UsbIdentityRow(Port(card).identity_row()).Bytes();
  EXPECT_EQ(std::memcmp(r.out.data(), id.data(), 7), 0);
  // More than the buffer holds is never asked for.
  in.length = 500;
  Port(card).ClearLog();
  Ioctl(u::IOCTL_ZIMOUSB_VENDOR_REQUEST, RecordBytes(in), sizeof(in));
  // The request that goes out is capped at the output buffer's size, here sizeof(in), not the 500
  // asked for.
  EXPECT_EQ(Port(card).vendor_requests().at(0).setup.length, sizeof(in));

  // Out: the driver's own bytes 0, 1, 2, ..., or the record's byte alone.
  u::VendorRequestRecord out{usbreq::kWriteDpr, 0, 0x300, 0, 5, 0, 0};
  // An out request of 5 bytes writes 0..4 at DPR 0x300 and returns count 0; the next one, of
  // length 1, writes only the record's last byte, 0x7E, at 0x305.
  EXPECT_EQ(Ioctl(u::IOCTL_ZIMOUSB_VENDOR_REQUEST, RecordBytes(out), sizeof(out)).count, 0u);
  out = u::VendorRequestRecord{usbreq::kWriteDpr, 0, 0x305, 0, 1, 0, 0x7E};
  Ioctl(u::IOCTL_ZIMOUSB_VENDOR_REQUEST, RecordBytes(out), sizeof(out));
  uint8_t dpr[6];
  Card(card).memory().ReadDpr(0x300, dpr, 6);
  EXPECT_EQ(std::string(dpr, dpr + 6), "\0\x01\x02\x03\x04\x7E"s);
  // A one-byte input is shorter than a VendorRequestRecord, so the driver refuses it.
  EXPECT_EQ(Ioctl(u::IOCTL_ZIMOUSB_VENDOR_REQUEST, {usbreq::kIdentify}, 10).status,
            kInvalidParameter);

  // Class and vendor requests by type and recipient, data in the caller's buffer.
  struct Case {
    u::ClassVendorRequest request;
    size_t in_length;
    NTSTATUS status;
    uint64_t count;
  } cases[] = {
      {{1, 2, 0, 0, usbreq::kIdentify, 0, 0, 0}, 10, kernel::kStatusSuccess, 7},
      {{1, 1, 0, 0, usbreq::kIdentify, 0, 0, 0}, 10, kUnsuccessful, 0},  // no class requests
      {{1, 3, 0, 0, usbreq::kIdentify, 0, 0, 0}, 10, kInvalidParameter, 0},
      {{1, 2, 4, 0, usbreq::kIdentify, 0, 0, 0}, 10, kInvalidParameter, 0},
      {{1, 2, 0, 0, usbreq::kIdentify, 0, 0, 0}, 9, kInvalidParameter, 0},
  };
  // The record is padded or cut to in_length: 10 bytes are accepted and 9 are refused. Type 2
  // (vendor) succeeds with 7 bytes; type 1 (class) reaches the card and fails; type 3 and
  // recipient 4 are refused before anything is sent.
  for (const Case& c : cases) {
    std::vector<uint8_t> input = RecordBytes(c.request);
    input.resize(c.in_length);
    std::vector<uint8_t> data(7);
    const kernel::DeviceIoResult res = host_->kernel().DeviceIoControl(
        *files_[0], u::IOCTL_ZIMOUSB_CLASS_VENDOR_REQUEST, input, data);
    EXPECT_EQ(res.status, c.status) << static_cast<int>(c.request.type) << " " << c.in_length;
    EXPECT_EQ(res.information, c.count);
  }
}

TEST_F(UsbTest, PipesBulkTransfersAndTheirChecks) {
  const int card = AddCard();
  // Every bulk call takes the pipe index as input and uses data as the buffer in both directions.
  auto transfer = [this](uint32_t code, uint32_t pipe, std::vector<uint8_t>& data) {
    return host_->kernel().DeviceIoControl(*files_[0], code, Pipe(pipe), data);
  };
  std::vector<uint8_t> command = Bytes("I10\r");
  // Pipe 1 is bulk out, so all 4 command bytes are written; pipe 0, bulk in, then returns the
  // 9-byte reply: the line, a carriage return and an ACK byte.
  kernel::DeviceIoResult r = transfer(u::IOCTL_ZIMOUSB_BULK_WRITE, 1, command);
  EXPECT_EQ(r.status, kernel::kStatusSuccess);
  EXPECT_EQ(r.information, 4u);
  std::vector<uint8_t> reply(64);
  r = transfer(u::IOCTL_ZIMOUSB_BULK_READ, 0, reply);
  EXPECT_EQ(r.information, 9u);
  EXPECT_EQ(std::string(reply.begin(), reply.begin() + 9), "3713707\r\x06");

  // A pipe index equal to the pipe count, and a pipe of the wrong kind.
  EXPECT_EQ(transfer(u::IOCTL_ZIMOUSB_BULK_READ, 4, reply).status, kInvalidParameter);
  // Pipe 3 exists but is isochronous, so a bulk read on it is refused, just as the index 4 that
  // equals the pipe count is.
  EXPECT_EQ(transfer(u::IOCTL_ZIMOUSB_BULK_READ, 3, reply).status, kInvalidParameter);
  EXPECT_EQ(Ioctl(u::IOCTL_ZIMOUSB_ABORT_PIPE, Pipe(4)).status, kInvalidParameter);
  EXPECT_EQ(Ioctl(u::IOCTL_ZIMOUSB_RESET_PIPE, Pipe(4)).status, kInvalidParameter);
  // Reset and abort accept any existing pipe, the isochronous one included.
  EXPECT_EQ(Ioctl(u::IOCTL_ZIMOUSB_RESET_PIPE, Pipe(0)).status, kernel::kStatusSuccess);
  EXPECT_EQ(Ioctl(u::IOCTL_ZIMOUSB_ABORT_PIPE, Pipe(3)).status, kernel::kStatusSuccess);

  // Interfaces: the one setting there is, and one that is not.
  EXPECT_EQ(Ioctl(u::IOCTL_ZIMOUSB_SET_INTERFACE, {0, 0}).status, kernel::kStatusSuccess);
  // The interface has only alternate setting 0; setting 1 is refused.
  EXPECT_EQ(Ioctl(u::IOCTL_ZIMOUSB_SET_INTERFACE, {0, 1}).status, kInvalidParameter);
  const UsbReply info = Query(u::IOCTL_ZIMOUSB_GET_PIPE_INFO, 256);
  EXPECT_EQ(info.count, sizeof(u::InterfaceRecord) + 4 * sizeof(u::PipeRecord));
  // The selection asked for the same transfer size on every pipe.
  for (size_t i = 0; i < 4; ++i) {
    const auto pipe =
        FromBytes<u::PipeRecord>(info.out, sizeof(u::InterfaceRecord) + i * sizeof(u::PipeRecord));
    EXPECT_EQ(pipe.max_transfer_size, 0xFFFFu) << i;
  }
  // The new pipe handles work.
  r = transfer(u::IOCTL_ZIMOUSB_BULK_WRITE, 1, command);
  EXPECT_EQ(r.status, kernel::kStatusSuccess);

  // Frames run on; a port reset leaves the device configured.
  const uint32_t f1 = FromBytes<uint32_t>(Query(u::IOCTL_ZIMOUSB_GET_FRAME_NUMBER, 4).out);
  // Frames keep advancing while the test sleeps, so the second number is larger than the first.
  std::this_thread::sleep_for(5ms);
  const uint32_t f2 = FromBytes<uint32_t>(Query(u::IOCTL_ZIMOUSB_GET_FRAME_NUMBER, 4).out);
  EXPECT_NE(f1, 0u);
  EXPECT_GT(f2, f1);
  // Three bytes cannot hold the 32-bit frame number.
  EXPECT_EQ(Query(u::IOCTL_ZIMOUSB_GET_FRAME_NUMBER, 3).status, kInvalidParameter);
  EXPECT_EQ(Query(u::IOCTL_ZIMOUSB_RESET_PORT).status, kernel::kStatusSuccess);
  EXPECT_EQ(Port(card).configuration(), 1);
  // The four-byte feature request reaches the card and fails there; a two-byte one is too short
  // and is refused first.
  EXPECT_EQ(Ioctl(u::IOCTL_ZIMOUSB_SET_FEATURE, {1, 0, 0, 0}).status, kUnsuccessful);
  EXPECT_EQ(Ioctl(u::IOCTL_ZIMOUSB_SET_FEATURE, {1, 0}).status, kInvalidParameter);
  EXPECT_EQ(Query(u::IOCTL_ZIMOUSB_GET_CURRENT_CONFIG).status, kernel::kStatusSuccess);
  // A code the driver does not serve is refused with invalid parameter.
  EXPECT_EQ(Query(0x2220FC).status, kInvalidParameter);
}

// Each packet carries its frame number first: the packets of one request
// come from consecutive frames.
void ExpectPackets(const std::vector<uint8_t>& buffer, uint32_t packets, uint32_t size,
                   uint32_t per_request) {
  // Layout of an isochronous buffer: all packets' data first (packets·size bytes), then one
  // 12-byte IsoPacketDescriptor per packet.
  const size_t descriptors = size_t{packets} * size;
  for (uint32_t i = 0; i < packets; ++i) {
    const auto d = FromBytes<u::IsoPacketDescriptor>(buffer, descriptors + 12 * i);
    // Offsets restart at each request: with per_request 4 and size 64, packet 5 is at offset 64.
    EXPECT_EQ(d.offset, (i % per_request) * size) << i;
    EXPECT_EQ(d.length, size) << i;
    EXPECT_EQ(d.status, 0u) << i;
    // The first packet of each request has no earlier packet in the same request, so frame
    // continuity is only checked inside a request.
    if (i % per_request == 0) continue;
    const uint32_t frame = FromBytes<uint32_t>(buffer, size_t{i} * size);
    EXPECT_EQ(frame, FromBytes<uint32_t>(buffer, size_t{i - 1} * size) + 1) << i;
  }
}

TEST_F(UsbTest, IsochronousReadsFillDataAndDescriptors) {
  AddCard();
  // Pipe 3, 64-byte packets, 16 packets, 4 per request; the fifth field must be non-zero, as the
  // cases below show.
  const u::IsoParameters p{3, 64, 16, 4, 2};
  // 16·(64 + 12) = 1216 bytes, exactly enough for the data and the descriptors.
  std::vector<uint8_t> buffer(16 * (64 + 12));
  const kernel::DeviceIoResult r = host_->kernel().DeviceIoControl(
      *files_[0], u::IOCTL_ZIMOUSB_ISO_READ, RecordBytes(p), buffer);
  ASSERT_EQ(r.status, kernel::kStatusSuccess);
  // The buffer is filled, yet information reports 0.
  EXPECT_EQ(r.information, 0u);
  ExpectPackets(buffer, 16, 64, 4);

  struct Case {
    u::IsoParameters p;
    size_t out;
    NTSTATUS status;
  } cases[] = {
      {{3, 64, 15, 4, 2}, 15 * 76, kInvalidParameter},  // not whole cycles
      {{3, 64, 16, 0, 2}, 16 * 76, kInvalidParameter},
      {{3, 64, 16, 4, 0}, 16 * 76, kInvalidParameter},
      {{0, 64, 16, 4, 2}, 16 * 76, kInvalidParameter},  // a bulk pipe
      {{4, 64, 16, 4, 2}, 16 * 76, kInvalidParameter},  // no such pipe
      {{3, 64, 16, 4, 2}, 16 * 76 - 1, kUnsuccessful},  // no room
  };
  // 15 packets are not a whole number of 4-packet requests; a buffer one byte short of 16·76 fails
  // with unsuccessful rather than invalid parameter.
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.out);
    EXPECT_EQ(host_->kernel()
                  .DeviceIoControl(*files_[0], u::IOCTL_ZIMOUSB_ISO_READ, RecordBytes(c.p), out)
                  .status,
              c.status)
        << c.p.pipe_index << " " << c.p.packet_count << " " << c.out;
  }
}

TEST_F(UsbTest, AnIsochronousStreamFillsItsRingUntilStopped) {
  AddCard();
  // A ring of 24 packets of 32 bytes each on pipe 3.
  const u::IsoParameters p{3, 32, 24, 4, 2};
  ASSERT_EQ(Ioctl(u::IOCTL_ZIMOUSB_START_ISO_STREAM, RecordBytes(p)).status,
            kernel::kStatusSuccess);
  auto read = [this](uint32_t packets, std::vector<uint8_t>* out) {
    // Reads from the ring need neither a per-request count nor the fifth field, so both are 0.
    const u::IsoParameters q{3, 32, packets, 0, 0};
    out->assign(size_t{packets} * (32 + 12), 0);
    return host_->kernel().DeviceIoControl(*files_[0], u::IOCTL_ZIMOUSB_READ_ISO_BUFFER,
                                           RecordBytes(q), *out);
  };
  // The ring holds 24 packets: once it is full, a read of all of them
  // returns them with their descriptors behind.
  std::vector<uint8_t> out;
  // Bounds the polling so that a stream that never fills fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  kernel::DeviceIoResult r;
  do {
    std::this_thread::sleep_for(40ms);  // 24 frames fill the ring
    r = read(24, &out);
    // A full ring reads as 24·(32 + 12) = 1056 bytes.
    if (r.information == 24 * (32 + 12)) break;
    // Not full yet: what came is whole packets, each with its descriptor.
    ASSERT_EQ(r.information % (32 + 12), 0u);
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(r.information, 24u * (32 + 12));
  for (uint32_t i = 0; i < 24; ++i) {
    // The descriptors follow the 24·32 = 768 data bytes.
    const auto d = FromBytes<u::IsoPacketDescriptor>(out, 24 * 32 + 12 * i);
    EXPECT_EQ(d.length, 32u) << i;
    EXPECT_EQ(d.status, 0u) << i;
  }
  for (uint32_t i = 1; i < 24; ++i) {
    // Each packet begins with its frame number, and these ascend through the ring.
    EXPECT_GT(FromBytes<uint32_t>(out, 32 * i), FromBytes<uint32_t>(out, 32 * (i - 1))) << i;
  }
  // A read whose output does not fit its packets is refused.
  const u::IsoParameters q{3, 32, 2, 0, 0};
  // 89 bytes is not a whole number of 44-byte packets.
  std::vector<uint8_t> odd(2 * 44 + 1);
  EXPECT_EQ(host_->kernel()
                .DeviceIoControl(*files_[0], u::IOCTL_ZIMOUSB_READ_ISO_BUFFER, RecordBytes(q), odd)
                .status,
            kInvalidParameter);

  // Stopped, the last request to end frees the rings.
  EXPECT_EQ(Query(u::IOCTL_ZIMOUSB_STOP_ISO_STREAM).status, kernel::kStatusSuccess);
  // The rings are freed only when the last outstanding request ends, so reads can still succeed
  // for a while after the stop; the loop polls until one fails.
  const auto end = std::chrono::steady_clock::now() + 60s;
  do {
    std::this_thread::sleep_for(5ms);
    r = read(1, &out);
  } while (r.status == kernel::kStatusSuccess && std::chrono::steady_clock::now() < end);
  EXPECT_EQ(r.status, kUnsuccessful);
}

}  // namespace
}  // namespace usb_maintenance_test
}  // namespace zimo::drivers::testing
