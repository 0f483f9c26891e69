/*
 * Holds the wire format to exact text: requests are built as structs, go through toJSON and
 * encode, and are compared with literal lines, while decodeRequest, decodeResponse and
 * resultObject are given literal lines to accept or refuse. Refusal shows as an empty optional,
 * except in resultObject, which falls back to an empty object. The remaining tests cover the
 * nesting cap on parsing, the names derived from an application identifier, and the path and
 * length of the socket address.
 */
#include "mcpwire/meet_mcp_wire.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace MeetMCPWire;

// Whole strings are compared, so a changed key order, an added space or a null written for an
// unset argument each fail here. Default Args still give an args key, with {} as its value.
TEST(MeetMCPWireTest, RequestLinesAreCompactSortedAndLeaveOutAbsentArguments) {
  Args hello;
  hello.wireVersion = 2;
  hello.helperVersion = "2.1.0";
  EXPECT_EQ(encode(toJSON(Request{1, "hello", hello})),
            R"({"args":{"helper_version":"2.1.0","wire_version":2},"id":1,"op":"hello"})");

  Args search;
  search.query = "roadmap";
  search.limit = 10;
  EXPECT_EQ(encode(toJSON(Request{2, "search_meetings", search})),
            R"({"args":{"limit":10,"query":"roadmap"},"id":2,"op":"search_meetings"})");
  EXPECT_EQ(encode(toJSON(Request{3, "list_meetings", Args{}})), R"({"args":{},"id":3,"op":"list_meetings"})");

  // JSON allows a slash to be written as \/, and the expected text fixes the plain form.
  Args slash;
  slash.cursor = "a/b+c=";
  EXPECT_EQ(encode(toJSON(slash)), R"({"cursor":"a/b+c="})");
}

TEST(MeetMCPWireTest, RequestsReadEitherKeyFormAndNeedIdOpAndArgs) {
  // One object mixes a camel-case key with a snake-case one, so the form is resolved key by key
  // and not once for the whole object.
  auto request = decodeRequest(R"({"id":4,"op":"hello","args":{"wireVersion":2,"helper_version":"1"}})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->args.wireVersion, 2);
  EXPECT_EQ(request->args.helperVersion, "1");

  // An unknown operation still reads as a request; the op is only text.
  auto retired = decodeRequest(R"({"id":5,"op":"get_transcript","args":{}})");
  ASSERT_TRUE(retired);
  EXPECT_FALSE(opFromRawValue(retired->op));

  struct Case {
    const char* line;
    bool readable;
  };
  const Case cases[] = {
      {R"({"id":1,"op":"hello"})", false},                        // no args
      {R"({"op":"hello","args":{}})", false},                     // no id
      {R"({"id":"1","op":"hello","args":{}})", false},            // id as text
      {R"({"id":1.5,"op":"hello","args":{}})", false},            // id not whole
      {R"({"id":1,"op":"hello","args":{"limit":"5"}})", false},   // optional of the wrong type
      {R"({"id":1,"op":"hello","args":{"limit":null}})", true},   // null optional is none
      {R"({"id":1,"op":"hello","args":{},"extra":[1]})", true},   // unknown keys ignored
      {R"([{"id":1,"op":"hello","args":{}}])", false},            // not an object
      {"not json", false},
  };
  // The line is streamed because all cases share this one expectation, and a failure would not
  // otherwise tell which line it met.
  for (const Case& c : cases) EXPECT_EQ(decodeRequest(c.line).has_value(), c.readable) << c.line;
}

TEST(MeetMCPWireTest, ResponsesNeedAKnownErrorCodeAndResultsFallBackToAnEmptyObject) {
  // A failed response may come without an error body, so a caller has to check error even when ok
  // is false.
  auto failure = decodeResponse(R"({"id":7,"ok":false})");
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->error);

  auto mismatch =
      decodeResponse(R"({"error":{"app_wire_version":3,"code":"version_mismatch","message":"m"},"id":1,"ok":false})");
  ASSERT_TRUE(mismatch && mismatch->error);
  EXPECT_EQ(mismatch->error->code, ErrorCode::versionMismatch);
  EXPECT_EQ(mismatch->error->appWireVersion, 3);

  // An unknown error code loses the whole response, unlike an unknown op, which a request keeps as
  // text.
  EXPECT_FALSE(decodeResponse(R"({"error":{"code":"teapot","message":"m"},"id":1,"ok":false})"));

  EXPECT_EQ(resultObject(R"({"id":1,"ok":true,"result":{"a":1}})"), nlohmann::json({{"a", 1}}));
  // An array, a null and a missing result all give the same empty object, so a caller can't tell
  // them apart.
  for (const char* line : {R"({"id":1,"ok":true,"result":[1]})", R"({"id":1,"ok":true,"result":null})",
                           R"({"id":1,"ok":true})"})
    EXPECT_EQ(resultObject(line), nlohmann::json::object()) << line;

  EXPECT_EQ(encode(toJSON(ErrorBody{ErrorCode::versionMismatch, "m", 2})),
            R"({"app_wire_version":2,"code":"version_mismatch","message":"m"})");
  EXPECT_EQ(decodeHello(toJSON(Hello{2, 5000})), (Hello{2, 5000}));
  // wire_version alone is not a Hello; nothing is filled in for the missing value.
  EXPECT_FALSE(decodeHello(nlohmann::json{{"wire_version", 2}}));
}

TEST(MeetMCPWireTest, TextNestedPastTheCapIsUnreadable) {
  // Wraps a 1 in depth pairs of brackets: nested(2, "[", "]") gives [[1]].
  const auto nested = [](int depth, std::string_view open, std::string_view close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += "1";
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  // The cap itself is still allowed; one level more is refused. Objects count towards the depth
  // just as arrays do.
  EXPECT_TRUE(parse(nested(maxNestingDepth, "[", "]")));
  EXPECT_FALSE(parse(nested(maxNestingDepth + 1, "[", "]")));
  EXPECT_FALSE(parse(nested(86000, "{\"a\":", "}")));
  // A reply from a misbehaving application is refused the same way.
  EXPECT_FALSE(decodeResponse(R"({"id":1,"ok":true,"result":)" + nested(86000, "[", "]") + "}"));
  // resultObject has no way to report a refused line, so a reply nested too deep looks like one
  // without a result.
  EXPECT_EQ(resultObject(R"({"id":1,"ok":true,"result":{"a":)" + nested(86000, "[", "]") + "}}"),
            nlohmann::json::object());
  // Brackets inside strings, escaped quotes included, are text.
  const std::string inString = R"({"a":"\")" + std::string(200, '[') + R"("})";
  // The value starts with an escaped quote. A depth count that took it for the end of the string
  // would go on to count the 200 brackets after it.
  EXPECT_TRUE(parse(inString)) << inString;
}

TEST(MeetMCPWireTest, NamesAndTheSocketPlace) {
  // The ending has to be .dev in lower case and with its dot to add -dev to the name; without
  // either, the plain name comes back.
  EXPECT_EQ(serverName("com.zoved.radodar"), "zoved");
  EXPECT_EQ(serverName("com.zoved.radodar.dev"), "zoved-dev");
  EXPECT_EQ(serverName("com.zoved.radodar.DEV"), "zoved");
  EXPECT_EQ(serverName("com.zoved.radodardev"), "zoved");
  EXPECT_EQ(helperIdentifier("com.zoved.radodar.dev"), "com.zoved.radodar.dev.mcp");

  // Walking allOps means that an operation added there is checked for its way to text and back
  // without a change here.
  for (Op op : allOps()) EXPECT_EQ(opFromRawValue(rawValue(op)), op);
  EXPECT_EQ(tools().size(), 3u);
  EXPECT_FALSE(opFromRawValue("Hello"));
  // The text on the wire is "internal", although the enumerator is internalError.
  EXPECT_EQ(errorCodeFromRawValue("internal"), ErrorCode::internalError);

  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  // The XDG rules call for a relative XDG_DATA_HOME to be ignored, so the path falls back to
  // .local/share under the given home. An absolute value takes the place of that whole prefix, and
  // home plays no part.
  EXPECT_EQ(socketPath("com.zoved.radodar", std::string("/home/u")),
            "/home/u/.local/share/com.zoved.radodar/mcp/zoved.sock");
  ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
  EXPECT_EQ(socketPath("b", std::string("/home/u")), "/xdg/data/b/mcp/zoved.sock");
}

TEST(MeetMCPWireTest, SocketAddressesHoldAtMost103Bytes) {
  auto length = [](const sockaddr*, socklen_t len) { return len; };
  // sun_path has 108 bytes on Linux and 104 on macOS, so 103 bytes and a closing zero fit both.
  // The last case has 102 letters and one accented letter: 103 characters, but 104 bytes, one too
  // many.
  EXPECT_TRUE(withSocketAddress(std::string(103, 'a'), length));
  EXPECT_FALSE(withSocketAddress(std::string(104, 'a'), length));
  // Bytes, not characters: "é" counts two.
  EXPECT_FALSE(withSocketAddress(std::string(102, 'a') + "\xC3\xA9", length));
}

}  // namespace
