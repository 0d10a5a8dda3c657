// The error texts of the library's string table, one per code a user may
// see, and the card-error rules shared by the bus and serial channels.
#include <cctype>
#include <cstring>

#include "internal.h"

namespace jux {
namespace {

// Pairs a numeric error code with its fixed text; ErrorText searches an array of these.
struct Entry {
  long code;
  const char* text;
};

// Grouped by code range: 50 to 67, then 1000, 2000, 3000, 4000 and 5000 blocks. Each block opens
// with a heading entry whose code is a round number. StoreCardError maps card replies onto the 50
// to 67 range.
constexpr Entry kTexts[] = {
    {0, "No errors to report."},
    {50, "ZIMO Error Codes"},
    {51,
     "Command not allowed during motion program execution.  Quit or abort the program "
     "first."},
    {52,
     "Bad or no password.  Enter a valid password before attempting to modify the code.  "
     "(See ZIMO manual for more info)."},
    {53,
     "Syntax error, unrecognized command, or bad program structure (i.e. missing ENDIF or "
     "ENDWHILE)"},
    {54, "Invalid character received (i.e. ASCII value > 128) or serial parity/framing error. "},
    {55, "Command must be an on-line command (see ZIMO manual)."},
    {56, "ZIMO's memory is completely full."},
    {57, "Buffer already in use. An OPEN command was already issued."},
    {58, "Buffer"},
    {59, "Improperly structured program (i.e. missing ENDIF or ENDWHILE)."},
    {60,
     "Both overtravel limits set for a motor in the coordinate system  (see Ix25 or ground "
     "limits on terminal block)."},
    {61, "Previous move not completed.  Issue an ABORTor allow move to complete."},
    {62, "A motor in the coordinate system is open-loop.  Close the loop on the motor with J/."},
    {63,
     "A motor in the coordinate system is not activated.  Set Ix00 to 1 or remove motor from "
     "coordinate system."},
    {64, "No motors in the coordinate system. Define at least 1 motor in the coordinate system."},
    {65,
     "Not pointing to valid program buffer. Use the B command first, or clear out scrambled "
     "buffers."},
    {66, "Running improperly structured program (i.e. missing ENDIF or ENDWHILE)."},
    {67, "Trying to restart program without first doing a J= to go to last position."},
    {1000, "Initialization Errors"},
    {1001, "Out of Memory"},
    {1005, "Bad parameter passed, tagMCardInfo"},
    {1006,
     "No communications established; use simulated communications mode if you are going "
     "to call this function without first establishing communications."},
    {1007, "Max number of cards reached (8)."},
    {1008, "Driver has just been registered,  please reboot."},
    {1009, "Unable to start supporting driver."},
    {1010, "Dual Ported Memory address chosen already in use by another device."},
    {1011, "Bus port address already in use by another device."},
    {2000, "Bus Error Codes"},
    {2001, "Can't find ZIMO (check bus address settings)."},
    {2002, "Bus Receive Timeout (try increasing timeout)."},
    {2003, "No bus communications established  (Try increasing Timeout)"},
    {2004,
     "Bus Send Timeout Error.   Could be a PLC locking out communications.  If so, try "
     "using E51."},
    {3000, "Serial Error Codes"},
    {3001, "Bad port number for initialization (1-16 are valid)."},
    {3002, "Bad baudrate chosen for initialization."},
    {3003,
     "Serial Send Timeout.  Could be a PLC locking out communications.  If so, try using "
     "E51."},
    {3004, "Serial Receive Timeout. Try increasing timeout."},
    {3005, "The hardware detected a break condition."},
    {3006, "The hardware detected a framing error."},
    {3007, "An I/O error occurred during communications with the device."},
    {3008, "A character-buffer overrun has occurred. The next character is lost."},
    {3009, "The hardware detected a parity error."},
    {3010, "The application tried to transmit a character but the output buffer was full."},
    {3011,
     "An input buffer overflow has occurred.  There is either no room in the input buffer, "
     "or a character was received after the end-of-file (EOF) character."},
    {3012,
     "Couldn't find ZIMO board at port or  baudrate specified. Check jumper settings, "
     "cable, timeout."},
    {3013, "CreateFile() API failed.  Communication port may already be in use."},
    {3014, "GetCommState() API failed."},
    {3015, "SetCommState() API failed."},
    {4000, "DPR Error Codes"},
    {4001, "Dual Ported Ram Error"},
    {4002,
     "DPR Send Timeout Error.   Could be a PLC locking out communications.  If so, try "
     "using E51."},
    {4003, "No DPR communications established."},
    {4004, "DPR Receive Timeout (try increasing timeout)."},
    {4005,
     "Intialization error.  Unable to establish communications to DPR.  Check base "
     "address"},
    {5000, "GENERAL Run timer Error"},
    {5001, " String too long (>255).  See GetResponse() "},
    {5002, "Upload Failed"},
    {5003, "Download Failed"},
};

}  // namespace

// Linear scan over the table that returns the first matching entry's text. A code outside the
// table, such as 68 or 1002, gets null, so callers must check before printing.
const char* ErrorText(long code) {
  for (const Entry& e : kTexts) {
    if (e.code == code) return e.text;
  }
  return nullptr;
}

// Always returns 0, so a caller can return its result as the failed call's value. The only effect
// is the code stored through SetError.
int StoreCardError(tagMCardInfo* record, const char* text, size_t length) {
  // Too short to hold an error number: the call fails without a code.
  if (length < 4) return 0;
  // The final character (the CR after the number) is not part of it.
  const size_t end = length - 1;
  // The number is searched for only after the first BEL (7) within the first length-1 characters.
  const char* bel = static_cast<const char*>(std::memchr(text, 7, end));
  // Used when no BEL is found, or when no digit follows it. In the table, 53 is the syntax-error
  // text.
  long code = 53;
  if (bel != nullptr) {
    size_t i = static_cast<size_t>(bel - text);
    while (i < end && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // For "\aERR003\r" (length 8, end 7), i skips from the BEL at 0 to the '0' at 4. Parsing "003"
    // gives n = 3, so the code is 53.
    if (i < end) {
      long n = 0;
      // Digit collection stops once n reaches 100000, which caps n at 999999 and keeps it from
      // overflowing. Any further digits are ignored.
      while (i < end && std::isdigit(static_cast<unsigned char>(text[i])) && n < 100000) {
        n = n * 10 + (text[i] - '0');
        ++i;
      }
      code = 50 + n;
    }
  }
  SetError(record, code);
  return 0;
}

ResponseEnd TakeResponseChar(char c, char* buffer, size_t* length, bool stop_at_cr) {
  // A CTRL-X (24) is dropped only as the very first character. A later one is kept as text.
  if (c == 24 && *length == 0) return ResponseEnd::kNone;
  // The caller must ensure the buffer has room for another character. No bound is checked here.
  buffer[(*length)++] = c;
  if (c == 6) return ResponseEnd::kAck;
  // Without stop_at_cr, a CR is stored as ordinary text. The ACK alone then ends the response.
  if (stop_at_cr && c == '\r') return ResponseEnd::kCr;
  return ResponseEnd::kNone;
}

// Writes a terminator at text[length] or earlier, so the buffer needs length+1 bytes. For kNone,
// kSize and kTimeout nothing is cut.
void CutResponseEnd(char* text, size_t length, ResponseEnd end, bool stop_at_cr) {
  size_t n = length;
  if (end == ResponseEnd::kAck) {
    --n;
    // With stop_at_cr false, "12\r\x06" (length 4) drops the ACK to n=3, then the CR to n=2,
    // leaving "12".
    if (!stop_at_cr && n > 0 && text[n - 1] == '\r') --n;
  } else if (end == ResponseEnd::kCr) {
    --n;
  }
  text[n] = '\0';
}

bool RestOnlyEnded(char* text, size_t length, const ResponseRest& rest) {
  // If no ACK came, the reply's end is unknown, so text may have been lost.
  if (!rest.acked) return false;
  // Example: a 3-byte buffer holding "12\r" whose leftover was just the ACK. The CR is cleared,
  // leaving "12".
  if (rest.dropped == 1) {
    // The ACK alone: the CR before it, if the reply has one, is in the text.
    if (length > 0 && text[length - 1] == '\r') text[length - 1] = '\0';
    return true;
  }
  // Only a CR followed by an ACK may be left over. Any other dropped character means the reply was
  // cut and its text is incomplete.
  return rest.dropped == 2 && rest.before_ack == '\r';
}

}  // namespace jux
