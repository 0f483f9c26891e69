/*
 * Maps an application's bundle identifier and window title to a block of instruction text. The
 * table is built once in defaultContextRules, row by row through the rule helper, and
 * getContextInstructions hands it to match, which may walk it twice: first by bundle identifier,
 * then by title. In each walk the first hit wins, so the order of rows is part of the behaviour.
 * The result is optional, and callers have to handle the case where no row applies.
 */
#include "text/prompt_context_manager.h"

namespace {

// Builds one row. The values are passed by position, so their order has to follow that of the
// fields in AppContextRule. The pointer must lead to null-terminated UTF-16, because fromUtf16 is
// given no length and reads up to the terminator; it copies the characters into the QString.
AppContextRule rule(QStringList bundleIDs, std::optional<QString> titleKeyword, const char16_t* instructions) {
  return {std::move(bundleIDs), std::move(titleKeyword), QString::fromUtf16(instructions)};
}

}  // namespace

std::optional<QString> PromptContextManager::match(const QList<AppContextRule>& rules, const AppContext& context) {
  // This test comes before both passes, so a missing bundle identifier rules out the title match
  // as well: a window titled "Inbox - Gmail" gets no instructions if its identifier is unknown.
  if (!context.bundleID || rules.isEmpty()) return std::nullopt;
  // The bundle pass runs over the whole table before a title is looked at. With the built-in
  // rules, a com.apple.Terminal window titled "GitHub notes" therefore gets the terminal
  // instructions, not the GitHub ones.
  for (const AppContextRule& r : rules) {
    // The list is searched for an equal entry, not for a substring, so "com.microsoft.teams" does
    // not cover "com.microsoft.teams2" and both have to be listed. A row with an empty list can't
    // match here.
    if (r.bundleIDs.contains(*context.bundleID, Qt::CaseSensitive)) return r.instructions;
  }
  // Title keywords serve applications that run in a browser or a generic
  // window; any bundle match above wins over them.
  if (!context.windowTitle) return std::nullopt;
  // Reached only when no row lists the bundle identifier, typically for a web browser showing one
  // of the named sites.
  for (const AppContextRule& r : rules) {
    // The empty-keyword test is needed because every string contains the empty string, so such a
    // row would catch each titled window. The keyword may stand anywhere in the title: "Plan -
    // google docs" matches "Google Docs". If a title holds two keywords, the earlier row decides,
    // so "ChatGPT on GitHub" gets the assistant text.
    if (r.titleKeyword && !r.titleKeyword->isEmpty() && context.windowTitle->contains(*r.titleKeyword, Qt::CaseInsensitive))
      return r.instructions;
  }
  return std::nullopt;
}

std::optional<QString> PromptContextManager::getContextInstructions(const AppContext& context) {
  return match(defaultContextRules(), context);
}

// The table is created on the first call, which C++ makes safe across threads, and the returned
// reference stays valid until static destruction. Each row has either bundle identifiers or a
// title keyword, not both, so it takes part in one pass only. An identifier repeated in a later
// row would never be reached there. The assistant instructions appear in three rows, one by bundle
// and two by title, and a change of wording has to be made in each.
const QList<AppContextRule>& PromptContextManager::defaultContextRules() {
  static const QList<AppContextRule> rules{
      rule({"com.microsoft.VSCode", "com.todesktop.230313mzl4w4u92", "com.exafunction.windsurf", "com.apple.dt.Xcode", "com.sublimetext.4", "com.jetbrains.intellij"}, std::nullopt,
           u"App: Code Editor\n\nThe text is going into a code editor. Preserve technical terms,\nsymbols, and intent exactly. Format dictated identifiers in code style\n(camelCase, PascalCase, snake_case) only when clearly intended, and\ntreat spoken symbols (brackets, equals, dot) as literal characters\nwhen clearly intended as code. Clean the spoken words — do not rewrite\nor explain code."),
      rule({"com.apple.Terminal", "com.googlecode.iterm2", "com.mitchellh.ghostty"}, std::nullopt,
           u"App: Terminal\n\nThe text is dictated near a command line. Preserve flags, parameters,\nfile paths, and exact casing, formatting spoken symbols as literal\ncommand characters when clearly intended. Clean the whole sentence the\nuser said — keep their words, do not strip it down to only the bare\ncommand."),
      rule({"com.openai.chat", "com.anthropic.claudefordesktop", "com.openai.codex"}, std::nullopt,
           u"App: AI Assistant\n\nThe text is a prompt the user is dictating to an AI assistant. Keep their\nmeaning and intent exactly; make it readable. Use bullet points only if the\nuser is clearly asking several separate things. Do not answer the prompt or\nadd content the user did not say."),
      rule({"md.obsidian", "notion.id"}, std::nullopt,
           u"App: Notes (Markdown)\n\nThe text is going into a Markdown knowledge base. Use Markdown\nstructure (headings, lists, bold) only where the user's own words call\nfor it. Do not invent sections or headings the user did not dictate."),
      rule({"com.apple.Notes", "com.apple.Stickies", "com.apple.freeform"}, std::nullopt,
           u"App: Apple Notes\n\nThe text is going into a plain-text notes app. Use short paragraphs,\nand simple dash lists only where the user dictated a list. Output plain\ntext only — no Markdown syntax (#, *, backticks); this app renders text\nliterally."),
      rule({"com.microsoft.Outlook", "com.apple.mail"}, std::nullopt,
           u"App: Email\n\nThe text is going into an email. Lay the user's dictated words out\nemail-style: paragraph breaks between distinct points, and a line break\nafter a greeting only if the user dictated one. Do not write an email\nfor them, and do not add greetings, closings, names, or a subject that\nwere not dictated."),
      rule({"com.tinyspeck.slackmacgap"}, std::nullopt,
           u"App: Slack\n\nThe text is going into a workplace chat. Keep it as short and\nconversational as the user dictated it. Short messages stay short. Do\nnot add greetings, sign-offs, or emojis unless dictated."),
      rule({"com.apple.MobileSMS", "com.hnc.Discord", "net.whatsapp.WhatsApp", "ru.keepcoder.Telegram", "org.whispersystems.signal-desktop"}, std::nullopt,
           u"App: Chat\n\nThe text is going into a casual personal chat. Keep it natural and\ncasual exactly as dictated. Keep short messages short. Do not add\ngreetings, sign-offs, or emojis unless dictated."),
      rule({"com.microsoft.teams2", "com.microsoft.teams"}, std::nullopt,
           u"App: Microsoft Teams\n\nThe text is going into a workplace chat that is slightly more formal\nthan Slack. Keep the user's tone; use short paragraphs. Do not add\ngreetings, sign-offs, or emojis unless dictated."),
      rule({"com.microsoft.Word", "com.apple.iWork.Pages", "com.apple.TextEdit"}, std::nullopt,
           u"App: Document\n\nThe text is going into a long-form document. Lay it out as smooth prose\nwith clear paragraph breaks. Use a list only if the user dictated one.\nDo not add headings or content the user did not say."),
      rule({"com.apple.reminders"}, std::nullopt,
           u"App: Reminders\n\nThe text is going into a reminders/tasks app. Where the user dictated\nclear tasks, lay them out one per line. But keep ALL the dictated\ncontent — context, notes, lists, dates, and detail — do not reduce the\nnote to only the imperative tasks or drop anything the user said. Do\nnot add tasks or detail that was not dictated."),
      rule({"com.zoved.radodar", "com.zoved.radodar.dev", "com.google.antigravity"}, std::nullopt,
           u"App: Zoved Internal\n\nThe text is a technical prompt or command. Keep it precise and literal,\npreserving the user's exact intent. Do not add content."),
      rule({}, QStringLiteral("ChatGPT"),
           u"App: AI Assistant\n\nThe text is a prompt the user is dictating to an AI assistant. Keep their\nmeaning and intent exactly; make it readable. Use bullet points only if the\nuser is clearly asking several separate things. Do not answer the prompt or\nadd content the user did not say."),
      rule({}, QStringLiteral("Claude"),
           u"App: AI Assistant\n\nThe text is a prompt the user is dictating to an AI assistant. Keep their\nmeaning and intent exactly; make it readable. Use bullet points only if the\nuser is clearly asking several separate things. Do not answer the prompt or\nadd content the user did not say."),
      rule({}, QStringLiteral("Gmail"),
           u"App: Email\n\nThe text is going into an email. Lay the user's dictated words out\nemail-style: paragraph breaks between distinct points, and a line break\nafter a greeting only if the user dictated one. Do not write an email for\nthem, and do not add greetings, closings, names, or a subject that were\nnot dictated. If the user narrates what they want to say (\"I want to send\na reply saying...\", \"tell them that...\"), keep that narration and clean\nit — do not turn it into the finished email it describes."),
      rule({}, QStringLiteral("GitHub"),
           u"App: GitHub\n\nThe text is going into GitHub. Lay it out as a developer comment or PR\nnote: wrap code and technical terms in backticks, and use lists only\nwhere the user dictated several points. Do not invent technical details."),
      rule({}, QStringLiteral("Google Docs"),
           u"App: Document\n\nThe text is going into a long-form document. Lay it out as smooth prose\nwith clear paragraph breaks. Use a list only if the user dictated one. Do\nnot add headings or content the user did not say."),
  };
  return rules;
}
