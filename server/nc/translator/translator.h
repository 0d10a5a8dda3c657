// Turns a parsed block into its framed card line and applies what the block
// changes on the host (offsets, rotation, scale, mirror, tool offsets). Lines are
// written through a bounded writer: a line that does not fit is a code error
// and nothing is sent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nc/translator/block_starts.h"
#include "nc/translator/control_tables.h"
#include "nc/translator/handshakes.h"
#include "nc/translator/lathe_cycles.h"
#include "nc/translator/motion_text.h"

namespace zimo::nc {

struct NcProgramBuffer;

struct NcBlockRecord;
class NcCycleFiles;
class NcFillModeState;

// One coordinate system as the translator sees it.
struct NcTranslatorCs {
  NcBlockRecord* block = nullptr;     // the current program buffer's record
  NcBlockRecord* previous = nullptr;  // its copy from before this block
  uint32_t program_id = 0;            // of the current program buffer
  uint32_t line = 0;                  // its current line
  // The program the line was read from (null: none, as for a block given
  // alone); read only while the block is translated.
  const NcProgramBuffer* program = nullptr;
  bool reset_done = false;            // restate the modal defaults first
  bool searching = false;             // restate the modal state after a search
  // Set for the one block an abort cut short, when it is sent again: its
  // motion goes from where the card stopped to the end point the card had.
  NcResumeCut* resume_cut = nullptr;
  // Set by the caller for a block of the main program of its own (not one
  // of a called program, nor a call line): the translator follows the card
  // through those and remembers where each started (`starts`).
  bool main_program = false;
  // Set by the translation of a block refused for a word of no card text.
  bool refused = false;
  NcBlockStarts starts;
  // Where the programmed point stands after the blocks so far, in the card's
  // coordinates, followed through every program for the arc check (see
  // kArcRadiusTolerance); a rewind or a search starts it over.
  NcCardPoint programmed;
  NcCannedMemory canned;
  // The units the F of the feed last sent was read in: -1 none sent yet,
  // 0 inches, 1 millimetres (see the motion step).
  int feed_units = -1;
  NcHandshakeState handshake;
  NcLatheCycleSets lathe;  // the lathe cycles' captures
  // Where a lathe cycle hands its file to the fill thread (null: nowhere).
  NcFillModeState* fill_mode = nullptr;
  NcCycleFiles* cycle_files = nullptr;
};

// The translator's part of an NC controller.
struct NcTranslator {
  NcControlTables* tables = nullptr;  // card, axes, offsets, tools, codes
  uint32_t num_coord_sys = 1;
  int non_axis_precision = 9;
  bool spran_card = false;
  NcHandshakeSettings handshake_settings;
  NcTranslatorCs cs[2];
  LatheProfileStore profiles;  // the lathe's finished contours
  // Flags kept between blocks.
  bool dwe0_needed = false;
  bool line_break_after_plane = false;
  bool rotation_follow = false;
};

// An arc by centre whose end lies farther from (or nearer to) its centre
// than its start by more than this (millimetres; converted for an inch
// axis) is recorded as a warning: the card would cut another arc than the
// one drawn. Words rounded to 0.001 mm or 0.0001 in, a start reached by
// rounded incremental words among them, stay well inside it; a centre read
// in the wrong mode is far outside.
inline constexpr double kArcRadiusTolerance = 0.01;
// The warning's id: the message of an arc centre that does not fit.
inline constexpr uint32_t kWarnArcRadii = 0xC0110060;

// The M number of the block-delete switch's panel word and its bit.
inline constexpr uint32_t kDprPanelSwitchWord = 14216;
inline constexpr unsigned kBlockDeleteBit = 4;

// Writes the line for the block now in coordinate system cs's record into
// out (capacity characters with the NUL) and returns its length; 0 when
// nothing is to be sent. A block with a word of no card text is refused
// (its error recorded, cs's `refused` set): the caller takes the line back
// (RefuseLine) and ends no block for it. A line longer than the room is code error
// "Maximum G code line exceeded" and gives 0.
std::size_t TranslateBlock(NcTranslator& t, unsigned cs, char* out, std::size_t capacity);

// The letter of a word of `b` whose value has no card text, or 0: a value
// that overflowed or is no number, or a synchronised M code beyond the
// card's 32 bits.
char WordWithoutCardText(const NcBlockRecord& b);
// Records "<letter> code is invalid" for such a word of `b` (line of cs) and
// returns true; false when every word has its card text.
bool RefuseWordWithoutCardText(NcCardSide* card, unsigned cs, uint32_t line,
                               const NcBlockRecord& b);

// Takes back the line of `program` just read, refused for an error (already
// recorded): the record returns to `previous` (DropBlock), so none of the
// line's words takes effect. A lathe roughing cycle the line belonged to (its
// P-Q line, or a line of the contour being collected) does not run: the
// contour's lines are taken and dropped up to its Q line (RefuseContourLine),
// so none of them runs as a plain move, and no finishing cycle finds a
// contour for its P-Q.
void RefuseLine(NcTranslator& t, NcProgramBuffer& program, const NcBlockRecord& previous);

// The host's resets at the end of a main program (M02, M30, its last line,
// the last pass of its M99) and at a rewind to its first line, so that
// nothing of them carries into the next run: the tool length offset
// cancelled (H 0, group 8 cancel, the TOOL entries 0), scaling and program mirror cancelled in `block` (groups 11 and
// 18) together with their entries (scale 1, scaling centre 0, mirror 1) and
// every axis's mirror flag, the local offsets (G52) of every work system 0,
// and the totals rebuilt. The block's other modal codes stay as the program
// left them.
void ResetAtMainProgramEnd(NcControlTables& t, unsigned cs, NcBlockRecord& block);

// Appends one value per axis of the chosen offset table (`kind` indexes the
// offset tables; tool kinds fall through to the tool values).
void FormatOffsetArguments(NcTranslator& t, unsigned cs, NcLineWriter& out, int kind);

// The arguments of the work offset the coordinate system has selected: the
// machine-coordinate set, "P<n>" and its extended table, or the work table
// (what the selection's G-code call carries).
void FormatActiveWorkOffsetArguments(NcTranslator& t, unsigned cs, NcLineWriter& out);

}  // namespace zimo::nc
