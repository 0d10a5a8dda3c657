/*
 * Evaluates an arithmetic or assignment expression at a line cursor with two explicit stacks. Run
 * classifies one token at a time and pushes numbers and variable values as operands. It pushes
 * operator tokens, with "[" as a marker, onto the operator stack. Stacked operators are applied
 * through ApplyOperator when an incoming operator does not outrank them or when a "]" closes. At
 * the end, Flush applies what is left, EndChecks demands exactly one value, and Finish stores it
 * in the cursor; for "#n = ..." or "#[...] = ...", Finish also writes it to the variable.
 */
#include "nc/language/expression.h"

#include <cmath>
#include <cstring>

#include "nc/language/code_error.h"
#include "nc/language/error_ids.h"
#include "nc/language/operators.h"
#include "nc/language/tokens.h"

namespace zimo::nc {

namespace {

constexpr int kStackCapacity = 100;

bool IsOperatorKind(int kind) { return kind == kKindArithmetic || kind == kKindWord; }
// A term was just read, so a number, variable or "]" directly after it is missing its operator.
bool AfterTerm(int kind) {
  return kind == kKindNumber || kind == kKindClose || kind == kKindVariable;
}

// One expression's run: the cursor is advanced in place, and both stack arrays belong to the
// caller's frame.
class Evaluation {
 public:
  Evaluation(NcLineCursor& c, double* operand_values, int* operators)
      : c_(c), operators_(operators) {
    operands_.value = operand_values;
  }

  bool Run();

 private:
  bool Fail(uint32_t id) {
    c_.Fail(id);
    return false;
  }
  // pushed_ counts every operand ever pushed, so EndChecks can tell an expression with no term
  // from one whose values were merged.
  bool PushOperand(double v) {
    if (operands_.size >= NcOperandStack::kCapacity) return Fail(kErrValueStack);
    operands_.value[operands_.size++] = v;
    ++pushed_;
    return true;
  }
  bool PushOperator(int token) {
    if (operator_count_ >= kStackCapacity) return Fail(kErrValueStack);
    operators_[operator_count_++] = token;
    return true;
  }
  // ApplyOperator returns 0 on success or the error id to report.
  bool Apply(int token) {
    const uint32_t code = ApplyOperator(token, operands_, c_);
    return code == 0 || Fail(code);
  }
  bool CloseBracket();
  bool Flush();
  bool EndChecks();
  bool Finish();
  bool Stray();
  double VacantRule(double v);

  NcLineCursor& c_;
  NcOperandStack operands_;
  int* operators_;
  int operator_count_ = 0;
  int last_variable_ = -1;
  bool assignment_ = false;
  int target_ = -1;
  int token_count_ = 0;
  int pushed_ = 0;
  // Set by a leading "#[": the bracket's value is a variable number, either the assignment target
  // or the variable to read.
  bool indirect_pending_ = false;
};

bool Evaluation::CloseBracket() {
  for (;;) {
    if (operator_count_ == 0) return Fail(kErrUnbalanced);
    const int top = operators_[operator_count_ - 1];
    if (top == kTokOpen) break;
    --operator_count_;
    if (!Apply(top)) return false;
  }
  --operator_count_;  // the "["
  // The operator beneath the "[" is applied at once when its stack precedence is above 4, so the
  // bracket's value becomes its operand before anything else can bind it.
  if (operator_count_ > 0 && StackPrecedence(operators_[operator_count_ - 1]) > 4) {
    const int top = operators_[--operator_count_];
    if (!Apply(top)) return false;
  }
  // "#[...]" at the very start that is no assignment target reads the
  // variable, as the same construct does anywhere else.
  if (indirect_pending_ && operator_count_ == 0 && PeekNextKind(c_) != kKindAssign) {
    indirect_pending_ = false;
    if (!Apply(kTokHash)) return false;
  }
  return true;
}

bool Evaluation::Flush() {
  while (operator_count_ > 0) {
    const int top = operators_[--operator_count_];
    // An "[" still stacked at the end was never closed.
    if (top == kTokOpen) return Fail(kErrUnbalanced);
    if (!Apply(top)) return false;
  }
  return true;
}

// The checks at the end of an expression: one value, no operator left.
bool Evaluation::EndChecks() {
  if (pushed_ == 0) return Fail(kErrTermExpected);
  if (operands_.size != 1) return Fail(kErrValueStack);
  if (operator_count_ != 0) return Fail(kErrOperandStack);
  return true;
}

bool Evaluation::Stray() { return EndChecks() && Fail(kErrOperatorExpected); }

bool Evaluation::Finish() {
  if (!EndChecks()) return false;
  double v = operands_.value[0];
  // A negated vacant marker is stored as the vacant marker itself.
  if (v == -kVacant) v = kVacant;
  c_.value = v;
  if (assignment_) {
    if (c_.env == nullptr || !c_.env->WriteVariable(c_.cs, target_, v)) {
      return Fail(kErrInvalidAssignment);
    }
  }
  return true;
}

// Decides whether a vacant variable keeps the vacant marker or reads as 0. It stays vacant when it
// stands alone after "=" (so "#1 = #2" copies vacancy) or as an operand of kTokEq or kTokNe.
// Inside other arithmetic it is 0, so "#1 = #2 + 1" with #2 vacant gives 1.
double Evaluation::VacantRule(double v) {
  // What follows is classified as it follows a variable ("+ 1" is binary).
  const int prev_kind = c_.prev_kind;
  c_.prev_kind = kKindVariable;
  int next_token = 0;
  const int next = PeekNextKind(c_, &next_token);
  c_.prev_kind = prev_kind;
  const bool before_operator = IsOperatorKind(next);
  const bool after_operator = IsOperatorKind(prev_kind);
  if (prev_kind == kKindAssign && !before_operator) return v;
  if (after_operator && (c_.prev_token == kTokEq || c_.prev_token == kTokNe)) return v;
  if (before_operator) return (next_token == kTokEq || next_token == kTokNe) ? v : 0.0;
  if (!after_operator) return v;
  return 0.0;
}

bool Evaluation::Run() {
  for (;;) {
    // A character that starts no token ends the expression where it stands,
    // with an error: what is left on the stacks is not applied, so the end
    // checks refuse an expression cut short ("2 + 3 $"); one read whole up to
    // it ("2 $ + 3") has the character where an operator or the end must be.
    if (!ClassifyNext(c_)) return Stray();
    // Counts tokens so that the "=" rule can check that only one variable came before it.
    ++token_count_;
    c_.pos = AfterBlanks(c_.pos);
    switch (c_.kind) {
      case kKindAssign: {
        ++c_.pos;
        if (assignment_) return Fail(kErrOneAssignment);
        assignment_ = true;
        if (indirect_pending_) {
          if (operands_.size == 0) return Fail(kErrValueStack);
          const double t = operands_.value[--operands_.size];
          // A computed target outside int range becomes -1, which CanAssign then judges.
          target_ = (t > -2147483648.0 && t < 2147483648.0) ? static_cast<int>(t) : -1;
          indirect_pending_ = false;
        } else {
          target_ = last_variable_;
          // Only the statement's first term, a variable, is assigned: "="
          // after any later variable ("#1 + #2 = 3", "[#9 = 4]") is refused.
          if (token_count_ >= 2 && (token_count_ > 2 || c_.prev_kind != kKindVariable)) {
            return Fail(kErrAssignmentFirst);
          }
        }
        if (c_.env == nullptr || !c_.env->CanAssign(c_.cs, target_)) {
          return Fail(kErrInvalidAssignment);
        }
        c_.prev_kind = kKindAssign;
        break;
      }
      case kKindOpen:
        ++c_.pos;
        if (!PushOperator(kTokOpen)) return false;
        c_.prev_kind = kKindOpen;
        c_.prev_token = kTokOpen;
        break;
      case kKindClose:
        ++c_.pos;
        if (!CloseBracket()) return false;
        // A "]" that empties the operator stack ends a bracket condition, or a word's value when
        // word_slot is below kSlotNone, right there: "X[1+2]Y3" stops before "Y3".
        if ((c_.bracket_condition || c_.word_slot < kSlotNone) && operator_count_ == 0) {
          c_.bracket_condition = false;
          return Finish();
        }
        c_.prev_kind = kKindClose;
        c_.prev_token = kTokClose;
        break;
      case kKindVariable: {
        if (AfterTerm(c_.prev_kind)) return Fail(kErrOperatorExpected);
        ++c_.pos;  // "#"
        const char* end = nullptr;
        const double n = ConvertNumber(c_.pos, &end);
        // The number must be whole within 1e-8, lie in 0..65535, and not leave the conversion
        // stopped on a digit: "#1.5" and "#70000" are refused.
        if (end == c_.pos || ClassOf(*end) == kClassDigit || !(n >= 0.0 && n <= 65535.0) ||
            std::fabs(n - std::round(n)) > 1e-8) {
          c_.pos = end == c_.pos ? c_.pos : end;
          return Fail(kErrIllegalVariable);
        }
        c_.pos = end;
        const int number = static_cast<int>(std::round(n));
        last_variable_ = number;
        // A variable followed by "=" is the target and is not read.
        if (PeekNextKind(c_) != kKindAssign) {
          double v = 0.0;
          if (c_.env == nullptr || !c_.env->ReadVariable(c_.cs, number, &v)) {
            c_.ok = false;
            return false;
          }
          // #0 reads as vacant whatever it holds.
          if (number == 0 || v == kVacant) v = VacantRule(kVacant);
          if (!PushOperand(v)) return false;
        }
        c_.prev_kind = kKindVariable;
        break;
      }
      case kKindNumber: {
        if (AfterTerm(c_.prev_kind)) return Fail(kErrOperatorExpected);
        double v = 0.0;
        if (!ReadNumber(c_, &v, true)) return false;
        if (!PushOperand(v)) return false;
        c_.prev_kind = kKindNumber;
        break;
      }
      case kKindArithmetic:
      case kKindWord: {
        const int kind = c_.kind;
        int token = c_.token;
        // A leading "#" opens an indirect reference: only a "[" is stacked, and indirect_pending_
        // settles at the "]" or "=" whether the value is read or assigned.
        if (c_.prev_kind == kKindStart && kind == kKindWord && token == kTokHash) {
          c_.pos = AfterBlanks(c_.pos + 1) + 1;  // "#", blanks, "["
          if (!PushOperator(kTokOpen)) return false;
          indirect_pending_ = true;
          c_.prev_kind = kind;
          c_.prev_token = token;
          break;
        }
        const int pk = c_.prev_kind;
        // A + or - after an operator, at the start, after "=" or after "[" is a sign: in "-2*3"
        // and "[-1]" it becomes the unary token.
        if ((token == kTokAdd || token == kTokSub) &&
            (pk == kKindArithmetic || pk == kKindWord || pk == kKindStart ||
             pk == kKindAssign || pk == kKindOpen)) {
          token += kTokPlus - kTokAdd;
        }
        // A binary operator straight after another binary one, after "=" or after "[" has no left
        // term, so "2 * / 3" fails here.
        if (token >= kTokAdd && token <= kTokDiv &&
            (((c_.prev_token >= kTokAdd && c_.prev_token <= kTokDiv) &&
              (pk == kKindArithmetic || pk == kKindWord)) ||
             pk == kKindAssign || pk == kKindOpen)) {
          return Fail(kErrTermExpected);
        }
        if (kind == kKindArithmetic) {
          ++c_.pos;
        } else {
          c_.pos += std::strlen(TokenText(c_.token));
          // A function token skips its name, then blanks and the one character after them, its
          // opening bracket.
          if (c_.token >= kFirstFunctionToken) c_.pos = AfterBlanks(c_.pos) + 1;
        }
        // A prefix operator (sign, function, "#") has no left operand: what
        // is stacked before it waits for the term it produces.
        const bool prefix = token == kTokPlus || token == kTokMinus || token >= kFirstFunctionToken;
        // Stacked operators are applied while they bind at least as tightly as the incoming one;
        // the operand check keeps an empty operand stack from being popped.
        while (!prefix && operator_count_ > 0 && operands_.size > 0 &&
               StackPrecedence(operators_[operator_count_ - 1]) >= IncomingPrecedence(token)) {
          const int top = operators_[--operator_count_];
          if (!Apply(top)) return false;
        }
        if (!PushOperator(token)) return false;
        // A function gets its own "[" so that its argument closes at the matching "]".
        if (token >= kFirstFunctionToken && !PushOperator(kTokOpen)) return false;
        c_.prev_token = token;
        c_.prev_kind = kind;
        break;
      }
      default:
        // Any other token kind ends the expression normally.
        return Flush() && Finish();
    }
  }
  return Flush() && Finish();
}

}  // namespace

bool EvaluateExpression(NcLineCursor& cursor) {
  // The previous-token state is reset so that a leading "+", "-" or "#" is read as being at the
  // start.
  cursor.kind = kKindStart;
  cursor.prev_kind = kKindStart;
  cursor.prev_token = 0;
  // Both stacks live on this frame, apart, each of a fixed size.
  double operand_values[NcOperandStack::kCapacity];
  int operators[kStackCapacity];
  Evaluation evaluation(cursor, operand_values, operators);
  return evaluation.Run();
}

bool WordValue(NcLineCursor& cursor) {
  const char c = *cursor.pos;
  // A word letter with nothing after it, or followed by a blank, has no value.
  if (c == '\0' || IsBlankClass(c)) {
    cursor.Fail(kErrAddressValue);
    return false;
  }
  // An M code's number keeps its sign with it: "M- 3" names no code.
  if (cursor.word_slot == kSlotM && (c == '-' || c == '+') && IsBlankClass(cursor.pos[1])) {
    cursor.Fail(kErrAddressValue);
    return false;
  }
  // A value starting with a digit is read as a plain number; anything else goes through the full
  // evaluator.
  if (ClassOf(c) == kClassDigit) return ReadNumber(cursor, &cursor.value, true);
  return EvaluateExpression(cursor);
}

bool CodeNumber(NcLineCursor& cursor) {
  const char c = *cursor.pos;
  // A G, N or O number is digits only: a sign apart from its digits ("G- 1")
  // leaves no number, and no G code is negative ("G-1").
  if (cursor.word_slot == kSlotG && c == '-' && ClassOf(cursor.pos[1]) == kClassDigit) {
    cursor.ok = false;
    if (cursor.card != nullptr) {
      CodeError(*cursor.card, cursor.cs, cursor.line_number, kErrLetterCodeInvalid, {"G"});
    }
    return false;
  }
  if (ClassOf(c) != kClassDigit) {
    cursor.Fail(kErrAddressValue);
    return false;
  }
  return ReadNumber(cursor, &cursor.value, true);
}

// An assignment statement is evaluated as an expression; the "=" inside it makes Finish write the
// variable.
bool AssignmentStatement(NcLineCursor& cursor) { return EvaluateExpression(cursor); }

}  // namespace zimo::nc
