/*
 * Checks the system prompt that CloudSystemPromptBuilder assembles from a
 * SmartFormattingPromptConfig, an app context and a formatting mode. One test runs a table of
 * prompts and contexts against a fixed set of rules, with the dictionary words taken from
 * RecognitionSettings. The other starts from blank values and fills in the same config step by
 * step, so its later expectations depend on the assignments made before them.
 */
#include "formatting/cloud_system_prompt.h"

#include "recognition/recognition_settings.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

// One rule names only a bundle identifier and the other only a title fragment. Each outcome has
// its own text, so the result shows which rule matched, or that none did.
SmartFormattingPromptConfig promptsWith(const QString& prompt) {
  SmartFormattingPromptConfig prompts;
  prompts.cloudSystemPrompt = prompt;
  prompts.appContextFallback = QStringLiteral("Fallback.");
  prompts.contextRules = {AppContextRule{{QStringLiteral("org.example.editor")}, std::nullopt, QStringLiteral("Code.")},
                          AppContextRule{{}, QStringLiteral("inbox"), QStringLiteral("Mail.")}};
  return prompts;
}

TEST(CloudSystemPrompt, PlaceholdersAreReplacedOrTheContextIsAppended) {
  // The spaces around the entries and the empty entry between the two commas must not reach the
  // prompt, which gets "Zoved, Kubernetes, Anya".
  RecognitionSettings::setHotwords(QStringLiteral("Zoved, Kubernetes ,,  Anya"));
  const AppContext editor{QStringLiteral("org.example.editor"), std::nullopt};
  // The rule asks for "inbox" and the title is "INBOX - Mail", so a match ignores case and needs
  // only part of the title.
  const AppContext mail{QStringLiteral("org.example.other"), QStringLiteral("INBOX - Mail")};
  const AppContext other{QStringLiteral("org.example.other"), QStringLiteral("Notes")};
  struct Case {
    const char* name;
    QString prompt;
    AppContext context;
    QString expected;
  };
  // In the last case the title would satisfy the second rule, yet the missing bundle identifier
  // rules out a match and the fallback is used.
  const Case cases[] = {
      {"both placeholders, the context twice", "Words: {{DICTIONARY}}. {{APP_CONTEXT}} / {{APP_CONTEXT}}", editor,
       "Words: Zoved, Kubernetes, Anya. Code. / Code."},
      {"no context placeholder: appended", "Format.", mail, "Format.\n\nMail."},
      {"no rule matches: the fallback", "Format.", other, "Format.\n\nFallback."},
      {"no bundle identifier matches nothing", "Format.", AppContext{std::nullopt, QStringLiteral("inbox")},
       "Format.\n\nFallback."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CloudSystemPromptBuilder::buildCloudSystemPrompt(c.context, promptsWith(c.prompt),
                                                               FormattingMode::pushToTalk),
              c.expected);
  }
}

TEST(CloudSystemPrompt, BlankRemoteValuesFallBackToTheBuiltInOnes) {
  SmartFormattingPromptConfig prompts;
  prompts.cloudSystemPrompt = QStringLiteral(" \n ");
  prompts.appContextFallback = QStringLiteral("  ");
  const AppContext unknown{QStringLiteral("org.example.unknown"), std::nullopt};
  const QString built = CloudSystemPromptBuilder::buildCloudSystemPrompt(unknown, prompts, FormattingMode::live);
  EXPECT_FALSE(built.contains(SmartFormattingPromptConfig::dictionaryToken));
  EXPECT_FALSE(built.contains(SmartFormattingPromptConfig::appContextToken));
  EXPECT_TRUE(built.contains(SmartFormattingPromptConfig::bakedAppContextFallback));
  // The built-in prompt does contain the placeholder, so its absence from the built text above
  // shows that it was replaced.
  EXPECT_TRUE(SmartFormattingPromptConfig::bakedCloudSystemPrompt().contains(SmartFormattingPromptConfig::appContextToken));

  // Without remote rules the built-in ones apply; the per-mode prompt wins.
  prompts.cloudSystemPromptLive = QStringLiteral("Live: {{APP_CONTEXT}}");
  const AppContext terminal{QStringLiteral("com.apple.Terminal"), std::nullopt};
  const QString live = CloudSystemPromptBuilder::buildCloudSystemPrompt(terminal, prompts, FormattingMode::live);
  EXPECT_TRUE(live.startsWith("Live: App: Terminal")) << live.toStdString();

  // A non-blank remote fallback is used as sent.
  prompts.appContextFallback = QStringLiteral(" Plain. ");
  // Both spaces after the colon count: one comes from the prompt, the other from the untrimmed
  // fallback.
  EXPECT_EQ(CloudSystemPromptBuilder::buildCloudSystemPrompt(unknown, prompts, FormattingMode::live), "Live:  Plain. ");
}

}  // namespace
