// The one JSON integer reader: what it takes, what it refuses, and its bounds.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/JsonInteger.h"

#include <limits>

namespace {

// Goes through the parser rather than building a QJsonValue, because the parser decides whether a
// number is held as an integer or as a double. A missing "v" comes back as Undefined.
QJsonValue field(const char* json) {
  QJsonParseError e;
  const QJsonDocument d = QJsonDocument::fromJson(QByteArray(json), &e);
  // Without this check a typing error in a table row could go unseen: a failed parse leaves an
  // empty object, whose missing "v" reads as nullopt, just what many rows expect.
  EXPECT_EQ(e.error, QJsonParseError::NoError) << json;
  return d.object().value(QStringLiteral("v"));
}

// -2^63 is exact as a double, but 2^63-1 is not and rounds up to 2^63. So the lower limit can be
// read from a double, while a double that looks like the upper limit is already too large.
constexpr qint64 kMin = std::numeric_limits<qint64>::min();
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

}  // namespace

TEST(JsonInteger, ReadsWholeNumbersAndRefusesEverythingElse) {
  struct Case {
    const char* json;
    // Empty means refused, which keeps a refusal apart from a real 0.
    std::optional<qint64> read;
  };
  const Case cases[] = {
      {R"({"v":42})", 42},
      {R"({"v":-7})", -7},
      {R"({"v":0})", 0},
      {R"({"v":-0.0})", 0},
      {R"({"v":42.0})", 42},
      {R"({"v":4.2e1})", 42},
      {R"({"v":1.5})", std::nullopt},
      {R"({"v":-0.5})", std::nullopt},
      {R"({"v":1e-300})", std::nullopt},
      // Past 2^53 an integer literal is kept exact, not rounded to a double.
      {R"({"v":9007199254740993})", qint64(9007199254740993)},
      {R"({"v":9223372036854775807})", kMax},
      {R"({"v":-9223372036854775808})", kMin},
      {R"({"v":-9.223372036854775808e18})", kMin},
      // 2^63 and beyond do not fit: refused, never cast.
      {R"({"v":9223372036854775808})", std::nullopt},
      {R"({"v":9.223372036854775808e18})", std::nullopt},
      {R"({"v":1e19})", std::nullopt},
      {R"({"v":-1e19})", std::nullopt},
      {R"({"v":1e300})", std::nullopt},
      {R"({"v":-1e300})", std::nullopt},
      {R"({"v":"12"})", std::nullopt},
      {R"({"v":true})", std::nullopt},
      {R"({"v":false})", std::nullopt},
      {R"({"v":null})", std::nullopt},
      {R"({"other":1})", std::nullopt},  // missing
      {R"({"v":[1]})", std::nullopt},
      {R"({"v":{"n":1}})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonInteger::read(field(c.json)), c.read) << c.json;

  // Values made in code rather than parsed, including those JSON text cannot hold.
  EXPECT_EQ(JsonInteger::read(QJsonValue(qint64(kMax))), kMax);
  EXPECT_EQ(JsonInteger::read(QJsonValue(3.0)), 3);
  EXPECT_EQ(JsonInteger::read(QJsonValue(std::numeric_limits<double>::infinity())), std::nullopt);
  EXPECT_EQ(JsonInteger::read(QJsonValue(-std::numeric_limits<double>::infinity())), std::nullopt);
  // NaN compares false with everything, so a check for "below the minimum or above the maximum"
  // alone would let it through.
  EXPECT_EQ(JsonInteger::read(QJsonValue(std::numeric_limits<double>::quiet_NaN())), std::nullopt);
  EXPECT_EQ(JsonInteger::read(QJsonValue()), std::nullopt);
  EXPECT_EQ(JsonInteger::read(QJsonValue(QJsonValue::Undefined)), std::nullopt);
}

// Both bounds are inclusive, and a number outside them is refused, not clamped: with 0 to 10, 10
// is read and 11 gives nothing.
TEST(JsonInteger, KeepsToTheCallersBounds) {
  struct Case {
    const char* json;
    qint64 min, max;
    std::optional<qint64> read;
  };
  // 2^53, or 9007199254740992. The next double is two higher, so the rows try 993 as an integer
  // literal and 994 as a double.
  const qint64 exact = JsonInteger::kExactInDouble;
  const Case cases[] = {
      {R"({"v":0})", 0, 10, 0},
      {R"({"v":10})", 0, 10, 10},
      {R"({"v":10.0})", 0, 10, 10},
      {R"({"v":11})", 0, 10, std::nullopt},
      {R"({"v":-1})", 0, 10, std::nullopt},
      {R"({"v":9007199254740992})", -exact, exact, exact},
      {R"({"v":-9007199254740992})", -exact, exact, -exact},
      {R"({"v":9007199254740993})", -exact, exact, std::nullopt},
      {R"({"v":9.007199254740994e15})", -exact, exact, std::nullopt},
      {R"({"v":1e300})", 0, kMax, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonInteger::read(field(c.json), c.min, c.max), c.read) << c.json;
}
