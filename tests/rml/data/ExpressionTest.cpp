/*
 * Compiles data expressions and callback scripts from text, evaluates them against the fixture's
 * model and compares type, value, warnings or error message with what is expected. The shared
 * set-up fills the partner rows and looks up the model first, because compiling needs a scope and
 * evaluating needs the model. Tables hold one case per row, and a trace with the text under test
 * names the row that failed. Tests that need an alias work on a copy of the scope.
 */
#include "data/DataExpression.h"
#include "data/DataFixture.h"
#include "data/DataModel.h"

#include <limits>

namespace Rml::Testing {
namespace {

using Detail::DataExpression;
using Detail::DataScope;
using Detail::DataScript;

/** One level deeper than expressions may nest. */
constexpr std::size_t kNestingProbe = std::size_t(Detail::kMaxDataExpressionNesting) + 1;

// Keeps the scope that the expressions compile against, next to the data they read. Evaluate()
// uses both, so it must not run before SetUp() has found the model.
class Expressions : public DataFixture {
protected:
    void SetUp() override
    {
        // Has to come first, since the context it leaves behind is dereferenced below.
        DataFixture::SetUp();
        // Two partners, of which only the first has a tag: partners.size is 2,
        // partners[1].tags.size is 0 and partners[2] is the first index out of range. The ids are
        // given as 7 and 8 but read back larger: partners[0].id is 4 * 4294967296 + 7 =
        // 17179869191.
        data.partners = {{{7}, "Seven", true, {"x"}}, {{8}, "Eight", false, {}}};
        scope.model = Detail::FindDataModel(*context, "ProductsService");
        // A fatal failure in SetUp() keeps the test body from running, so no test dereferences a
        // null model.
        ASSERT_NE(scope.model, nullptr);
    }

    /** The value of an expression; the test fails when it does not compile. */
    Variant Evaluate(const String& text)
    {
        auto expression = DataExpression::Compile(text, scope);
        // A non-fatal check, because the fatal ones cannot be used in a function that returns a
        // value. After a failure the caller gets an empty Variant, and the error is read only in
        // that case.
        EXPECT_TRUE(expression) << text << ": " << (expression ? String() : expression.error());
        return expression ? expression->Evaluate(*scope.model) : Variant();
    }

    DataScope scope;
};

// Writes type and value as one text, such as "INT64:7", so that a right value of the wrong type
// still fails a comparison.
String Describe(const Variant& value)
{
    // Indexed by the number of the type, so the order must follow that of the Variant types.
    // Numbers from 8 up print as OTHER instead of reading past the end.
    static const char* const kTypes[] = {"NONE", "BOOL", "INT", "INT64", "UINT64", "FLOAT", "DOUBLE", "STRING"};
    const int type = int(value.GetType());
    return String(type < 8 ? kTypes[type] : "OTHER") + ":" + Detail::ToText(value);
}

// The rows are picked so that a wrong grouping changes the result: 10 - 4 - 3 is 3 from the left
// but 9 from the right, and true || false && false would be 0 if || bound tighter. Joining also
// runs from the left, so 2 + 3 + 'x' adds first and gives 5x, while 'x' + 2 + 3 gives x23.
// Division yields a DOUBLE even when it comes out even, as in 6 / 3.
TEST_F(Expressions, OperatorsFollowCPrecedenceAndKeepIntegersExact)
{
    // The value of big is 2^62 + 1, which a double rounds to 2^62. Compared as doubles, big ==
    // 4611686018427387904 would wrongly be true. The row that adds 1 to the largest 64-bit integer
    // expects a positive result, which a sum that wrapped round would not give.
    const struct {
        const char* text;
        const char* expected; // type and value as text
    } cases[] = {
        // precedence and association
        {"1 + 2 * 3", "INT64:7"},
        {"(1 + 2) * 3", "INT64:9"},
        {"10 - 4 - 3", "INT64:3"},
        {"7 / 2", "DOUBLE:3.5"},
        {"6 / 3", "DOUBLE:2"},
        {"1 < 2 == true", "BOOL:1"},
        {"true || false && false", "BOOL:1"},
        {"(true || false) && false", "BOOL:0"},
        {"1 + 2 == 3 && 'a' != 'b'", "BOOL:1"},
        {"count > 2 ? 'many' : 'few'", "STRING:many"},
        {"flag ? count : ratio", "INT64:3"},
        {"!flag ? 1 : !flag ? 2 : 3", "INT64:3"},
        // unary minus
        {"-2 * 3", "INT64:-6"},
        {"- -2", "INT64:2"},
        {"-count + 1", "INT64:-2"},
        {"-ratio", "DOUBLE:-0.25"},
        {"2 - -2", "INT64:4"},
        // strings
        {"'n' + 1", "STRING:n1"},
        {"1 + 'n'", "STRING:1n"},
        {"2 + 3 + 'x'", "STRING:5x"},
        {"'x' + 2 + 3", "STRING:x23"},
        {"'v' + 1.5", "STRING:v1.5"},
        {"'v' + ratio", "STRING:v0.25"},
        {"'/' + partners[0].name", "STRING:/Seven"},
        {"'a' < 'b'", "BOOL:1"},
        {"'10' == 10", "BOOL:1"},
        {"'abc' == 'abc'", "BOOL:1"},
        {"searchFilter == ''", "BOOL:1"},
        {"a != ''", "BOOL:1"},
        // 64-bit integers stay exact through paths and ==
        {"partners[0].id", "INT64:17179869191"},
        {"partners[0].id == 17179869191", "BOOL:1"},
        {"partners[0].id == 4 * 4294967296 + 7", "BOOL:1"},
        {"big", "INT64:4611686018427387905"},
        {"big == 4611686018427387904", "BOOL:0"},
        {"big != 4611686018427387904", "BOOL:1"},
        {"big - 1 == 4611686018427387904", "BOOL:1"},
        {"9223372036854775807 + 1 > 0", "BOOL:1"},
        // arrays
        {"partners.size", "INT64:2"},
        {"partners.size > 0", "BOOL:1"},
        {"partners[1].tags.size", "INT64:0"},
        {"partners[0].tags[0]", "STRING:x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Describe(Evaluate(c.text)), c.expected);
    }
    // Counted after the whole table, so a single warning from any row fails the test.
    EXPECT_EQ(Warnings(), 0u);
}

// Checks each text twice, through IsTruthy() and through the language's own ! operator, so that
// the two cannot come to disagree. The texts '0' and 'false' count as false, but a single space
// counts as true.
TEST_F(Expressions, TruthinessOfNumbersTextsAndNothing)
{
    const struct {
        const char* text;
        bool truthy;
    } cases[] = {
        {"''", false},   {"'0'", false},   {"'false'", false}, {"'no'", true},   {"' '", true},
        {"0", false},    {"0.0", false},   {"2", true},        {"-1", true},     {"0.5", true},
        {"true", true},  {"false", false}, {"flag", true},     {"count", true},  {"searchFilter", false},
        {"partners[9].name", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Detail::IsTruthy(Evaluate(c.text)), c.truthy);
        // The brackets make ! apply to the whole text of the row, whatever operators it holds.
        EXPECT_EQ(Evaluate(String("!(") + c.text + ")").Get<bool>(), !c.truthy);
    }
}

TEST_F(Expressions, AnIndexOutOfRangeWarnsAndYieldsNothing)
{
    for (const char* text : {"partners[2].name", "partners[5]", "partners[0].tags[3]"}) {
        SCOPED_TRACE(text);
        // Cleared for each text, so the count of exactly one warning belongs to that text alone,
        // even where a member name follows the bad index.
        system.ClearMessages();
        EXPECT_EQ(Evaluate(text).GetType(), Variant::NONE);
        EXPECT_EQ(Warnings("Data array index out of bounds."), 1u);
    }
    // Nothing compares equal only to nothing, and orders with nothing.
    EXPECT_EQ(Evaluate("partners[4].id == 0").Get<bool>(true), false);
    // The default handed to Get is true, so the false has to come from the comparison and not from
    // a failed conversion.
    EXPECT_EQ(Evaluate("partners[4].id < 1").Get<bool>(true), false);
    EXPECT_EQ(Detail::ToText(Evaluate("'[' + partners[4].name + ']'")), "[]");
}

TEST_F(Expressions, ScriptArgumentsKeepTheirTypes)
{
    // Covers three ways to write a call: a bare name, one argument with a space before the
    // semicolon, and a list with several types.
    auto script = DataScript::Compile("alertClick; setTargetPartner(partners[0].id) ; setSortBy('2', big, 1.5, it)",
                                      [&] {
                                          // The alias goes into a copy, which leaves the fixture's
                                          // scope without it.
                                          DataScope with_alias = scope;
                                          // This alias carries a value and an empty path. The last
                                          // argument reads it back as INT64:4.
                                          with_alias.aliases.push_back({"it", {}, true, Variant(std::int64_t(4))});
                                          return with_alias;
                                      }());
    ASSERT_TRUE(script) << script.error();
    const auto& calls = script->GetCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].name, "alertClick");
    EXPECT_TRUE(calls[0].arguments.empty());
    ASSERT_EQ(calls[1].arguments.size(), 1u);
    const Variant partner = calls[1].arguments[0].Evaluate(*scope.model);
    EXPECT_EQ(partner.GetType(), Variant::INT64);
    // The id does not fit in 32 bits, so an argument narrowed on the way would show here.
    EXPECT_EQ(partner.Get<std::int64_t>(), kPartnerTag + 7);
    ASSERT_EQ(calls[2].arguments.size(), 4u);
    EXPECT_EQ(Describe(calls[2].arguments[0].Evaluate(*scope.model)), "STRING:2");
    // Read as a 64-bit integer, because a double would lose the final 1.
    EXPECT_EQ(calls[2].arguments[1].Evaluate(*scope.model).Get<std::int64_t>(), (std::int64_t(1) << 62) + 1);
    EXPECT_EQ(Describe(calls[2].arguments[2].Evaluate(*scope.model)), "DOUBLE:1.5");
    EXPECT_EQ(Describe(calls[2].arguments[3].Evaluate(*scope.model)), "INT64:4");
}

// An alias is reported as the variable it leads to: it stands for partners[0], so it.name adds
// "partners", and it.id adds no second entry. Both flag and count are listed, in the order of
// first use.
TEST_F(Expressions, DependenciesAreTheTopLevelVariablesBehindAliases)
{
    DataScope inner = scope;
    Detail::DataPath first_partner{"partners", {DataAddressEntry(0)}};
    inner.aliases.push_back({"it", first_partner, false, {}});
    auto expression = DataExpression::Compile("it.name + a + (flag ? count : 0) + it.id", inner);
    ASSERT_TRUE(expression) << expression.error();
    EXPECT_EQ(expression->GetDependencies(), (StringList{"partners", "a", "flag", "count"}));
    // Once the left side is text, the rest is joined and not added: "Seven", "first", 3 and
    // 17179869191.
    EXPECT_EQ(Detail::ToText(expression->Evaluate(*scope.model)), "Sevenfirst317179869191");
    // An expression that combines several values has no single path. A plain address has one, with
    // the alias already replaced.
    EXPECT_EQ(expression->GetSinglePath(), nullptr);
    auto address = DataExpression::Compile("it.isChecked", inner);
    ASSERT_TRUE(address && address->GetSinglePath());
    EXPECT_EQ(address->GetSinglePath()->ToString(), "partners[0].isChecked");
}

TEST_F(Expressions, MalformedTextIsRefusedWithAReasonAndNeverCrashes)
{
    const String deep_open(kNestingProbe, '(');
    const String deep_close(kNestingProbe, ')');
    // Grows by two bytes a round from one byte, so it stops at 4097, just over the limit of 4096.
    // The sum is otherwise well formed and does not nest, which leaves its length as the only
    // reason to refuse it.
    const String long_sum = [] {
        String text = "1";
        while (text.size() <= Detail::kMaxDataExpressionBytes)
            text += "+1";
        return text;
    }();
    const struct {
        String text;
        const char* reason; // a part of the message
    } expressions[] = {
        {"", "expected a value"},
        {"1 +", "expected a value"},
        {"(1", "expected ')'"},
        {"1)", "expected the end"},
        {"1 2", "expected the end"},
        {"a ==", "expected a value"},
        {"'open", "not closed"},
        {"a[", "not closed"},
        {"a[x]", "index must be a whole number"},
        {"a[-1]", "index must be a whole number"},
        {"unknownVariable", "no variable 'unknownVariable'"},
        {"1 = 2", "unexpected '='"},
        {"a & b", "unexpected '&'"},
        {"a | b", "unexpected '|'"},
        {"@", "unexpected '@'"},
        {"1..2", "unexpected '.'"},
        {"12abc", "runs into a name"},
        {"? :", "expected a value"},
        {"flag ? 1", "expected ':'"},
        {"99999999999999999999", "out of range"},
        {"true.x", "no variable 'true'"},
        {"f(1)", "no variable 'f'"},
        {deep_open + "1" + deep_close, "nested deeper than 64"},
        {String(kNestingProbe, '!') + "flag", "nested deeper than 64"},
        {String(kNestingProbe, '-') + "1", "nested deeper than 64"},
        {long_sum, "longer than 4096 bytes"},
        {"\xff\xfe", "unexpected"},
    };
    for (const auto& c : expressions) {
        // Cut to 40 bytes, or the nesting and length rows would flood the trace.
        SCOPED_TRACE(c.text.substr(0, 40));
        const auto result = DataExpression::Compile(c.text, scope);
        // Fatal, because the error may be read only from a result that failed.
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(c.reason), String::npos) << result.error();
    }
    // A script needs at least one call, so a lone semicolon is refused, while one after the last
    // call is accepted at the end of this test.
    const struct {
        const char* text;
        const char* reason;
    } scripts[] = {
        {"", "no callback"},
        {";", "no callback"},
        {"f(", "expected a value"},
        {"f(1,)", "expected a value"},
        {"f(1", "expected ',' or ')'"},
        {"f 1", "expected ';' or the end"},
        {"1()", "the name of a callback"},
        {"a.b()", "the name of a callback"},
        {"f(1)g", "expected ';' or the end"},
        {"f(nothing)", "no variable 'nothing'"},
    };
    for (const auto& c : scripts) {
        SCOPED_TRACE(c.text);
        const auto result = DataScript::Compile(c.text, scope);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(c.reason), String::npos) << result.error();
    }
    // The limits themselves are allowed.
    const String limit_open(Detail::kMaxDataExpressionNesting - 1, '(');
    const String limit_close(Detail::kMaxDataExpressionNesting - 1, ')');
    EXPECT_EQ(Describe(Evaluate(limit_open + "2" + limit_close)), "INT64:2");
    // Here 63 negations are applied to flag, which is true; the odd number makes the result false.
    EXPECT_EQ(Describe(Evaluate(String(Detail::kMaxDataExpressionNesting - 1, '!') + "flag")), "BOOL:0");
    EXPECT_TRUE(DataScript::Compile("a; b;", scope));
}

} // namespace
} // namespace Rml::Testing
