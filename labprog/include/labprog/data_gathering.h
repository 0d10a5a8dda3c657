// The card's gathering for an experiment: the twelve gather channels, the
// set-up sent before every run, and the rules of the dialog in which the
// student picks the channels and the gather period.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "labprog/lab_program.h"

namespace zimo::labprog {

// The channel bits 0x1 .. 0x800 together.
inline constexpr int32_t kAllGatherChannels = 0xFFF;

// Online: the gather period (when GatherPeriod > 0), the twelve sources
// for the connected plant and the enable mask of the chosen channels.
// Offline: nothing, and true. What the card answers is not examined (an
// error reply is still an answer), but a line it did not answer at all
// (the exchange failed with no reply, or the link went offline) ends the
// set-up there: false, nothing more sent. The card then gathers with
// sources or a mask the run did not ask for, so its samples cannot be read
// as the chosen channels; the runs end before their start.
bool SetupDataGathering(LabProgram& program);

// The dialog's name of a channel bit; "" for a channel the plant does not
// offer and for anything that is not a channel bit.
std::string GatherChannelName(int32_t bit, bool magnetic_levitation);
// The bit of the channel called `name` (either plant's names); 0 for any
// other text.
int32_t GatherChannelBit(std::string_view name);

// The gathering dialog without its widgets: the channel set being edited,
// the two lists drawn from it and the period text.
class GatherSelection {
 public:
  struct Item {
    std::string name;
    int32_t bit = 0;
  };

  // Opens with the record's channels and period; the names are those of
  // the magnetic levitation plant when the apparatus tag reads 11.
  explicit GatherSelection(LabProgram& program);

  int32_t pending_mask() const { return pending_; }
  const std::vector<Item>& selected() const { return selected_; }
  const std::vector<Item>& choices() const { return choices_; }
  // The period box's text as the dialog opens.
  const std::string& period_text() const { return period_text_; }

  // Moves the choice at `index` to the selected list; beeps and changes
  // nothing when `index` names no item (nothing selected).
  void Add(int index);
  // Moves the selected item at `index` back to the choices; beeps likewise.
  void Delete(int index);

  // OK: stores the selected channels and the period (the leading number of
  // `period_text`, halves to the even neighbour) and forgets the gathered
  // samples. A period beyond 16 bits is refused with the range check's box
  // ("between 0 and 32767"): false, nothing stored, the dialog stays.
  bool Ok(std::string_view period_text);

 private:
  void Fill();

  LabProgram& program_;
  bool magnetic_levitation_;
  int32_t pending_;
  std::vector<Item> selected_;
  std::vector<Item> choices_;
  std::string period_text_;
};

}  // namespace zimo::labprog
