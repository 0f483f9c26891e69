/*
 * Checks how the chat, Anthropic and Gemini message records are turned into JSON and read back.
 * Encoding drops optional fields that hold nothing, while decoding accepts such fields as missing
 * or null but rejects the whole body when a required field is missing or a value has the wrong
 * type. The last test joins both directions and compares the result with the record it started
 * from.
 */
#include "formatting/smart_formatting_records.h"

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

using namespace SmartFormattingWire;

TEST(SmartFormattingWire, OptionalFieldsThatAreNoneAreLeftOut) {
  // The first member is the message. Being empty, it must vanish from the output and not appear as
  // null.
  EXPECT_EQ(encode(ChatChoice{std::nullopt, QStringLiteral("t")}.toJson()), R"({"text":"t"})");
  EXPECT_EQ(encode(ChatResponseBody{}.toJson()), "{}");
  EXPECT_EQ(encode(AnthropicContentBlock{QStringLiteral("x"), std::nullopt}.toJson()), R"({"text":"x"})");
  EXPECT_EQ(encode(GeminiCandidate{}.toJson()), "{}");
}

TEST(SmartFormattingWire, DecodingIsStrictAboutRequiredFieldsAndTypes) {
  // The decode step is stored as a function because the rows decode into different types, while
  // the loop needs just a yes or no.
  struct Case {
    const char* name;
    bool decodes;
    std::function<bool()> decode;
  };
  // These helpers reduce the decoded optional to whether it holds a value. The rows capture them
  // by reference, which works because the loop runs in the same scope.
  auto chat = [](const char* json) { return decodeBody<ChatResponseBody>(json).has_value(); };
  auto request = [](const char* json) { return decodeBody<ChatRequestBody>(json).has_value(); };
  auto anthropic = [](const char* json) { return decodeBody<AnthropicResponseBody>(json).has_value(); };
  auto gemini = [](const char* json) { return decodeBody<GeminiResponseBody>(json).has_value(); };
  // An error deep inside spoils the whole body: {"choices":[{"text":1}]} gives nothing at all, not
  // a list with one choice dropped. For Gemini, both candidates and content may be missing, but a
  // content that is present must have parts. A max_tokens of 2.5 is refused and not rounded.
  const Case cases[] = {
      {"choice with only text", true, [&] { return chat(R"({"choices":[{"text":"t"}]})"); }},
      {"null choices and null fields", true,
       [&] { return chat(R"({"choices":null})") && chat(R"({"choices":[{"message":null,"text":null}]})"); }},
      {"unknown keys ignored", true, [&] { return chat(R"({"choices":[{"index":0,"logprobs":{}}],"usage":{}})"); }},
      {"choices of another type", false, [&] { return chat(R"({"choices":{}})"); }},
      {"text of another type", false, [&] { return chat(R"({"choices":[{"text":1}]})"); }},
      {"a choice that is not an object", false, [&] { return chat(R"({"choices":["t"]})"); }},
      {"top level array", false, [&] { return chat("[]"); }},
      {"not JSON", false, [&] { return chat("Hello."); }},
      {"empty body", false, [&] { return chat(""); }},
      {"request complete", true,
       [&] { return request(R"({"model":"m","messages":[{"role":"user","content":"c"}],"max_tokens":2048,"temperature":0})"); }},
      {"request without model", false,
       [&] { return request(R"({"messages":[],"max_tokens":2048,"temperature":0})"); }},
      {"request with fractional max_tokens", false,
       [&] { return request(R"({"model":"m","messages":[],"max_tokens":2.5,"temperature":0})"); }},
      {"message without content", false,
       [&] { return request(R"({"model":"m","messages":[{"role":"user"}],"max_tokens":1,"temperature":0})"); }},
      {"Anthropic block without type, null text", true,
       [&] { return anthropic(R"({"content":[{"text":"a"},{"type":"text","text":null}]})"); }},
      {"Anthropic content of another type", false, [&] { return anthropic(R"({"content":"a"})"); }},
      {"Gemini without candidates", true, [&] { return gemini(R"({"promptFeedback":{}})"); }},
      {"Gemini candidate without content", true, [&] { return gemini(R"({"candidates":[{}]})"); }},
      {"Gemini content without parts", false, [&] { return gemini(R"({"candidates":[{"content":{"role":"model"}}]})"); }},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the name tells which row it was.
  for (const Case& c : cases) EXPECT_EQ(c.decode(), c.decodes) << c.name;
}

TEST(SmartFormattingWire, RequestBodiesRoundTrip) {
  // Two messages are used so that a change in their order would also show.
  const ChatRequestBody chat{"m", {ChatMessage{"system", "s"}, ChatMessage{"user", "u"}}, 2048, 0};
  // Compares an optional with a plain record, so a decode that yields nothing fails here too.
  EXPECT_EQ(decodeBody<ChatRequestBody>(encode(chat.toJson())), chat);
  const AnthropicRequestBody anthropic{"m", 2048, 0, {AnthropicMessage{"user", {AnthropicContentBlock{"p", "text"}}}}};
  EXPECT_EQ(decodeBody<AnthropicRequestBody>(encode(anthropic.toJson())), anthropic);
  // The two numbers stand in the opposite order to the chat and Anthropic bodies above, so
  // initialisers cannot be copied between them unchanged.
  const GeminiRequestBody gemini{{GeminiContent{{GeminiPart{"p"}}}}, GeminiGenerationConfig{0, 2048}};
  EXPECT_EQ(decodeBody<GeminiRequestBody>(encode(gemini.toJson())), gemini);
}

}  // namespace
