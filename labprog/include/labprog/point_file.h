// Trajectory point files (".trj"): the set-points of a user-defined
// trajectory or disturbance, prepared by the student outside the program.
//
// The file is a sequence of values, each ended by a comma or a line end; a
// value that opens with a double quotation mark runs to the next one (the
// marks are dropped). The first value is the point count: its leading
// number rounded to a whole number (halves to the even neighbour), 0 when
// it does not begin with a number. The points follow, one value each.
//
// One reader serves the three uses; they differ only in the cap and in the
// card variables the points, the segment time and the count go to
// (`PointFileTarget`). Reading and sending are apart so that a run can read
// every file it needs before anything reaches the card.
//
// Rules of our own where a careless file would harm the run:
//  * A point must be a plain decimal number (an optional sign, digits, an
//    optional point with digits); it is sent exactly as written ("12.50"
//    stays "12.50"). Any other point refuses the whole file, so no text of
//    the file can become a card command of its own.
//  * The count sent to the card is the number of points sent, so a file
//    that ends early never lets the card play points left by an earlier
//    run. A negative or zero count sends no point and a count of 0.
//  * Blanks and tabs around an unquoted value are dropped; an empty line
//    holds no value; an empty value between commas refuses the file.
//  * A missing, unreadable or empty file, or a count beyond 16 bits,
//    refuses the file. A refusal names its reason and the line of the
//    value refused (PointFileRefusedText).
//  * The file is read only as far as the points used: a count of 3 reads
//    three points, whatever follows them, and a point far longer than any
//    point the card takes is refused without reading the rest of it.
//    Blanks that end a value are passed over without being kept, however
//    many; a count far longer than any number is taken from its leading
//    number, the rest of it passed over.
//  * A point longer than kMaxPointLength characters refuses the file: its
//    assignment would not fit the card's line of 255 characters, and the
//    card would keep the point of an earlier run.
//  * Each point's assignment is read back: a card that refuses one (an
//    error reply, or no answer) gets no further point, and the run that
//    sends them does not start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "labprog/command_path.h"

namespace zimo::labprog {

// Where one use of the point file sends its values.
struct PointFileTarget {
  int16_t cap;                          // the most points taken
  char letter;                          // variable letter of the points
  int base;                             // number of the first point's variable
  std::string_view segment_assignment;  // "P201=" ...
  std::string_view count_assignment;    // "P202=" ...
};

// The longest point taken: the card's line (255 characters) less the
// longest assignment head, "Q1022=".
inline constexpr size_t kMaxPointLength = 249;

inline constexpr PointFileTarget kTrajectory1Points{923, 'Q', 100, "P201=", "P202="};
inline constexpr PointFileTarget kTrajectory2Points{100, 'P', 400, "P501=", "P502="};
inline constexpr PointFileTarget kDisturbancePoints{100, 'P', 400, "P501=", "P502="};

enum class PointFileStatus {
  kRead,      // points holds what is to be sent
  kMissing,     // no file of that name
  kNotAFile,    // the name is there but no regular file (a folder, a pipe)
  kUnreadable,  // the file is there but could not be opened
  kEmpty,     // no value at all, not even a count
  kBadCount,  // the count does not fit 16 bits
  kBadPoint,  // a point to be sent is not a plain number, or too long
};

struct PointFile {
  PointFileStatus status = PointFileStatus::kMissing;
  std::vector<std::string> points;  // at most the cap, as written
  std::string bad_value;            // the refused value (kBadPoint, kBadCount)
  int bad_line = 0;                 // its line, from 1
  bool bad_too_long = false;        // it was cut, unread beyond its start
};

// Why a file was refused, in words, with the line of the refused value
// ("line 3: the point \"12a\" is not a plain number"); "" for kRead.
std::string PointFileProblem(const PointFile& file);

// The box text of a refused file for the use `use` ("Trajectory" or
// "Disturbance"): "User Defined Trajectory file could not be found" for a
// file that is not there; otherwise the file's name and the problem.
std::string PointFileRefusedText(std::string_view use, const std::string& path,
                                 const PointFile& file);

// True for an optional sign, then digits with at most one point among them
// and at least one digit.
bool IsPlainNumber(std::string_view text);

// Reads the points of `text` (a whole file's bytes) for a reader whose cap
// is `cap`.
PointFile ParsePointFile(std::string_view text, int16_t cap);
// The same for the file named `path`.
PointFile ReadPointFile(const std::string& path, int16_t cap);

// True when `reply` (with the link's status after the exchange) says the
// card did not take the line: an error reply (BEL, "ERRnnn") or, online,
// no answer at all.
bool CardRefused(const CommandPath& link, std::string_view reply);

// Sends the points of `file` (status kRead) to the card, one assignment
// each, then the segment time and the count. The reply to each point is
// read: at the first the card refuses, nothing more is sent and the
// result is that point's number (from 1); 0 when every line went out.
size_t SendPointFile(CommandPath& link, const PointFileTarget& target, const PointFile& file,
                     int16_t segment_time);

}  // namespace zimo::labprog
