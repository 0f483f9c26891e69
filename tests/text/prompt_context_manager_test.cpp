/*
 * Checks how an application's bundle identifier and window title pick the instructions added for
 * it. The rules form an ordered list: the leading ones name bundle identifiers, the rest a title
 * keyword, and identifiers are tried on all rules before titles. The tests compare mostly the
 * first line of the chosen text, which names the application.
 */
#include "text/prompt_context_manager.h"

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

// The application name on the first line of a rule's instructions.
std::optional<QString> appName(const std::optional<QString>& instructions) {
  // Keeps "no rule matched" apart from a rule whose first line is empty.
  if (!instructions) return std::nullopt;
  return instructions->section(u'\n', 0, 0);
}

}  // namespace

TEST(PromptContextManager, BuiltInRules) {
  const auto& rules = PromptContextManager::defaultContextRules();
  // Must stop the test on a mismatch, since fixed indexes up to 14 are read below. Those indexes
  // also tie the checks to the order of the rules.
  ASSERT_EQ(rules.size(), 17);
  for (qsizetype i = 0; i < rules.size(); ++i) {
    // Rules 0 to 11 match by identifier only and 12 to 16 by title only; no rule has both.
    EXPECT_EQ(rules[i].titleKeyword.has_value(), i >= 12) << i;
    EXPECT_EQ(rules[i].bundleIDs.isEmpty(), i >= 12) << i;
    EXPECT_TRUE(rules[i].instructions.startsWith("App: ")) << i;
  }
  EXPECT_EQ(rules[12].instructions, rules[2].instructions);  // ChatGPT: the AI assistant text
  EXPECT_EQ(rules[13].instructions, rules[2].instructions);
  EXPECT_TRUE(rules[14].instructions.contains("(\"I want to send\na reply saying...\""));
  EXPECT_EQ(rules[5].instructions,
            "App: Email\n\nThe text is going into an email. Lay the user's dictated words out\nemail-style: paragraph "
            "breaks between distinct points, and a line break\nafter a greeting only if the user dictated one. Do "
            "not write an email\nfor them, and do not add greetings, closings, names, or a subject that\nwere not "
            "dictated.");
}

TEST(PromptContextManager, Matching) {
  // A title matches when it contains the keyword, in any case, so "chatgpt - new chat" is found,
  // whereas "com.apple.Mail" fails against "com.apple.mail". A known identifier settles the
  // matter: the code editor titled "Claude" stays a code editor.
  const struct {
    std::optional<QString> bundleID;
    std::optional<QString> windowTitle;
    std::optional<QString> expected;
  } cases[] = {
      {"com.apple.mail", "anything", "App: Email"},
      {"org.mozilla.firefox", "Inbox - Gmail", "App: Email"},            // the Gmail title rule
      {"com.tinyspeck.slackmacgap", "GitHub notifications", "App: Slack"},  // bundle pass first
      {std::nullopt, "ChatGPT", std::nullopt},                           // no bundle identifier: nothing
      {"org.mozilla.firefox", "chatgpt - new chat", "App: AI Assistant"},
      {"com.apple.Mail", std::nullopt, std::nullopt},                    // identifiers compare exactly
      {"org.mozilla.firefox", std::nullopt, std::nullopt},
      {"com.microsoft.VSCode", "Claude", "App: Code Editor"},
  };
  for (const auto& c : cases) {
    const AppContext context{c.bundleID, c.windowTitle};
    EXPECT_EQ(appName(PromptContextManager::getContextInstructions(context)), c.expected)
        << c.bundleID.value_or("-").toStdString() << " / " << c.windowTitle.value_or("-").toStdString();
  }
  EXPECT_EQ(PromptContextManager::match({}, {"com.apple.mail", std::nullopt}), std::nullopt);
  // An empty keyword never matches.
  EXPECT_EQ(PromptContextManager::match({{{}, QString(), "App: X"}}, {"a.b", "any title"}), std::nullopt);
}
