// The trajectory windows without their widgets: the shape choice of
// trajectory 1 or 2, and one parameter dialog per shape (impulse, step,
// ramp, parabolic, cubic, sinusoidal, sine sweep, user defined), each a
// table of fields over the trajectory's record.
//
// Rules of our own where the record could be harmed:
//  * A field whose text was not edited keeps its stored value on OK, so an
//    opening and an OK never move a value by the rounding of its display
//    (2000 counts shown as 0.667 inches at 3000 counts per inch stay 2000).
//  * Whole-number fields (times, repetitions) refuse values above 32767 when
//    they are left, whatever their own limit admits; OK refuses a value that
//    still does not fit its field, with the same message, and stays open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "labprog/lab_program.h"

namespace zimo::labprog {

inline constexpr int kShapeCount = 8;

// The option captions of the eight shapes, by shape code.
const char* ShapeCaption(int shape);

// The shape dialog: the shape and the one-way flag of trajectory 1 or 2.
class ShapeSelection {
 public:
  ShapeSelection(LabProgram& program, int trajectory);

  int trajectory() const { return trajectory_; }
  std::string caption() const;
  // The shape selected last; a stored code outside 0..7 stays as it is
  // (no option shows it) until one is picked.
  int16_t shape() const { return shape_; }
  bool unidirectional_shown() const { return shape_ >= 0 && shape_ < 5; }
  bool unidirectional_ticked() const { return ticked_; }

  void Select(int shape);
  // OK: the shape and the flag (whatever the shape: a hidden box keeps its
  // state) into the trajectory's fields.
  void Ok(bool unidirectional);

 private:
  LabProgram& program_;
  int trajectory_;
  int16_t shape_;
  bool ticked_;
};

// One parameter dialog. Opening it sets the shape's loop choice to closed
// loop where the shape has one (Cancel does not undo that).
class ParameterDialog {
 public:
  enum class Kind {
    kSize,     // counts stored, user units shown
    kRate,     // counts per second stored, user units per second shown
    kInteger,  // a 16-bit whole number
    kAccel,    // a 16-bit whole number shown with the unit's decimals
    kDecimal,  // a Single shown as plain decimal text
    kFile,     // the point file's name
  };
  struct Field {
    std::string box;    // the text box's name ("StepText")
    std::string label;  // its label
    Kind kind = Kind::kInteger;
    float limit = 0;       // CheckValueInRange's limit and kind when the
    int check_kind = -1;   // box is left; -1: no check
    bool check_on_change = false;  // checked at every change of its text
    float* single = nullptr;
    int16_t* integer = nullptr;
    std::string* text = nullptr;
  };

  // `shape` 0..7; `trajectory` 2 for trajectory 2, anything else for 1.
  ParameterDialog(LabProgram& program, int shape, int trajectory);

  // The dialog's window name ("CfgRampForm") and caption.
  const std::string& name() const { return name_; }
  const std::string& caption() const { return caption_; }
  const std::vector<Field>& fields() const { return fields_; }
  // The texts the boxes open with, one per field.
  const std::vector<std::string>& shown() const { return shown_; }
  // The sine sweep's mode (true: logarithmic) and the user shape's spline
  // choice, as they open.
  bool logarithmic() const { return logarithmic_; }
  bool splined() const { return splined_; }
  // The names of the boxes in focus order.
  std::vector<std::string> focus_order() const;

  // The check run when box `index` is left (or, for the sweep time, at
  // every change); false after its message.
  bool Check(int index, std::string_view text);

  // OK with the boxes' texts (one per field). False when the dialog stays
  // open after a message: a missing point file, a segment time out of
  // bounds, a whole number that does not fit its field. The sine sweep
  // forgets the gathered samples.
  // `edited` says which boxes the student typed in (a retyped text counts
  // as edited); without it a box counts as edited when its text differs
  // from the one it opened with.
  bool Ok(const std::vector<std::string>& texts, bool logarithmic = false, bool splined = false,
          const std::vector<bool>& edited = {});

  int shape() const { return shape_; }
  int trajectory() const { return trajectory_; }

 private:
  void Add(Field field);
  std::string Show(const Field& field) const;
  void SetLoopChoice();

  LabProgram& program_;
  int shape_;
  int trajectory_;
  TrajectoryParameters& set_;
  std::string name_, caption_;
  std::vector<Field> fields_;
  std::vector<std::string> shown_;
  bool logarithmic_ = false;
  bool splined_ = false;
};

}  // namespace zimo::labprog
