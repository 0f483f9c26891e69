#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <expected>
#include <optional>

// The JSON bodies of the three cloud wire forms. Keys are exactly the field
// names. Encoding leaves out an optional field that is none. Decoding is
// strict: a required field must be there with its type; an optional one may
// be missing or null but not of another type; other keys are ignored.
// Errors are a short description of what did not match.
namespace SmartFormattingWire {

// OpenAI-compatible chat completions.
struct ChatMessage {
  QString role;
  QString content;
  QJsonObject toJson() const;
  static std::expected<ChatMessage, QString> decode(const QJsonValue& json);
  bool operator==(const ChatMessage&) const = default;
};

struct ChatRequestBody {
  QString model;
  QList<ChatMessage> messages;
  qint64 max_tokens = 0;
  double temperature = 0;
  QJsonObject toJson() const;
  static std::expected<ChatRequestBody, QString> decode(const QJsonValue& json);
  bool operator==(const ChatRequestBody&) const = default;
};

struct ChatChoiceMessage {
  std::optional<QString> role;
  std::optional<QString> content;
  QJsonObject toJson() const;
  static std::expected<ChatChoiceMessage, QString> decode(const QJsonValue& json);
  bool operator==(const ChatChoiceMessage&) const = default;
};

struct ChatChoice {
  std::optional<ChatChoiceMessage> message;
  std::optional<QString> text;
  QJsonObject toJson() const;
  static std::expected<ChatChoice, QString> decode(const QJsonValue& json);
  bool operator==(const ChatChoice&) const = default;
};

struct ChatResponseBody {
  std::optional<QList<ChatChoice>> choices;
  QJsonObject toJson() const;
  static std::expected<ChatResponseBody, QString> decode(const QJsonValue& json);
  bool operator==(const ChatResponseBody&) const = default;
};

// Anthropic messages. A block serves the request and the answer.
struct AnthropicContentBlock {
  std::optional<QString> text;
  std::optional<QString> type;
  QJsonObject toJson() const;
  static std::expected<AnthropicContentBlock, QString> decode(const QJsonValue& json);
  bool operator==(const AnthropicContentBlock&) const = default;
};

struct AnthropicMessage {
  QString role;
  QList<AnthropicContentBlock> content;
  QJsonObject toJson() const;
  static std::expected<AnthropicMessage, QString> decode(const QJsonValue& json);
  bool operator==(const AnthropicMessage&) const = default;
};

struct AnthropicRequestBody {
  QString model;
  qint64 max_tokens = 0;
  double temperature = 0;
  QList<AnthropicMessage> messages;
  QJsonObject toJson() const;
  static std::expected<AnthropicRequestBody, QString> decode(const QJsonValue& json);
  bool operator==(const AnthropicRequestBody&) const = default;
};

struct AnthropicResponseBody {
  std::optional<QList<AnthropicContentBlock>> content;
  QJsonObject toJson() const;
  static std::expected<AnthropicResponseBody, QString> decode(const QJsonValue& json);
  bool operator==(const AnthropicResponseBody&) const = default;
};

// Gemini generateContent. A content serves the request and the answer and
// carries no role.
struct GeminiPart {
  std::optional<QString> text;
  QJsonObject toJson() const;
  static std::expected<GeminiPart, QString> decode(const QJsonValue& json);
  bool operator==(const GeminiPart&) const = default;
};

struct GeminiContent {
  QList<GeminiPart> parts;
  QJsonObject toJson() const;
  static std::expected<GeminiContent, QString> decode(const QJsonValue& json);
  bool operator==(const GeminiContent&) const = default;
};

struct GeminiGenerationConfig {
  double temperature = 0;
  qint64 maxOutputTokens = 0;
  QJsonObject toJson() const;
  static std::expected<GeminiGenerationConfig, QString> decode(const QJsonValue& json);
  bool operator==(const GeminiGenerationConfig&) const = default;
};

struct GeminiRequestBody {
  QList<GeminiContent> contents;
  GeminiGenerationConfig generationConfig;
  QJsonObject toJson() const;
  static std::expected<GeminiRequestBody, QString> decode(const QJsonValue& json);
  bool operator==(const GeminiRequestBody&) const = default;
};

struct GeminiCandidate {
  std::optional<GeminiContent> content;
  QJsonObject toJson() const;
  static std::expected<GeminiCandidate, QString> decode(const QJsonValue& json);
  bool operator==(const GeminiCandidate&) const = default;
};

struct GeminiResponseBody {
  std::optional<QList<GeminiCandidate>> candidates;
  QJsonObject toJson() const;
  static std::expected<GeminiResponseBody, QString> decode(const QJsonValue& json);
  bool operator==(const GeminiResponseBody&) const = default;
};

QByteArray encode(const QJsonObject& object);

// The JSON document of `body`, or why it is not one.
std::expected<QJsonValue, QString> parseBody(const QByteArray& body);

// Parses `body` as JSON and decodes it as T.
template <class T>
std::expected<T, QString> decodeBody(const QByteArray& body) {
  std::expected<QJsonValue, QString> json = parseBody(body);
  if (!json) return std::unexpected(json.error());
  return T::decode(*json);
}

}  // namespace SmartFormattingWire
