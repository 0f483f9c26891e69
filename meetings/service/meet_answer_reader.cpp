/*
 * Parses a body into one JSON object and hands out its members by expected type. The typed getters
 * go through value(), which folds absent and null into none, while a type mismatch clears
 * readable_, which nothing here sets back. Callers therefore read what they need first and check
 * readable() at the end.
 */
#include "meetings/service/meet_answer_reader.h"

#include <QJsonDocument>
#include <QJsonParseError>

std::optional<MeetAnswerReader> MeetAnswerReader::fromBody(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return MeetAnswerReader(document.object());
}

std::optional<QJsonValue> MeetAnswerReader::value(const QString& key) const {
  const QJsonValue v = object_.value(key);
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  return v;
}

std::optional<QString> MeetAnswerReader::string(const QString& key) {
  auto v = value(key);
  if (!v) return std::nullopt;
  // `"title": 5` returns none just as a missing title does; only the flag tells the two apart.
  if (!v->isString()) {
    readable_ = false;
    return std::nullopt;
  }
  return v->toString();
}

std::optional<double> MeetAnswerReader::number(const QString& key) {
  auto v = value(key);
  if (!v) return std::nullopt;
  if (!v->isDouble()) {
    readable_ = false;
    return std::nullopt;
  }
  return v->toDouble();
}

std::optional<bool> MeetAnswerReader::boolean(const QString& key) {
  auto v = value(key);
  if (!v) return std::nullopt;
  if (!v->isBool()) {
    readable_ = false;
    return std::nullopt;
  }
  return v->toBool();
}
