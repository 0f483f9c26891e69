#include "meetings/chat/meet_markdown_inline.h"

#include "core/line_break.h"

#include <QRegularExpression>
#include <QStringView>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace MeetMarkdownInline {

namespace {

// A piece of the output text: [start, start + length) of the parser's one
// buffer. Nodes own no strings, so a markup-dense megabyte costs no
// allocation per node.
struct MdNode {
  int start = 0;
  int length = 0;
  int link = -1;  // index in the parser's addresses
  // Level changes of emphasis matches starting or ending here, summed in
  // order at the end: nested emphasis stays linear.
  int emphasis = 0;
  int strong = 0;
  int strike = 0;
  bool code = false;
};

// A run of "*", "_" or "~" that may open or close; its text is its node's.
struct MdDelim {
  int node = 0;
  int count = 0;
  int original = 0;
  char16_t delim = 0;
  bool canOpen = false;
  bool canClose = false;
  bool active = false;
};

struct MdBracket {
  int node = 0;
  size_t delimBottom = 0;
  bool active = true;
};

// What an ASCII character is to the parser: a character that starts markup
// in the text, an ASCII punctuation mark, a character that ends a link
// address (space or control).
enum : uint8_t { kMdStarts = 1, kMdPunct = 2, kMdEndsAddress = 4 };

constexpr std::array<uint8_t, 128> mdInlineAsciiTable() {
  std::array<uint8_t, 128> table{};
  for (char c : std::string_view("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~")) table[static_cast<uint8_t>(c)] |= kMdPunct;
  for (char c : std::string_view("\\`*_~[]<&")) table[static_cast<uint8_t>(c)] |= kMdStarts;
  for (int c = 0; c <= 0x20; ++c) table[c] |= kMdEndsAddress;
  table[0x7f] |= kMdEndsAddress;
  return table;
}
constexpr std::array<uint8_t, 128> kMdAscii = mdInlineAsciiTable();

bool mdInlineIsAsciiPunct(QChar c) { return c.unicode() < 128 && (kMdAscii[c.unicode()] & kMdPunct); }
bool mdInlineStartsMarkup(char16_t u) { return u < 128 && (kMdAscii[u] & kMdStarts); }

bool mdInlineIsDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool mdInlineIsLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool mdInlineIsHex(QChar c) { return mdInlineIsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

bool mdInlineIsPunct(QChar c) { return mdInlineIsAsciiPunct(c) || (c.unicode() >= 128 && (c.isPunct() || c.isSymbol())); }

int mdDelimKind(char16_t delim) { return delim == u'*' ? 0 : delim == u'_' ? 1 : 2; }

class MdInlineParser {
 public:
  explicit MdInlineParser(const QString& s) : s_(s), d_(s.constData()), n_(s.size()) {}

  QList<Run> run() {
    // The output is never longer than the input: markup and entities only
    // shrink it.
    buf_.resize(n_);
    out_ = buf_.data();
    // Each node holds at least one character, and only markup starts one
    // besides the plain text before it.
    qsizetype markup = 0, brackets = 0, delimiters = 0;
    for (qsizetype k = 0; k < n_; ++k) {
      const char16_t u = d_[k].unicode();
      if (!mdInlineStartsMarkup(u)) continue;
      ++markup;
      brackets += u == u'[';
      delimiters += u == u'*' || u == u'_' || u == u'~';
    }
    nodes_.reserve(static_cast<size_t>(std::min(n_, 2 * markup + 1)));
    brackets_.reserve(static_cast<size_t>(brackets));
    delims_.reserve(static_cast<size_t>(delimiters));
    qsizetype i = 0;
    while (i < n_) {
      const char16_t c = d_[i].unicode();
      if (!mdInlineStartsMarkup(c)) {
        qsizetype j = i + 1;
        while (j < n_ && !mdInlineStartsMarkup(d_[j].unicode())) ++j;
        put(d_ + i, j - i);
        i = j;
      } else if (c == u'\\') {
        if (i + 1 < n_ && mdInlineIsAsciiPunct(d_[i + 1])) ++i;
        put(d_[i]);
        ++i;
      } else if (c == u'`') {
        i = codeSpan(i);
      } else if (c == u'*' || c == u'_' || c == u'~') {
        i = delimiterRun(i);
      } else if (c == u'[') {
        // The "[" begins the next node; it goes if the bracket becomes a link.
        flush();
        brackets_.push_back({static_cast<int>(nodes_.size()), delims_.size(), true});
        put(d_[i]);
        ++i;
      } else if (c == u']') {
        i = closeBracket(i);
      } else if (c == u'<') {
        i = autolink(i);
      } else {
        i = entity(i);
      }
    }
    flush();
    processEmphasis(0);
    return runs();
  }

 private:
  // Neighbours alike become one run: a hostile text leaves hundreds of
  // thousands of nodes, and every view styles each run. A run's pieces are
  // moved together in the buffer (never forward), so each run's text is
  // one copy.
  QList<Run> runs() {
    QList<Run> out;
    int e = 0, st = 0, sk = 0;
    bool have = false;
    Run current;
    int currentLink = -1;
    int runStart = 0;
    int end = 0;
    const auto finish = [&] {
      current.text = QString(out_ + runStart, end - runStart);
      out << std::move(current);
    };
    for (const MdNode& node : nodes_) {
      e += node.emphasis;
      st += node.strong;
      sk += node.strike;
      if (node.length == 0) continue;
      const bool alike = have && current.emphasis == (e > 0) && current.strong == (st > 0) &&
                         current.code == node.code && current.strikethrough == (sk > 0) &&
                         sameLink(currentLink, node.link);
      if (!alike) {
        if (have) finish();
        current = Run{QString(), e > 0, st > 0, node.code, sk > 0,
                      node.link >= 0 ? std::optional<QString>(address(node.link).toString()) : std::nullopt};
        currentLink = node.link;
        have = true;
        runStart = end;
      }
      if (node.start != end) std::copy_n(out_ + node.start, node.length, out_ + end);
      end += node.length;
    }
    if (have) finish();
    return out;
  }

  bool sameLink(int a, int b) const { return a == b || (a >= 0 && b >= 0 && address(a) == address(b)); }

  // Addresses are kept end to end in one string: a text of many links
  // allocates none of its own for each.
  QStringView address(int link) const {
    const auto [start, length] = links_[link];
    return QStringView(addresses_).sliced(start, length);
  }
  int addAddress(QStringView text, QStringView prefix = {}) {
    links_.emplace_back(static_cast<int>(addresses_.size()), static_cast<int>(prefix.size() + text.size()));
    addresses_.append(prefix);
    addresses_.append(text);
    return static_cast<int>(links_.size() - 1);
  }

  void put(QChar c) { out_[w_++] = c; }
  void put(const QChar* text, qsizetype length) {
    std::copy_n(text, length, out_ + w_);
    w_ += static_cast<int>(length);
  }
  void put(QStringView text) { put(text.data(), text.size()); }

  // The text gathered since the last node becomes a plain node.
  void flush() {
    if (w_ == pendingStart_) return;
    nodes_.push_back(MdNode{.start = pendingStart_, .length = w_ - pendingStart_});
    pendingStart_ = w_;
  }

  // Appends `text` as a node of its own after the pending text; its index.
  int pushNode(QStringView text, MdNode node) {
    flush();
    node.start = w_;
    node.length = static_cast<int>(text.size());
    put(text);
    nodes_.push_back(node);
    pendingStart_ = w_;
    return static_cast<int>(nodes_.size() - 1);
  }

  qsizetype runLength(qsizetype i, QChar c) const {
    qsizetype j = i;
    while (j < n_ && d_[j] == c) ++j;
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
      put(d_ + i, k);
      return i + k;
    }
    QStringView content(d_ + i + k, j - i - k);
    const auto isBreakOrSpace = [](QChar c) { return c == u' ' || c == u'\n'; };
    if (content.size() >= 2 && isBreakOrSpace(content.front()) && isBreakOrSpace(content.back()) &&
        !content.trimmed().isEmpty()) {
      content = content.sliced(1, content.size() - 2);
    }
    const int node = pushNode(content, MdNode{.code = true});
    QChar* written = out_ + nodes_[node].start;
    for (int k2 = 0; k2 < nodes_[node].length; ++k2) {
      if (written[k2] == u'\n') written[k2] = u' ';
    }
    return j + k;
  }

  void listBackticks() {
    backticksListed_ = true;
    for (qsizetype j = s_.indexOf(u'`'); j >= 0 && j < n_; j = s_.indexOf(u'`', j)) {
      const qsizetype m = runLength(j, u'`');
      backtickRuns_[m].first.push_back(j);
      j += m;
    }
  }

  qsizetype delimiterRun(qsizetype i) {
    const QChar c = d_[i];
    const qsizetype k = runLength(i, c);
    if (c == u'~' && k > 2) {
      put(d_ + i, k);
      return i + k;
    }
    const QChar before = i > 0 ? d_[i - 1] : QChar(u' ');
    const QChar after = i + k < n_ ? d_[i + k] : QChar(u' ');
    const bool leftFlanking =
        !after.isSpace() && (!mdInlineIsPunct(after) || before.isSpace() || mdInlineIsPunct(before));
    const bool rightFlanking =
        !before.isSpace() && (!mdInlineIsPunct(before) || after.isSpace() || mdInlineIsPunct(after));
    MdDelim delim;
    delim.delim = c.unicode();
    delim.count = delim.original = static_cast<int>(k);
    if (c == u'_') {
      delim.canOpen = leftFlanking && (!rightFlanking || mdInlineIsPunct(before));
      delim.canClose = rightFlanking && (!leftFlanking || mdInlineIsPunct(after));
    } else {
      delim.canOpen = leftFlanking;
      delim.canClose = rightFlanking;
    }
    delim.active = delim.canOpen || delim.canClose;
    delim.node = pushNode(QStringView(d_ + i, k), MdNode{});
    if (delim.active) delims_.push_back(delim);
    return i + k;
  }

  qsizetype closeBracket(qsizetype i) {
    if (brackets_.empty()) {
      put(d_[i]);
      return i + 1;
    }
    const MdBracket opener = brackets_.back();
    brackets_.pop_back();
    qsizetype end = 0;
    const int link = opener.active ? inlineLink(i + 1, &end) : -1;
    if (link < 0) {
      put(d_[i]);
      return i + 1;
    }
    flush();
    processEmphasis(opener.delimBottom);
    ++nodes_[opener.node].start;
    --nodes_[opener.node].length;
    for (size_t k = opener.node; k < nodes_.size(); ++k) nodes_[k].link = link;
    // Links do not contain links. The stack is inactive below its active
    // top, so the walk stops at the first one already off.
    for (auto earlier = brackets_.rbegin(); earlier != brackets_.rend() && earlier->active; ++earlier) {
      earlier->active = false;
    }
    return end;
  }

  void skipSpaces(qsizetype& j) const {
    while (j < n_ && (d_[j] == u' ' || d_[j] == u'\t' || d_[j] == u'\n')) ++j;
  }

  // Deeper brackets in an address end it, as CommonMark parsers allow: a
  // text of many "](" would otherwise have every "]" read to the end.
  static constexpr int kMaxAddressParens = 32;

  // Whether an ASCII or other character ends a bare link address.
  static bool endsAddress(QChar c) {
    const char16_t u = c.unicode();
    return u < 128 ? (kMdAscii[u] & kMdEndsAddress) != 0 : c.isSpace() || c.category() == QChar::Other_Control;
  }

  // Where a bare link address from `j` ends (at a space, a control or its
  // unmatched ")"); -1 when it nests too deep or leaves brackets open. Most
  // addresses end within a few characters; a text of many "](" would have
  // each read dozens of characters, so a longer one is answered from a
  // table of the whole text, built once.
  qsizetype bareAddressEnd(qsizetype j) {
    constexpr qsizetype kDirectLook = 16;
    int depth = 0;
    const qsizetype most = std::min(n_, j + kDirectLook);
    const qsizetype from = j;
    for (; j < most; ++j) {
      const char16_t u = d_[j].unicode();
      if (u < 128 && !(kMdAscii[u] & (kMdPunct | kMdEndsAddress))) continue;
      if (endsAddress(d_[j])) return depth == 0 ? j : -1;
      if (u == u'(') {
        if (++depth > kMaxAddressParens) return -1;
      } else if (u == u')') {
        if (depth == 0) return j;
        --depth;
      } else if (u == u'\\' && j + 1 < n_ && mdInlineIsAsciiPunct(d_[j + 1])) {
        ++j;
      }
    }
    if (j >= n_) return depth == 0 ? n_ : -1;
    if (addressStops_.empty()) listAddressStops();
    const uint8_t info = addressInfo_[from];
    if ((info & 3) == kAddressFails || (info >> 2) > kMaxAddressParens) return -1;
    return addressStops_[from];
  }

  // How a bare address read from each position ends: where it stops, whether
  // at a space or the text's end, at its own ")", or inside brackets left
  // open; and the deepest it nests before (at most 33). Read from the end:
  // a "(" at x is followed by an address from x + 1 that its ")" ends, and
  // the rest reads as from just after that ")".
  static constexpr uint8_t kAddressClean = 0, kAddressCloses = 1, kAddressFails = 2;
  void listAddressStops() {
    addressStops_.resize(n_ + 1);
    addressInfo_.resize(n_ + 1);
    const auto set = [&](qsizetype x, qsizetype stop, uint8_t kind, int deepest) {
      addressStops_[x] = static_cast<int>(stop);
      addressInfo_[x] = static_cast<uint8_t>(kind | (std::min(deepest, kMaxAddressParens + 1) << 2));
    };
    set(n_, n_, kAddressClean, 0);
    for (qsizetype x = n_ - 1; x >= 0; --x) {
      const QChar c = d_[x];
      qsizetype same = x + 1;  // the position that reads as this one
      if (endsAddress(c)) {
        set(x, x, kAddressClean, 0);
        continue;
      }
      if (c == u')') {
        set(x, x, kAddressCloses, 0);
        continue;
      }
      if (c == u'\\' && x + 1 < n_ && mdInlineIsAsciiPunct(d_[x + 1])) same = x + 2;
      if (c == u'(') {
        const uint8_t inner = addressInfo_[x + 1];
        const int innerDeepest = 1 + (inner >> 2);
        if ((inner & 3) != kAddressCloses) {
          set(x, addressStops_[x + 1], kAddressFails, innerDeepest);
          continue;
        }
        const qsizetype rest = addressStops_[x + 1] + 1;
        const uint8_t after = addressInfo_[rest];
        set(x, addressStops_[rest], after & 3, std::max(innerDeepest, after >> 2));
        continue;
      }
      addressStops_[x] = addressStops_[same];
      addressInfo_[x] = addressInfo_[same];
    }
  }

  // "(address)" or "(address "title")" right after "]": the address's
  // link, or -1; the title is read and dropped.
  int inlineLink(qsizetype j, qsizetype* end) {
    if (j >= n_ || d_[j] != u'(') return -1;
    ++j;
    skipSpaces(j);
    // Found first, copied (unescaped) only once the link is sure: most
    // "](" in a hostile text are not links.
    qsizetype first = j;
    qsizetype last = j;
    if (j < n_ && d_[j] == u'<') {
      first = ++j;
      while (j < n_ && d_[j] != u'>') {
        if (d_[j] == u'<' || d_[j] == u'\n') return -1;
        if (d_[j] == u'\\' && j + 1 < n_ && mdInlineIsAsciiPunct(d_[j + 1])) ++j;
        ++j;
      }
      if (j >= n_) return -1;
      last = j++;
    } else {
      j = bareAddressEnd(j);
      if (j < 0) return -1;
      last = j;
    }
    const qsizetype beforeSpace = j;
    skipSpaces(j);
    if (j < n_ && j > beforeSpace && (d_[j] == u'"' || d_[j] == u'\'' || d_[j] == u'(')) {
      const QChar close = d_[j] == u'(' ? QChar(u')') : d_[j];
      ++j;
      while (j < n_ && d_[j] != close) {
        // A bracketed title holds no unescaped "(".
        if (close == u')' && d_[j] == u'(') return -1;
        if (d_[j] == u'\\' && j + 1 < n_) ++j;
        ++j;
      }
      if (j >= n_) return -1;
      ++j;
      skipSpaces(j);
    }
    if (j >= n_ || d_[j] != u')') return -1;
    *end = j + 1;
    const int link = addAddress({});
    for (qsizetype k = first; k < last; ++k) {
      if (d_[k] == u'\\' && k + 1 < last && mdInlineIsAsciiPunct(d_[k + 1])) ++k;
      addresses_.append(d_[k]);
    }
    links_[link].second = static_cast<int>(addresses_.size()) - links_[link].first;
    return link;
  }

  qsizetype autolink(qsizetype i) {
    static const QRegularExpression uri(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]{1,31}:[^\\s<>\\x00-\\x1f]*$"));
    static const QRegularExpression email(QStringLiteral(
        "^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~\\-]+@[a-zA-Z0-9](?:[a-zA-Z0-9\\-]{0,61}[a-zA-Z0-9])?"
        "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9\\-]{0,61}[a-zA-Z0-9])?)*$"));
    // An autolink holds no space, control or "<", so the look for its ">"
    // stops at the first of them.
    qsizetype close = i + 1;
    while (close < n_ && d_[close] != u'>' && d_[close] != u'<' && d_[close].unicode() > 0x20) ++close;
    if (close < n_ && d_[close] == u'>') {
      const QStringView inner(d_ + i + 1, close - i - 1);
      int link = -1;
      if (uri.match(inner).hasMatch()) {
        link = addAddress(inner);
      } else if (email.match(inner).hasMatch()) {
        link = addAddress(inner, u"mailto:");
      }
      if (link >= 0) {
        pushNode(inner, MdNode{.link = link});
        return close + 1;
      }
    }
    put(d_[i]);
    return i + 1;
  }

  void appendCodePoint(char32_t c) {
    if (QChar::requiresSurrogates(c)) {
      put(QChar(QChar::highSurrogate(c)));
      put(QChar(QChar::lowSurrogate(c)));
    } else {
      put(QChar(static_cast<char16_t>(c)));
    }
  }

  qsizetype entity(qsizetype i) {
    struct Named {
      QStringView name;
      QStringView text;
    };
    static constexpr Named named[] = {
        {u"amp", u"&"},         {u"lt", u"<"},          {u"gt", u">"},          {u"quot", u"\""},
        {u"apos", u"'"},        {u"nbsp", u"\u00A0"},   {u"ndash", u"\u2013"},  {u"mdash", u"\u2014"},
        {u"hellip", u"\u2026"}, {u"copy", u"\u00A9"},
    };
    // Read by hand with bounded look-ahead: a regular expression here
    // checks the whole text once per "&".
    qsizetype j = i + 1;
    if (j < n_ && d_[j] == u'#') {
      ++j;
      const bool hex = j < n_ && (d_[j] == u'x' || d_[j] == u'X');
      if (hex) ++j;
      const qsizetype first = j;
      const qsizetype most = hex ? 6 : 7;
      while (j < n_ && j - first < most && (hex ? mdInlineIsHex(d_[j]) : mdInlineIsDigit(d_[j]))) ++j;
      if (j > first && j < n_ && d_[j] == u';') {
        bool ok = false;
        const uint code = QStringView(d_ + first, j - first).toUInt(&ok, hex ? 16 : 10);
        const bool valid = ok && code != 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        char32_t c = valid ? static_cast<char32_t>(code) : U'\uFFFD';
        // A reference stays inside its block: a character that would end the
        // line (a text document makes a paragraph of what follows it) reads
        // as the space a web page shows for it, Qt's frame markers as U+FFFD.
        if (c <= 0xFFFF && isLineBreak(QChar(static_cast<char16_t>(c)))) {
          c = c == 0xFDD0 || c == 0xFDD1 ? U'\uFFFD' : U' ';
        }
        appendCodePoint(c);
        return j + 1;
      }
    } else if (j < n_ && mdInlineIsLetter(d_[j])) {
      const qsizetype first = j;
      while (j < n_ && j - first < 32 && (mdInlineIsLetter(d_[j]) || mdInlineIsDigit(d_[j]))) ++j;
      if (j - first >= 2 && j < n_ && d_[j] == u';') {
        const QStringView name(d_ + first, j - first);
        for (const Named& entry : named) {
          if (entry.name == name) {
            put(entry.text);
            return j + 1;
          }
        }
      }
    }
    put(d_[i]);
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
    if (end == 0) return;
    const auto at = [&](ptrdiff_t p) -> MdDelim& { return delims_[bottom + p]; };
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
    // Where the search for an opener stops, by the closer's kind, whether it
    // may also open, and its length modulo 3.
    ptrdiff_t openersBottom[3][2][3] = {};
    for (ptrdiff_t pos = 0; pos < end; ++pos) {
      MdDelim& closer = at(pos);
      while (closer.active && closer.canClose) {
        ptrdiff_t& floor =
            openersBottom[mdDelimKind(closer.delim)][closer.delim != u'~' && closer.canOpen][closer.original % 3];
        ptrdiff_t found = -1;
        for (ptrdiff_t p = prev[pos]; p >= floor; p = prev[p]) {
          const MdDelim& o = at(p);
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
          floor = pos;
          if (!closer.canOpen) unlink(pos);
          break;
        }
        MdDelim& opener = at(found);
        const int use = closer.delim == u'~' ? closer.count : (closer.count >= 2 && opener.count >= 2 ? 2 : 1);
        MdNode& first = nodes_[opener.node + 1];
        MdNode& after = nodes_[closer.node];
        if (closer.delim == u'~') {
          ++first.strike, --after.strike;
        } else if (use == 2) {
          ++first.strong, --after.strong;
        } else {
          ++first.emphasis, --after.emphasis;
        }
        opener.count -= use;
        nodes_[opener.node].length -= use;
        closer.count -= use;
        after.start += use;
        after.length -= use;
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
  const QChar* d_;
  qsizetype n_;
  // The output text, and where the text not yet in a node begins.
  QString buf_;
  QChar* out_ = nullptr;
  int w_ = 0;
  int pendingStart_ = 0;
  std::vector<MdNode> nodes_;
  std::vector<MdDelim> delims_;
  std::vector<MdBracket> brackets_;
  std::vector<std::pair<int, int>> links_;  // start and length in addresses_
  QString addresses_;
  // Filled by listAddressStops, once a long address is read.
  std::vector<int> addressStops_;
  std::vector<uint8_t> addressInfo_;
  // Backtick runs by length: their starts, and the first not yet passed.
  std::map<qsizetype, std::pair<std::vector<qsizetype>, size_t>> backtickRuns_;
  bool backticksListed_ = false;
};

}  // namespace

QList<Run> parse(const QString& text) {
  // Nodes count in ints; a text beyond them (gigabytes) is not read as markup.
  if (text.size() > INT_MAX / 2) return {Run{.text = text}};
  return MdInlineParser(text).run();
}

}  // namespace MeetMarkdownInline
