/*
 * Turns a text into a flat list of blocks in one pass over its lines. parse cuts out a line, drops
 * table separators, tries it as a table row and passes the rest to mdBlockClassify, which tests
 * for heading, bullet, number and quote before settling for a paragraph. These tests work on the
 * trimmed line, while the depth of a list item comes from the untrimmed one. blocks puts a cache
 * of whole results in front of parse.
 */
#include "meetings/chat/meet_markdown_blocks.h"

#include "core/line_break.h"

#include <QHash>
#include <QStringView>

#include <optional>

namespace MeetMarkdownStyler {

namespace {

constexpr int kMdMaxCachedTexts = 64;
constexpr qsizetype kMdStopCharacters = 8 * 1024;
constexpr qsizetype kMdStopLines = 64;

bool mdBlockIsSpaceOrTab(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString mdBlockTrimmed(QStringView line) {
  qsizetype begin = 0;
  qsizetype end = line.size();
  while (begin < end && mdBlockIsSpaceOrTab(line[begin])) ++begin;
  while (end > begin && mdBlockIsSpaceOrTab(line[end - 1])) --end;
  return line.sliced(begin, end - begin).toString();
}

// The line that starts at `start` (up to the next line break or the end),
// found as the reading goes, so that a reading given up early has not
// walked the whole text first.
QStringView mdBlockLineAt(const QString& text, qsizetype start) {
  const QChar* data = text.constData();
  qsizetype end = start;
  while (end < text.size() && !isLineBreak(data[end])) ++end;
  return QStringView(data + start, end - start);
}

// Must be asked before mdBlockTableCells, which would read |---|:-:| as a row with the cells ---
// and :-:. Without a dash, as in | |, the line is no separator.
bool mdBlockIsTableSeparator(const QString& trimmed) {
  if (!trimmed.startsWith(u'|') || trimmed.size() < 3) return false;
  bool dash = false;
  for (QChar c : trimmed) {
    if (c == u'-') {
      dash = true;
    } else if (c != u'|' && c != u':' && c != u' ') {
      return false;
    }
  }
  return dash;
}

QStringList mdBlockTableCells(const QString& trimmed) {
  if (!trimmed.startsWith(u'|')) return {};
  QStringView rest = QStringView(trimmed).sliced(1);
  if (rest.endsWith(u'|')) rest.chop(1);
  QStringList cells;
  // Empty cells are left out, so | a | | b | gives two cells, a and b. A line with nothing between
  // its bars gives none and ends up as a paragraph.
  for (QStringView part : rest.split(u'|')) {
    const QString cell = mdBlockTrimmed(part);
    if (!cell.isEmpty()) cells << cell;
  }
  return cells;
}

// Spaces break a rule: --- is one, while - - - goes on to become a bullet with the text - -.
bool mdBlockIsRule(const QString& trimmed) {
  if (trimmed.size() < 3) return false;
  const QChar first = trimmed.front();
  if (first != u'-' && first != u'*' && first != u'_') return false;
  for (QChar c : trimmed) {
    if (c != first) return false;
  }
  return true;
}

int mdBlockDepth(QStringView line) {
  int count = 0;
  for (QChar c : line) {
    if (c == u' ') {
      count += 1;
    } else if (c == u'\t') {
      count += 4;
    } else {
      break;
    }
  }
  // Two or three columns already make one level, after that each level takes four: 2 gives 1, 4
  // gives 1, 8 gives 2, 12 and more give 3.
  if (count <= 1) return 0;
  if (count <= 3) return 1;
  return std::min(count / 4, 3);
}

struct MdOrdered {
  QString number;
  QString body;
};

// One to three numeric characters, then ". " or ") ".
std::optional<MdOrdered> mdBlockOrderedBody(const QString& trimmed) {
  qsizetype i = 0;
  int digits = 0;
  while (i < trimmed.size()) {
    char32_t code = trimmed[i].unicode();
    qsizetype width = 1;
    // A numeric character outside the basic plane takes two UTF-16 units; digits counts it once
    // while i moves by two, so that left(i) below keeps the pair whole.
    if (trimmed[i].isHighSurrogate() && i + 1 < trimmed.size() && trimmed[i + 1].isLowSurrogate()) {
      code = QChar::surrogateToUcs4(trimmed[i], trimmed[i + 1]);
      width = 2;
    }
    if (!QChar::isNumber(code)) break;
    ++digits;
    i += width;
  }
  // Also makes the reads at i and i + 1 valid. For "12. Milk", digits and i are 2 and the body
  // starts at 4; "2024. Milk" has four digits and becomes a paragraph.
  if (digits < 1 || digits > 3 || i + 1 >= trimmed.size()) return std::nullopt;
  const QChar mark = trimmed[i];
  if ((mark != u'.' && mark != u')') || trimmed[i + 1] != u' ') return std::nullopt;
  return MdOrdered{trimmed.left(i), trimmed.mid(i + 2)};
}

std::optional<Block> mdBlockClassify(QStringView line, const QString& trimmed, int id) {
  if (trimmed.isEmpty() || mdBlockIsRule(trimmed)) return std::nullopt;
  Block block;
  block.id = id;
  // The prefix includes the space, so ## Plan matches at level 2 alone, and #### Plan matches none
  // and becomes a paragraph.
  for (int level = 3; level >= 1; --level) {
    const QString prefix = QString(level, u'#') + u' ';
    if (trimmed.startsWith(prefix)) {
      block.kind = Block::Kind::heading;
      block.level = level;
      block.text = trimmed.mid(level + 1);
      return block;
    }
  }
  const int depth = mdBlockDepth(line);
  for (const char16_t bullet : {u'-', u'*', u'+'}) {
    if (trimmed.size() >= 2 && trimmed[0] == bullet && trimmed[1] == u' ') {
      block.kind = Block::Kind::item;
      block.marker = QStringLiteral("\u2022");
      block.depth = depth;
      block.text = trimmed.mid(2);
      return block;
    }
  }
  if (const auto ordered = mdBlockOrderedBody(trimmed)) {
    block.kind = Block::Kind::item;
    block.marker = ordered->number + u'.';
    block.depth = depth;
    block.text = ordered->body;
    return block;
  }
  if (trimmed.startsWith(QStringLiteral("> "))) {
    block.kind = Block::Kind::quote;
    block.text = trimmed.mid(2);
    return block;
  }
  block.kind = Block::Kind::paragraph;
  block.text = trimmed;
  return block;
}

QHash<QString, QList<Block>>& mdBlockCache() {
  static QHash<QString, QList<Block>> cache;
  return cache;
}

}  // namespace

QList<Block> parse(const QString& markdown, const std::function<bool()>& stop) {
  QList<Block> out;
  qsizetype read = 0;
  // Every line, the empty one after a last line break included.
  for (qsizetype start = 0; start <= markdown.size();) {
    const QStringView line = mdBlockLineAt(markdown, start);
    start += line.size() + 1;
    // Asked about every 8 K characters, and at least every 64 lines: a
    // long text takes a tenth of a second to read.
    read += line.size() + kMdStopCharacters / kMdStopLines;
    // Each line adds 128 on top of its length, so 64 blank lines reach 8192 just as one line of
    // 8064 characters does. The line at hand is not yet in the list when stop ends the reading.
    if (stop && read >= kMdStopCharacters) {
      if (stop()) return out;
      read = 0;
    }
    const QString trimmed = mdBlockTrimmed(line);
    if (mdBlockIsTableSeparator(trimmed)) continue;
    // Skipped lines use up no number, which keeps id equal to the block's index.
    const int id = static_cast<int>(out.size());
    if (QStringList cells = mdBlockTableCells(trimmed); !cells.isEmpty()) {
      Block row;
      row.id = id;
      row.kind = Block::Kind::tableRow;
      row.cells = std::move(cells);
      out << row;
      continue;
    }
    if (auto block = mdBlockClassify(line, trimmed, id)) out << *block;
  }
  return out;
}

QList<Block> blocks(const QString& markdown) {
  auto& cache = mdBlockCache();
  if (const auto found = cache.constFind(markdown); found != cache.constEnd()) return *found;
  // Called without stop, so the cache never holds a text read halfway.
  QList<Block> parsed = parse(markdown);
  if (cache.size() >= kMdMaxCachedTexts) cache.clear();
  cache.insert(markdown, parsed);
  return parsed;
}

int cachedTextCount() { return static_cast<int>(mdBlockCache().size()); }

}  // namespace MeetMarkdownStyler
