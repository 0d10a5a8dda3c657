// A legacy ISA card's dual-ported RAM as the host's memory bus sees it: the
// card decodes its 16384-byte window at the address in X:$E009 (bits 16-19)
// and X:$E00A (bits 12-15 in its bits 4-7), which it loads from X:$786/$787
// at power-up. The window is the named shared mapping "ZimoIsaDpr%05X" of
// that address (a host maps it by the same name, before or after the card
// decodes there). While the card decodes somewhere, a thread on real time
// keeps the mapping and the card's DPR memory the same both ways and runs
// the mailbox firmware, so the host needs no bus access to be answered.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cardsim/attach_bus.h"
#include "platform/file_mapping.h"

namespace zimo::cardsim {

class IsaDprWindow {
 public:
  // The mapping's name for a window at `physical`.
  static std::string WindowName(uint32_t physical);

  // Powers the card's decoder up (X:$786/$787 into X:$E009/$E00A) and
  // starts the thread.
  explicit IsaDprWindow(BusAttachment& bus,
                        std::chrono::microseconds period = std::chrono::microseconds(200));
  ~IsaDprWindow();
  IsaDprWindow(const IsaDprWindow&) = delete;
  IsaDprWindow& operator=(const IsaDprWindow&) = delete;

  // Where the card decodes now (0: nowhere).
  uint32_t decode_address() const { return decode_.load(); }

  // Waits until the thread has made a whole pass that began after the call:
  // the host's words taken into the card, the firmware's turn, and the card's
  // words shown in the window. A host that wrote into the window before the
  // call finds the card's answer to it there afterwards, however long the
  // thread was held back. False when `limit` passed first.
  bool WaitForPass(std::chrono::milliseconds limit);

  // While held, the thread makes no pass (a card whose firmware does not come
  // round to its mailbox); Hold returns once the pass under way has ended.
  // Release lets the thread go on.
  void Hold();
  void Release();
  // True while a caller waits in WaitForPass.
  bool pass_awaited() const;

 private:
  void Run();
  void Attach(uint32_t address);
  void Sync();
  // Marks the start and the end of a pass.
  void BeginPass();
  void EndPass();

  BusAttachment& bus_;
  const std::chrono::microseconds period_;
  std::atomic<uint32_t> decode_{0};
  platform::FileMapping mapping_;
  std::vector<uint32_t> seen_;  // the window as last agreed by both sides
  std::atomic<bool> stop_{false};

  mutable std::mutex pass_mutex_;
  std::condition_variable pass_changed_;
  uint64_t passes_begun_ = 0;  // under pass_mutex_
  uint64_t passes_done_ = 0;   // under pass_mutex_
  int waiting_ = 0;            // callers in WaitForPass, under pass_mutex_
  bool held_ = false;          // under pass_mutex_

  std::thread thread_;
};

}  // namespace zimo::cardsim
