#pragma once

#include "data/DataAddress.h"

#include "Rml/Types.h"
#include "Rml/Variant.h"

#include <cstdint>
#include <expected>
#include <string_view>

// Expressions of data views and the scripts of data-event-X, compiled once when a document is
// bound. The grammar, with C's precedence levels:
//   script  = stmt { ";" stmt } ;          stmt = name [ "(" [ expr { "," expr } ] ")" ] ;
//   expr    = or [ "?" expr ":" expr ] ;   or = and { "||" and } ;   and = eq { "&&" eq } ;
//   eq      = rel { ("=="|"!=") rel } ;    rel = add { ("<"|"<="|">"|">=") add } ;
//   add     = mul { ("+"|"-") mul } ;      mul = unary { ("*"|"/") unary } ;
//   unary   = ("!"|"-") unary | primary ;
//   primary = int | decimal | "'" chars "'" | "true" | "false" | address | "(" expr ")" ;
// A text longer than kMaxDataExpressionBytes, or nested deeper than kMaxDataExpressionNesting
// (parentheses, conditionals and unary operators), is a syntax error.
// Compiled code is a flat list of stack instructions, so evaluation never recurses.

namespace Rml::Detail {

inline constexpr std::size_t kMaxDataExpressionBytes = 4096;
inline constexpr int kMaxDataExpressionNesting = 64;

class DataExpression {
public:
    /** Compiles an expression, resolving its addresses in `scope`; a message on failure. */
    static std::expected<DataExpression, String> Compile(std::string_view text, const DataScope& scope);

    /** The value for the model's current data (NONE where an address leads nowhere). */
    Variant Evaluate(const DataModel& model) const;
    /** The top-level variables it reads, each once. */
    const StringList& GetDependencies() const { return m_dependencies; }
    /** The address, when the whole expression is one (data-checked writes through it); else null. */
    const DataPath* GetSinglePath() const;

private:
    friend class DataExpressionParser;

    enum class Op : std::uint8_t {
        kPushConstant, // operand: index into m_constants
        kPushPath,     // operand: index into m_paths
        kNot,
        kNegate,
        kAdd,
        kSubtract,
        kMultiply,
        kDivide,
        kEqual,
        kNotEqual,
        kLess,
        kLessEqual,
        kGreater,
        kGreaterEqual,
        kAndJump,      // falsy top: replace it by false and jump to operand, else pop it
        kOrJump,       // truthy top: replace it by true and jump to operand, else pop it
        kToBool,
        kJumpIfFalse,  // pop; jump to operand when falsy
        kJump,
    };
    struct Instruction {
        Op op;
        int operand = 0;
    };

    Vector<Instruction> m_code;
    Vector<Variant> m_constants;
    Vector<DataPath> m_paths;
    StringList m_dependencies;
    int m_maxStack = 0;
};

/** One call of a data-event script: a bound callback's name and its argument expressions. */
struct DataCall {
    String name;
    Vector<DataExpression> arguments;
};

/** The statements of a data-event-X attribute, called in order. */
class DataScript {
public:
    static std::expected<DataScript, String> Compile(std::string_view text, const DataScope& scope);
    const Vector<DataCall>& GetCalls() const { return m_calls; }

private:
    friend class DataExpressionParser;
    Vector<DataCall> m_calls;
};

// The operators' rules, shared with the views.

/** Numbers other than 0 are true; texts are false when "", "0" or "false"; NONE is false. */
bool IsTruthy(const Variant& value);
/** A value as text: integers in decimal, doubles in shortest round-trip form, bools "1"/"0",
    NONE as "". */
String ToText(const Variant& value);

} // namespace Rml::Detail
