/*
 * Pins how numbers and flags are turned into text and read back in a regional form with a decimal
 * comma. Most tests walk a table of cases and name the current one with SCOPED_TRACE, so a failure
 * shows which text broke. Reading is stricter than writing: writeNumber may produce "1E-05", while
 * readNumber refuses exponents. Text that cannot be read gives nullopt, except in int16OrFail,
 * which throws a Failure.
 */
#include "base/numbers.h"
#include "base/failure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace korvel;

// Fifteen significant digits are kept, so 0.1 + 0.2 gives "0,3" and 1234567890123456 loses its
// last digit. The exponent form starts below 0.0001 and at 1e15.
TEST(WriteNumber, FormsOfTheRegionalSetting) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.1 + 0.2, "0,3"},
        {1.0 / 3.0, "0,333333333333333"},
        {2450, "2450"},
        {-0.0, "0"},
        {0, "0"},
        {0.0001, "0,0001"},
        {0.00001, "1E-05"},
        {0.000015, "1,5E-05"},
        {1e15, "1E+15"},
        {1234567890123456.0, "1,23456789012346E+15"},
        {999999999999999.0, "999999999999999"},
        {-12.5, "-12,5"},
        {123.456, "123,456"},
        {1e-100, "1E-100"},
        {2.0 / 3.0 * 100, "66,6666666666667"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(writeNumber(c.value).toStdString(), c.text);
    }
}

TEST(WriteFlag, TrueAndFalse) {
    EXPECT_EQ(writeFlag(true), QStringLiteral("True"));
    EXPECT_EQ(writeFlag(false), QStringLiteral("False"));
}

TEST(ReadNumber, AcceptsOnlyTheRegionalForm) {
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {" 12,5 ", 12.5},
        {"-3", -3.0},
        {"+7", 7.0},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"1e5", std::nullopt},
        {"12,5,1", std::nullopt},
        {"1 000", std::nullopt},
        {",5", 0.5},
        {"-", std::nullopt},
        {"abc", std::nullopt},
        {"0", 0.0},
        {"0257", 257.0},
        {"1234567890123456", 1234567890123456.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readNumber(QString::fromUtf8(c.text)), c.value);
    }
    // The same "1.5" that readNumber refuses above is accepted here.
    EXPECT_EQ(readNumberDotOrComma(QStringLiteral("1.5")), 1.5);
    EXPECT_EQ(readNumberDotOrComma(QStringLiteral("3,5")), 3.5);
}

// Plain numbers (digits, one comma) read to the correctly rounded double,
// bit for bit, whatever their count of digits on either side.
TEST(ReadNumber, PlainNumbersAreCorrectlyRounded) {
    std::uint64_t seed = 5;
    // A linear congruential step modulo 2^64. Its low bits repeat quickly, so the draws below
    // shift the high bits down first.
    auto next = [&] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull; };
    for (int round = 0; round < 200000; ++round) {
        const int whole = int(next() >> 60) % 12 + 1;
        const int fraction = int(next() >> 60) % 12;
        std::string text = (next() >> 63) ? "-" : "";
        for (int i = 0; i < whole; ++i) text += char('0' + (next() >> 33) % 10);
        // Half of the numbers without a fraction still get a comma, so forms like "12," are read
        // too.
        if (fraction > 0 || (next() >> 63)) text += ',';
        for (int i = 0; i < fraction; ++i) text += char('0' + (next() >> 33) % 10);
        std::string dotted = text;
        for (char& c : dotted)
            if (c == ',') c = '.';
        const double expected = std::strtod(dotted.c_str(), nullptr);
        const std::optional<double> read = readNumber(QString::fromStdString(text));
        ASSERT_TRUE(read.has_value()) << text;
        // Comparing bytes also tells -0.0 from 0.0, which == would treat as equal for a text like
        // "-0".
        ASSERT_EQ(std::memcmp(&*read, &expected, sizeof expected), 0) << text;
    }
}

// The range is checked after rounding: 32767.4 becomes 32767 and fits, while 32768 does not.
TEST(ToInt16, RoundsHalfToEvenAndChecksRange) {
    EXPECT_EQ(toInt16(2.5), 2);
    EXPECT_EQ(toInt16(3.5), 4);
    EXPECT_EQ(toInt16(-32768), -32768);
    EXPECT_EQ(toInt16(32767.4), 32767);
    EXPECT_EQ(toInt16(32768), std::nullopt);
    EXPECT_EQ(toInt16(NAN), std::nullopt);
}

TEST(Int16OrFail, PassesFailuresOnWithTheirNumbers) {
    EXPECT_EQ(int16OrFail(QStringLiteral("0012")), 12);
    EXPECT_EQ(int16OrFail(QStringLiteral(" -7 ")), -7);
    const struct {
        const char* text;
        Error error;
    } failures[] = {{"", Error::TypeMismatch},
                    {"12a", Error::TypeMismatch},
                    {"32768", Error::Overflow},
                    {"1.5", Error::TypeMismatch}};
    // "32768" is a readable number that does not fit, hence Overflow; the other texts are no
    // numbers in the regional form, hence TypeMismatch.
    for (const auto& f : failures) {
        SCOPED_TRACE(f.text);
        try {
            int16OrFail(QString::fromUtf8(f.text));
            ADD_FAILURE() << "no failure";
        } catch (const Failure& e) {
            EXPECT_TRUE(e.is(f.error)) << e.number();
        }
    }
}

// Case does not matter, any number but zero is true, and both "0.0" and "2,5" are read, so either
// decimal sign will do.
TEST(ReadFlag, WordsInBothLanguagesAndNumbers) {
    const struct {
        const char* text;
        std::optional<bool> flag;
    } cases[] = {{"True", true},     {"false", false},     {"ИСТИНА", true}, {"Ложь", false},
                 {" -1 ", true},     {"0", false},         {"0.0", false},   {"2,5", true},
                 {"", std::nullopt}, {"yes", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readFlag(QString::fromUtf8(c.text)), c.flag);
    }
}
