#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// Reads the JSON objects the meeting service answers with, strictly: every
// member is optional, null counts as absent, other keys are ignored, and one
// member of the wrong JSON type makes the whole answer unreadable.
class MeetAnswerReader {
 public:
  // None when the bytes are not one JSON object.
  static std::optional<MeetAnswerReader> fromBody(const QByteArray& body);
  explicit MeetAnswerReader(QJsonObject object) : object_(std::move(object)) {}

  // Each returns none when the key is absent or null; a value of another
  // type returns none as well and marks the answer unreadable.
  std::optional<QString> string(const QString& key);
  std::optional<double> number(const QString& key);
  std::optional<bool> boolean(const QString& key);
  // The raw value when present and not null (for members of several shapes).
  std::optional<QJsonValue> value(const QString& key) const;

  // Marks the answer unreadable for a reason the caller found.
  void refuse() { readable_ = false; }
  bool readable() const { return readable_; }

 private:
  QJsonObject object_;
  bool readable_ = true;
};
