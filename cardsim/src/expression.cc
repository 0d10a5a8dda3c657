/*
 * Evaluates an arithmetic expression read from a Scanner by recursive descent. Sum sits above
 * Product, Product above Unary, and Unary above Primary, which reads brackets, numbers, named
 * functions and I/P/Q/M variables through the context's read callback. Every level returns nullopt
 * on failure, and that failure passes straight up. EvaluateExpression then rewinds the scanner to
 * where it began. Division or modulo by zero gives 0 instead of an error, and so do out-of-domain
 * or non-finite function results.
 */
#include "cardsim/expression.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string_view>

namespace zimo::cardsim {

namespace {

class Parser {
 public:
  Parser(Scanner& s, const ExpressionContext& c) : s_(s), c_(c) {}

  std::optional<double> Sum() {
    auto left = Product();
    while (left) {
      char op = s_.Peek();
      // "|" and "^" share precedence with "+" and "-", so "1+2|4" is (1+2)|4 = 7.
      if (op != '+' && op != '-' && op != '|' && op != '^') break;
      s_.Take();
      auto right = Product();
      if (!right) return std::nullopt;
      switch (op) {
        case '+':
          *left += *right;
          break;
        case '-':
          *left -= *right;
          break;
        case '|':
          *left = static_cast<double>(Int(*left) | Int(*right));
          break;
        default:
          *left = static_cast<double>(Int(*left) ^ Int(*right));
          break;
      }
    }
    return left;
  }

 private:
  // Bitwise operators work on truncated 64-bit integers, so 5.9 becomes 5. NaN, infinity or a
  // magnitude above 9e18 become 0 rather than overflowing the cast.
  static int64_t Int(double v) {
    if (!std::isfinite(v) || std::fabs(v) > 9e18) return 0;
    return static_cast<int64_t>(v);
  }

  std::optional<double> Product() {
    auto left = Unary();
    while (left) {
      char op = s_.Peek();
      if (op != '*' && op != '/' && op != '%' && op != '&') break;
      // A blank before "&" ends the expression: "P1=1 &1B5R" addresses a
      // coordinate system.
      if (op == '&' && s_.spaced()) break;
      s_.Take();
      auto right = Unary();
      if (!right) return std::nullopt;
      switch (op) {
        case '*':
          *left *= *right;
          break;
        case '/':
          *left = *right == 0 ? 0.0 : *left / *right;
          break;
        case '%':
          *left = *right == 0 ? 0.0 : std::fmod(*left, *right);
          break;
        default:
          *left = static_cast<double>(Int(*left) & Int(*right));
          break;
      }
    }
    return left;
  }

  std::optional<double> Unary() {
    // Signs recurse and bind tighter than any binary operator: "--3" is 3, and "-2*3" is (-2)*3.
    if (s_.Accept('-')) {
      auto v = Unary();
      if (!v) return std::nullopt;
      return -*v;
    }
    if (s_.Accept('+')) return Unary();
    return Primary();
  }

  // With the degrees flag set, SIN(90) gives 1 and ATAN(1) gives 45.
  double ToRadians(double v) const { return c_.degrees ? v * std::numbers::pi / 180.0 : v; }
  double FromRadians(double v) const { return c_.degrees ? v * 180.0 / std::numbers::pi : v; }

  std::optional<double> Function(std::string_view name) {
    auto a = Sum();
    if (!a) return std::nullopt;
    // Without the closing bracket the whole function fails and the failure reaches
    // EvaluateExpression.
    if (!s_.Accept(')')) return std::nullopt;
    // ATAN2 takes one argument; the other is Q0 of the coordinate system
    // the line or program addresses.
    double b = 0;
    if (name == "ATAN2") {
      // ATAN2 fails when there is no read callback or when Q0 cannot be read.
      if (!c_.read) return std::nullopt;
      auto q0 = c_.read('Q', 0);
      if (!q0) return std::nullopt;
      b = *q0;
    }
    double x = *a;
    double r = 0;
    // ASIN and ACOS clamp their argument into [-1,1], so ASIN(2) in degrees is 90. SQRT of a
    // negative and LN of a non-positive give 0.
    if (name == "SIN")
      r = std::sin(ToRadians(x));
    else if (name == "COS")
      r = std::cos(ToRadians(x));
    else if (name == "TAN")
      r = std::tan(ToRadians(x));
    else if (name == "ASIN")
      r = FromRadians(std::asin(std::clamp(x, -1.0, 1.0)));
    else if (name == "ACOS")
      r = FromRadians(std::acos(std::clamp(x, -1.0, 1.0)));
    else if (name == "ATAN")
      r = FromRadians(std::atan(x));
    else if (name == "ATAN2")
      // The card's numbers have no minus zero: -0 is 0 on either side.
      r = FromRadians(std::atan2(x + 0.0, b + 0.0));
    else if (name == "SQRT")
      r = x < 0 ? 0.0 : std::sqrt(x);
    else if (name == "EXP")
      r = std::exp(x);
    else if (name == "LN")
      r = x <= 0 ? 0.0 : std::log(x);
    else if (name == "ABS")
      r = std::fabs(x);
    else if (name == "INT")
      r = std::floor(x);
    // An overflow such as EXP(1000) is infinite and is returned as 0.
    if (!std::isfinite(r)) r = 0;
    return r;
  }

  std::optional<double> Primary() {
    char c = s_.Peek();
    if (c == '(') {
      s_.Take();
      auto v = Sum();
      if (!v || !s_.Accept(')')) return std::nullopt;
      return v;
    }
    if (c == '$' || Scanner::IsDigit(c) || c == '.') return s_.Number();
    // ATAN2 comes before ATAN, so the longer name gets the first chance at the text.
    static constexpr std::string_view kFunctions[] = {
        "ATAN2", "ASIN", "ACOS", "ATAN", "SQRT", "SIN", "COS", "TAN", "EXP", "ABS", "INT", "LN"};
    size_t start = s_.pos();
    for (std::string_view f : kFunctions) {
      if (s_.AcceptWord(f)) {
        if (s_.Accept('(')) return Function(f);
        // A name without "(" is given back, so the later names and the variable letters can still
        // match.
        s_.Reset(start);
      }
    }
    if (c == 'I' || c == 'P' || c == 'Q' || c == 'M') {
      s_.Take();
      // A variable letter needs a digit right after it; otherwise the letter is given back and
      // Primary fails.
      if (!Scanner::IsDigit(s_.PeekRaw(0))) {
        s_.Reset(start);
        return std::nullopt;
      }
      auto n = s_.Unsigned();
      // Indices above INT_MAX, or a missing read callback, fail with the scanner rewound.
      if (!n || *n > static_cast<uint64_t>(std::numeric_limits<int>::max()) || !c_.read) {
        s_.Reset(start);
        return std::nullopt;
      }
      auto v = c_.read(c, static_cast<int>(*n));
      if (!v) s_.Reset(start);
      return v;
    }
    return std::nullopt;
  }

  Scanner& s_;
  const ExpressionContext& c_;
};

}  // namespace

std::optional<double> EvaluateExpression(Scanner& scanner, const ExpressionContext& context) {
  // Saved here so that a failed parse leaves the scanner where the caller had it.
  size_t start = scanner.pos();
  Parser parser(scanner, context);
  auto v = parser.Sum();
  if (!v) scanner.Reset(start);
  return v;
}

}  // namespace zimo::cardsim
