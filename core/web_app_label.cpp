/*
 * Finds the label for a window title by searching it for keywords. A table read from JSON loses
 * its unreadable entries in decode(), then passes through sanitised() in the constructor, which
 * filters it or falls back to the built-in one. label() checks the allowed set again, so it
 * returns no label outside that set even for a table that was never sanitised.
 */
#include "core/web_app_label.h"

#include "core/character_count.h"

#include <QJsonArray>
#include <QJsonObject>

namespace WebAppLabel {

const QSet<QString>& allowed() {
  static const QSet<QString> labels{
      QStringLiteral("meet"),    QStringLiteral("docs"),    QStringLiteral("sheets"), QStringLiteral("gmail"),
      QStringLiteral("slack"),   QStringLiteral("teams"),   QStringLiteral("notion"), QStringLiteral("chatgpt"),
      QStringLiteral("claude"),  QStringLiteral("linear"),  QStringLiteral("jira"),
  };
  return labels;
}

const KeywordTable& defaultKeywords() {
  // sanitised() returns this table without filtering it, and label() skips keys missing from
  // allowed(), so a new label has to be added in both places.
  static const KeywordTable table{
      {QStringLiteral("meet"), {QStringLiteral("Google Meet"), QStringLiteral("meet.google.com")}},
      {QStringLiteral("docs"), {QStringLiteral("Google Docs")}},
      {QStringLiteral("sheets"), {QStringLiteral("Google Sheets")}},
      {QStringLiteral("gmail"), {QStringLiteral("Gmail")}},
      {QStringLiteral("slack"), {QStringLiteral("Slack")}},
      {QStringLiteral("teams"), {QStringLiteral("Microsoft Teams")}},
      {QStringLiteral("notion"), {QStringLiteral("Notion")}},
      {QStringLiteral("chatgpt"), {QStringLiteral("ChatGPT")}},
      {QStringLiteral("claude"), {QStringLiteral("Claude")}},
      {QStringLiteral("linear"), {QStringLiteral("Linear")}},
      {QStringLiteral("jira"), {QStringLiteral("Jira")}},
  };
  return table;
}

KeywordTable sanitised(const KeywordTable& keywords) {
  KeywordTable result;
  for (auto it = keywords.begin(); it != keywords.end(); ++it) {
    if (!allowed().contains(it.key())) continue;
    QStringList kept;
    for (const QString& keyword : it.value()) {
      const QString trimmed = keyword.trimmed();
      // Measured after trimming, so surrounding blanks cannot lift a short keyword over the
      // minimum.
      if (characterCount(trimmed) < minimumKeywordLength) continue;
      kept.append(trimmed);
      // Counts only accepted keywords: rejected ones use up no place, and the first good ones win.
      if (kept.size() == maximumKeywordsPerLabel) break;
    }
    if (!kept.isEmpty()) result.insert(it.key(), kept);
  }
  // The fallback replaces the table only when nothing is left. If one label survives, the dropped
  // ones stay without keywords.
  return result.isEmpty() ? defaultKeywords() : result;
}

std::optional<QString> label(const std::optional<QString>& forWindowTitle, const KeywordTable& keywords) {
  if (!forWindowTitle || forWindowTitle->isEmpty()) return std::nullopt;
  const QString title = forWindowTitle->toLower();
  for (auto it = keywords.begin(); it != keywords.end(); ++it) {
    if (!allowed().contains(it.key())) continue;
    for (const QString& keyword : it.value()) {
      // Every title contains the empty string, so an empty keyword would match them all.
      if (keyword.isEmpty()) continue;
      // Both sides are lowercased: "Inbox - Gmail" contains "gmail" and gives that label. The
      // first match in the table's order ends the search.
      if (title.contains(keyword.toLower())) return it.key();
    }
  }
  return std::nullopt;
}

}  // namespace WebAppLabel

WebAppLabelsConfig::WebAppLabelsConfig(const WebAppLabel::KeywordTable& keywords)
    : keywords(WebAppLabel::sanitised(keywords)) {}

WebAppLabelsConfig WebAppLabelsConfig::decode(const QJsonValue& json) {
  WebAppLabel::KeywordTable table;
  // Anything but an object reads as empty, and the constructor turns the empty table into the
  // defaults.
  const QJsonObject object = json.toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!it.value().isArray()) continue;
    const QJsonArray array = it.value().toArray();
    QStringList words;
    bool allStrings = true;
    for (const QJsonValue& word : array) {
      if (!word.isString()) {
        allStrings = false;
        break;
      }
      words.append(word.toString());
    }
    // One element that is not a text drops its own label only: {"slack": ["Slack", 3], "jira":
    // ["Jira"]} leaves just "jira" in the table.
    if (allStrings) table.insert(it.key(), words);
  }
  return WebAppLabelsConfig(table);
}

// Writes the shape decode() reads, one array of texts per label.
QJsonValue WebAppLabelsConfig::encode() const {
  QJsonObject object;
  for (auto it = keywords.begin(); it != keywords.end(); ++it) object.insert(it.key(), QJsonArray::fromStringList(it.value()));
  return object;
}
