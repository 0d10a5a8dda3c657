// Create, close and device control: the card interface's codes, carried out
// with vendor requests, each run under the device's I/O-control mutex.
#include <algorithm>
#include <cstring>

#include "usb/device_extension.h"

namespace zimo::drivers::usb {

namespace {

using kernel::Irp;

// Line codes insist on an output length of exactly this many bytes, and a served line code reports
// this count back as its reply.
constexpr uint32_t kLineBytes = sizeof(LineIoBlock);
// The bits codes need at least this many bytes both in the input length and in the system buffer
// itself.
constexpr size_t kBitsBytes = sizeof(ZimoDprBitsRecord);

// The request's buffers: the system buffer (max(input, output) bytes,
// starting as the input) and the caller's own output buffer.
struct Request {
  // The two lengths come from the current stack location and can differ from the real system
  // buffer size, so each accessor that reads the buffer bounds itself by one or both.
  Irp& irp;
  uint32_t input_length;
  uint32_t output_length;

  uint8_t* buffer() { return irp.system_buffer.data(); }
  size_t buffer_size() const { return irp.system_buffer.size(); }
  // Reinterprets the system buffer in place; the caller first checks that buffer_size() holds a
  // whole LineIoBlock, as RunCardCode does before calling this.
  LineIoBlock& Line() { return *reinterpret_cast<LineIoBlock*>(buffer()); }
  ZimoDprBitsRecord& Bits() { return *reinterpret_cast<ZimoDprBitsRecord*>(buffer()); }
  // The 32-bit argument some write codes take in the caller's output buffer.
  bool OutputArgument(uint32_t* value) const {
    // This reads the caller's user buffer, not the system buffer; with fewer than four bytes there
    // the write codes that need it do nothing yet still succeed.
    if (irp.user_buffer.size() < 4) return false;
    std::memcpy(value, irp.user_buffer.data(), 4);
    return true;
  }
  uint32_t U32() {
    uint32_t v = 0;
    // At most four bytes, bounded by both the buffer and the input length; missing high bytes stay
    // zero, so an input of two bytes 0x34 0x12 gives 0x1234 on a little-endian host.
    std::memcpy(&v, buffer(), std::min<size_t>({4, buffer_size(), input_length}));
    return v;
  }
  // Counts up to the first NUL, but an unterminated input counts as its whole input_length.
  size_t TextLength() { return strnlen(reinterpret_cast<const char*>(buffer()), input_length); }
};

// These five codes all exchange one LineIoBlock in place and take the shared size check in
// RunCardCode.
bool IsLineCode(uint32_t code) {
  return code == IOCTL_ZIMO_BUS_GET_LINE || code == IOCTL_ZIMO_DPR_GET_LINE ||
         code == IOCTL_ZIMO_BUS_CONTROL_RESPONSE || code == IOCTL_ZIMO_DPR_CONTROL_RESPONSE ||
         code == IOCTL_ZIMO_BUS_GET_LINE_EX;
}

// Stores status and byte count in the IRP before handing it back, and returns the status so a
// dispatcher can return it directly.
NTSTATUS Complete(DeviceExtension& ext, Irp& irp, NTSTATUS status, uint64_t information) {
  irp.io_status.status = status;
  irp.io_status.information = information;
  ext.kernel().CompleteRequest(irp);
  return status;
}

}  // namespace

// Opens are refused until the device has started; each accepted open adds to open_handles, which
// DispatchClose takes back.
NTSTATUS DispatchCreate(kernel::DeviceObject* device, Irp& irp) {
  DeviceExtension& ext = Ext(device);
  if (!ext.started) return Complete(ext, irp, kernel::kStatusUnsuccessful, 0);
  ++ext.open_handles;
  return Complete(ext, irp, kernel::kStatusSuccess, 0);
}

NTSTATUS DispatchClose(kernel::DeviceObject* device, Irp& irp) {
  DeviceExtension& ext = Ext(device);
  --ext.open_handles;
  return Complete(ext, irp, kernel::kStatusSuccess, 0);
}

// Card codes run one at a time under ioctl_mu, maintenance codes run without it, and any other
// device type fails; the reply count becomes the IRP's information.
NTSTATUS DispatchControl(kernel::DeviceObject* device, Irp& irp) {
  DeviceExtension& ext = Ext(device);
  // A removed device fails at once, before the remove lock is tried.
  if (ext.removed) return Complete(ext, irp, kernel::kStatusUnsuccessful, 0);
  NTSTATUS status = ext.remove_lock.Acquire();
  if (!kernel::NtSuccess(status)) return Complete(ext, irp, status, 0);
  const uint32_t code = irp.CurrentStackLocation().io_control_code;
  uint64_t reply = 0;
  if (DeviceTypeOf(code) == kZimoDeviceType) {
    std::lock_guard lock(ext.ioctl_mu);
    status = RunCardCode(ext, code, irp, &reply);
  } else if (DeviceTypeOf(code) == kMaintenanceDeviceType) {
    status = RunMaintenanceCode(ext, code, irp, &reply);
  } else {
    status = kernel::kStatusInvalidParameter;
  }
  // The request is completed before the remove lock is released, so the device stays held until
  // completion is done.
  Complete(ext, irp, status, reply);
  ext.remove_lock.Release();
  return status;
}

// The reply starts at zero, so every early return reports no bytes.
NTSTATUS RunCardCode(DeviceExtension& ext, uint32_t code, Irp& irp, uint64_t* reply) {
  const kernel::IoStackLocation& location = irp.CurrentStackLocation();
  Request r{irp, location.input_length, location.output_length};
  *reply = 0;
  // Every card code fails here while the response buffer is empty, before the request's buffers
  // are touched.
  if (ext.card.response.empty()) return kernel::kStatusUnsuccessful;  // going away

  if (IsLineCode(code)) {
    // One record in both directions.
    if (r.output_length != kLineBytes || r.buffer_size() < kLineBytes) {
      // A wrong size is not an error: the request succeeds with a reply of zero bytes.
      return kernel::kStatusSuccess;
    }
    LineIoBlock& line = r.Line();
    // Both GET_LINE codes share GetLineUsb, with the flag set for the DPR code; GET_LINE_EX does
    // one read; the two control-response codes fall to the last branch.
    if (code == IOCTL_ZIMO_BUS_GET_LINE || code == IOCTL_ZIMO_DPR_GET_LINE) {
      GetLineUsb(ext, line, code == IOCTL_ZIMO_DPR_GET_LINE);
    } else if (code == IOCTL_ZIMO_BUS_GET_LINE_EX) {
      ReadLineUsbOnce(ext, line);
    } else {
      GetControlResponseUsb(ext, line);
    }
    *reply = kLineBytes;
    return kernel::kStatusSuccess;
  }

  switch (code) {
    // ---- Interrupts and events: no interrupt line.
    case IOCTL_ZIMO_INTR_ENABLE:
    // There is no interrupt line, so enable and disable are accepted and do nothing.
    case IOCTL_ZIMO_INTR_DISABLE:
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_ADD_EVENT:
      return AddEvent(ext, irp);
    case IOCTL_ZIMO_REMOVE_EVENT:
      return RemoveEvent(ext, irp);

    // ---- The text channel (bus and mailbox codes alike).
    case IOCTL_ZIMO_BUS_FLUSH:
    case IOCTL_ZIMO_DPR_FLUSH:
      FlushUsb(ext);
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_BUS_READ_READY:
    case IOCTL_ZIMO_DPR_READ_READY:
      *reply = ReadReadyUsb(ext);
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_BUS_SEND_LINE:
    case IOCTL_ZIMO_DPR_SEND_LINE:
      // The writer gets both the text length up to the NUL and the full input length.
      WriteLineUsb(ext, reinterpret_cast<const char*>(r.buffer()), r.TextLength(), r.input_length);
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_BUS_SEND_CHAR:
    case IOCTL_ZIMO_DPR_SEND_CHAR:
      if (r.input_length >= 1) *reply = WriteCharUsb(ext, static_cast<char>(r.buffer()[0]));
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_DPR_SEND_CONTROL:
      if (r.input_length >= 1) {
        // The control byte goes out directly as the send-char vendor request, and the reply is 1
        // whatever VendorOut returns.
        VendorOut(ext, vendor::kSendChar, r.buffer()[0], 0, {});
        *reply = 1;
      }
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_BUS_GET_ERROR:
    case IOCTL_ZIMO_DPR_GET_ERROR:
      *reply = static_cast<uint32_t>(ext.last_card_error.load());
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_PORT_WRITE:
      // Byte 0 and byte 1 are the port write's two arguments; shorter input writes nothing.
      if (r.input_length >= 2) PortWriteUsb(ext, r.buffer()[0], r.buffer()[1]);
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_PORT_READ:
      if (r.input_length >= 1) *reply = PortReadUsb(ext, r.buffer()[0]);
      return kernel::kStatusSuccess;

    // ---- DPR memory.
    case IOCTL_ZIMO_DPR_READ:
      // The offset comes from the first four input bytes, and the data read back lands in the same
      // system buffer, over that input.
      if (r.input_length >= 4) *reply = ReadDpramUsb(ext, r.U32(), r.buffer(), r.output_length);
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_DPR_WRITE: {
      uint32_t offset;
      // The offset comes from the caller's output buffer, while the data written is the whole
      // input.
      if (r.OutputArgument(&offset)) WriteDpramUsb(ext, offset, r.buffer(), r.input_length);
      return kernel::kStatusSuccess;
    }
    case IOCTL_ZIMO_DPR_GET_BITS:
    case IOCTL_ZIMO_DPR_SET_BITS:
    case IOCTL_ZIMO_DPR_GET_BIT:
    case IOCTL_ZIMO_DPR_SET_BIT: {
      // A short record succeeds with no reply rather than failing.
      if (r.input_length < kBitsBytes || r.buffer_size() < kBitsBytes) {
        return kernel::kStatusSuccess;
      }
      ZimoDprBitsRecord& bits = r.Bits();
      // The get codes share GetMemBitsUsb, with the flag set for the single bit; SET_BIT is the
      // last branch.
      if (code == IOCTL_ZIMO_DPR_GET_BITS || code == IOCTL_ZIMO_DPR_GET_BIT) {
        GetMemBitsUsb(ext, bits, code == IOCTL_ZIMO_DPR_GET_BIT);
      } else if (code == IOCTL_ZIMO_DPR_SET_BITS) {
        SetMemBitsUsb(ext, bits);
      } else {
        SetMemBitUsb(ext, bits);
      }
      *reply = kBitsBytes;
      return kernel::kStatusSuccess;
    }
    // Always answers 1, as the DPR is always reported as available.
    case IOCTL_ZIMO_DPR_AVAILABLE:
      *reply = 1;
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_DPR_READ_WORD:  // the gather control on this driver
      if (r.input_length >= 4) {
        uint16_t on, period;
        // The first two input bytes are read as the on value and the next two as the period.
        std::memcpy(&on, r.buffer(), 2);
        std::memcpy(&period, r.buffer() + 2, 2);
        GatherControlUsb(ext, on, period);
      }
      return kernel::kStatusSuccess;

    // ---- Identification.
    case IOCTL_ZIMO_GET_VERSION:
    // Both codes share GetIdentText, keyed "VER" or "DATE", with the text written into the system
    // buffer and bounded by the smaller of output length and buffer size.
    case IOCTL_ZIMO_GET_DATE:
      *reply = GetIdentText(ext, code == IOCTL_ZIMO_GET_VERSION ? "VER" : "DATE",
                            reinterpret_cast<char*>(r.buffer()),
                            std::min<size_t>(r.output_length, r.buffer_size()));
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_GET_CARD_TYPE: {
      // The card type is fetched even when the output is too short to take it; in that case the
      // reply stays 0.
      const uint32_t type = GetCardTypeUsb(ext);
      if (r.output_length >= 4) {
        std::memcpy(r.buffer(), &type, 4);
        *reply = 4;
      }
      return kernel::kStatusSuccess;
    }
    case IOCTL_ZIMO_GET_I10:
      *reply = GetI10Usb(ext);
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_GET_LINK_LIST: {
      // The count asked for is output_length / 4, capped at kLinkListEntries; for example, 10
      // output bytes ask for 2 entries and reply 8 bytes.
      uint32_t values[kLinkListEntries] = {};
      const uint32_t n =
          GetLinkListUsb(ext, values, std::min<size_t>(r.output_length / 4, kLinkListEntries));
      std::memcpy(r.buffer(), values, n * 4);
      *reply = n * 4;
      return kernel::kStatusSuccess;
    }
    case IOCTL_ZIMO_GET_POS_SCALES:
    case IOCTL_ZIMO_GET_VEL_SCALES: {
      // The same as the link list, capped at 32 entries, with the flag set for velocity scales.
      uint32_t values[32] = {};
      const uint32_t n = GetScalesUsb(ext, code == IOCTL_ZIMO_GET_VEL_SCALES, values,
                                      std::min<size_t>(r.output_length / 4, 32));
      std::memcpy(r.buffer(), values, n * 4);
      *reply = n * 4;
      return kernel::kStatusSuccess;
    }

    // ---- Housekeeping and the USB card's own transfers.
    case IOCTL_ZIMO_RESET_CARD:
      ResetCardUsb(ext);
      return kernel::kStatusSuccess;
    // The block is read into the system buffer, bounded like the identification text.
    case IOCTL_ZIMO_GET_RESPONSE_BLOCK:
      *reply = GetResponseBlockUsb(
          ext, reinterpret_cast<char*>(r.buffer()),
          static_cast<uint32_t>(std::min<size_t>(r.output_length, r.buffer_size())));
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_SEND_BLOCK:
      // SEND_BLOCK sends only the text up to the first NUL, unlike DOWNLOAD_BLOCK, which sends the
      // whole input.
      VendorOut(ext, vendor::kSendBlock, 0, 0, std::span(r.buffer(), r.TextLength()));
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_DOWNLOAD_BLOCK:
      // A block the card did not take fails here, so that the status read
      // after it cannot pass off the previous block's status as its own.
      if (!VendorOut(ext, vendor::kDownloadBlock, 0, 0, std::span(r.buffer(), r.input_length))) {
        return kernel::kStatusUnsuccessful;
      }
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_DOWNLOAD_STATUS: {
      uint8_t word[4] = {};
      // Only a whole status word is an answer: nothing (a silent or stalled
      // card) or a cut word fails the request, since a zero or a word with
      // its top byte lost would say lines were taken that were not.
      if (VendorIn(ext, vendor::kDownloadStatus, 0, 0, word) != sizeof word) {
        return kernel::kStatusUnsuccessful;
      }
      uint32_t status;
      // The four bytes are taken as a host-order u32 and returned as the reply.
      std::memcpy(&status, word, 4);
      *reply = status;
      return kernel::kStatusSuccess;
    }
    case IOCTL_ZIMO_VALUE_BLOCK: {
      uint32_t value;
      // The 32-bit argument comes from the output buffer and only its low 16 bits become the
      // vendor value; the data is the whole input.
      if (r.OutputArgument(&value)) {
        VendorOut(ext, vendor::kValueBlock, static_cast<uint16_t>(value & 0xFFFF), 0,
                  std::span(r.buffer(), r.input_length));
      }
      return kernel::kStatusSuccess;
    }
    case IOCTL_ZIMO_ROT_PUT:
      *reply = RotBufPutUsb(ext, std::span(r.buffer(), r.input_length));
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_ROT_STATUS:
      *reply = RotBufStatusUsb(ext);
      return kernel::kStatusSuccess;
    // An input of exactly one byte still gives 0, because the u16 is read only from two bytes on.
    case IOCTL_ZIMO_ROT_INIT:
      // The buffer value: a u16, or the low 16 bits of a u32 (0 without input).
      RotBufInitUsb(ext, r.input_length >= 2 ? static_cast<uint16_t>(r.U32() & 0xFFFF) : 0);
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_VENDOR_REQUEST:
      // Byte 0 names the request; the span reuses the same buffer, bounded by the output length,
      // so answer data replaces the input.
      if (r.input_length >= 1) {
        *reply = RawVendorRequestUsb(
            ext, r.buffer()[0],
            std::span(r.buffer(), std::min<size_t>(r.output_length, r.buffer_size())));
      }
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_HOSTROT_REQ_E9:
      HostRotBufUsb(ext, vendor::kHostRotaryE9);
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_HOSTROT_REQ_E8:
    // The init code issues the same E8 request as REQ_E8.
    case IOCTL_ZIMO_HOSTROT_INIT:
      HostRotBufUsb(ext, vendor::kHostRotaryE8);
      return kernel::kStatusSuccess;
    case IOCTL_ZIMO_HOSTROT_REQ_E7:
      HostRotBufUsb(ext, vendor::kHostRotaryE7);
      return kernel::kStatusSuccess;
    // This code passes the caller's user buffer, not the system buffer.
    case IOCTL_ZIMO_HOSTROT_PUT:
      *reply = HostRotPutUsb(ext, irp.user_buffer);
      return kernel::kStatusSuccess;

    // ---- Codes that succeed without effect.
    case IOCTL_ZIMO_RESERVED_8DC:
    case IOCTL_ZIMO_RESERVED_8E0:
    case 0x1D084C:
    case 0x1D0850:
    case 0x1D095C:
    case 0x1D0960:
    case 0x1D0968:
      return kernel::kStatusSuccess;

    default:
      // Unknown codes, and the codes only the PCI driver serves.
      return kernel::kStatusInvalidParameter;
  }
}

}  // namespace zimo::drivers::usb
