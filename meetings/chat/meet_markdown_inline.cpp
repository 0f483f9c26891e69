#include "meetings/chat/meet_markdown_inline.h"

#include <QHash>
#include <QRegularExpression>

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

struct MdBracket {
  int node = 0;
  size_t delimBottom = 0;
  bool active = true;
};

bool mdInlineIsAsciiPunct(QChar c) {
  const char16_t u = c.unicode();
  return u < 128 && QStringView(u"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~").contains(c);
}

bool mdInlineIsPunct(QChar c) { return mdInlineIsAsciiPunct(c) || (c.unicode() >= 128 && (c.isPunct() || c.isSymbol())); }

class MdInlineParser {
 public:
  explicit MdInlineParser(const QString& s) : s_(s) {}

  QList<Run> run() {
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
    QList<Run> runs;
    for (const MdNode& node : nodes_) {
      if (node.text.isEmpty()) continue;
      runs << Run{node.text, node.emphasis > 0, node.strong > 0, node.code, node.strike > 0, node.link};
    }
    return runs;
  }

 private:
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
  // without one the backticks are text.
  qsizetype codeSpan(qsizetype i) {
    const qsizetype k = runLength(i, u'`');
    qsizetype j = i + k;
    while (j < s_.size()) {
      if (s_[j] != u'`') {
        ++j;
        continue;
      }
      const qsizetype m = runLength(j, u'`');
      if (m == k) {
        QString content = s_.mid(i + k, j - i - k);
        content.replace(u'\n', u' ');
        if (content.size() >= 2 && content.front() == u' ' && content.back() == u' ' &&
            content.trimmed().size() > 0) {
          content = content.mid(1, content.size() - 2);
        }
        flush();
        nodes_.push_back(MdNode{.text = content, .code = true});
        return j + k;
      }
      j += m;
    }
    pending_ += s_.mid(i, k);
    return i + k;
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
    // Links do not contain links.
    for (MdBracket& earlier : brackets_) earlier.active = false;
    return end;
  }

  void skipSpaces(qsizetype& j) const {
    while (j < s_.size() && (s_[j] == u' ' || s_[j] == u'\t' || s_[j] == u'\n')) ++j;
  }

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
      int depth = 0;
      while (j < s_.size()) {
        const QChar c = s_[j];
        if (c.isSpace() || c.category() == QChar::Other_Control) break;
        if (c == u'\\' && j + 1 < s_.size() && mdInlineIsAsciiPunct(s_[j + 1])) {
          address += s_[j + 1];
          j += 2;
          continue;
        }
        if (c == u'(') ++depth;
        if (c == u')') {
          if (depth == 0) break;
          --depth;
        }
        address += c;
        ++j;
      }
      if (depth != 0) return std::nullopt;
    }
    const qsizetype beforeSpace = j;
    skipSpaces(j);
    if (j < s_.size() && j > beforeSpace && (s_[j] == u'"' || s_[j] == u'\'' || s_[j] == u'(')) {
      const QChar close = s_[j] == u'(' ? QChar(u')') : s_[j];
      ++j;
      while (j < s_.size() && s_[j] != close) {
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
    const qsizetype close = s_.indexOf(u'>', i + 1);
    if (close > i) {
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
    static const QRegularExpression pattern(QStringLiteral("\\G&(?:#([0-9]{1,7})|#[xX]([0-9a-fA-F]{1,6})|([A-Za-z][A-Za-z0-9]{1,31}));"));
    const QRegularExpressionMatch m = pattern.match(s_, i);
    if (m.hasMatch()) {
      if (m.hasCaptured(3)) {
        const auto found = named.constFind(m.captured(3));
        if (found != named.constEnd()) {
          pending_ += *found;
          return m.capturedEnd();
        }
      } else {
        bool ok = false;
        const uint code = m.hasCaptured(1) ? m.captured(1).toUInt(&ok, 10) : m.captured(2).toUInt(&ok, 16);
        const bool valid = ok && code != 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        const char32_t c = valid ? static_cast<char32_t>(code) : U'\uFFFD';
        pending_ += QString::fromUcs4(&c, 1);
        return m.capturedEnd();
      }
    }
    pending_ += u'&';
    return i + 1;
  }

  // CommonMark's delimiter matching over the delimiters from `bottom` on;
  // a match marks every node between its opener and closer.
  void processEmphasis(size_t bottom) {
    std::map<std::tuple<char16_t, bool, int>, size_t> openersBottom;
    for (size_t pos = bottom; pos < delims_.size(); ++pos) {
      MdNode& closer = nodes_[delims_[pos]];
      while (closer.active && closer.canClose) {
        const auto key = std::make_tuple(closer.delim, closer.delim != u'~' && closer.canOpen, closer.original % 3);
        const auto low = openersBottom.find(key);
        const size_t floor = std::max(bottom, low == openersBottom.end() ? bottom : low->second);
        std::optional<size_t> found;
        for (size_t p = pos; p-- > floor;) {
          const MdNode& o = nodes_[delims_[p]];
          if (!o.active || o.delim != closer.delim || !o.canOpen) continue;
          if (closer.delim == u'~') {
            if (o.count != closer.count) continue;
          } else if ((o.canClose || closer.canOpen) && (o.original + closer.original) % 3 == 0 &&
                     !(o.original % 3 == 0 && closer.original % 3 == 0)) {
            continue;
          }
          found = p;
          break;
        }
        if (!found) {
          openersBottom[key] = pos;
          if (!closer.canOpen) closer.active = false;
          break;
        }
        MdNode& opener = nodes_[delims_[*found]];
        const int use = closer.delim == u'~' ? closer.count : (closer.count >= 2 && opener.count >= 2 ? 2 : 1);
        for (int k = delims_[*found] + 1; k < delims_[pos]; ++k) {
          MdNode& inside = nodes_[k];
          if (closer.delim == u'~') {
            ++inside.strike;
          } else if (use == 2) {
            ++inside.strong;
          } else {
            ++inside.emphasis;
          }
        }
        opener.count -= use;
        opener.text.chop(use);
        closer.count -= use;
        closer.text.remove(0, use);
        for (size_t p = *found + 1; p < pos; ++p) nodes_[delims_[p]].active = false;
        if (opener.count == 0) opener.active = false;
        if (closer.count == 0) closer.active = false;
      }
    }
    for (size_t pos = bottom; pos < delims_.size(); ++pos) nodes_[delims_[pos]].active = false;
  }

  const QString& s_;
  QString pending_;
  std::vector<MdNode> nodes_;
  std::vector<int> delims_;
  std::vector<MdBracket> brackets_;
};

}  // namespace

QList<Run> parse(const QString& text) { return MdInlineParser(text).run(); }

}  // namespace MeetMarkdownInline
