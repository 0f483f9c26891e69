#include "meetings/chat/meet_markdown_inline.h"

#include <QHash>
#include <QRegularExpression>

#include <cstddef>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

namespace MeetMarkdownInline {

namespace {

struct MdNode {
  QString text;
  int emphasis = 0;
  int strong = 0;
  int strike = 0;
  bool code = false;
  std::optional<QString> link;
  // A run of "*", "_" or "~" that may open or close.
  char16_t delim = 0;
  int count = 0;
  int original = 0;
  bool canOpen = false;
  bool canClose = false;
  bool active = false;
};

// One emphasis match: every node in [first, last) gains one level of `kind`.
struct MdSpan {
  int first = 0;
  int last = 0;
  char kind = 0;  // 'e' emphasis, 's' strong, '~' strikethrough
};

struct MdBracket {
  int node = 0;
  size_t delimBottom = 0;
  bool active = true;
};

bool mdInlineIsAsciiPunct(QChar c) {
  const char16_t u = c.unicode();
  return u < 128 && QStringView(u"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~").contains(c);
}

bool mdInlineIsDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool mdInlineIsLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool mdInlineIsHex(QChar c) { return mdInlineIsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

bool mdInlineIsPunct(QChar c) { return mdInlineIsAsciiPunct(c) || (c.unicode() >= 128 && (c.isPunct() || c.isSymbol())); }

class MdInlineParser {
 public:
  explicit MdInlineParser(const QString& s) : s_(s) {}

  QList<Run> run() {
    // Markup-dense text makes about a node for every few characters.
    nodes_.reserve(static_cast<size_t>(s_.size() / 4 + 4));
    qsizetype i = 0;
    const qsizetype n = s_.size();
    while (i < n) {
      const QChar c = s_[i];
      if (c == u'\\' && i + 1 < n && mdInlineIsAsciiPunct(s_[i + 1])) {
        pending_ += s_[i + 1];
        i += 2;
      } else if (c == u'`') {
        i = codeSpan(i);
      } else if (c == u'*' || c == u'_' || c == u'~') {
        i = delimiterRun(i);
      } else if (c == u'[') {
        flush();
        nodes_.push_back(MdNode{.text = QStringLiteral("[")});
        brackets_.push_back({static_cast<int>(nodes_.size() - 1), delims_.size(), true});
        ++i;
      } else if (c == u']') {
        i = closeBracket(i);
      } else if (c == u'<') {
        i = autolink(i);
      } else if (c == u'&') {
        i = entity(i);
      } else {
        pending_ += c;
        ++i;
      }
    }
    flush();
    processEmphasis(0);
    applySpans();
    // Neighbours alike become one run: a hostile text leaves hundreds of
    // thousands of nodes, and every view styles each run.
    QList<Run> runs;
    for (const MdNode& node : nodes_) {
      if (node.text.isEmpty()) continue;
      Run run{QString(), node.emphasis > 0, node.strong > 0, node.code, node.strike > 0, node.link};
      if (!runs.isEmpty()) {
        Run& last = runs.back();
        if (last.emphasis == run.emphasis && last.strong == run.strong && last.code == run.code &&
            last.strikethrough == run.strikethrough && last.link == run.link) {
          last.text += node.text;
          continue;
        }
      }
      run.text = node.text;
      runs << run;
    }
    return runs;
  }

 private:
  // Nested emphasis may cover most nodes many times over; counting the
  // levels once at the end keeps that linear.
  void applySpans() {
    std::vector<int> em(nodes_.size() + 1), strong(nodes_.size() + 1), strike(nodes_.size() + 1);
    for (const MdSpan& span : spans_) {
      std::vector<int>& levels = span.kind == 'e' ? em : span.kind == 's' ? strong : strike;
      ++levels[span.first];
      --levels[span.last];
    }
    int e = 0, st = 0, sk = 0;
    for (size_t k = 0; k < nodes_.size(); ++k) {
      nodes_[k].emphasis = e += em[k];
      nodes_[k].strong = st += strong[k];
      nodes_[k].strike = sk += strike[k];
    }
  }

  void flush() {
    if (pending_.isEmpty()) return;
    nodes_.push_back(MdNode{.text = pending_});
    pending_.clear();
  }

  qsizetype runLength(qsizetype i, QChar c) const {
    qsizetype j = i;
    while (j < s_.size() && s_[j] == c) ++j;
    return j - i;
  }

  // A code span closes at the next run of exactly as many backticks;
  // without one the backticks are text. The runs are listed once, by
  // length, so an opener finds its closer without scanning the text again.
  qsizetype codeSpan(qsizetype i) {
    const qsizetype k = runLength(i, u'`');
    if (!backticksListed_) listBackticks();
    qsizetype j = -1;
    const auto found = backtickRuns_.find(k);
    if (found != backtickRuns_.end()) {
      auto& [starts, next] = found->second;
      while (next < starts.size() && starts[next] < i + k) ++next;
      if (next < starts.size()) j = starts[next];
    }
    if (j < 0) {
      pending_ += s_.mid(i, k);
      return i + k;
    }
    QString content = s_.mid(i + k, j - i - k);
    content.replace(u'\n', u' ');
    if (content.size() >= 2 && content.front() == u' ' && content.back() == u' ' && content.trimmed().size() > 0) {
      content = content.mid(1, content.size() - 2);
    }
    flush();
    nodes_.push_back(MdNode{.text = content, .code = true});
    return j + k;
  }

  void listBackticks() {
    backticksListed_ = true;
    for (qsizetype j = s_.indexOf(u'`'); j >= 0 && j < s_.size(); j = s_.indexOf(u'`', j)) {
      const qsizetype m = runLength(j, u'`');
      backtickRuns_[m].first.push_back(j);
      j += m;
    }
  }

  qsizetype delimiterRun(qsizetype i) {
    const QChar c = s_[i];
    const qsizetype k = runLength(i, c);
    if (c == u'~' && k > 2) {
      pending_ += s_.mid(i, k);
      return i + k;
    }
    const QChar before = i > 0 ? s_[i - 1] : QChar(u' ');
    const QChar after = i + k < s_.size() ? s_[i + k] : QChar(u' ');
    const bool leftFlanking =
        !after.isSpace() && (!mdInlineIsPunct(after) || before.isSpace() || mdInlineIsPunct(before));
    const bool rightFlanking =
        !before.isSpace() && (!mdInlineIsPunct(before) || after.isSpace() || mdInlineIsPunct(after));
    MdNode node;
    node.text = s_.mid(i, k);
    node.delim = c.unicode();
    node.count = node.original = static_cast<int>(k);
    if (c == u'_') {
      node.canOpen = leftFlanking && (!rightFlanking || mdInlineIsPunct(before));
      node.canClose = rightFlanking && (!leftFlanking || mdInlineIsPunct(after));
    } else {
      node.canOpen = leftFlanking;
      node.canClose = rightFlanking;
    }
    node.active = node.canOpen || node.canClose;
    flush();
    nodes_.push_back(node);
    if (node.active) delims_.push_back(static_cast<int>(nodes_.size() - 1));
    return i + k;
  }

  qsizetype closeBracket(qsizetype i) {
    if (brackets_.empty()) {
      pending_ += u']';
      return i + 1;
    }
    const MdBracket opener = brackets_.back();
    brackets_.pop_back();
    qsizetype end = 0;
    const std::optional<QString> address = opener.active ? inlineLink(i + 1, &end) : std::nullopt;
    if (!address) {
      pending_ += u']';
      return i + 1;
    }
    flush();
    processEmphasis(opener.delimBottom);
    nodes_[opener.node].text.clear();
    for (size_t k = opener.node + 1; k < nodes_.size(); ++k) nodes_[k].link = address;
    // Links do not contain links. The stack is inactive below its active
    // top, so the walk stops at the first one already off.
    for (auto earlier = brackets_.rbegin(); earlier != brackets_.rend() && earlier->active; ++earlier) {
      earlier->active = false;
    }
    return end;
  }

  void skipSpaces(qsizetype& j) const {
    while (j < s_.size() && (s_[j] == u' ' || s_[j] == u'\t' || s_[j] == u'\n')) ++j;
  }

  // Deeper brackets in an address end it, as CommonMark parsers allow: a
  // text of many "](" would otherwise have every "]" read to the end.
  static constexpr int kMaxAddressParens = 32;

  // "(address)" or "(address "title")" right after "]"; the title is read and dropped.
  std::optional<QString> inlineLink(qsizetype j, qsizetype* end) const {
    if (j >= s_.size() || s_[j] != u'(') return std::nullopt;
    ++j;
    skipSpaces(j);
    QString address;
    if (j < s_.size() && s_[j] == u'<') {
      ++j;
      while (j < s_.size() && s_[j] != u'>') {
        if (s_[j] == u'<' || s_[j] == u'\n') return std::nullopt;
        if (s_[j] == u'\\' && j + 1 < s_.size() && mdInlineIsAsciiPunct(s_[j + 1])) ++j;
        address += s_[j++];
      }
      if (j >= s_.size()) return std::nullopt;
      ++j;
    } else {
      // Found first, copied (unescaped) only once the link is sure: most
      // "](" in a hostile text are not links.
      const QChar* d = s_.constData();
      const qsizetype n = s_.size();
      const qsizetype first = j;
      int depth = 0;
      while (j < n) {
        const QChar c = d[j];
        if (c.unicode() < 0x80 ? c.unicode() <= 0x20 || c.unicode() == 0x7f
                               : c.isSpace() || c.category() == QChar::Other_Control) {
          break;
        }
        if (c == u'\\' && j + 1 < n && mdInlineIsAsciiPunct(d[j + 1])) {
          j += 2;
          continue;
        }
        if (c == u'(' && ++depth > kMaxAddressParens) return std::nullopt;
        if (c == u')') {
          if (depth == 0) break;
          --depth;
        }
        ++j;
      }
      if (depth != 0) return std::nullopt;
      address.reserve(j - first);
      for (qsizetype k = first; k < j; ++k) {
        if (d[k] == u'\\' && k + 1 < j && mdInlineIsAsciiPunct(d[k + 1])) ++k;
        address += d[k];
      }
    }
    const qsizetype beforeSpace = j;
    skipSpaces(j);
    if (j < s_.size() && j > beforeSpace && (s_[j] == u'"' || s_[j] == u'\'' || s_[j] == u'(')) {
      const QChar close = s_[j] == u'(' ? QChar(u')') : s_[j];
      ++j;
      while (j < s_.size() && s_[j] != close) {
        // A bracketed title holds no unescaped "(".
        if (close == u')' && s_[j] == u'(') return std::nullopt;
        if (s_[j] == u'\\' && j + 1 < s_.size()) ++j;
        ++j;
      }
      if (j >= s_.size()) return std::nullopt;
      ++j;
      skipSpaces(j);
    }
    if (j >= s_.size() || s_[j] != u')') return std::nullopt;
    *end = j + 1;
    return address;
  }

  qsizetype autolink(qsizetype i) {
    static const QRegularExpression uri(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]{1,31}:[^\\s<>\\x00-\\x1f]*$"));
    static const QRegularExpression email(QStringLiteral(
        "^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~\\-]+@[a-zA-Z0-9](?:[a-zA-Z0-9\\-]{0,61}[a-zA-Z0-9])?"
        "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9\\-]{0,61}[a-zA-Z0-9])?)*$"));
    // An autolink holds no space, control or "<", so the look for its ">"
    // stops at the first of them.
    qsizetype close = i + 1;
    while (close < s_.size() && s_[close] != u'>' && s_[close] != u'<' && s_[close].unicode() > 0x20) ++close;
    if (close < s_.size() && s_[close] == u'>') {
      const QString inner = s_.mid(i + 1, close - i - 1);
      std::optional<QString> address;
      if (uri.match(inner).hasMatch()) {
        address = inner;
      } else if (email.match(inner).hasMatch()) {
        address = QStringLiteral("mailto:") + inner;
      }
      if (address) {
        flush();
        nodes_.push_back(MdNode{.text = inner, .link = address});
        return close + 1;
      }
    }
    pending_ += u'<';
    return i + 1;
  }

  qsizetype entity(qsizetype i) {
    static const QHash<QString, QString> named = {
        {QStringLiteral("amp"), QStringLiteral("&")},       {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},        {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},      {QStringLiteral("nbsp"), QStringLiteral("\u00A0")},
        {QStringLiteral("ndash"), QStringLiteral("\u2013")}, {QStringLiteral("mdash"), QStringLiteral("\u2014")},
        {QStringLiteral("hellip"), QStringLiteral("\u2026")}, {QStringLiteral("copy"), QStringLiteral("\u00A9")},
    };
    // Read by hand with bounded look-ahead: a regular expression here
    // checks the whole text once per "&".
    const qsizetype n = s_.size();
    qsizetype j = i + 1;
    if (j < n && s_[j] == u'#') {
      ++j;
      const bool hex = j < n && (s_[j] == u'x' || s_[j] == u'X');
      if (hex) ++j;
      const qsizetype first = j;
      const qsizetype most = hex ? 6 : 7;
      while (j < n && j - first < most && (hex ? mdInlineIsHex(s_[j]) : mdInlineIsDigit(s_[j]))) ++j;
      if (j > first && j < n && s_[j] == u';') {
        bool ok = false;
        const uint code = QStringView(s_).sliced(first, j - first).toUInt(&ok, hex ? 16 : 10);
        const bool valid = ok && code != 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        const char32_t c = valid ? static_cast<char32_t>(code) : U'\uFFFD';
        pending_ += QString::fromUcs4(&c, 1);
        return j + 1;
      }
    } else if (j < n && mdInlineIsLetter(s_[j])) {
      const qsizetype first = j;
      while (j < n && j - first < 32 && (mdInlineIsLetter(s_[j]) || mdInlineIsDigit(s_[j]))) ++j;
      if (j - first >= 2 && j < n && s_[j] == u';') {
        const auto found = named.constFind(s_.sliced(first, j - first));
        if (found != named.constEnd()) {
          pending_ += *found;
          return j + 1;
        }
      }
    }
    pending_ += u'&';
    return i + 1;
  }

  // CommonMark's delimiter matching over the delimiters from `bottom` on;
  // a match marks every node between its opener and closer. The live
  // delimiters are linked backwards, and spent ones are unlinked, so no
  // closer walks over them again.
  void processEmphasis(size_t bottom) {
    // Positions here count from `bottom`, so a link's own delimiters cost
    // only their number.
    const auto end = static_cast<ptrdiff_t>(delims_.size() - bottom);
    const auto at = [&](ptrdiff_t p) -> MdNode& { return nodes_[delims_[bottom + p]]; };
    std::vector<ptrdiff_t> prev(end), next(end);
    ptrdiff_t last = -1;
    for (ptrdiff_t p = 0; p < end; ++p) {
      if (!at(p).active) continue;
      prev[p] = last;
      if (last >= 0) next[last] = p;
      last = p;
    }
    if (last >= 0) next[last] = end;
    const auto unlink = [&](ptrdiff_t p) {
      at(p).active = false;
      if (prev[p] >= 0) next[prev[p]] = next[p];
      if (next[p] < end) prev[next[p]] = prev[p];
    };
    std::map<std::tuple<char16_t, bool, int>, ptrdiff_t> openersBottom;
    for (ptrdiff_t pos = 0; pos < end; ++pos) {
      MdNode& closer = at(pos);
      while (closer.active && closer.canClose) {
        const auto key = std::make_tuple(closer.delim, closer.delim != u'~' && closer.canOpen, closer.original % 3);
        const auto low = openersBottom.find(key);
        const ptrdiff_t floor = low == openersBottom.end() ? 0 : low->second;
        ptrdiff_t found = -1;
        for (ptrdiff_t p = prev[pos]; p >= floor; p = prev[p]) {
          const MdNode& o = at(p);
          if (o.delim != closer.delim || !o.canOpen) continue;
          if (closer.delim == u'~') {
            if (o.count != closer.count) continue;
          } else if ((o.canClose || closer.canOpen) && (o.original + closer.original) % 3 == 0 &&
                     !(o.original % 3 == 0 && closer.original % 3 == 0)) {
            continue;
          }
          found = p;
          break;
        }
        if (found < 0) {
          openersBottom[key] = pos;
          if (!closer.canOpen) unlink(pos);
          break;
        }
        MdNode& opener = at(found);
        const int use = closer.delim == u'~' ? closer.count : (closer.count >= 2 && opener.count >= 2 ? 2 : 1);
        const char kind = closer.delim == u'~' ? '~' : use == 2 ? 's' : 'e';
        spans_.push_back({delims_[bottom + found] + 1, delims_[bottom + pos], kind});
        opener.count -= use;
        opener.text.chop(use);
        closer.count -= use;
        closer.text.remove(0, use);
        // The delimiters between them are spent.
        for (ptrdiff_t p = next[found]; p < pos; p = next[p]) at(p).active = false;
        next[found] = pos;
        prev[pos] = found;
        if (opener.count == 0) unlink(found);
        if (closer.count == 0) unlink(pos);
      }
    }
    for (ptrdiff_t p = 0; p < end; ++p) at(p).active = false;
  }

  const QString& s_;
  QString pending_;
  std::vector<MdNode> nodes_;
  std::vector<int> delims_;
  std::vector<MdBracket> brackets_;
  std::vector<MdSpan> spans_;
  // Backtick runs by length: their starts, and the first not yet passed.
  std::map<qsizetype, std::pair<std::vector<qsizetype>, size_t>> backtickRuns_;
  bool backticksListed_ = false;
};

}  // namespace

QList<Run> parse(const QString& text) { return MdInlineParser(text).run(); }

}  // namespace MeetMarkdownInline
