#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The small markdown that summaries and chat answers use, read line by line:
// every non-blank line is one block, nothing is joined across lines and
// nothing nests except the indentation depth of list items. Inline markdown
// stays in the block texts (see meet_markdown_inline.h). Pure and
// Qt-Core-only; the styling on top of it lives with the windows.
namespace MeetMarkdownStyler {

struct Block {
  enum class Kind { heading, item, tableRow, paragraph, quote };

  int id = 0;  // index in its list, from 0
  Kind kind = Kind::paragraph;
  QString text;        // after the line's markers; empty for table rows
  int level = 0;       // heading: 1, 2 or 3
  QString marker;      // item: "•", or the number followed by "."
  int depth = 0;       // item: 0 to 3
  QStringList cells;   // table row: never empty, no cell empty

  friend bool operator==(const Block&, const Block&) = default;
};

// Parses without the cache; any thread. `stop`, asked every few lines,
// gives up the reading: what was read so far comes back.
QList<Block> parse(const QString& markdown, const std::function<bool()>& stop = {});

// The blocks of `markdown`, from a cache of recent texts: views rebuild
// often, and a summary that is still being written arrives as a growing
// series of texts. The cache holds at most 64 texts and is emptied whole
// before the 65th is stored. Main thread only (no lock).
QList<Block> blocks(const QString& markdown);
// How many texts the cache holds now.
int cachedTextCount();

}  // namespace MeetMarkdownStyler
