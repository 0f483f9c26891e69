/*
 * Pins the exact bytes JsonEncoder::encodeSorted writes: compact, with sorted keys and few
 * escapes. It returns an optional, empty when the value holds a number JSON has no form for.
 */
#include "core/json_encoder.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <limits>

namespace {

// Text that is not a JSON object yields an empty object here, so fixtures must have an object at
// the top.
QJsonValue parsed(const char* json) { return QJsonDocument::fromJson(json).object(); }

}  // namespace

TEST(JsonEncoderTest, WritesCompactJsonWithKeysSortedAtEveryDepth) {
  struct Case {
    const char* name;
    QJsonValue value;
    QByteArray expected;
  };
  // Keys sort by character code: 'B' (0x42) precedes 'a' (0x61), and '_' (0x5F) precedes 'b'
  // (0x62), so "a_b" comes before "ab". The integer 9007199254740993 is 2^53 + 1, which a double
  // would round to an even neighbour.
  const Case cases[] = {
      {"nested objects and objects inside arrays",
       parsed(R"({"b": 1, "a": {"d": [{"z": true, "y": null}, 2], "c": "x"}})"),
       R"({"a":{"c":"x","d":[{"y":null,"z":true},2]},"b":1})"},
      {"upper case sorts before lower case, shorter prefix first", parsed(R"({"ab": 1, "a": 2, "B": 3, "a_b": 4})"),
       R"({"B":3,"a":2,"a_b":4,"ab":1})"},
      {"empty containers", parsed(R"({"o": {}, "a": []})"), R"({"a":[],"o":{}})"},
      {"integers beyond double precision stay exact",
       QJsonObject{{"big", qint64(9007199254740993LL)}, {"min", std::numeric_limits<qint64>::min()}, {"neg", -1}},
       R"({"big":9007199254740993,"min":-9223372036854775808,"neg":-1})"},
      {"doubles keep their shortest form", QJsonArray{1.5, 0.1, -2.25}, "[1.5,0.1,-2.25]"},
      {"booleans and null", QJsonArray{true, false, QJsonValue()}, "[true,false,null]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonEncoder::encodeSorted(c.value), c.expected) << c.name;
  }
}

TEST(JsonEncoderTest, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  const QJsonObject value{{QStringLiteral("k\"ey"), QString::fromUtf8("a\"b\\c/d\n\t\r\b\f\x01 é ✓")}};
  EXPECT_EQ(JsonEncoder::encodeSorted(value),
            QByteArray(R"({"k\"ey":"a\"b\\c/d\n\t\r\b\f\u0001 )") + QString::fromUtf8("é ✓").toUtf8() + "\"}");
  // What it writes parses back to the same value.
  EXPECT_EQ(QJsonDocument::fromJson(*JsonEncoder::encodeSorted(value)).object(), value);
}

TEST(JsonEncoderTest, RefusesNumbersJsonCannotWrite) {
  // One bad number, however deep, refuses the whole value.
  EXPECT_EQ(JsonEncoder::encodeSorted(QJsonObject{{"x", QJsonArray{std::nan("")}}}), std::nullopt);
  EXPECT_EQ(JsonEncoder::encodeSorted(QJsonArray{std::numeric_limits<double>::infinity()}), std::nullopt);
}
