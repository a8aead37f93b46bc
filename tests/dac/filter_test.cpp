// The filter language: what each construct selects on a small table, and where a bad filter is wrong.
#include "dac/Filter.h"

#include <QDate>
#include <QDateTime>

#include <gtest/gtest.h>

using namespace dac;

namespace {

// The order of the calls fixes the column numbers: RecipeBaseNo is 0, RT_Lingvo 1, RT_Title 2, and
// so on. rows() fills its cells in this order and the tests reach cells by these numbers, so a
// field moved here must be moved there too.
FieldDefs defs() {
    FieldDefs d;
    d.add("RecipeBaseNo", FieldType::ftAutoInc, 0, true);
    d.add("RT_Lingvo", FieldType::ftString, 2);
    d.add("RT_Title", FieldType::ftWideString, 65);
    d.add("Price", FieldType::ftFloat);
    d.add("Published", FieldType::ftDate);
    d.add("Modified", FieldType::ftDateTime);
    d.add("Vegan", FieldType::ftBoolean);
    return d;
}

// Row 3 is null from Price onwards and row 101 has a null language, so a comparison that treats
// null as a value shows up as an extra key. Row 100 has a Price of 0.0, which keeps zero apart
// from null. The table is built once and handed out by reference; a test that needs another value
// copies the row first.
const std::vector<Row>& rows() {
    static const std::vector<Row> r = {
        {1, "en", "Apple pie", 2.5, QDate(2021, 3, 4), QDateTime(QDate(2021, 3, 4), QTime(10, 0), Qt::UTC),
         true},
        {2, "de", "Apfelkuchen", 3.0, QDate(2022, 1, 1), QDateTime(QDate(2022, 1, 1), QTime(0, 0), Qt::UTC),
         false},
        {3, "ru", QString::fromUtf8("Яблочный пирог"), QVariant(), QVariant(), QVariant(), QVariant()},
        {100, "en", "100% rye_bread", 0.0, QDate(2020, 12, 31),
         QDateTime(QDate(2020, 12, 31), QTime(23, 59, 59), Qt::UTC), true},
        {101, QVariant(), "it's late", -1.5, QDate(2024, 2, 29),
         QDateTime(QDate(2024, 2, 29), QTime(12, 0), Qt::UTC), false},
    };
    return r;
}

// Keys come back in table order, so an expected list must be in that order as well. The text is
// parsed once and the same Filter is then applied to each row.
std::vector<int> keysMatching(const QString& text) {
    const Filter f = Filter::parse(text, defs());
    std::vector<int> keys;
    for (const Row& r : rows())
        if (f.matches(r)) keys.push_back(r.at(0).toInt());
    return keys;
}

}  // namespace

// A comparison with null selects nothing, even under NOT. "Price < 0" gives only 101, "RT_Lingvo =
// NULL" gives no row, and "RT_Lingvo = RT_Lingvo" drops 101. A date compared with a date-time
// field counts as its midnight: "Modified > '2021-03-04'" includes row 1, which was modified at
// 10:00 that day.
TEST(Filter, SelectsTheRowsUsersAskFor) {
    const struct {
        const char* text;
        std::vector<int> keys;
    } cases[] = {
        {"", {1, 2, 3, 100, 101}},
        {"RecipeBaseNo<=100", {1, 2, 3, 100}},
        {"recipebaseno <= 100", {1, 2, 3, 100}},
        {"RecipeBaseNo = 3", {3}},
        {"RecipeBaseNo <> 3", {1, 2, 100, 101}},
        {"RecipeBaseNo != 3", {1, 2, 100, 101}},
        {"RecipeBaseNo > 2 and RecipeBaseNo < 101", {3, 100}},
        {"RecipeBaseNo >= 100 OR RT_Lingvo = 'de'", {2, 100, 101}},
        {"NOT (RT_Lingvo = 'en')", {2, 3}},  // the null language is neither en nor not en
        {"RT_Lingvo IS NULL", {101}},
        {"RT_Lingvo is not null", {1, 2, 3, 100}},
        {"RT_Lingvo IN ('de', 'ru')", {2, 3}},
        {"RT_Lingvo NOT IN ('de', 'ru')", {1, 100}},
        {"RecipeBaseNo IN (1, 101)", {1, 101}},
        {"RT_Title LIKE 'Ap%'", {1, 2}},
        {"RT_Title LIKE 'ap%'", {}},  // texts compare with regard to case
        {"RT_Title LIKE '%pie'", {1}},
        {"RT_Title LIKE '_pple%'", {1}},
        {"RT_Title LIKE '100%'", {100}},
        {"RT_Title NOT LIKE '%e%'", {3}},
        {"RT_Title = 'it''s late'", {101}},
        {"RT_Title LIKE '%пирог'", {3}},
        {"Price > 0", {1, 2}},
        {"Price < 0", {101}},
        {"Price = 2.5", {1}},
        {"Price >= -1.5e0", {1, 2, 100, 101}},
        {"Price > '2'", {1, 2}},
        {"Published >= '2021-03-04'", {1, 2, 101}},
        {"Published = '2021-03-04'", {1}},
        {"Modified > '2021-03-04'", {1, 2, 101}},
        {"Modified = '2021-03-04 10:00:00'", {1}},
        {"Modified < '2021-03-04T10:00:01'", {1, 100}},
        {"Vegan = TRUE", {1, 100}},
        {"Vegan = 0", {2, 101}},
        {"[RT_Lingvo] = 'en'", {1, 100}},
        {"((RecipeBaseNo < 3)) AND NOT RT_Lingvo = 'de'", {1}},
        {"RT_Lingvo = NULL", {}},
        {"1 = 1", {1, 2, 3, 100, 101}},
        {"RT_Lingvo = RT_Lingvo", {1, 2, 3, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(keysMatching(QString::fromUtf8(c.text)), c.keys);
    }
}

TEST(Filter, InvalidTextSaysWhereItIsWrong) {
    const struct {
        const char* text;
        // Counted in characters from 1. An error at the end points just past the last character:
        // "RecipeBaseNo<=" has 14 characters, so the missing value is reported at 15.
        int position;
        // Only a part of the message, searched for with find(), so the text around it may change
        // without breaking the case.
        const char* reason;
    } cases[] = {
        {"RecipeBaseNo<=", 15, "expected a field name or a value, found end of the text"},
        {"RecipeBaseNo <= 100 AND", 24, "expected a field name or a value"},
        {"Foo = 1", 1, "unknown field \"Foo\""},
        {"RecipeBaseNo 100", 14, "expected a comparison"},
        {"RT_Lingvo = 'en", 13, "text in quotes is not closed"},
        {"(RecipeBaseNo = 1", 18, "expected \")\" to close \"(\" at position 1"},
        {"RecipeBaseNo = 1)", 17, "unexpected \")\""},
        {"RecipeBaseNo = 1 # 2", 18, "unexpected character '#'"},
        {"RT_Lingvo = 5", 13, "5 cannot be compared with text field \"RT_Lingvo\""},
        {"Published = '2021-13-01'", 13, "not a date in the form yyyy-mm-dd"},
        {"Published = 20210304", 13, "write it in quotes"},
        {"RecipeBaseNo = 'abc'", 16, "is not a number"},
        {"RecipeBaseNo LIKE '1%'", 1, "LIKE needs a text field"},
        {"RT_Lingvo IN ('en' 'de')", 20, "expected \",\" or \")\" in the IN list"},
        {"RT_Lingvo IS 'en'", 14, "expected NULL after IS"},
        {"RT_Lingvo NOT = 'en'", 15, "expected LIKE or IN after NOT"},
        {"RT_Lingvo = Price", 13, "cannot be compared with field \"Price\""},
        {"Price > 1e", 11, "exponent without digits"},
        {"Price > 12abc", 11, "unexpected character 'a' after a number"},
        {"[] = 1", 1, "empty field name"},
        {"'a' = 1", 7, "'a' cannot be compared with 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            Filter::parse(QString::fromUtf8(c.text), defs());
            // A text that parses is recorded as a failure without leaving the loop, so the
            // remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const FilterError& e) {
            EXPECT_EQ(e.position(), c.position) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            // The message must also quote the whole filter as typed, not just the faulty piece.
            EXPECT_NE(std::string(e.what()).find(std::string("Invalid filter \"") + c.text + "\""),
                      std::string::npos);
        }
    }
}

TEST(Filter, DeepNestingAndLongLikePatternsStayCheap) {
    // A pattern of many % against a long text must not backtrack exponentially.
    const Filter f = Filter::parse("RT_Title LIKE '%a%a%a%a%a%a%a%a%a%a%a%a%b'", defs());
    Row r = rows().at(0);
    // The text holds no b, so the match must fail, and a matcher that retries each way of
    // spreading the letters over the % signs would not finish in useful time.
    r[2] = QString(5000, u'a');
    EXPECT_FALSE(f.matches(r));
    QString nested = "RecipeBaseNo = 1";
    // Pins the lower side of the depth limit: 200 levels must still be accepted.
    for (int i = 0; i < 200; ++i) nested = "(" + nested + ")";
    EXPECT_TRUE(Filter::parse(nested, defs()).matches(rows().at(0)));
    // Far deeper nesting is refused instead of exhausting the stack.
    const QString deep = QString(100000, u'(') + "RecipeBaseNo = 1";
    EXPECT_THROW(Filter::parse(deep, defs()), FilterError);
    // Each N becomes "NOT ", which gives 100000 operators in a row. They nest without a single
    // parenthesis, so the limit has to count them too.
    EXPECT_THROW(Filter::parse(QString(100000, u'N').replace("N", "NOT ") + "RecipeBaseNo = 1", defs()),
                 FilterError);
}
