/*
 * Converts the request and response records of three chat APIs to and from JSON. Bytes pass
 * through parseBody into a record's decode, which reads each field with a typed reader and stops
 * at the first error; toJson and encode go the other way. Errors are texts that gain a path on the
 * way out, such as: choices[0]: message: "content" is not a string. Fields a record does not know
 * are ignored when reading and so do not survive a round trip.
 */
#include "formatting/smart_formatting_records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace SmartFormattingWire {
namespace {

// Either the value or a readable reason; the field readers and decode functions report bad input
// this way and throw nothing.
template <class T>
using Result = std::expected<T, QString>;

QString typeMismatch(const QString& key, const char* expected) {
  return QStringLiteral("\"%1\" is not %2").arg(key, QLatin1String(expected));
}

// The record name appears only in this error, since a record does not know under which key its
// parent holds it; the parent adds that.
Result<QJsonObject> object(const QJsonValue& json, const char* record) {
  if (!json.isObject()) return std::unexpected(QStringLiteral("%1 is not an object").arg(QLatin1String(record)));
  return json.toObject();
}

// Both tests are needed: a missing key reads as undefined, which isNull does not accept as null.
// Optional fields treat the two alike.
bool isAbsent(const QJsonObject& obj, const QString& key) {
  return !obj.contains(key) || obj.value(key).isNull();
}

// Readers of one field: required ones fail when missing.
Result<QString> requiredString(const QJsonObject& obj, const QString& key) {
  // Only a key that is not there counts as missing. An explicit null goes on to the type test and
  // is reported as "not a string".
  if (!obj.contains(key)) return std::unexpected(QStringLiteral("\"%1\" is missing").arg(key));
  const QJsonValue value = obj.value(key);
  if (!value.isString()) return std::unexpected(typeMismatch(key, "a string"));
  return value.toString();
}

// A value of the wrong type is still an error; optional covers absence and null, not a number
// where a text belongs.
Result<std::optional<QString>> optionalString(const QJsonObject& obj, const QString& key) {
  if (isAbsent(obj, key)) return std::optional<QString>();
  const QJsonValue value = obj.value(key);
  if (!value.isString()) return std::unexpected(typeMismatch(key, "a string"));
  return std::optional<QString>(value.toString());
}

Result<double> requiredNumber(const QJsonObject& obj, const QString& key) {
  if (!obj.contains(key)) return std::unexpected(QStringLiteral("\"%1\" is missing").arg(key));
  const QJsonValue value = obj.value(key);
  if (!value.isDouble()) return std::unexpected(typeMismatch(key, "a number"));
  return value.toDouble();
}

Result<qint64> requiredInteger(const QJsonObject& obj, const QString& key) {
  Result<double> number = requiredNumber(obj, key);
  if (!number) return std::unexpected(number.error());
  const double value = *number;
  if (std::trunc(value) != value || std::abs(value) > static_cast<double>(std::numeric_limits<qint64>::max())) {
    return std::unexpected(typeMismatch(key, "an integer"));
  }
  return static_cast<qint64>(value);
}

// Decodes an array item by item through T::decode and gives up at the first bad one, so a caller
// gets the full list or an error, not a shortened list. An empty array is a valid, empty list.
template <class T>
Result<QList<T>> list(const QJsonValue& value, const QString& key) {
  if (!value.isArray()) return std::unexpected(typeMismatch(key, "an array"));
  QList<T> items;
  const QJsonArray array = value.toArray();
  for (qsizetype i = 0; i < array.size(); ++i) {
    Result<T> item = T::decode(array.at(i));
    // The index counts from 0. The item's own error is filled in last, so a percent sign in it is
    // not taken for a placeholder.
    if (!item) return std::unexpected(QStringLiteral("%1[%2]: %3").arg(key).arg(i).arg(item.error()));
    items.append(std::move(*item));
  }
  return items;
}

template <class T>
Result<QList<T>> requiredList(const QJsonObject& obj, const QString& key) {
  if (!obj.contains(key)) return std::unexpected(QStringLiteral("\"%1\" is missing").arg(key));
  return list<T>(obj.value(key), key);
}

// Keeps "no list" apart from "empty list": an absent or null key gives none, [] gives a list
// without items. The error of list() already names the key and is passed on unchanged.
template <class T>
Result<std::optional<QList<T>>> optionalList(const QJsonObject& obj, const QString& key) {
  if (isAbsent(obj, key)) return std::optional<QList<T>>();
  Result<QList<T>> items = list<T>(obj.value(key), key);
  if (!items) return std::unexpected(items.error());
  return std::optional<QList<T>>(std::move(*items));
}

// Reads one nested record that must be there. A null value is handed to T::decode, which refuses
// it as not being an object.
template <class T>
Result<T> required(const QJsonObject& obj, const QString& key) {
  if (!obj.contains(key)) return std::unexpected(QStringLiteral("\"%1\" is missing").arg(key));
  Result<T> value = T::decode(obj.value(key));
  if (!value) return std::unexpected(QStringLiteral("%1: %2").arg(key, value.error()));
  return value;
}

// Absence and null give none, but a nested record that is present must decode fully; its error
// makes the enclosing record fail as well.
template <class T>
Result<std::optional<T>> optional(const QJsonObject& obj, const QString& key) {
  if (isAbsent(obj, key)) return std::optional<T>();
  Result<T> value = T::decode(obj.value(key));
  if (!value) return std::unexpected(QStringLiteral("%1: %2").arg(key, value.error()));
  return std::optional<T>(std::move(*value));
}

// The counterpart of list(): items keep their order, and T needs a toJson that returns an object.
template <class T>
QJsonArray array(const QList<T>& items) {
  QJsonArray out;
  for (const T& item : items) out.append(item.toJson());
  return out;
}

// Leaves the key out instead of writing null. Reading gives none for both forms, so a null that
// was read is simply absent when written again.
void insertIf(QJsonObject& obj, const QString& key, const std::optional<QString>& value) {
  if (value) obj.insert(key, *value);
}

// Unwraps a field's result into `out`, or returns its error from the
// enclosing decode.
#define ZOVED_FIELD(out, expr)                           \
  do {                                                   \
    auto field_ = (expr);                                \
    if (!field_) return std::unexpected(field_.error()); \
    out = std::move(*field_);                            \
  } while (false)

// Not wrapped in a block like the macro above, because the names it declares must stay visible to
// the rest of decode. The hidden variable, obj_ for obj, owns the object that the reference points
// to. As it expands to several statements, it cannot be the body of an if without braces.
#define ZOVED_OBJECT(name, json, record)                \
  auto name##_ = object(json, record);                  \
  if (!name##_) return std::unexpected(name##_.error()); \
  const QJsonObject& name = *name##_

}  // namespace

QJsonObject ChatMessage::toJson() const { return {{"role", role}, {"content", content}}; }

// The pattern that the decode functions follow: check for an object, fill a default record field
// by field, and return it only if no field failed. The keys are case-sensitive and must match
// those in toJson.
Result<ChatMessage> ChatMessage::decode(const QJsonValue& json) {
  ZOVED_OBJECT(obj, json, "ChatMessage");
  ChatMessage m;
  ZOVED_FIELD(m.role, requiredString(obj, QStringLiteral("role")));
  ZOVED_FIELD(m.content, requiredString(obj, QStringLiteral("content")));
  return m;
}

QJsonObject ChatRequestBody::toJson() const {
  return {{"model", model}, {"messages", array(messages)}, {"max_tokens", max_tokens}, {"temperature", temperature}};
}

// Strict, as all four fields must be present. Errors inside messages carry their index, for
// example: messages[1]: "role" is missing.
Result<ChatRequestBody> ChatRequestBody::decode(const QJsonValue& json) {
  ZOVED_OBJECT(obj, json, "ChatRequestBody");
  ChatRequestBody b;
  ZOVED_FIELD(b.model, requiredString(obj, QStringLiteral("model")));
  ZOVED_FIELD(b.messages, requiredList<ChatMessage>(obj, QStringLiteral("messages")));
  ZOVED_FIELD(b.max_tokens, requiredInteger(obj, QStringLiteral("max_tokens")));
  ZOVED_FIELD(b.temperature, requiredNumber(obj, QStringLiteral("temperature")));
  return b;
}

QJsonObject ChatChoiceMessage::toJson() const {
  QJsonObject obj;
  insertIf(obj, QStringLiteral("role"), role);
  insertIf(obj, QStringLiteral("content"), content);
  return obj;
}

// An empty object decodes well, with both fields none, so a caller has to test content before
// using it.
Result<ChatChoiceMessage> ChatChoiceMessage::decode(const QJsonValue& json) {
  ZOVED_OBJECT(obj, json, "ChatChoiceMessage");
  ChatChoiceMessage m;
  ZOVED_FIELD(m.role, optionalString(obj, QStringLiteral("role")));
  ZOVED_FIELD(m.content, optionalString(obj, QStringLiteral("content")));
  return m;
}

// Writes only what is set; a choice without message and text becomes an empty object.
QJsonObject ChatChoice::toJson() const {
  QJsonObject obj;
  if (message) obj.insert(QStringLiteral("message"), message->toJson());
  insertIf(obj, QStringLiteral("text"), text);
  return obj;
}

// The answer may stand in message.content or directly in text. Neither is preferred or required
// here, so that choice is left to the caller.
Result<ChatChoice> ChatChoice::decode(const QJsonValue& json) {
  ZOVED_OBJECT(obj, json, "ChatChoice");
  ChatChoice c;
  ZOVED_FIELD(c.message, optional<ChatChoiceMessage>(obj, QStringLiteral("message")));
  ZOVED_FIELD(c.text, optionalString(obj, QStringLiteral("text")));
  return c;
}

QJsonObject ChatResponseBody::toJson() const {
  QJsonObject obj;
  if (choices) obj.insert(QStringLiteral("choices"), array(*choices));
  return obj;
}

// A body without choices is accepted and gives none, so a successful decode does not mean that
// there is an answer.
Result<ChatResponseBody> ChatResponseBody::decode(const QJsonValue& json) {
  ZOVED_OBJECT(obj, json, "ChatResponseBody");
  ChatResponseBody b;
  ZOVED_FIELD(b.choices, optionalList<ChatChoice>(obj, QStringLiteral("choices")));
  return b;
}

QJsonObject AnthropicContentBlock::toJson() const {
  QJsonObject obj;
  insertIf(obj, QStringLiteral("text"), text);
  insertIf(obj, QStringLiteral("type"), type);
  return obj;
}

// Text is optional so that a block of another type, which has none, does not make the whole answer
// fail.
Result<AnthropicContentBlock> AnthropicContentBlock::decode(const QJsonValue& json) {
  ZOVED_OBJECT(obj, json, "AnthropicContentBlock");
  AnthropicContentBlock b;
  ZOVED_FIELD(b.text, optionalString(obj, QStringLiteral("text")));
  ZOVED_FIELD(b.type, optionalString(obj, QStringLiteral("type")));
  return b;
}

QJsonObject AnthropicMessage::toJson() const { return {{"role", role}, {"content", array(content)}}; }

// Content must be an array of blocks. A plain string, which ChatMessage requires in the same
// place, is refused here as "not an array".
Result<AnthropicMessage> AnthropicMessage::decode(const QJsonValue& json) {
  ZOVED_OBJECT(obj, json, "AnthropicMessage");
  AnthropicMessage m;
  ZOVED_FIELD(m.role, requiredString(obj, QStringLiteral("role")));
  ZOVED_FIELD(m.content, requiredList<AnthropicContentBlock>(obj, QStringLiteral("content")));
  return m;
}

QJsonObject AnthropicRequestBody::toJson() const {
  return {{"model", model}, {"max_tokens", max_tokens}, {"temperature", temperature}, {"messages", array(messages)}};
}

// Holds the same four fields as ChatRequestBody; the difference lies in the shape of the messages.
Result<AnthropicRequestBody> AnthropicRequestBody::decode(const QJsonValue& json) {
  ZOVED_OBJECT(obj, json, "AnthropicRequestBody");
  AnthropicRequestBody b;
  ZOVED_FIELD(b.model, requiredString(obj, QStringLiteral("model")));
  ZOVED_FIELD(b.max_tokens, requiredInteger(obj, QStringLiteral("max_tokens")));
  ZOVED_FIELD(b.temperature, requiredNumber(obj, QStringLiteral("temperature")));
  ZOVED_FIELD(b.messages, requiredList<AnthropicMessage>(obj, QStringLiteral("messages")));
  return b;
}

QJsonObject AnthropicResponseBody::toJson() const {
  QJsonObject obj;
  if (content) obj.insert(QStringLiteral("content"), array(*content));
  return obj;
}

// Unlike the message record above, content may be missing here, and then the list is none rather
// than empty.
Result<AnthropicResponseBody> AnthropicResponseBody::decode(const QJsonValue& json) {
  ZOVED_OBJECT(obj, json, "AnthropicResponseBody");
  AnthropicResponseBody b;
  ZOVED_FIELD(b.content, optionalList<AnthropicContentBlock>(obj, QStringLiteral("content")));
  return b;
}

QJsonObject GeminiPart::toJson() const {
  QJsonObject obj;
  insertIf(obj, QStringLiteral("text"), text);
  return obj;
}

// A part without text is accepted, so the caller must skip such parts when it joins the answer.
Result<GeminiPart> GeminiPart::decode(const QJsonValue& json) {
  ZOVED_OBJECT(obj, json, "GeminiPart");
  GeminiPart p;
  ZOVED_FIELD(p.text, optionalString(obj, QStringLiteral("text")));
  return p;
}

QJsonObject GeminiContent::toJson() const { return {{"parts", array(parts)}}; }

// The parts key is required, though its array may be empty. Without it, a response fails with:
// candidates[0]: content: "parts" is missing.
Result<GeminiContent> GeminiContent::decode(const QJsonValue& json) {
  ZOVED_OBJECT(obj, json, "GeminiContent");
  GeminiContent c;
  ZOVED_FIELD(c.parts, requiredList<GeminiPart>(obj, QStringLiteral("parts")));
  return c;
}

QJsonObject GeminiGenerationConfig::toJson() const {
  return {{"temperature", temperature}, {"maxOutputTokens", maxOutputTokens}};
}

// The limit is spelled maxOutputTokens in this API, not max_tokens as in the two others, and it is
// nested here instead of standing at the top of the request.
Result<GeminiGenerationConfig> GeminiGenerationConfig::decode(const QJsonValue& json) {
  ZOVED_OBJECT(obj, json, "GeminiGenerationConfig");
  GeminiGenerationConfig c;
  ZOVED_FIELD(c.temperature, requiredNumber(obj, QStringLiteral("temperature")));
  ZOVED_FIELD(c.maxOutputTokens, requiredInteger(obj, QStringLiteral("maxOutputTokens")));
  return c;
}

QJsonObject GeminiRequestBody::toJson() const {
  return {{"contents", array(contents)}, {"generationConfig", generationConfig.toJson()}};
}

// Both fields are required. An error in the nested record gains its key in front, for example:
// generationConfig: "temperature" is missing.
Result<GeminiRequestBody> GeminiRequestBody::decode(const QJsonValue& json) {
  ZOVED_OBJECT(obj, json, "GeminiRequestBody");
  GeminiRequestBody b;
  ZOVED_FIELD(b.contents, requiredList<GeminiContent>(obj, QStringLiteral("contents")));
  ZOVED_FIELD(b.generationConfig, required<GeminiGenerationConfig>(obj, QStringLiteral("generationConfig")));
  return b;
}

QJsonObject GeminiCandidate::toJson() const {
  QJsonObject obj;
  if (content) obj.insert(QStringLiteral("content"), content->toJson());
  return obj;
}

// A candidate without content is valid and gives none, but content that is present has to satisfy
// GeminiContent.
Result<GeminiCandidate> GeminiCandidate::decode(const QJsonValue& json) {
  ZOVED_OBJECT(obj, json, "GeminiCandidate");
  GeminiCandidate c;
  ZOVED_FIELD(c.content, optional<GeminiContent>(obj, QStringLiteral("content")));
  return c;
}

QJsonObject GeminiResponseBody::toJson() const {
  QJsonObject obj;
  if (candidates) obj.insert(QStringLiteral("candidates"), array(*candidates));
  return obj;
}

// Missing candidates give none and do not fail, as with choices in ChatResponseBody.
Result<GeminiResponseBody> GeminiResponseBody::decode(const QJsonValue& json) {
  ZOVED_OBJECT(obj, json, "GeminiResponseBody");
  GeminiResponseBody b;
  ZOVED_FIELD(b.candidates, optionalList<GeminiCandidate>(obj, QStringLiteral("candidates")));
  return b;
}

// Compact output has no line breaks or indentation. QJsonObject keeps its keys sorted, so a chat
// request is written as max_tokens, messages, model, temperature, whatever order toJson lists them
// in.
QByteArray encode(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// Checks the syntax only; the result still has to go through a record's decode. An empty body is a
// parse error too.
std::expected<QJsonValue, QString> parseBody(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError) {
    return std::unexpected(QStringLiteral("not JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset));
  }
  // A document holds either an object or an array. An array is passed on as it is, and the
  // record's decode then refuses it as not being an object.
  if (document.isObject()) return QJsonValue(document.object());
  return QJsonValue(document.array());
}

}  // namespace SmartFormattingWire
