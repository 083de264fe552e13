/*
 * Compiles the text of data expressions and callback scripts into code for a small stack machine,
 * and runs that code against a model. The lexer hands one token at a time to a recursive-descent
 * parser, which emits instructions directly, with no syntax tree in between. Names are resolved
 * through the scope during compilation, so evaluation deals just with finished paths and
 * constants. The parser writes into one target expression at a time and tracks its nesting and
 * stack depth, both reset for each new target. Evaluation then shares one set of conversion rules
 * for numbers, text and truth among all operators.
 */
#include "data/DataExpression.h"

#include "data/DataModel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace Rml::Detail {

// Values and operators

namespace {

/** A value read as a number: an exact integer, a double, or not a number at all. */
struct Number {
    enum class Kind { kNone, kInteger, kDouble };
    Kind kind = Kind::kNone;
    std::int64_t integer = 0;
    double real = 0.0;

    static Number Integer(std::int64_t value) { return {Kind::kInteger, value, 0.0}; }
    static Number Real(double value) { return {Kind::kDouble, 0, value}; }
    bool IsNumber() const { return kind != Kind::kNone; }
    double AsDouble() const { return kind == Kind::kInteger ? double(integer) : real; }
};

// Brings a value to the common form used by the operators. Booleans become the integers 0 and 1,
// so true == 1 holds. Types without a numeric reading, and text that does not convert, come back
// as kNone.
Number ToNumber(const Variant& value)
{
    switch (value.GetType()) {
    case Variant::BOOL:
    case Variant::INT:
    case Variant::INT64:
        return Number::Integer(value.Get<std::int64_t>());
    case Variant::UINT64: {
        const auto number = value.Get<std::uint64_t>();
        // Values above 9223372036854775807 do not fit the signed integer and continue as a double,
        // which may round them.
        if (std::in_range<std::int64_t>(number))
            return Number::Integer(std::int64_t(number));
        return Number::Real(double(number));
    }
    case Variant::FLOAT:
    case Variant::DOUBLE:
        return Number::Real(value.Get<double>());
    case Variant::STRING: {
        // Numeric text that holds a whole number stays exact (the integer conversion reads whole
        // numbers exactly and truncates others, which then differ from the double).
        double real = 0.0;
        if (!value.GetInto(real))
            return {};
        std::int64_t integer = 0;
        // "3.0" reads as 3.0 and as 3, which agree, so it becomes the integer 3. "2.5" reads as
        // 2.5 and as 2, which differ, so it stays a double.
        if (value.GetInto(integer) && double(integer) == real)
            return Number::Integer(integer);
        return Number::Real(real);
    }
    default:
        return {};
    }
}

bool IsString(const Variant& value)
{
    return value.GetType() == Variant::STRING;
}

bool IsNone(const Variant& value)
{
    return value.GetType() == Variant::NONE;
}

// Tries numbers first, then text, then the variants themselves. Two strings that both read as
// numbers are thus compared by value: "1.0" equals "1". With "abc" and 5 one side is no number, so
// the texts "abc" and "5" are compared. An empty value equals another empty value and nothing
// else, not even "".
bool Equal(const Variant& left, const Variant& right)
{
    if (IsNone(left) || IsNone(right))
        return IsNone(left) && IsNone(right);
    const Number a = ToNumber(left);
    const Number b = ToNumber(right);
    if (a.IsNumber() && b.IsNumber()) {
        if (a.kind == Number::Kind::kInteger && b.kind == Number::Kind::kInteger)
            return a.integer == b.integer;
        return a.AsDouble() == b.AsDouble();
    }
    if (IsString(left) || IsString(right))
        return ToText(left) == ToText(right);
    return left == right;
}

/** -1, 0 or 1; nothing when the values do not order (NONE, NaN, other types). */
std::optional<int> Compare(const Variant& left, const Variant& right)
{
    if (IsNone(left) || IsNone(right))
        return std::nullopt;
    const Number a = ToNumber(left);
    const Number b = ToNumber(right);
    if (a.IsNumber() && b.IsNumber()) {
        if (a.kind == Number::Kind::kInteger && b.kind == Number::Kind::kInteger)
            return a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
        const double x = a.AsDouble();
        const double y = b.AsDouble();
        // Without this test NaN would fail both comparisons below and come out as 0, equal to
        // everything.
        if (std::isnan(x) || std::isnan(y))
            return std::nullopt;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (IsString(left) || IsString(right)) {
        const int order = ToText(left).compare(ToText(right));
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    return std::nullopt;
}

/** + - * on two values: integers stay exact (a double on overflow), `+` joins texts. */
Variant Arithmetic(char op, const Variant& left, const Variant& right)
{
    // Has to come before the numeric path: "2" + 3 is the text "23", while "2" * 3 goes on to the
    // numbers and gives 6.
    if (op == '+' && (IsString(left) || IsString(right)))
        return Variant(ToText(left) + ToText(right));
    const Number a = ToNumber(left);
    const Number b = ToNumber(right);
    if (!a.IsNumber() || !b.IsNumber())
        return {};
    // Division leaves the integers even when both sides are whole, so 7 / 2 is 3.5, and no integer
    // division by zero can occur.
    if (op == '/')
        return Variant(a.AsDouble() / b.AsDouble());
    if (a.kind == Number::Kind::kInteger && b.kind == Number::Kind::kInteger) {
        std::int64_t result = 0;
        const bool overflow = op == '+'   ? __builtin_add_overflow(a.integer, b.integer, &result)
                              : op == '-' ? __builtin_sub_overflow(a.integer, b.integer, &result)
                                          : __builtin_mul_overflow(a.integer, b.integer, &result);
        // After an overflow the wrapped result is dropped and the operation is repeated below in
        // doubles, giving a rounded value of the right size.
        if (!overflow)
            return Variant(result);
    }
    const double x = a.AsDouble();
    const double y = b.AsDouble();
    return Variant(op == '+' ? x + y : op == '-' ? x - y : x * y);
}

Variant Negate(const Variant& value)
{
    const Number number = ToNumber(value);
    // The smallest 64-bit integer has no positive counterpart in its type, so it is negated as a
    // double instead.
    if (number.kind == Number::Kind::kInteger && number.integer != std::numeric_limits<std::int64_t>::min())
        return Variant(-number.integer);
    if (number.IsNumber())
        return Variant(-number.AsDouble());
    return {};
}

} // namespace

// Text is judged by its spelling, not its number: "", "0" and "false" are false, but "0.0" is
// true. For numbers, zero and NaN are false. A value of a type that has no numeric reading counts
// as true because it is present.
bool IsTruthy(const Variant& value)
{
    switch (value.GetType()) {
    case Variant::NONE:
        return false;
    case Variant::STRING: {
        const String& text = value.Get<String>();
        return !(text.empty() || text == "0" || text == "false");
    }
    default: {
        const Number number = ToNumber(value);
        if (!number.IsNumber())
            return true;
        return number.kind == Number::Kind::kInteger ? number.integer != 0
                                                     : (number.real != 0.0 && !std::isnan(number.real));
    }
    }
}

// An empty value turns into empty text, so joining it to a label with + leaves the label
// unchanged.
String ToText(const Variant& value)
{
    return IsNone(value) ? String() : value.Get<String>();
}

// Tokens

namespace {

struct Token {
    enum class Kind { kEnd, kAddress, kInteger, kDecimal, kString, kOperator };
    Kind kind = Kind::kEnd;
    /** The address, operator or string contents as written (escapes resolved). */
    String text;
    // Counted from 1 in bytes, for messages; the end token gets the position just past the text.
    std::size_t column = 0;
};

// Tried from first to last, so each two-character operator must stand before the one-character
// operator it starts with. With "<" ahead of "<=", the text "a <= b" would split into "<" and a
// stray "=".
constexpr std::string_view kOperators[] = {"||", "&&", "==", "!=", "<=", ">=", "<", ">", "+", "-",
                                           "*",  "/",  "!",  "?",  ":",  "(",  ")", ",", ";"};

class Lexer {
public:
    explicit Lexer(std::string_view text) : m_text(text) {}

    // Skips blanks, then lets the first character decide the kind of token. At the end of the text
    // it returns a kEnd token, and does so again on further calls. A minus sign is never part of a
    // number here; the parser applies it as an operator.
    std::expected<Token, String> Next()
    {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n'
                                         || m_text[m_pos] == '\r'))
            ++m_pos;
        Token token;
        token.column = m_pos + 1;
        if (m_pos == m_text.size())
            return token;
        const char c = m_text[m_pos];
        if (IsDataNameStart(c))
            return Address(token);
        if (c >= '0' && c <= '9')
            return NumberToken(token);
        if (c == '\'')
            return StringToken(token);
        for (const std::string_view op : kOperators) {
            if (m_text.substr(m_pos, op.size()) == op) {
                token.kind = Token::Kind::kOperator;
                token.text = String(op);
                m_pos += op.size();
                return token;
            }
        }
        return std::unexpected("unexpected '" + String(1, c) + "' at column " + std::to_string(token.column));
    }

private:
    // Takes a whole address such as items[2].name as one token. It finds just the extent: what
    // stands between the brackets is passed over unread and left to ParseDataAddress. A dot
    // belongs to the address when a name can start after it, so in "a.5" the token ends at "a".
    std::expected<Token, String> Address(Token& token)
    {
        const std::size_t start = m_pos;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (IsDataNameChar(c))
                ++m_pos;
            else if (c == '.' && m_pos + 1 < m_text.size() && IsDataNameStart(m_text[m_pos + 1]))
                ++m_pos;
            else if (c == '[') {
                const std::size_t close = m_text.find(']', m_pos);
                if (close == std::string_view::npos)
                    return std::unexpected("'[' at column " + std::to_string(m_pos + 1) + " is not closed");
                m_pos = close + 1;
            } else
                break;
        }
        token.kind = Token::Kind::kAddress;
        token.text = String(m_text.substr(start, m_pos - start));
        return token;
    }

    std::expected<Token, String> NumberToken(Token& token)
    {
        const std::size_t start = m_pos;
        const auto digits = [&] {
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
                ++m_pos;
        };
        digits();
        token.kind = Token::Kind::kInteger;
        // The dot is taken only with a digit behind it, so "1.5" is one decimal, while "1." gives
        // the integer 1 and then fails on the dot.
        if (m_pos + 1 < m_text.size() && m_text[m_pos] == '.' && m_text[m_pos + 1] >= '0' && m_text[m_pos + 1] <= '9') {
            ++m_pos;
            digits();
            token.kind = Token::Kind::kDecimal;
        }
        // Refuses "12px" here, where the cause is clear, rather than as a number followed by an
        // unexpected name.
        if (m_pos < m_text.size() && IsDataNameChar(m_text[m_pos]))
            return std::unexpected("a number at column " + std::to_string(token.column) + " runs into a name");
        token.text = String(m_text.substr(start, m_pos - start));
        return token;
    }

    // A backslash is dropped and the character after it is taken literally, which is how a quote
    // gets into the text. There are no control escapes: \n yields the letter n.
    std::expected<Token, String> StringToken(Token& token)
    {
        ++m_pos;
        token.kind = Token::Kind::kString;
        while (m_pos < m_text.size() && m_text[m_pos] != '\'') {
            if (m_text[m_pos] == '\\' && m_pos + 1 < m_text.size())
                ++m_pos;
            token.text += m_text[m_pos++];
        }
        if (m_pos == m_text.size())
            return std::unexpected("the text at column " + std::to_string(token.column) + " is not closed");
        ++m_pos;
        return token;
    }

    // A view, so the compiled text must outlive the lexer. Tokens hold their own copies.
    std::string_view m_text;
    std::size_t m_pos = 0;
};

} // namespace

// Parser and code generation

class DataExpressionParser {
public:
    DataExpressionParser(std::string_view text, const DataScope& scope) : m_lexer(text), m_scope(scope) {}

    // Loads the first token. The parsing methods all expect m_token to be the next unread token,
    // so this has to run once before them.
    std::expected<void, String> Start()
    {
        return Advance();
    }

    /** expr, compiled into `target`. */
    std::expected<void, String> Expression(DataExpression& target)
    {
        // Each target has its own code and its own stack, so the counters start afresh. Tokens
        // after the expression are left for the caller to judge, since a script argument ends at
        // ',' or ')' but a lone expression at the end of the text.
        m_target = &target;
        m_depth = 0;
        m_stack = 0;
        if (auto result = Ternary(); !result)
            return result;
        return {};
    }

    std::expected<void, String> Script(DataScript& script)
    {
        while (true) {
            if (IsOperator(";")) { // an empty statement
                if (auto result = Advance(); !result)
                    return result;
                continue;
            }
            if (m_token.kind == Token::Kind::kEnd)
                return {};
            // A callback is named by a single plain name, so an address with members such as "a.b"
            // is refused.
            if (m_token.kind != Token::Kind::kAddress || !IsDataName(m_token.text))
                return Expected("the name of a callback");
            DataCall call;
            call.name = m_token.text;
            if (auto result = Advance(); !result)
                return result;
            if (IsOperator("(")) {
                if (auto result = Advance(); !result)
                    return result;
                // Arguments, each after the '(' or a ',', until the ')'.
                bool more = !IsOperator(")");
                // A ',' makes the loop run again, and Expression then demands a value, so "f(a,)"
                // is an error while "f()" has no arguments.
                while (more) {
                    // Growing the list may move earlier arguments. That does not disturb the
                    // parser, since Expression points m_target at the new one before anything is
                    // emitted.
                    DataExpression& argument = call.arguments.emplace_back();
                    if (auto result = Expression(argument); !result)
                        return result;
                    Finish(argument);
                    more = IsOperator(",");
                    if (!more && !IsOperator(")"))
                        return Expected("',' or ')'");
                    if (more)
                        if (auto result = Advance(); !result)
                            return result;
                }
                if (auto result = Advance(); !result)
                    return result;
            }
            script.m_calls.push_back(std::move(call));
            // Keeps "f() g()" from passing as two calls; the ';' itself is consumed at the top of
            // the loop.
            if (m_token.kind != Token::Kind::kEnd && !IsOperator(";"))
                return Expected("';' or the end");
        }
    }

    bool AtEnd() const { return m_token.kind == Token::Kind::kEnd; }
    std::unexpected<String> Expected(const String& what) const
    {
        const String found = m_token.kind == Token::Kind::kEnd ? String("the end") : "'" + m_token.text + "'";
        return std::unexpected("expected " + what + " at column " + std::to_string(m_token.column) + ", found " + found);
    }

    /** Collects the dependencies of a compiled expression. */
    static void Finish(DataExpression& target)
    {
        // Several paths can lead into the same variable: "a.x + a.y" has two paths but the single
        // dependency "a".
        for (const DataPath& path : target.m_paths) {
            if (std::ranges::find(target.m_dependencies, path.variable) == target.m_dependencies.end())
                target.m_dependencies.push_back(path.variable);
        }
    }

private:
    using Op = DataExpression::Op;
    using Result = std::expected<void, String>;

    Result Advance()
    {
        auto token = m_lexer.Next();
        if (!token)
            return std::unexpected(token.error());
        m_token = std::move(*token);
        return {};
    }

    bool IsOperator(std::string_view op) const { return m_token.kind == Token::Kind::kOperator && m_token.text == op; }

    // Counts one level of recursion and reports it, so the caller can restore m_depth to depth - 1
    // when done. The limit bounds the parser's use of the call stack for input like a long run of
    // '(' or '!'. Error returns skip the restoring, as compilation stops there.
    Result Enter(int& depth)
    {
        if (++m_depth > kMaxDataExpressionNesting)
            return std::unexpected("nested deeper than " + std::to_string(kMaxDataExpressionNesting) + " levels");
        depth = m_depth;
        return {};
    }

    /** Emits an instruction and tracks the stack depth it needs. */
    int Emit(Op op, int operand = 0)
    {
        switch (op) {
        case Op::kPushConstant:
        case Op::kPushPath:
            // For "a + b * c" the three pushes raise m_stack to 3, then the multiplication lowers
            // it to 2 and the addition to 1. The maximum of 3 is what Evaluate reserves.
            m_target->m_maxStack = std::max(m_target->m_maxStack, ++m_stack);
            break;
        case Op::kAdd:
        case Op::kSubtract:
        case Op::kMultiply:
        case Op::kDivide:
        case Op::kEqual:
        case Op::kNotEqual:
        case Op::kLess:
        case Op::kLessEqual:
        case Op::kGreater:
        case Op::kGreaterEqual:
        case Op::kAndJump: // the right side replaces the popped left one
        case Op::kOrJump:
        case Op::kJumpIfFalse:
            --m_stack;
            break;
        default:
            break;
        }
        m_target->m_code.push_back({op, operand});
        return int(m_target->m_code.size()) - 1;
    }

    // Points an earlier jump at the instruction that will be emitted next. If none follows, the
    // operand equals the code size, which ends the loop in Evaluate.
    void PatchJump(int at) { m_target->m_code[std::size_t(at)].operand = int(m_target->m_code.size()); }

    Result Ternary()
    {
        int depth = 0;
        if (auto result = Enter(depth); !result)
            return result;
        if (auto result = Or(); !result)
            return result;
        if (IsOperator("?")) {
            if (auto result = Advance(); !result)
                return result;
            // The jump targets are not known yet and get patched later. "a ? 1 : 2" becomes: 0
            // push a, 1 jump if false to 4, 2 push 1, 3 jump to 5, 4 push 2. The first target is
            // patched after the jump at 3 is emitted, so the else branch starts behind it.
            const int to_else = Emit(Op::kJumpIfFalse);
            if (auto result = Ternary(); !result)
                return result;
            if (!IsOperator(":"))
                return Expected("':'");
            if (auto result = Advance(); !result)
                return result;
            const int to_end = Emit(Op::kJump);
            --m_stack; // only one branch's value is left
            PatchJump(to_else);
            // Recursing here makes the operator group to the right: a ? b : c ? d : e reads as a ?
            // b : (c ? d : e).
            if (auto result = Ternary(); !result)
                return result;
            PatchJump(to_end);
        }
        m_depth = depth - 1;
        return {};
    }

    /** A chain of left-associative binary operators of one level. */
    template<typename Next>
    Result Chain(Next next, std::initializer_list<std::pair<std::string_view, Op>> operators)
    {
        if (auto result = (this->*next)(); !result)
            return result;
        while (true) {
            const auto found = std::ranges::find_if(operators, [&](const auto& entry) { return IsOperator(entry.first); });
            if (found == operators.end())
                return {};
            if (auto result = Advance(); !result)
                return result;
            if (auto result = (this->*next)(); !result)
                return result;
            // Emitting the operator before looking for the next one groups to the left: 8 - 3 - 2
            // becomes 8, 3, subtract, 2, subtract, which is 3. Long chains loop here and use no
            // nesting levels.
            Emit(found->second);
        }
    }

    /** || and &&: the right side runs only when the left does not decide. */
    template<typename Next>
    Result ShortCircuit(Next next, std::string_view op, Op jump)
    {
        if (auto result = (this->*next)(); !result)
            return result;
        while (IsOperator(op)) {
            if (auto result = Advance(); !result)
                return result;
            // "a && b" becomes: 0 push a, 1 and-jump to 4, 2 push b, 3 to-bool. If a is false, the
            // jump leaves false on the stack and skips the rest; otherwise a is popped and b takes
            // its place. Both ways leave exactly one boolean, so the result is never the operand
            // itself.
            const int to_end = Emit(jump);
            if (auto result = (this->*next)(); !result)
                return result;
            Emit(Op::kToBool);
            PatchJump(to_end);
        }
        return {};
    }

    // From here down each level calls the next tighter one, so the order of these methods is the
    // precedence: ||, &&, equality, relation, sum, product, unary.
    Result Or() { return ShortCircuit(&DataExpressionParser::And, "||", Op::kOrJump); }
    Result And() { return ShortCircuit(&DataExpressionParser::Equality, "&&", Op::kAndJump); }
    Result Equality()
    {
        return Chain(&DataExpressionParser::Relation, {{"==", Op::kEqual}, {"!=", Op::kNotEqual}});
    }
    // Comparisons chain like other operators, without a special meaning: 3 > 2 > 1 compares true
    // with 1, that is 1 > 1, and is false.
    Result Relation()
    {
        return Chain(&DataExpressionParser::Sum, {{"<=", Op::kLessEqual},
                                                  {">=", Op::kGreaterEqual},
                                                  {"<", Op::kLess},
                                                  {">", Op::kGreater}});
    }
    Result Sum() { return Chain(&DataExpressionParser::Product, {{"+", Op::kAdd}, {"-", Op::kSubtract}}); }
    Result Product() { return Chain(&DataExpressionParser::Unary, {{"*", Op::kMultiply}, {"/", Op::kDivide}}); }

    Result Unary()
    {
        if (!IsOperator("!") && !IsOperator("-"))
            return Primary();
        // Chosen before Advance replaces the token. The instruction itself is emitted after the
        // operand, because it works on the value on top of the stack.
        const Op op = IsOperator("!") ? Op::kNot : Op::kNegate;
        int depth = 0;
        if (auto result = Enter(depth); !result)
            return result;
        if (auto result = Advance(); !result)
            return result;
        if (auto result = Unary(); !result)
            return result;
        Emit(op);
        m_depth = depth - 1;
        return {};
    }

    // Takes its own value because the final Advance overwrites m_token, from which the constant
    // was read.
    Result PushConstant(Variant value)
    {
        m_target->m_constants.push_back(std::move(value));
        Emit(Op::kPushConstant, int(m_target->m_constants.size()) - 1);
        return Advance();
    }

    Result Primary()
    {
        switch (m_token.kind) {
        case Token::Kind::kInteger: {
            std::int64_t value = 0;
            const String& text = m_token.text;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            // An integer literal above 9223372036854775807 is an error rather than being rounded
            // to a double.
            if (error != std::errc() || end != text.data() + text.size())
                return std::unexpected("the number '" + text + "' is out of range");
            return PushConstant(Variant(value));
        }
        case Token::Kind::kDecimal: {
            double value = 0.0;
            const String& text = m_token.text;
            std::from_chars(text.data(), text.data() + text.size(), value);
            return PushConstant(Variant(value));
        }
        case Token::Kind::kString:
            return PushConstant(Variant(m_token.text));
        case Token::Kind::kAddress:
            return AddressPrimary();
        case Token::Kind::kOperator:
            if (IsOperator("(")) {
                if (auto result = Advance(); !result)
                    return result;
                // Calls Ternary and not Expression, which would reset the depth and stack counts
                // in the middle of the target.
                if (auto result = Ternary(); !result)
                    return result;
                if (!IsOperator(")"))
                    return Expected("')'");
                return Advance();
            }
            // Any other operator cannot begin a value and ends in the same message as a missing
            // one.
            [[fallthrough]];
        case Token::Kind::kEnd:
            break;
        }
        return Expected("a value");
    }

    Result AddressPrimary()
    {
        // Checked before the scope is asked, so these two words mean the booleans even if an alias
        // or variable has such a name.
        if (m_token.text == "true" || m_token.text == "false")
            return PushConstant(Variant(m_token.text == "true"));
        const auto address = ParseDataAddress(m_token.text);
        if (!address)
            return std::unexpected(address.error());
        auto resolved = m_scope.Resolve(*address);
        if (!resolved)
            return std::unexpected(resolved.error());
        // A fixed alias, such as the data-for index, is built into the code as a literal. It adds
        // no path and therefore no dependency.
        if (resolved->is_constant)
            return PushConstant(std::move(resolved->constant));
        m_target->m_paths.push_back(std::move(resolved->path));
        Emit(Op::kPushPath, int(m_target->m_paths.size()) - 1);
        return Advance();
    }

    Lexer m_lexer;
    // Held by reference, so the scope must outlive the parser; it is consulted during compilation
    // and not by Evaluate.
    const DataScope& m_scope;
    Token m_token;
    DataExpression* m_target = nullptr;
    int m_depth = 0;
    int m_stack = 0;
};

namespace {

/** Runs `parse(parser, result)` over the text after the checks every compiled text shares. */
template<typename Result, typename Parse>
std::expected<Result, String> CompileText(std::string_view text, const DataScope& scope, Parse&& parse)
{
    // Checked before any token is read, so the cost of compiling is bounded along with the size.
    if (text.size() > kMaxDataExpressionBytes)
        return std::unexpected("longer than " + std::to_string(kMaxDataExpressionBytes) + " bytes");
    Result result;
    DataExpressionParser parser(text, scope);
    if (auto started = parser.Start(); !started)
        return std::unexpected(started.error());
    if (auto parsed = parse(parser, result); !parsed)
        return std::unexpected(parsed.error());
    return result;
}

} // namespace

std::expected<DataExpression, String> DataExpression::Compile(std::string_view text, const DataScope& scope)
{
    return CompileText<DataExpression>(text, scope, [](DataExpressionParser& parser, DataExpression& expression) {
        if (auto result = parser.Expression(expression); !result)
            return result;
        // Catches leftovers such as the b in "a b", which Expression alone would leave unread.
        if (!parser.AtEnd())
            return std::expected<void, String>(parser.Expected("the end"));
        DataExpressionParser::Finish(expression);
        return std::expected<void, String>();
    });
}

std::expected<DataScript, String> DataScript::Compile(std::string_view text, const DataScope& scope)
{
    return CompileText<DataScript>(text, scope, [](DataExpressionParser& parser, DataScript& script) {
        if (auto result = parser.Script(script); !result)
            return result;
        // Empty text and text of nothing but ';' parse without error yet name no callback. The
        // dependencies of the arguments were already collected while parsing.
        if (script.m_calls.empty())
            return std::expected<void, String>(std::unexpected(String("no callback is named")));
        return std::expected<void, String>();
    });
}

// Tells whether the expression is nothing but one address. Parentheses emit no code, so "(a)"
// qualifies too, while an alias for a fixed value compiles to a constant and gives null. The
// pointer refers into this expression.
const DataPath* DataExpression::GetSinglePath() const
{
    if (m_code.size() == 1 && m_code.front().op == Op::kPushPath)
        return &m_paths.front();
    return nullptr;
}

Variant DataExpression::Evaluate(const DataModel& model) const
{
    Vector<Variant> stack;
    // The parser has computed the greatest depth, so the stack need not reallocate while the code
    // runs.
    stack.reserve(std::size_t(m_maxStack));
    const auto pop = [&] {
        Variant value = std::move(stack.back());
        stack.pop_back();
        return value;
    };
    std::size_t pc = 0;
    while (pc < m_code.size()) {
        // The counter moves on before the instruction runs, so a jump just overwrites it.
        const Instruction& instruction = m_code[pc++];
        switch (instruction.op) {
        case Op::kPushConstant:
            stack.push_back(m_constants[std::size_t(instruction.operand)]);
            break;
        case Op::kPushPath:
            stack.push_back(model.Read(m_paths[std::size_t(instruction.operand)]));
            break;
        case Op::kNot:
            stack.back() = Variant(!IsTruthy(stack.back()));
            break;
        case Op::kNegate:
            stack.back() = Negate(stack.back());
            break;
        case Op::kToBool:
            stack.back() = Variant(IsTruthy(stack.back()));
            break;
        case Op::kAndJump:
        case Op::kOrJump: {
            const bool truthy = IsTruthy(stack.back());
            // One test serves both: "and" jumps when the left side is false, "or" when it is true.
            // The jump keeps a boolean as the result; falling through removes the left value to
            // make room for the right one.
            if (truthy == (instruction.op == Op::kOrJump)) {
                stack.back() = Variant(truthy);
                pc = std::size_t(instruction.operand);
            } else {
                stack.pop_back();
            }
            break;
        }
        case Op::kJumpIfFalse:
            if (!IsTruthy(pop()))
                pc = std::size_t(instruction.operand);
            break;
        case Op::kJump:
            pc = std::size_t(instruction.operand);
            break;
        default: {
            // The right operand was pushed last and so comes off first. The left one stays in
            // place and is overwritten with the result.
            const Variant right = pop();
            Variant& left = stack.back();
            switch (instruction.op) {
            case Op::kAdd:
                left = Arithmetic('+', left, right);
                break;
            case Op::kSubtract:
                left = Arithmetic('-', left, right);
                break;
            case Op::kMultiply:
                left = Arithmetic('*', left, right);
                break;
            case Op::kDivide:
                left = Arithmetic('/', left, right);
                break;
            case Op::kEqual:
                left = Variant(Equal(left, right));
                break;
            case Op::kNotEqual:
                left = Variant(!Equal(left, right));
                break;
            default: {
                const std::optional<int> order = Compare(left, right);
                bool result = false;
                // Values that do not order make all four relations false, so with a NaN both x < 1
                // and x >= 1 are false.
                if (order) {
                    result = instruction.op == Op::kLess        ? *order < 0
                             : instruction.op == Op::kLessEqual ? *order <= 0
                             : instruction.op == Op::kGreater   ? *order > 0
                                                                : *order >= 0;
                }
                left = Variant(result);
                break;
            }
            }
            break;
        }
        }
    }
    // An expression with no code, such as one that was never compiled, evaluates to an empty
    // value.
    return stack.empty() ? Variant() : std::move(stack.back());
}

} // namespace Rml::Detail
