/*
 * Checks the functions that build the support chat's shell page and decide what may leave it,
 * without loading a page in a web view. Tests that build a page first write a configuration
 * holding the API base and the website id, since the frame address is made from both. The JSON
 * configuration is then parsed back out of the built HTML, so that the frame address and origin
 * are compared as values and not as markup. The other tests compare the exact statements sent to
 * the frame and run tables of addresses through the origin, navigation and link rules.
 */
#include "ui/dashboard/support_chat_page.h"

#include "tests/support/opened_links.h"
#include "tests/support/test_environment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// Written to the configuration and expected back as website_id in the frame address, so both sides
// must use this one value.
const QString siteID = QStringLiteral("0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");

// Has to run before a test's first build: a base written after the address has been read would not
// be seen in that process.
void configureChatService(const QString& base) {
  TestEnvironment::writeConfigPlist({{"API_BASE_URL", base}, {"CRISP_WEBSITE_ID", siteID}});
}

// The configuration object the shell carries, read back from the page.
QJsonObject shellConfig(const QString& html) {
  // The greedy match runs to the last closing brace and semicolon on the line, so the same two
  // characters inside a value do not cut the object short. The dot does not match a line break, so
  // the page must keep the whole configuration on one line.
  const QRegularExpression config(QStringLiteral("var config = (\\{.*\\});"));
  const QRegularExpressionMatch match = config.match(html);
  // Without a match the result is an empty object, which the escaping test below tells apart from
  // a configuration that parsed.
  if (!match.hasMatch()) return {};
  QString text = match.captured(1);
  // A bare "</" in a value could end the script element, hence the escaped form in the page. JSON
  // reads an escaped slash as a plain one, so the parsed values are the same with or without this
  // step.
  text.replace(QStringLiteral("<\\/"), QStringLiteral("</"));
  return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Gives an empty string when the configuration or its src entry is absent, so callers fail on the
// comparison and not on a crash.
QString frameSource(const SupportChatPage::Built& built) {
  return shellConfig(built.html).value(QStringLiteral("src")).toString();
}

}  // namespace

// The base ends in a slash here, yet the expected address has a single slash before the path. The
// nickname comes last, after color_mode, and its key is absent altogether when the name is empty.
TEST(SupportChatPage, FrameAddressCarriesTheItemsInOrderAndLeavesOutAnEmptyNickname) {
  configureChatService(QStringLiteral("https://api.zoved.test/"));

  const auto plain = SupportChatPage::build("key-1", "ada@example.com", "", "dark");
  ASSERT_TRUE(plain);
  EXPECT_EQ(frameSource(*plain), "https://api.zoved.test/zoved/support/chat-frame?website_id=" + siteID +
                                     "&token_id=key-1&user_email=ada@example.com&color_mode=dark");

  const auto named = SupportChatPage::build("key-1", "ada@example.com", "Ada L", "light");
  ASSERT_TRUE(named);
  const QUrl url(frameSource(*named));
  QStringList keys;
  for (const auto& [key, value] : QUrlQuery(url).queryItems()) keys << key;
  EXPECT_EQ(keys, (QStringList{"website_id", "token_id", "user_email", "color_mode", "user_nickname"}));
  EXPECT_EQ(QUrlQuery(url).queryItemValue("user_nickname", QUrl::FullyDecoded), "Ada L");
  EXPECT_EQ(QUrlQuery(url).queryItemValue("color_mode"), "light");
}

// Form decoding reads a bare plus as a space, so "ada+chat" would turn into "ada chat", and a bare
// & or = would split the token into more items. The token "a+b&c=d" must therefore travel as
// "a%2Bb%26c%3Dd", while the @ of the mail address stays as it is.
TEST(SupportChatPage, PlusSignsAndQuerySeparatorsInValuesAreEncoded) {
  configureChatService(QStringLiteral("https://api.zoved.test"));
  const auto built = SupportChatPage::build("a+b&c=d", "ada+chat@example.com", "", "light");
  ASSERT_TRUE(built);
  const QString src = frameSource(*built);
  EXPECT_TRUE(src.contains("user_email=ada%2Bchat@example.com")) << src.toStdString();
  EXPECT_TRUE(src.contains("token_id=a%2Bb%26c%3Dd&")) << src.toStdString();
  EXPECT_FALSE(src.contains('+'));
}

// The service's address is read once per process, and each test runs in a
// process of its own: one case per test.
struct ChatOriginCase {
  const char* apiBase;
  const char* origin;  // none: no page
};

class SupportChatOrigin : public ::testing::TestWithParam<ChatOriginCase> {};

// A port that is written out is kept even when it is the scheme's default, as with 443 for https,
// and a path such as "/v1/" is dropped. "not a url" has neither scheme nor host and "//host" lacks
// the scheme, so neither gives a page.
TEST_P(SupportChatOrigin, KeepsAnExplicitPortOnlyAndNeedsASchemeAndHost) {
  configureChatService(QString::fromUtf8(GetParam().apiBase));
  const auto built = SupportChatPage::build("k", "e@x.test", "", "light");
  if (!GetParam().origin) {
    EXPECT_FALSE(built);
    return;
  }
  ASSERT_TRUE(built);
  const QString origin = QString::fromUtf8(GetParam().origin);
  // The base address ends in a slash, but the origin in the configuration must not: browsers write
  // the origin of a message without one, and a comparison of the two strings would fail.
  EXPECT_EQ(built->baseURL.toString(), origin + "/");
  EXPECT_EQ(shellConfig(built->html).value("origin").toString(), origin);
  EXPECT_TRUE(frameSource(*built).startsWith(origin + "/"));
}

INSTANTIATE_TEST_SUITE_P(Cases, SupportChatOrigin,
                         ::testing::Values(ChatOriginCase{"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
                                           ChatOriginCase{"https://api.zoved.test/v1/", "https://api.zoved.test"},
                                           ChatOriginCase{"https://api.zoved.test:443", "https://api.zoved.test:443"},
                                           ChatOriginCase{"not a url", nullptr},
                                           ChatOriginCase{"//host", nullptr}));

// The token and the nickname both carry closing tags. A single closing script tag in the result
// shows that no value ended the element early, and a configuration that still parses shows that
// the escaping left valid JSON.
TEST(SupportChatPage, ShellIsOneFramePageWithItsConfigurationEscaped) {
  configureChatService(QStringLiteral("https://api.zoved.test"));
  const auto built = SupportChatPage::build("k</script><script>alert(1)</script>", "e@x.test", "</b>", "dark");
  ASSERT_TRUE(built);
  EXPECT_FALSE(built->html.contains("__ZOVED_CHAT_CONFIG__"));
  EXPECT_EQ(built->html.count("</script>"), 1);  // only the shell's own
  EXPECT_FALSE(shellConfig(built->html).isEmpty());
  EXPECT_TRUE(built->html.startsWith("<!DOCTYPE html>"));
  EXPECT_TRUE(built->html.contains("<title>Zoved support</title>"));
  EXPECT_TRUE(built->html.contains("'Zoved support chat'"));
  EXPECT_TRUE(built->html.contains("'clipboard-write; microphone'"));
}

// The check before the call makes a statement do nothing, instead of raising a script error, when
// the page has not defined the function.
TEST(SupportChatPage, StatementsToTheFrame) {
  EXPECT_EQ(SupportChatPage::tellStatement("open"), "window.zovedTellChat && window.zovedTellChat('open')");
  EXPECT_EQ(SupportChatPage::tellStatement("close"), "window.zovedTellChat && window.zovedTellChat('close')");
  EXPECT_EQ(SupportChatPage::themeStatement("dark"), "window.zovedTellChat && window.zovedTellChat('theme', 'dark')");
}

// The chat origins end in a slash and the tested ones do not, so the path plays no part. A missing
// port stands for the scheme's default: http without a port means 80 and does not match 8123. An
// empty chat origin matches nothing.
TEST(SupportChatPage, OriginTestComparesSchemeHostAndPort) {
  const QUrl plain("https://chat.zoved.test/");
  const QUrl ported("http://127.0.0.1:8123/");
  struct Case {
    QUrl chatOrigin;
    QUrl origin;
    bool expected;
  };
  const std::vector<Case> cases = {
      {plain, QUrl("https://chat.zoved.test"), true},
      {plain, QUrl("https://chat.zoved.test:8443"), false},
      {plain, QUrl("http://chat.zoved.test"), false},
      {plain, QUrl("https://other.zoved.test"), false},
      {ported, QUrl("http://127.0.0.1:8123"), true},
      {ported, QUrl("http://127.0.0.1:8124"), false},
      {ported, QUrl("http://127.0.0.1"), false},
      {QUrl(), QUrl("https://chat.zoved.test"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.chatOrigin.toString() + " / " + c.origin.toString()).toStdString());
    EXPECT_EQ(SupportChatPage::isChatOrigin(c.chatOrigin, c.origin), c.expected);
  }
}

// Both flags matter only for an address whose scheme or host differs from the chat's. The same
// widget address stays when the frame loads it by itself and leaves when it is a clicked link. A
// blank page has another scheme and no host, so it may load in the frame but not replace the
// shell.
TEST(SupportChatPage, NavigationLeavesOnlyForOtherSitesByLinkOrInTheShell) {
  const QUrl origin("http://127.0.0.1:8123/");
  struct Case {
    QString url;
    bool link;
    bool mainFrame;
    bool leaves;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8123/zoved/support/chat-frame", true, true, false},
      {"http://127.0.0.1:9999/other-port", true, true, false},  // ports do not count
      {"https://client.crisp.test/widget", false, false, false},  // the frame's own loads
      {"https://client.crisp.test/widget", true, false, true},    // a link in the frame
      {"https://elsewhere.test/", false, true, true},              // the shell never leaves
      {"https://127.0.0.1:8123/", false, true, true},              // another scheme
      {"mailto:help@zoved.test", true, false, true},
      {"about:blank", false, false, false},
      {"about:blank", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    EXPECT_EQ(SupportChatPage::leavesPage(origin, QUrl(c.url), c.link, c.mainFrame), c.leaves);
  }
}

// QUrl lowercases the scheme while parsing, which is why "HTTP" passes. The schemes ftp and zoved
// are given to the recorder too, so that one let through by mistake would show up in the list
// compared at the end.
TEST(SupportChatPage, OnlyWebAndMailLinksReachTheDesktop) {
  OpenedLinks opened({"https", "http", "mailto", "ftp", "zoved"});
  struct Case {
    QString url;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"https://zoved.test/a", true}, {"HTTP://zoved.test/b", true}, {"mailto:help@zoved.test", true},
      {"ftp://zoved.test/c", false},  {"zoved://open", false},       {"javascript:alert(1)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    EXPECT_EQ(SupportChatPage::openInBrowser(QUrl(c.url)), c.opens);
  }
  EXPECT_EQ(opened.urls, (QList<QUrl>{QUrl("https://zoved.test/a"), QUrl("HTTP://zoved.test/b"),
                                      QUrl("mailto:help@zoved.test")}));
}
