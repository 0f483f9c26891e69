#pragma once

#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Names the web application in use from the title of a browser window,
// using a keyword table that remote configuration can replace.
namespace WebAppLabel {

// Label → keywords; labels are walked in ascending order.
using KeywordTable = QMap<QString, QStringList>;

// The only labels ever produced.
const QSet<QString>& allowed();
// Counted in characters (grapheme clusters) after trimming.
inline constexpr qsizetype minimumKeywordLength = 3;
inline constexpr qsizetype maximumKeywordsPerLabel = 10;
const KeywordTable& defaultKeywords();

// Keeps allowed labels with their usable keywords (trimmed, long enough,
// at most ten); falls back to `defaultKeywords()` when nothing is left.
KeywordTable sanitised(const KeywordTable& keywords);

// The first label, in ascending order, one of whose keywords occurs in the
// title ignoring case; none for an absent or empty title.
std::optional<QString> label(const std::optional<QString>& forWindowTitle, const KeywordTable& keywords);

}  // namespace WebAppLabel

// The "web_app_labels" section of the remote configuration document: the
// keyword table itself, always sanitised.
struct WebAppLabelsConfig {
  WebAppLabel::KeywordTable keywords;

  explicit WebAppLabelsConfig(const WebAppLabel::KeywordTable& keywords = WebAppLabel::defaultKeywords());

  static WebAppLabelsConfig defaultValue() { return WebAppLabelsConfig(); }

  // Never fails: a non-object gives an empty table, an entry that is not an
  // array of strings is dropped, and an unusable table gives the defaults.
  static WebAppLabelsConfig decode(const QJsonValue& json);
  // The wire form: the table itself, label → array of keywords.
  QJsonValue encode() const;

  bool operator==(const WebAppLabelsConfig&) const = default;
};
