// The spoken-list pass, post-processing and sentence capitalisation of
// DeterministicSmartFormatting.

#include "text/deterministic_smart_formatting.h"
#include "text/text_segmentation.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <limits>

namespace DeterministicSmartFormattingPasses {
// Stands outside the unnamed namespace below, so it has external linkage and another source file
// can declare and call it.
QStringList patternsThatFailedToCompile();
}  // namespace DeterministicSmartFormattingPasses

namespace {

// List commands, all compiled case-insensitively.
struct ListPatterns {
  // Matched only while no list is open. "First point" is enough to start a numbered list, without
  // any mention of a list.
  IcuRegex orderedOpener{
      uR"re(\b(?:(?:start|begin|open|create|make)\s+(?:a\s+)?(?:numbered|ordered|number)\s+list|(?:numbered|ordered)\s+list|first\s+(?:numbered?\s+(?:list\s+)?item|ordered\s+item|point))\b)re"};
  // A plain "start a list" gives bullets, since no numbering was asked for. A bare "bullet point"
  // opens a list too, but a bare "bullet" does not.
  IcuRegex unorderedOpener{
      uR"re(\b(?:(?:start|begin|open|create|make)\s+(?:a\s+)?(?:bullet\s*(?:point\s+)?|unordered\s+)list|(?:start|begin|open|create|make)\s+(?:a\s+)?list|bullet\s*point|first\s+(?:bullet\s*(?:point)?|list\s+item))\b)re"};
  // "Bullet point" stands before "bullet" in the alternation. In the other order the shorter word
  // would match first and "point" would be left in the item's text.
  IcuRegex nextItem{
      uR"re(\b(?:(?:next|new|add|insert|another)\s+(?:bullet\s*(?:point)?|list\s+item|item|point|entry|element)|bullet\s*point|bullet)\b)re"};
  // "List" alone does not close anything; it needs a closing word before or after it, as in "end
  // list" or "list done", so an item may mention a list.
  IcuRegex listClose{
      uR"re(\b(?:(?:end|stop|close|finish|exit|leave|complete|terminate)\s+(?:the\s+)?(?:(?:bullet\s*(?:point\s+)?|numbered\s+|ordered\s+|unordered\s+)?list(?:ing)?)|done\s+(?:with\s+(?:the\s+)?)?(?:(?:bullet\s*(?:point\s+)?|numbered\s+|ordered\s+|unordered\s+)?list(?:ing)?)|(?:(?:bullet\s*(?:point\s+)?|numbered\s+|ordered\s+|unordered\s+)?list)\s+(?:done|complete|finished|over|ended)|that(?:'s|s|\s+is)\s+(?:the\s+)?list|no\s+more\s+(?:bullet\s*(?:point)?s?|items|points|entries|elements)|end\s+of\s+(?:the\s+)?list)\b)re"};
  IcuRegex explicitNumber{uR"re(\b(?:number|item|point)\s+(\d+)\b)re"};
  // Each expression with the value it stands for, from one to twenty.
  std::vector<std::pair<IcuRegex, qint64>> spelledNumbers;

  ListPatterns() {
    static constexpr std::array<const char16_t*, 20> words{
        u"one",    u"two",     u"three",    u"four",    u"five",     u"six",     u"seven",
        u"eight",  u"nine",    u"ten",      u"eleven",  u"twelve",   u"thirteen", u"fourteen",
        u"fifteen", u"sixteen", u"seventeen", u"eighteen", u"nineteen", u"twenty"};
    for (size_t i = 0; i < words.size(); ++i) {
      const QString pattern = QStringLiteral("\\b(?:number|item|point)\\s+") + QString::fromUtf16(words[i]) +
                              QStringLiteral("\\b");
      // The value is the index plus one: index 0 is "one" and gives 1, index 19 is "twenty" and
      // gives 20. The closing word boundary keeps "number six" from matching inside "number
      // sixteen", so the order of the entries does not matter.
      spelledNumbers.emplace_back(IcuRegex(pattern), static_cast<qint64>(i + 1));
    }
  }

  // The pointers lead into this object and hold as long as it lives and spelledNumbers is not
  // changed. A new expression has to be added here by hand, or its failure to compile goes
  // unreported.
  std::vector<const IcuRegex*> all() const {
    std::vector<const IcuRegex*> out{&orderedOpener, &unorderedOpener, &nextItem, &listClose, &explicitNumber};
    for (const auto& [regex, value] : spelledNumbers) out.push_back(&regex);
    return out;
  }
};

// Compiled once, on the first call; the language makes the initialisation of a local static safe
// when several threads arrive together.
const ListPatterns& listPatterns() {
  static const ListPatterns patterns;
  return patterns;
}

// Post-processing expressions, all compiled case-insensitively.
struct PostProcessPatterns {
  // [^\S\n] means whitespace other than a line break. The expressions use it wherever line breaks
  // must survive, because they carry the list layout.
  IcuRegex spaceBeforeClosing{uR"re([^\S\n]+(?=[,.;:!?…\)\]}>»”’]))re"};
  IcuRegex spaceAfterOpening{uR"re((?<=[\(\[{<«“‘])[^\S\n]+)re"};
  IcuRegex collapseSpaces{uR"re([^\S\n]{2,})re"};
  // Asks for whitespace on both sides, so "well - known" becomes "well-known" while "a -b" is left
  // alone.
  IcuRegex glueSymbols{uR"re((?<=\S)[^\S\n]+([\-_^~`])[^\S\n]+(?=\S))re"};
  IcuRegex glueAtHash{uR"re(([@#])[^\S\n]*)re"};
  // The word's last character is only looked back at: a search that
  // starts at every space, not at every letter.
  IcuRegex glueWordToAt{uR"re((?<=\w)[^\S\n]+(?=@))re"};
  IcuRegex urlProtocol1{uR"re((\w)\s*:\s*/\s*/)re"};
  IcuRegex urlProtocol2{uR"re((://)\s+)re"};
  IcuRegex dotToDomain{uR"re(\b(\w+)\s+dot\s+(\w+)\b)re"};
  // After a "dot" match: whether another "dot" follows its second word.
  IcuRegex dotFollows{uR"re(\s+dot\s+\w)re"};
  IcuRegex gluePercentToPreceding{uR"re((\S)[^\S\n]+(%))re"};
  IcuRegex gluePrefixSymbol{uR"re(([©™®§])[^\S\n]+)re"};
  // The two degree steps follow each other: "20 ° C" becomes "20° C" and then "20°C".
  IcuRegex glueDegreeToPreceding{uR"re((\S)[^\S\n]+(°))re"};
  IcuRegex glueDegreeToFollowing{uR"re((°)[^\S\n]+(\S))re"};
  // glueSymbols has by then joined the marks standing between words; this one reaches a mark that
  // opens the text or a line, so "~ 5" becomes "~5".
  IcuRegex glueTildeCaretToFollow{uR"re((?<!\S)([~\^])[^\S\n]+)re"};
  IcuRegex glueSlash{uR"re((\S)[^\S\n]+(/)[^\S\n]+(\S))re"};
  IcuRegex collapseNewlinesBeforeMarker{uR"re(\n{2,}(?=•|\d+\.\s))re"};
  IcuRegex cleanMarkerWhitespace{uR"re(\n[^\S\n]+(•))re"};
  IcuRegex cleanNumberWhitespace{uR"re(\n[^\S\n]+(\d+\.))re"};
  // A list command with nothing spoken after it leaves an empty marker at the end; this and the
  // next expression remove it together with its line break.
  IcuRegex orphanedTrailingBullet{uR"re((?:^|\n)•\s*$)re"};
  IcuRegex orphanedTrailingNumber{uR"re((?:^|\n)\d+\.\s*$)re"};
  IcuRegex leadingNewlineBeforeMarker{uR"re(^\n(?=•|\d+\.\s))re"};
  // A comma dictated before the next item command would end the line: "milk," followed by a bullet
  // line becomes "milk".
  IcuRegex strayPunctBeforeMarker{uR"re([,;][^\S\n]*(?=\n(?:•|\d+\.)))re"};
  // The marker and its spaces are captured and written back with one space, so "•, eggs" becomes
  // "• eggs". If the capture already ended in a space there are now two, which the later
  // collapseSpaces reduces.
  IcuRegex strayPunctAfterMarker{uR"re((?m)^((?:•|\d+\.)[^\S\n]*)[,;:.!?]+[^\S\n]*)re"};
  IcuRegex trailingSpaceBeforeNL{uR"re([^\S\n]+(?=\n))re"};
  IcuRegex dedupComma{uR"re(,\s*,+)re"};
  IcuRegex dedupSemicolon{uR"re(;+)re"};
  // Matches exactly two dots; the look-arounds leave an ellipsis of three untouched.
  IcuRegex dedupDot{uR"re((?<!\.)\.\.(?!\.))re"};
  IcuRegex dedupQuestion{uR"re(\?[^\S\n]*\?+)re"};
  IcuRegex dedupExclamation{uR"re(![^\S\n]*!+)re"};
  IcuRegex commaAfterQuestion{uR"re(\?[^\S\n]*,)re"};
  IcuRegex commaAfterBang{uR"re(![^\S\n]*,)re"};
  IcuRegex commaBeforeQuestion{uR"re(,[^\S\n]*\?)re"};
  IcuRegex commaBeforeBang{uR"re(,[^\S\n]*!)re"};
  IcuRegex dotAfterQuestion{uR"re(\?[^\S\n]*\.)re"};
  IcuRegex dotAfterBang{uR"re(![^\S\n]*\.)re"};
  IcuRegex weakBeforeStrong1{uR"re([,;][^\S\n]*(?=[.!?…]))re"};
  IcuRegex weakBeforeStrong2{uR"re(\.[^\S\n]*(?=[!?]))re"};
  IcuRegex orphanAfterOpen{uR"re((?<=[\(\[{<])[^\S\n]*[,;:.!?]+)re"};
  // Removes marks just inside a closing bracket, so "(yes.)" becomes "(yes)".
  IcuRegex orphanBeforeClose{uR"re([,;:.!?]+[^\S\n]*(?=[\)\]}>]))re"};
  IcuRegex orphanLineStart{uR"re((?m)^[^\S\n]*[,;:.!?]+)re"};
  IcuRegex leadingWhitespace{uR"re((?m)^[^\S\n]+)re"};
  // The back-reference asks for the same mark on both sides of the gap; two different marks are
  // left to the other expressions.
  IcuRegex whisperDupPunct{uR"re(([,;:.!?])[^\S\n]+\1)re"};
  IcuRegex periodAfterSymbol{uR"re((?<=[©™®§°%&@#\^~\)\]}>•])[^\S\n]*\.)re"};
  // Relies on the curly marks set by markQuotes: with straight ones, a closing mark could not be
  // told from an opening one.
  IcuRegex periodBeforeCloseQuote{uR"re([^\S\n]*\.[^\S\n]*(?=[”’]))re"};
  IcuRegex periodAfterOpenQuote{uR"re((?<=[“‘])[^\S\n]*\.[^\S\n]*)re"};
  IcuRegex periodBeforeStraightQ{uR"re([^\S\n]*\.[^\S\n]*(?=[\"']))re"};
  IcuRegex periodAfterStraightQ{uR"re((?<=[\"'])[^\S\n]*\.[^\S\n]*(?=\p{L}))re"};

  // Lists the expressions by hand for the compile check; a new field must be added here too, or a
  // broken pattern would go unnoticed.
  std::vector<const IcuRegex*> all() const {
    return {&spaceBeforeClosing,     &spaceAfterOpening,     &collapseSpaces,         &glueSymbols,
            &glueAtHash,             &glueWordToAt,          &urlProtocol1,           &urlProtocol2,
            &dotToDomain,            &dotFollows,            &gluePercentToPreceding, &gluePrefixSymbol,      &glueDegreeToPreceding,
            &glueDegreeToFollowing,  &glueTildeCaretToFollow, &glueSlash,             &collapseNewlinesBeforeMarker,
            &cleanMarkerWhitespace,  &cleanNumberWhitespace, &orphanedTrailingBullet, &orphanedTrailingNumber,
            &leadingNewlineBeforeMarker, &strayPunctBeforeMarker, &strayPunctAfterMarker, &trailingSpaceBeforeNL,
            &dedupComma,             &dedupSemicolon,        &dedupDot,               &dedupQuestion,
            &dedupExclamation,       &commaAfterQuestion,    &commaAfterBang,         &commaBeforeQuestion,
            &commaBeforeBang,        &dotAfterQuestion,      &dotAfterBang,           &weakBeforeStrong1,
            &weakBeforeStrong2,      &orphanAfterOpen,       &orphanBeforeClose,      &orphanLineStart,
            &leadingWhitespace,      &whisperDupPunct,       &periodAfterSymbol,      &periodBeforeCloseQuote,
            &periodAfterOpenQuote,   &periodBeforeStraightQ, &periodAfterStraightQ};
  }
};

const PostProcessPatterns& postProcessPatterns() {
  static const PostProcessPatterns patterns;
  return patterns;
}

// Walks the text by code points (a surrogate pair is one).
class CodePoints {
 public:
  // Keeps a reference, so the string must outlive the walker and stay unchanged during the walk.
  explicit CodePoints(const QString& text) : text_(text) {}
  bool hasNext() const { return position_ < text_.size(); }
  // Call only when hasNext() is true, as the index is not checked here. A surrogate without its
  // partner is returned as it is, so the walk still moves on.
  char32_t next() {
    const QChar c = text_[position_++];
    if (c.isHighSurrogate() && position_ < text_.size() && text_[position_].isLowSurrogate())
      return QChar::surrogateToUcs4(c, text_[position_++]);
    return c.unicode();
  }

 private:
  const QString& text_;
  qsizetype position_ = 0;
};

// Straight quotation marks become alternating curly ones, so the later steps
// can tell opening from closing marks. An apostrophe after a letter stays.
QString markQuotes(const QString& text) {
  if (!text.contains(u'"') && !text.contains(u'\'')) return text;
  QString out;
  out.reserve(text.size());
  // Double and single marks alternate separately, so a single-quoted phrase inside a double-quoted
  // one does not upset the outer pair.
  bool nextDoubleOpens = true;
  bool nextSingleOpens = true;
  char32_t previous = 0;
  bool hasPrevious = false;
  CodePoints it(text);
  while (it.hasNext()) {
    const char32_t c = it.next();
    if (c == U'"') {
      out.append(nextDoubleOpens ? u'“' : u'”');
      nextDoubleOpens = !nextDoubleOpens;
    } else if (c == U'\'' && (!hasPrevious || !QChar::isLetter(previous))) {
      // Reached at the start of the text or after a character that is not a letter. The mark in
      // "don't" follows "n", so it is copied unchanged and does not flip the alternation.
      out.append(nextSingleOpens ? u'‘' : u'’');
      nextSingleOpens = !nextSingleOpens;
    } else {
      out.append(QString::fromUcs4(&c, 1));
    }
    previous = c;
    hasPrevious = true;
  }
  return out;
}

// Which characters a text holds, for the checks that need one of a few.
class CharacterPresence {
 public:
  // ASCII goes into a bit set; the rest is sorted and freed of duplicates, which the binary search
  // in any() depends on. It works on UTF-16 units, which suits the marks asked for here, each
  // being a single unit.
  explicit CharacterPresence(const QString& text) {
    for (const QChar c : text) {
      const char16_t u = c.unicode();
      if (u < 128) {
        ascii_.set(u);
      } else {
        other_.push_back(u);
      }
    }
    std::sort(other_.begin(), other_.end());
    other_.erase(std::unique(other_.begin(), other_.end()), other_.end());
  }
  // True at the first character found; an empty set gives false, so apply() tests for an empty
  // requirement itself.
  bool any(QStringView characters) const {
    for (const QChar c : characters) {
      const char16_t u = c.unicode();
      if (u < 128 ? ascii_.test(u) : std::binary_search(other_.begin(), other_.end(), u)) return true;
    }
    return false;
  }

 private:
  std::bitset<128> ascii_;
  std::vector<char16_t> other_;
};

// Turns all four curly marks straight, including those that were already curly in the dictation.
QString straightenQuotes(QString text) {
  text.replace(u'“', u'"').replace(u'”', u'"').replace(u'‘', u'\'').replace(u'’', u'\'');
  return text;
}

// Whether the text at `position` may begin with one of `words` (lower-case
// ASCII) under case-insensitive matching: an ASCII-only comparison, which
// answers yes whenever a non-ASCII character takes part, since some fold
// onto ASCII letters.
bool mayStartWithAny(const QString& text, qsizetype position, const QList<QLatin1StringView>& words) {
  // Only the beginning is compared, so "newly" passes for "new" and the expression's word boundary
  // rejects it later. A wrong yes costs one engine run, whereas a wrong no would lose a command.
  for (const QLatin1StringView word : words) {
    bool equal = true;
    for (qsizetype k = 0; k < word.size() && equal; ++k) {
      if (position + k >= text.size()) {
        equal = false;
        break;
      }
      const char16_t u = text[position + k].unicode();
      // The long s "ſ", for instance, folds to "s", so only the engine can decide here.
      if (u >= 0x80) return true;
      const char16_t lower = (u >= u'A' && u <= u'Z') ? char16_t(u + 32) : u;
      equal = lower == char16_t(word[k].unicode());
    }
    if (equal) return true;
  }
  return false;
}

}  // namespace

// Walks the text once, either replacing a command at the current position or copying one
// character. "start a numbered list milk next item eggs end list" writes "1. ", copies "milk ",
// writes a line break and "2. ", copies "eggs " and drops the closing command, with numbered at 2.
// The spaces left at line ends are for postProcess to remove.
DeterministicSmartFormatting::ListPassResult DeterministicSmartFormatting::applySpokenLists(const QString& text) {
  const ListPatterns& lp = listPatterns();
  IcuRegex::Matcher orderedOpener = lp.orderedOpener.matcher(text);
  IcuRegex::Matcher unorderedOpener = lp.unorderedOpener.matcher(text);
  IcuRegex::Matcher nextItem = lp.nextItem.matcher(text);
  IcuRegex::Matcher listClose = lp.listClose.matcher(text);
  IcuRegex::Matcher explicitNumber = lp.explicitNumber.matcher(text);
  std::vector<std::pair<IcuRegex::Matcher, qint64>> spelled;
  spelled.reserve(lp.spelledNumbers.size());
  for (const auto& [regex, value] : lp.spelledNumbers) spelled.emplace_back(regex.matcher(text), value);

  // The words each expression can begin with.
  static const QList<QLatin1StringView> orderedOpenerFirst{
      QLatin1StringView("start"), QLatin1StringView("begin"),    QLatin1StringView("open"),
      QLatin1StringView("create"), QLatin1StringView("make"),    QLatin1StringView("numbered"),
      QLatin1StringView("ordered"), QLatin1StringView("first")};
  static const QList<QLatin1StringView> unorderedOpenerFirst{
      QLatin1StringView("start"), QLatin1StringView("begin"), QLatin1StringView("open"), QLatin1StringView("create"),
      QLatin1StringView("make"),  QLatin1StringView("bullet"), QLatin1StringView("first")};
  static const QList<QLatin1StringView> nextItemFirst{
      QLatin1StringView("next"),   QLatin1StringView("new"),     QLatin1StringView("add"),
      QLatin1StringView("insert"), QLatin1StringView("another"), QLatin1StringView("bullet")};
  // "Bullet", "numbered", "ordered", "unordered" and "list" serve closers such as "numbered list
  // done". These tables must follow the expressions: an alternative whose first word is missing
  // here would never be tried on ASCII text.
  static const QList<QLatin1StringView> listCloseFirst{
      QLatin1StringView("end"),      QLatin1StringView("stop"),     QLatin1StringView("close"),
      QLatin1StringView("finish"),   QLatin1StringView("exit"),     QLatin1StringView("leave"),
      QLatin1StringView("complete"), QLatin1StringView("terminate"), QLatin1StringView("done"),
      QLatin1StringView("bullet"),   QLatin1StringView("numbered"), QLatin1StringView("ordered"),
      QLatin1StringView("unordered"), QLatin1StringView("list"),    QLatin1StringView("that"),
      QLatin1StringView("no")};
  static const QList<QLatin1StringView> numberFirst{QLatin1StringView("number"), QLatin1StringView("item"),
                                                    QLatin1StringView("point")};

  // An opener leads from idle to one of the list states, and only a closing command leads back.
  // Openers are not tried inside a list, so lists do not nest.
  enum class State { idle, bullets, numbered };
  State state = State::idle;
  // The last number written; it has a meaning only in the numbered state.
  qint64 n = 0;
  ListPassResult result;
  QString& out = result.text;
  out.reserve(text.size());
  const qsizetype length = text.size();
  qsizetype p = 0;

  // A match that consumed nothing would stall the walk; none of the
  // expressions can produce one, but never loop on it. Each expression can
  // only begin with one of a few ASCII letters (in either case); a position
  // with any other ASCII character is skipped without running the engine.
  // Other letters may fold to ASCII under case-insensitive matching, so the
  // engine always sees them.
  auto at = [&](IcuRegex::Matcher& matcher, const QList<QLatin1StringView>& firstWords) -> std::optional<IcuRegex::Match> {
    if (!mayStartWithAny(text, p, firstWords)) return std::nullopt;
    auto match = matcher.matchAt(p);
    if (match && match->end <= p) return std::nullopt;
    return match;
  };
  // Skips one space after the command, since the marker just written brings its own.
  auto consume = [&](const IcuRegex::Match& match) {
    p = match.end;
    if (p < length && text[p] == u' ') ++p;
  };
  // Copies a surrogate pair as a whole, so the walk does not stop between its halves.
  auto copyOne = [&] {
    out.append(text[p]);
    if (text[p].isHighSurrogate() && p + 1 < length && text[p + 1].isLowSurrogate()) {
      out.append(text[p + 1]);
      p += 2;
    } else {
      ++p;
    }
  };
  // After "start a numbered list number one milk" the opener has already written "1. ", so the
  // spoken number adds neither a second marker nor a count.
  auto writeNumber = [&](qint64 k) {
    const QString marker = QString::number(k) + QStringLiteral(". ");
    if (!out.endsWith(marker)) {
      out.append(u'\n').append(marker);
      ++result.numbered;
    }
    // Later items count on from here: "number five" followed by "next item" gives 6.
    n = k;
  };

  while (p < length) {
    // Every command begins with a letter; elsewhere nothing can match.
    if (!text[p].isLetter()) {
      copyOne();
      continue;
    }
    switch (state) {
      case State::idle:
        if (auto m = at(orderedOpener, orderedOpenerFirst)) {
          // At the very start of the text there is no line to end, so the marker goes without a
          // line break.
          out.append(p == 0 ? QStringLiteral("1. ") : QStringLiteral("\n1. "));
          ++result.numbered;
          consume(*m);
          state = State::numbered;
          n = 1;
        } else if (auto m2 = at(unorderedOpener, unorderedOpenerFirst)) {
          out.append(p == 0 ? QStringLiteral("• ") : QStringLiteral("\n• "));
          ++result.bullets;
          consume(*m2);
          state = State::bullets;
        } else {
          copyOne();
        }
        break;
      case State::numbered: {
        if (auto m = at(listClose, listCloseFirst)) {
          // Does not use consume(): the space after the command stays, so the following text is
          // kept apart from the last item. A doubled space is collapsed in postProcess.
          p = m->end;
          state = State::idle;
          break;
        }
        if (auto m = at(explicitNumber, numberFirst)) {
          bool ok = false;
          const qint64 k = m->group(text, 1).value_or(QString()).toLongLong(&ok);
          // Digits too large for 64 bits fail to convert; the phrase then falls through to the
          // checks below and is copied as ordinary text.
          if (ok) {
            writeNumber(k);
            consume(*m);
            break;
          }
        }
        // A break inside the loop leaves only the loop, so this flag carries the result out to the
        // switch.
        bool spelledFound = false;
        for (auto& [matcher, value] : spelled) {
          if (auto m = at(matcher, numberFirst)) {
            writeNumber(value);
            consume(*m);
            spelledFound = true;
            break;
          }
        }
        if (spelledFound) break;
        if (auto m = at(nextItem, nextItemFirst)) {
          // Saturates rather than overflowing after an explicit maximal number.
          if (n < std::numeric_limits<qint64>::max()) ++n;
          out.append(u'\n').append(QString::number(n)).append(QStringLiteral(". "));
          ++result.numbered;
          consume(*m);
          break;
        }
        copyOne();
        break;
      }
      // Number commands are not tried here, so "number two" within a bullet list stays as text.
      case State::bullets:
        if (auto m = at(listClose, listCloseFirst)) {
          p = m->end;
          state = State::idle;
        } else if (auto m2 = at(nextItem, nextItemFirst)) {
          out.append(QStringLiteral("\n• "));
          ++result.bullets;
          consume(*m2);
        } else {
          copyOne();
        }
        break;
    }
  }
  // A list still open at the end needs no closing step, as every marker was written when its
  // command was met.
  return result;
}

// Each step works on the result of the one before, so the order matters: quotation marks are told
// apart first, then spaces and symbols are joined, list lines are cleaned, clashing punctuation is
// reduced, and the quotation marks are straightened near the end.
QString DeterministicSmartFormatting::postProcess(const QString& input) {
  const PostProcessPatterns& pp = postProcessPatterns();
  QString text = markQuotes(input);
  // Most steps need one of a few marks; which marks the text holds is known
  // from one pass, redone only after a step changed the text.
  CharacterPresence present(text);
  // The two sets only save work: a step is skipped if the text has none of the marks in a given
  // set. Each set must therefore cover every possible match of its expression, or the step would
  // silently stop working for some texts.
  auto apply = [&](const IcuRegex& regex, QStringView replacement, QStringView needsOneOf = {},
                   QStringView alsoNeedsOneOf = {}) {
    if (!needsOneOf.isEmpty() && !present.any(needsOneOf)) return;
    if (!alsoNeedsOneOf.isEmpty() && !present.any(alsoNeedsOneOf)) return;
    bool replaced = false;
    QString next = regex.replaceAll(text, replacement, &replaced);
    if (!replaced) return;
    text = std::move(next);
    // Must follow every change of the text; a stale record would make later steps skip marks that
    // are there.
    present = CharacterPresence(text);
  };

  apply(pp.spaceBeforeClosing, u"", u",.;:!?…)]}>»”’");
  apply(pp.spaceAfterOpening, u"", u"([{<«“‘");
  apply(pp.collapseSpaces, u" ");
  apply(pp.glueSymbols, u"$1", u"-_^~`");
  // Clears the space after the mark and the next step the one before it: "name @ site" becomes
  // "name @site", then "name@site".
  apply(pp.glueAtHash, u"$1", u"@#");
  apply(pp.glueWordToAt, u"", u"@");
  apply(pp.urlProtocol1, u"$1://", u":", u"/");
  apply(pp.urlProtocol2, u"$1", u":");
  // "a dot b dot c" needs a second round for the second "dot". ASCII text
  // without the word cannot match (other letters may fold onto ASCII ones).
  const bool mayHoldDot = !std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; }) ||
                          text.contains(QLatin1StringView("dot"), Qt::CaseInsensitive);
  if (!text.isEmpty() && mayHoldDot) {
    // On "a dot b dot c" the first match takes "a dot b" and uses up "b", giving "a.b dot c"; the
    // second round gives "a.b.c". Every replacement shortens the text, so the rounds come to an
    // end.
    for (;;) {
      const std::vector<IcuRegex::Match> found = pp.dotToDomain.matches(text);
      if (found.empty()) break;
      // A round leaves out only a "dot" whose first word was the second
      // word of a match; without one, the next round would find nothing.
      IcuRegex::Matcher follows = pp.dotFollows.matcher(text);
      bool anotherRound = false;
      QString next;
      next.reserve(text.size());
      // End of the part of the text already carried over. The offsets of the matches belong to
      // this round's text, which is why it is replaced only after the loop.
      qsizetype copied = 0;
      for (const IcuRegex::Match& match : found) {
        next.append(QStringView(text).mid(copied, match.start - copied));
        const auto [firstStart, firstEnd] = match.groups[1];
        const auto [secondStart, secondEnd] = match.groups[2];
        next.append(QStringView(text).mid(firstStart, firstEnd - firstStart))
            .append(u'.')
            .append(QStringView(text).mid(secondStart, secondEnd - secondStart));
        copied = match.end;
        if (!anotherRound && follows.matchAt(match.end)) anotherRound = true;
      }
      next.append(QStringView(text).mid(copied));
      if (next == text) break;
      text = std::move(next);
      if (!anotherRound) break;
    }
    // The rounds above assign the text without going through apply(), so the record is renewed by
    // hand.
    present = CharacterPresence(text);
  }
  apply(pp.glueWordToAt, u"", u"@");
  apply(pp.gluePercentToPreceding, u"$1$2", u"%");
  apply(pp.gluePrefixSymbol, u"$1", u"©™®§");
  apply(pp.glueDegreeToPreceding, u"$1$2", u"°");
  apply(pp.glueDegreeToFollowing, u"$1$2", u"°");
  apply(pp.glueTildeCaretToFollow, u"$1", u"~^");
  apply(pp.glueSlash, u"$1$2$3", u"/");
  apply(pp.collapseNewlinesBeforeMarker, u"\n", u"\n", u"•.");
  apply(pp.cleanMarkerWhitespace, u"\n$1", u"•", u"\n");
  apply(pp.cleanNumberWhitespace, u"\n$1", u"\n", u".");
  apply(pp.orphanedTrailingBullet, u"", u"•");
  apply(pp.orphanedTrailingNumber, u"", u".", u"0123456789");
  apply(pp.leadingNewlineBeforeMarker, u"", u"\n", u"•.");
  apply(pp.strayPunctBeforeMarker, u"", u"\n", u",;");
  apply(pp.strayPunctAfterMarker, u"$1 ", u"•.");
  apply(pp.trailingSpaceBeforeNL, u"", u"\n");
  // Repeats of one mark are reduced before clashes between different marks. In "Really?,." the
  // comma goes first, leaving "Really?.", and dotAfterQuestion then leaves "Really?".
  apply(pp.dedupComma, u",", u",");
  apply(pp.dedupSemicolon, u";", u";");
  apply(pp.dedupDot, u".", u".");
  apply(pp.dedupQuestion, u"?", u"?");
  apply(pp.dedupExclamation, u"!", u"!");
  apply(pp.commaAfterQuestion, u"?", u"?", u",");
  apply(pp.commaAfterBang, u"!", u"!", u",");
  apply(pp.commaBeforeQuestion, u"?", u"?", u",");
  apply(pp.commaBeforeBang, u"!", u"!", u",");
  apply(pp.dotAfterQuestion, u"?", u"?", u".");
  apply(pp.dotAfterBang, u"!", u"!", u".");
  apply(pp.weakBeforeStrong1, u"", u",;", u".!?…");
  apply(pp.weakBeforeStrong2, u"", u".", u"!?");
  apply(pp.orphanAfterOpen, u"", u"([{<", u",;:.!?");
  apply(pp.orphanBeforeClose, u"", u")]}>", u",;:.!?");
  // Must come before leadingWhitespace: a line ", then" becomes " then", and only then can the
  // exposed space be removed.
  apply(pp.orphanLineStart, u"", u",;:.!?");
  apply(pp.leadingWhitespace, u"");
  apply(pp.whisperDupPunct, u"$1", u",;:.!?");
  apply(pp.periodAfterSymbol, u"", u".", u"©™®§°%&@#^~)]}>•");
  apply(pp.periodBeforeCloseQuote, u"", u"”’", u".");
  apply(pp.periodAfterOpenQuote, u"", u"“‘", u".");
  // Runs again because removing marks can bring two spaces together, and strayPunctAfterMarker can
  // write a second one.
  apply(pp.collapseSpaces, u" ");
  // The steps that need to tell opening from closing marks are done; the two remaining period
  // steps look for straight marks.
  text = straightenQuotes(std::move(text));
  present = CharacterPresence(text);
  apply(pp.periodBeforeStraightQ, u"", u"\"'", u".");
  apply(pp.periodAfterStraightQ, u"", u"\"'", u".");
  return TextSegmentation::trimSpacesAndTabs(text);
}

// One flag says that the next letter is to be raised, the other that a sentence mark was just
// passed. In "it is 3.5 m. ok" the "5" clears the second flag, while the space after "m." turns it
// into the first, giving "It is 3.5 m. Ok".
QString DeterministicSmartFormatting::capitalizeSentences(const QString& text) {
  // These characters leave both flags as they are, so the letter after an opening quotation mark
  // is still raised, and a quotation mark after a period does not hide the end of the sentence.
  static const QString keepFlags = QStringLiteral("([{<“‘\"'©™®§°%@#$€£₹&_•");
  QString out = text;
  bool capitalizeNext = true;
  bool afterSentenceEnd = false;
  qsizetype i = 0;
  while (i < out.size()) {
    const QChar unit = out[i];
    char32_t c = unit.unicode();
    qsizetype width = 1;
    if (unit.isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(unit, out[i + 1]);
      width = 2;
    }
    if (capitalizeNext && QChar::isLetter(c)) {
      // The first character of the upper-case form when it has several.
      QString raised;
      if (c >= U'a' && c <= U'z') {
        raised = QChar(static_cast<char16_t>(c - 32));
      } else {
        const QString upper = QString::fromUcs4(&c, 1).toUpper();
        const qsizetype firstWidth = upper.size() > 1 && upper[0].isHighSurrogate() ? 2 : 1;
        raised = upper.left(firstWidth);
      }
      out.replace(i, width, raised);
      // Moves by the length of what was written, which may differ from the width of the letter
      // replaced.
      i += raised.size();
      capitalizeNext = false;
      afterSentenceEnd = false;
      continue;
    }
    i += width;
    // The mark alone raises nothing; whitespace must follow, so "example.com" keeps its small "c".
    if (c == U'.' || c == U'!' || c == U'?') {
      afterSentenceEnd = true;
    } else if (c == U'\n') {
      // A new line needs no sentence mark. In "• milk" the bullet keeps the flag; in "1. milk" the
      // digit clears it, but the period and space set it again.
      capitalizeNext = true;
      afterSentenceEnd = false;
    } else if (c == U' ' || c == U'\t' || c == U'\r') {
      if (afterSentenceEnd) {
        capitalizeNext = true;
      } else {
        afterSentenceEnd = false;
      }
    } else if (c < 0x10000 && keepFlags.contains(QChar(static_cast<char16_t>(c)))) {
      // Opening marks, symbols and bullets keep a pending capital.
    } else {
      // Any other character, such as a digit, uses up the pending capital: "3 apples" at the start
      // stays as it is.
      capitalizeNext = false;
      afterSentenceEnd = false;
    }
  }
  return out;
}

// Asking for both pattern sets compiles them if that has not happened yet, so the check also
// covers expressions no text has needed so far.
QStringList DeterministicSmartFormattingPasses::patternsThatFailedToCompile() {
  QStringList failed;
  for (const IcuRegex* regex : listPatterns().all())
    if (!regex->isValid()) failed.append(regex->pattern());
  for (const IcuRegex* regex : postProcessPatterns().all())
    if (!regex->isValid()) failed.append(regex->pattern());
  return failed;
}
