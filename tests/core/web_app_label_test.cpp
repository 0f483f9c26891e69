/*
 * Checks how a window title is turned into one of a fixed set of web app labels by searching it
 * for keywords. A keyword table from elsewhere is first cleaned by sanitised(), which falls back
 * to the built-in table when nothing usable is left. WebAppLabelsConfig holds such a cleaned table
 * and converts it to and from JSON, so input of the wrong shape also ends at the built-in table.
 */
#include "core/web_app_label.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <ostream>


namespace {

using WebAppLabel::KeywordTable;

// Wrapped in an array because a Qt JSON document has an array or an object at its top, while the
// cases include bare strings and null.
QJsonValue labelJson(const char* text) { return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0); }

}  // namespace

TEST(WebAppLabel, DefaultTableCoversExactlyTheAllowedLabels) {
  const QSet<QString> expected{"meet", "docs",    "sheets", "gmail",  "slack", "teams",
                               "notion", "chatgpt", "claude", "linear", "jira"};
  EXPECT_EQ(WebAppLabel::allowed(), expected);
  const KeywordTable& table = WebAppLabel::defaultKeywords();
  // The table's keys and the allowed set have to agree: label() ignores a key outside the set, and
  // an allowed label without keywords could not be found.
  EXPECT_EQ(QSet<QString>(table.keyBegin(), table.keyEnd()), expected);
  EXPECT_EQ(table.value("meet"), (QStringList{"Google Meet", "meet.google.com"}));
  EXPECT_EQ(table.value("teams"), QStringList{"Microsoft Teams"});
  // The table survives its own cleaning.
  EXPECT_EQ(WebAppLabel::sanitised(table), table);
  EXPECT_EQ(WebAppLabelsConfig::defaultValue().keywords, table);
}

TEST(WebAppLabel, LabelsWindowTitles) {
  struct Case {
    std::optional<QString> title;
    std::optional<QString> expected;
  };
  // A keyword may stand anywhere in the title, in either letter case. An empty title and an absent
  // one both give no label.
  const Case cases[] = {
      {"Inbox (3) - someone@example.com - Gmail", "gmail"},
      {"INBOX - GMAIL - CHROMIUM", "gmail"},
      {"Standup - meet.google.com is sharing your screen", "meet"},
      // Labels are tried in ascending order, not by position in the title.
      {"Claude vs ChatGPT - Firefox", "chatgpt"},
      {"Gmail and Google Docs", "docs"},
      {"Quarterly plan - Google Sheets", "sheets"},
      {"Untitled - Mozilla Firefox", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.value_or("<none>").toStdString());
    EXPECT_EQ(WebAppLabel::label(c.title, WebAppLabel::defaultKeywords()), c.expected);
  }
}

TEST(WebAppLabel, MatchingLowerCasesBothSidesAndSkipsWhatCannotMatch) {
  // This table is not cleaned first, so label() has to skip unusable entries itself. "my inbox"
  // contains the keyword of "other", yet the answer is gmail.
  const KeywordTable table{
      {"other", {"Inbox"}},       // not an allowed label
      {"gmail", {"", "INBOX"}},   // an empty keyword would match every title
      {"notion", {"ÜBERSICHT"}},  // beyond ASCII
  };
  EXPECT_EQ(WebAppLabel::label(QString("my inbox"), table), "gmail");
  EXPECT_EQ(WebAppLabel::label(QString("Projekt-übersicht"), table), "notion");
  EXPECT_EQ(WebAppLabel::label(QString("Nothing here"), table), std::nullopt);
  EXPECT_EQ(WebAppLabel::label(QString("Other"), KeywordTable{{"other", {"Other"}}}), std::nullopt);
}

TEST(WebAppLabel, SanitisingKeepsAllowedLabelsWithUsableKeywords) {
  // Two more than the ten keywords that are kept for a label; the first ten stay, in their order.
  QStringList twelve;
  for (int i = 1; i <= 12; ++i) twelve << QString("keyword %1").arg(i);

  // Keywords are trimmed and then need at least three characters, so " ab " goes and "abc" stays,
  // repeats included. Characters are counted as a reader sees them, so an e with its combining
  // accent is one. Labels are not trimmed or lower-cased but have to match exactly, and a label
  // left without keywords, like jira, is dropped.
  const KeywordTable cleaned = WebAppLabel::sanitised({
      {"gmail", {"  Gmail \n", "ab", " ab ", "abc", "abc"}},
      {"Gmail", {"Capital label"}},
      {"mail", {"Not allowed"}},
      {" slack", {"Untrimmed label"}},
      {"jira", {"xy", "  "}},
      // Two characters in four UTF-16 units.
      {"teams", {"e\u0301e\u0301"}},
      {"linear", twelve},
  });
  EXPECT_EQ(cleaned, (KeywordTable{
                         {"gmail", {"Gmail", "abc", "abc"}},
                         {"linear", twelve.mid(0, 10)},
                     }));
}

TEST(WebAppLabel, SanitisingNothingUsableGivesTheBuiltInTable) {
  EXPECT_EQ(WebAppLabel::sanitised({}), WebAppLabel::defaultKeywords());
  // One label is allowed but its keyword is too short, the other is not allowed, so nothing is
  // left and the fallback applies.
  EXPECT_EQ(WebAppLabel::sanitised({{"gmail", {"ab"}}, {"unknown", {"Unknown"}}}), WebAppLabel::defaultKeywords());
}

TEST(WebAppLabelsConfig, CreationStoresTheCleanedTable) {
  EXPECT_EQ(WebAppLabelsConfig({{"gmail", {" Mail "}}, {"x", {"y"}}}).keywords, (KeywordTable{{"gmail", {"Mail"}}}));
  EXPECT_EQ(WebAppLabelsConfig().keywords, WebAppLabel::defaultKeywords());
}

TEST(WebAppLabelsConfig, DecodingNeverFails) {
  struct Case {
    const char* json;
    KeywordTable expected;
  };
  const KeywordTable builtIn = WebAppLabel::defaultKeywords();
  // Entries are judged one by one, and the built-in table steps in when none is left. It does not
  // fill in single labels: where slack alone survives, the result holds slack alone.
  const Case cases[] = {
      {R"({"gmail": ["Inbox", "Gmail"], "slack": ["Slack"]})", {{"gmail", {"Inbox", "Gmail"}}, {"slack", {"Slack"}}}},
      // An entry holding anything but strings is dropped whole; the others stay.
      {R"({"gmail": ["Inbox", 3], "slack": ["Slack"]})", {{"slack", {"Slack"}}}},
      {R"({"gmail": "Gmail", "docs": null, "slack": ["Slack"]})", {{"slack", {"Slack"}}}},
      {R"({"gmail": [["Gmail"]], "slack": [null]})", builtIn},
      {R"({"Gmail": ["Gmail"]})", builtIn},
      {R"({"gmail": []})", builtIn},
      {"{}", builtIn},
      {R"(["gmail"])", builtIn},
      {R"("gmail")", builtIn},
      {"null", builtIn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(WebAppLabelsConfig::decode(labelJson(c.json)).keywords, c.expected);
  }
  // A missing key.
  EXPECT_EQ(WebAppLabelsConfig::decode(QJsonObject().value("web_app_labels")).keywords, builtIn);
}

TEST(WebAppLabelsConfig, EncodesAsThePlainTableThatDecodesBackToItself) {
  const WebAppLabelsConfig config({{"gmail", {"Inbox", "Gmail"}}, {"slack", {"Slack"}}});
  const QJsonValue wire = config.encode();
  ASSERT_TRUE(wire.isObject());
  EXPECT_EQ(wire.toObject(), QJsonDocument::fromJson(R"({"gmail": ["Inbox", "Gmail"], "slack": ["Slack"]})").object());
  // The round trip holds because the stored table is already clean, so the cleaning done when
  // decoding changes nothing.
  EXPECT_EQ(WebAppLabelsConfig::decode(wire), config);
  EXPECT_EQ(WebAppLabelsConfig::decode(WebAppLabelsConfig::defaultValue().encode()), WebAppLabelsConfig::defaultValue());
}
