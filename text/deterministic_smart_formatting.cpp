/*
 * Rewrites spoken formatting commands in English text, such as "comma" or "open bracket", into the
 * characters they name and counts the replacements by category. format drives it: the spoken-list
 * pass comes first, then the rule table, the spoken "at" of an email address, post-processing,
 * sentence capitals and finally lower-casing of addresses. Each step works on the text the step
 * before it produced, so their order is part of the behaviour. Cheap substring searches decide
 * whether the list pass and the table run at all. The compiled expressions are built on first use
 * and then shared, and an expression that does not compile is skipped and can be listed through
 * patternsThatFailedToCompile.
 */
#include "text/deterministic_smart_formatting.h"

#include "text/deterministic_smart_formatting_settings.h"

#include <algorithm>
#include <string_view>

namespace DeterministicSmartFormattingPasses {
// The list and post-processing expressions that failed to compile.
QStringList patternsThatFailedToCompile();
}  // namespace DeterministicSmartFormattingPasses

namespace {

using Category = DeterministicSmartFormatting::Category;
using CompiledRule = DeterministicSmartFormatting::CompiledRule;

// One row of the table, kept as literals so the table can be constexpr; compiledRules turns each
// row into a CompiledRule at the same index.
struct RuleSource {
  const char16_t* pattern;
  // A replacement template, not plain text: $1 stands for the first captured group and a backslash
  // makes the next character literal. The row for dollars holds \$$1, so "20 dollars" becomes
  // "$20".
  const char16_t* replacement;
  // Every phrase the pattern can match must contain at least one of these, in lower case.
  // applyRules skips the rule for ASCII text that holds none of them, so an alternative added to
  // the pattern without a fitting keyword would go unmatched there.
  const char* keywords;  // separated by "|"
};

// Applied in this order: longer phrases come before the words they contain
// ("plus or minus sign" before "plus sign" and "minus sign", "semi colon"
// before "colon"). A currency amount must start with a digit, so a lone
// comma before "dollars" is not taken for one.
constexpr RuleSource ruleSources[] = {
    {uR"re(\b(?:new\s+paragraph|next\s+paragraph|new\s+para(?:graph)?|next\s+para(?:graph)?|para(?:graph)?\s+break)\b)re", u"\n\n", "para"},
    {uR"re(\b(?:new\s*line|next\s+line|line\s+break)\b)re", u"\n", "line"},
    {uR"re(\b(?:(?:open|opens|opened|left|opening|begin|begins|began|start|starts|started)\s+(?:the\s+)?(?:curly(?:\s+(?:bracket[s]?|brace[s]?|parenthes[ie]s?|paren[s]?))?|brace[s]?)|(?:curly(?:\s+(?:bracket[s]?|brace[s]?|parenthes[ie]s?|paren[s]?))?|brace[s]?)\s+(?:open|opens|opened|left|opening|begin|begins|began|start|starts|started))\b)re", u"{", "curly|brace"},
    {uR"re(\b(?:(?:close|closes|closed|right|closing|end|ends|ended|stop|stops|stopped)\s+(?:the\s+)?(?:curly(?:\s+(?:bracket[s]?|brace[s]?|parenthes[ie]s?|paren[s]?))?|brace[s]?)|(?:curly(?:\s+(?:bracket[s]?|brace[s]?|parenthes[ie]s?|paren[s]?))?|brace[s]?)\s+(?:close|closes|closed|right|closing|end|ends|ended|stop|stops|stopped))\b)re", u"}", "curly|brace"},
    {uR"re(\b(?:(?:open|opens|opened|left|opening|begin|begins|began|start|starts|started)\s+(?:the\s+)?square(?:\s+(?:bracket[s]?|brace[s]?|parenthes[ie]s?|paren[s]?))?|square(?:\s+(?:bracket[s]?|brace[s]?|parenthes[ie]s?|paren[s]?))?\s+(?:open|opens|opened|left|opening|begin|begins|began|start|starts|started))\b)re", u"[", "square"},
    {uR"re(\b(?:(?:close|closes|closed|right|closing|end|ends|ended|stop|stops|stopped)\s+(?:the\s+)?square(?:\s+(?:bracket[s]?|brace[s]?|parenthes[ie]s?|paren[s]?))?|square(?:\s+(?:bracket[s]?|brace[s]?|parenthes[ie]s?|paren[s]?))?\s+(?:close|closes|closed|right|closing|end|ends|ended|stop|stops|stopped))\b)re", u"]", "square"},
    {uR"re(\b(?:(?:open|opens|opened|left|opening|begin|begins|began|start|starts|started)\s+(?:the\s+)?(?:round\s+(?:bracket[s]?|brace[s]?|parenthes[ie]s?|paren[s]?)|bracket[s]?|parenthes[ie]s?|paren[s]?)|(?:round\s+(?:bracket[s]?|brace[s]?|parenthes[ie]s?|paren[s]?)|bracket[s]?|parenthes[ie]s?)\s+(?:open|opens|opened|left|opening|begin|begins|began|start|starts|started))\b)re", u"(", "bracket|paren|brace"},
    {uR"re(\b(?:(?:close|closes|closed|right|closing|end|ends|ended|stop|stops|stopped)\s+(?:the\s+)?(?:round\s+(?:bracket[s]?|brace[s]?|parenthes[ie]s?|paren[s]?)|bracket[s]?|parenthes[ie]s?|paren[s]?)|(?:round\s+(?:bracket[s]?|brace[s]?|parenthes[ie]s?|paren[s]?)|bracket[s]?|parenthes[ie]s?)\s+(?:close|closes|closed|right|closing|end|ends|ended|stop|stops|stopped))\b)re", u")", "bracket|paren|brace"},
    {uR"re(\b(?:open|opens|opened|left|opening)\s+(?:the\s+)?angle\s+(?:bracket|brace)\b)re", u"<", "angle"},
    {uR"re(\b(?:close|closes|closed|right|closing)\s+(?:the\s+)?angle\s+(?:bracket|brace)\b)re", u">", "angle"},
    {uR"re(\bplus\s+or\s+minus\s+sign\b)re", u"±", "minus"},
    {uR"re(\bplus\s+sign\b)re", u"+", "plus"},
    {uR"re(\bequals?\s+sign\b)re", u"=", "equal"},
    {uR"re(\b(?:multiplication|times)\s+sign\b)re", u"×", "sign"},
    {uR"re(\bdivision\s+sign\b)re", u"÷", "division"},
    {uR"re(\basterisk\b)re", u"*", "asterisk"},
    {uR"re(\b(?:em\s*-?\s*dash|emdash|em\s+rule)\b)re", u"—", "dash|rule"},
    {uR"re(\b(?:en\s*-?\s*dash|endash|en\s+rule)\b)re", u"–", "dash|rule"},
    {uR"re(\b(?:hyphen|minus\s+sign)\b)re", u"-", "hyphen|minus"},
    {uR"re(\b(?:forward\s+slash|forward\s+stroke|slash)\b)re", u"/", "slash|stroke"},
    {uR"re(\b(?:open|opens|opened|opening|begin|begins|start|starts)\s+(?:the\s+)?(?:double\s+)?quotes?\b)re", u"\"", "quote"},
    {uR"re(\b(?:close|closes|closed|closing|end|ends|stop|stops)\s+(?:the\s+)?(?:double\s+)?quotes?\b)re", u"\"", "quote"},
    {uR"re(\b(?:double\s+quotes?|double\s+quotation\s+marks?|quotation\s+marks?|speech\s+marks?)\b)re", u"\"", "quot|speech"},
    {uR"re(\b(?:open|opens|opened|opening|begin|begins|start|starts)\s+(?:the\s+)?single\s+quotes?\b)re", u"'", "single"},
    {uR"re(\b(?:close|closes|closed|closing|end|ends|stop|stops)\s+(?:the\s+)?single\s+quotes?\b)re", u"'", "single"},
    {uR"re(\b(?:single\s+quotes?|single\s+quotation\s+marks?)\b)re", u"'", "single"},
    {uR"re(\bsemi[\s-]?colon\b)re", u";", "colon"},
    {uR"re(\bcolon\b)re", u":", "colon"},
    {uR"re(\bfull\s+stop\b)re", u".", "stop"},
    {uR"re(\b(?:at\s+the\s+rate(?:\s+of)?|at\s+symbol)\b)re", u"@", "rate|symbol"},
    {uR"re(\b(\d[\d,]*(?:\.\d+)?)\s+(?:(?:us(?:d)?|american|canadian|can|australian|aus)\s+)?(?:dollar[s]?|buck[s]?|usd)\b)re", u"\\$$1", "dollar|buck|usd"},
    {uR"re(\b(?:(?:us(?:d)?|american|canadian|can|australian|aus)\s+)?(?:dollar[s]?|buck[s]?|usd)\s+(\d[\d,]*(?:\.\d+)?)\b)re", u"\\$$1", "dollar|buck|usd"},
    {uR"re(\b(\d[\d,]*(?:\.\d+)?)\s+(?:euro[s]?|eur)\b)re", u"€$1", "eur"},
    {uR"re(\b(?:euro[s]?|eur)\s+(\d[\d,]*(?:\.\d+)?)\b)re", u"€$1", "eur"},
    {uR"re(\b(\d[\d,]*(?:\.\d+)?)\s+(?:pound[s]?\s+sterling|sterling|british\s+pound[s]?|gbp|uk\s+pound[s]?)\b)re", u"£$1", "sterling|pound|gbp"},
    {uR"re(\b(?:pound[s]?\s+sterling|sterling|british\s+pound[s]?|gbp|uk\s+pound[s]?)\s+(\d[\d,]*(?:\.\d+)?)\b)re", u"£$1", "sterling|pound|gbp"},
    {uR"re(\b(\d[\d,]*(?:\.\d+)?)\s+(?:indian\s+)?(?:rupee[s]?|inr)\b)re", u"₹$1", "rupee|inr"},
    {uR"re(\b(?:indian\s+)?(?:rupee[s]?|inr)\s+(\d[\d,]*(?:\.\d+)?)\b)re", u"₹$1", "rupee|inr"},
    {uR"re(\bpercent(?:age)?\s+(?:sign|symbol|mark)\b)re", u"%", "percent"},
    {uR"re(\band\s+symbol\b)re", u"&", "symbol"},
    {uR"re(\b(?:number\s+sign|pound\s+sign|hash\s+sign|hash\s+symbol)\b)re", u"#", "sign|symbol"},
    {uR"re(\bhash\s*tag\b)re", u"#", "hash"},
    {uR"re(\bhashtag\b)re", u"#", "hashtag"},
    {uR"re(\bcopyright\s+(?:sign|symbol|mark)\b)re", u"©", "copyright"},
    {uR"re(\btrademark\s+(?:sign|symbol|mark)\b)re", u"™", "trademark"},
    {uR"re(\bregistered\s+(?:sign|symbol|mark)\b)re", u"®", "registered"},
    {uR"re(\bdegree\s+(?:sign|symbol|mark)\b)re", u"°", "degree"},
    {uR"re(\bsection\s+(?:sign|symbol|mark)\b)re", u"§", "section"},
    {uR"re(\bampersand\b)re", u"&", "ampersand"},
    {uR"re(\bunderscore\s+(?:sign|symbol|character)\b)re", u"_", "underscore"},
    {uR"re(\bcaret\b)re", u"^", "caret"},
    {uR"re(\b(?:tilde|tilda)\b)re", u"~", "tild"},
    {uR"re(\bcomma\b)re", u",", "comma"},
    {uR"re(\b(?:question\s+mark|question\s+sign)\b)re", u"?", "question"},
    {uR"re(\b(?:exclamation\s+(?:mark|point|sign))\b)re", u"!", "exclamation"},
};

// A spoken "at" between a word and a domain-like sequence ending in a known
// top-level domain; its "dot"s become "." in post-processing.
constexpr char16_t emailAtPattern[] =
    uR"re((?<=\w)\s+at\s+(?=(?!(?:the|a|an)\s)\w+(?:(?:\s+dot\s+|\.)\w+)*(?:\s+dot\s+|\.)(?:com|org|net|edu|gov|mil|io|co|ai|app|dev|me|info|biz|in|uk|us|ca|au|de|fr|jp|cn|eu|nl|sg|ae|nz|ie|ru|br|it|es|ch|se)\b))re";
// The class before the "@" must accept the same characters as isAddressLocalCharacter, because
// emailAddressMatches uses that function to find where to anchor this expression.
constexpr char16_t emailLowercasePattern[] = uR"re([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})re";

// Kept out of the table because it must run even when no trigger word is present. The words on
// both sides are only looked at, not consumed, so just the spaced "at" is replaced: "jane at
// example dot com" becomes "jane@example dot com". A following "the", "a" or "an" prevents the
// match.
const CompiledRule& emailAtRule() {
  static const CompiledRule rule = CompiledRule::compile(emailAtPattern, u"@");
  return rule;
}

// Empty when the pattern does not compile; lowercaseEmailAddresses then returns its text
// unchanged.
const std::optional<IcuRegex>& emailLowercaseRegex() {
  static const std::optional<IcuRegex> regex = [] {
    // Both letter cases are spelled out in the pattern. Case folding would let in letters such as
    // the Kelvin sign, which isAddressLocalCharacter does not accept.
    IcuRegex compiled(emailLowercasePattern, /*caseInsensitive=*/false);
    return compiled.isValid() ? std::optional<IcuRegex>(std::move(compiled)) : std::nullopt;
  }();
  return regex;
}

// Finds substrings, not whole words: "sign" is found in "design". That is enough for a gate, since
// the expressions behind it check word boundaries themselves. An empty word list gives false.
bool containsAny(const QString& text, const QStringList& words, Qt::CaseSensitivity sensitivity) {
  return std::any_of(words.begin(), words.end(),
                     [&](const QString& word) { return text.contains(word, sensitivity); });
}

// Tests UTF-16 units, so both halves of a surrogate pair count as non-ASCII. Empty text counts as
// ASCII.
bool isAscii(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Case-insensitive search for lower-case words. ASCII text is lower-cased
// once and searched exactly, which is much faster than folding at every
// comparison.
bool containsAnyIgnoringCase(const QString& text, const QStringList& lowerCaseWords) {
  // Lower-casing is not equal to case folding outside ASCII: the long s is already lower case and
  // would stay as it is, while a case-insensitive comparison matches it with "s".
  if (!isAscii(text)) return containsAny(text, lowerCaseWords, Qt::CaseInsensitive);
  return containsAny(text.toLower(), lowerCaseWords, Qt::CaseSensitive);
}

// Mirrors the character class before the "@" in emailLowercasePattern; change the two together, or
// matches will start too late or be tried from a wrong position.
bool isAddressLocalCharacter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.' ||
         u == u'_' || u == u'%' || u == u'+' || u == u'-';
}

// The address matches, as a search over the whole text finds them. A match
// holds one "@", and its local part is the run of address characters
// before it (none of them is an "@"): the search's leftmost start for an
// "@" is that run's start, and where an "@" gives no match from there, it
// gives none from any later start either. So the expression is tried only
// there, anchored, instead of at every letter of the text.
std::vector<IcuRegex::Match> emailAddressMatches(const IcuRegex& regex, const QString& text) {
  std::vector<IcuRegex::Match> found;
  IcuRegex::Matcher matcher = regex.matcher(text);
  qsizetype searchedTo = 0;
  for (qsizetype at = text.indexOf(u'@'); at >= 0; at = text.indexOf(u'@', at + 1)) {
    if (at < searchedTo) continue;
    qsizetype start = at;
    while (start > searchedTo && isAddressLocalCharacter(text.at(start - 1))) --start;
    if (start == at) continue;
    if (std::optional<IcuRegex::Match> match = matcher.matchAt(start)) {
      searchedTo = match->end;
      found.push_back(std::move(*match));
    }
  }
  return found;
}

// Written back from the last match to the first so earlier ranges stay put.
QString lowercaseEmailAddresses(const QString& text) {
  const auto& regex = emailLowercaseRegex();
  // Text without an "@" cannot hold an address, so it leaves before any matching or copying.
  if (!regex || !text.contains(u'@')) return text;
  const auto found = emailAddressMatches(*regex, text);
  QString out = text;
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    // Skips a range that does not fit the text instead of passing it on to replace.
    if (it->start < 0 || it->end > out.size() || it->start > it->end) continue;
    out.replace(it->start, it->end - it->start, out.mid(it->start, it->end - it->start).toLower());
  }
  return out;
}

}  // namespace

// A pattern that does not compile raises no error here: the rule comes back with an empty regex,
// which callers must test before use. Patterns compiled here ignore case.
DeterministicSmartFormatting::CompiledRule DeterministicSmartFormatting::CompiledRule::compile(
    QStringView pattern, QStringView replacement, QStringList keywords) {
  CompiledRule rule;
  rule.replacement = replacement.toString();
  rule.keywords = std::move(keywords);
  // applyRules searches a Latin-1 copy of the text, so the keywords are converted once here rather
  // than for every text.
  for (const QString& keyword : rule.keywords) rule.keywordBytes.append(keyword.toLatin1());
  IcuRegex regex(pattern, /*caseInsensitive=*/true);
  if (regex.isValid()) rule.regex.emplace(std::move(regex));
  return rule;
}

// Compiles the whole table on the first call and returns the same vector afterwards. A row that
// fails still gets its entry, which keeps the indexes equal to those of ruleSources;
// patternsThatFailedToCompile depends on that.
const std::vector<DeterministicSmartFormatting::CompiledRule>& DeterministicSmartFormatting::compiledRules() {
  static const std::vector<CompiledRule> rules = [] {
    std::vector<CompiledRule> out;
    out.reserve(std::size(ruleSources));
    for (const RuleSource& source : ruleSources) {
      out.push_back(CompiledRule::compile(source.pattern, source.replacement,
                                          QString::fromLatin1(source.keywords).split(u'|')));
    }
    return out;
  }();
  return rules;
}

// The gate for the whole rule table, so a rule whose phrases contain none of these words would not
// run. A word too many costs only a pass over the table. Entries must be lower case, because ASCII
// text is lower-cased and then compared exactly.
const QStringList& DeterministicSmartFormatting::triggerWords() {
  static const QStringList words{
      "paragraph", "para", "newline", "new line", "next line", "line break", "line feed", "carriage",
      "return", "enter", "slash n", "section", "graf", "blank", "line end", "wrap", "close", "finish",
      "complete", "skip", "bracket", "brace", "parenthes", "paren", "curly", "flower", "squiggly",
      "wiggly", "fancy", "mustache", "square", "box", "angle", "dash", "emdash", "endash", "hyphen",
      "rule", "slash", "stroke", "quote", "quotation", "speech mark", "colon", "semi", "comma",
      "question", "exclamation", "bang", "full stop", "at the rate", "at rate", "at sign", "at symbol",
      "at mark", "commercial at", "ampersat", "asperand", "strudel", "dollar", "buck", "usd", "euro",
      "eur", "pound", "sterling", "gbp", "rupee", "inr", "percent", "ampersand", "amper", "number sign",
      "pound sign", "hash", "octothorpe", "copyright", "trademark", "registered", "degree", "underscore",
      "under score", "low dash", "low line", "caret", "circumflex", "up arrow", "tilde", "tilda",
      "symbol", "sign", "asterisk", "dot",
  };
  return words;
}

// The gate for applySpokenLists, under the same lower-case rule. Being substrings, the words also
// let ordinary text through, as "end" does in "weekend"; the list pass has to decide for itself.
const QStringList& DeterministicSmartFormatting::listTriggerWords() {
  static const QStringList words{
      "bullet", "list", "item",  "point", "number", "numbered", "ordered", "unordered", "entry",
      "element", "done", "finish", "stop", "close", "end", "exit", "leave", "no more",
  };
  return words;
}

// Compares the replacement template, not the text it produces. Whatever is in neither list counts
// as a symbol, including the line breaks and the currency templates. Bullets, numbered and email
// are not returned here; format counts those itself.
DeterministicSmartFormatting::Category DeterministicSmartFormatting::category(QStringView replacement) {
  static const QStringList punctuation{",", ".", ":", ";", "?", "!"};
  static const QStringList bracketsQuotes{"(", ")", "[", "]", "{", "}", "<", ">", "\"", "'"};
  if (punctuation.contains(replacement)) return Category::punctuation;
  if (bracketsQuotes.contains(replacement)) return Category::bracketsQuotes;
  return Category::symbols;
}

// These strings become the keys of Result::categoryCounts, so changing one changes what readers of
// the counts see.
QString DeterministicSmartFormatting::categoryRawValue(Category category) {
  switch (category) {
    case Category::punctuation: return QStringLiteral("punctuation");
    case Category::bracketsQuotes: return QStringLiteral("brackets_quotes");
    case Category::symbols: return QStringLiteral("symbols");
    case Category::bullets: return QStringLiteral("bullets");
    case Category::numbered: return QStringLiteral("numbered");
    case Category::email: return QStringLiteral("email");
  }
  return {};
}

// Runs the rules in order, each on the output of the one before, and adds to counts without
// clearing it. "semi colon" is already ";" when the rule for "colon" is reached, so it is not
// turned into "semi :".
QString DeterministicSmartFormatting::applyRules(const QString& text, const std::vector<CompiledRule>& rules,
                                                 QMap<Category, qint64>& counts) {
  QString current = text;
  // Case-insensitive matching folds some non-ASCII letters onto ASCII ones
  // (the long s, the Kelvin sign); only pure ASCII input may skip rules by
  // their words. Replacements add only symbols, which fold onto no letter.
  const bool asciiOnly = isAscii(text);
  // Lower-cased ASCII as bytes: the words are searched with the C library's
  // byte search.
  QByteArray lowered = asciiOnly ? current.toLower().toLatin1() : QByteArray();
  // Holds lowered by reference and builds its view on each call, since the buffer is replaced
  // whenever a rule changes the text.
  const auto holdsAnyWord = [&lowered](const QByteArrayList& words) {
    const std::string_view haystack(lowered.constData(), static_cast<std::size_t>(lowered.size()));
    return std::any_of(words.begin(), words.end(), [&](const QByteArray& word) {
      return haystack.find(std::string_view(word.constData(), static_cast<std::size_t>(word.size()))) !=
             std::string_view::npos;
    });
  };
  for (const CompiledRule& rule : rules) {
    // Must come before any use of the regex, which is empty for a pattern that did not compile.
    if (!rule.regex) continue;
    if (asciiOnly && !rule.keywordBytes.isEmpty() && !holdsAnyWord(rule.keywordBytes)) continue;
    qsizetype found = 0;
    QString replaced = rule.regex->replaceAllCounting(current, rule.replacement, found);
    if (found == 0) continue;
    counts[category(rule.replacement)] += found;
    current = std::move(replaced);
    // Keeps the byte copy in step, so words just replaced no longer cause later rules to be tried.
    // A new character outside Latin-1, such as the em dash, has no byte of its own here, which
    // does no harm because the keywords are plain letters.
    if (asciiOnly) lowered = current.toLower().toLatin1();
  }
  return current;
}

// When the feature is off or English is not selected, the text comes back untouched with no
// counts.
DeterministicSmartFormatting::Result DeterministicSmartFormatting::format(const QString& text) {
  if (!DeterministicSmartFormattingSettings::isEnabled() || !DeterministicSmartFormattingSettings::isEnglishSelected())
    return {text, {}};

  QMap<Category, qint64> counts;
  QString current = text;

  if (containsAny(current.toLower(), listTriggerWords(), Qt::CaseSensitive)) {
    ListPassResult lists = applySpokenLists(current);
    current = std::move(lists.text);
    if (lists.bullets > 0) counts[Category::bullets] += lists.bullets;
    if (lists.numbered > 0) counts[Category::numbered] += lists.numbered;
  }

  // Most dictations hold no spoken command: one cheap substring gate keeps
  // them away from the whole table.
  if (containsAnyIgnoringCase(current, triggerWords())) current = applyRules(current, compiledRules(), counts);

  // Tried whether or not the table ran: "jane at example.com" contains none of the trigger words.
  if (const CompiledRule& at = emailAtRule(); at.regex) {
    qsizetype found = 0;
    QString replaced = at.regex->replaceAllCounting(current, at.replacement, found);
    if (found > 0) {
      counts[Category::email] += found;
      current = std::move(replaced);
    }
  }

  // Post-processing has to precede the lower-casing of addresses: the address expression needs a
  // real "." in the domain and does not match "jane@example dot com".
  current = postProcess(current);
  if (!current.isEmpty()) current = capitalizeSentences(current);
  // Comes after capitalizeSentences so that a capital placed inside an address by that step is
  // lowered again.
  current = lowercaseEmailAddresses(current);

  Result result{current, {}};
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > 0) result.categoryCounts.insert(categoryRawValue(it.key()), it.value());
  }
  return result;
}

// A self-check that gathers the source text of each expression that failed, here and in the other
// passes; an empty list means they all compiled. Calling it forces the table to be compiled.
QStringList DeterministicSmartFormatting::patternsThatFailedToCompile() {
  QStringList failed;
  const auto& rules = compiledRules();
  for (size_t i = 0; i < rules.size(); ++i) {
    // The pattern text is taken from the source table by index, as a failed rule has no regex to
    // read it from.
    if (!rules[i].regex) failed.append(QString::fromUtf16(ruleSources[i].pattern));
  }
  if (!emailAtRule().regex) failed.append(QString::fromUtf16(emailAtPattern));
  if (!emailLowercaseRegex()) failed.append(QString::fromUtf16(emailLowercasePattern));
  // The namespace qualifier is essential: the bare name would find this member function and
  // recurse without end.
  failed.append(DeterministicSmartFormattingPasses::patternsThatFailedToCompile());
  return failed;
}
