#pragma once

#include "meetings/chat/meet_markdown_blocks.h"
#include "ui/kit/tokens.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QUrl>

class QTextCursor;

// Summary markdown styled into QTextDocument character and block formats:
// the kit's faces (Inter, and the monospaced face for code) and the
// system colours label, secondary, tertiary and link. Sizes and lengths are
// the design's points; a Look turns them into the units of where the text
// goes. Any thread, but for the text form of insertAttributed (it reads the
// main thread's block cache) and openLink.
namespace MeetMarkdownStyler {

struct Look {
  Appearance appearance = Appearance::Light;
  qreal fontScale = 1.0;    // QFont point size per design point
  qreal lengthScale = 1.0;  // document units per design point
  // Glyphs keep their plain forms (no contextual alternates) so that text
  // copied from a PDF reads as written.
  bool plainGlyphs = false;

  // Paper: points are points. Always the light colours: paper is white.
  static Look print();
  // The screen: design points are the kit's logical pixels.
  static Look screen(Appearance appearance);
};

QColor color(SystemColor role, const Look& look);
// The kit's text face (or its monospaced face) at `size` design points.
QFont font(qreal size, QFont::Weight weight, const Look& look, bool monospaced = false);

// Inserts `text` with its inline markdown applied at the cursor: code spans
// in the monospaced face one point smaller (emphasis ignored inside them);
// strong emphasis raises regular to semibold and anything else to bold;
// emphasis is italic; strikethrough strikes out; links carry their address
// and the link colour. Text without any run (empty) is inserted plain, and
// so is the text of the runs past `maxRuns`. Call it inside an edit block
// (QTextCursor::beginEditBlock): outside one, each run lays out the whole
// paragraph again.
void insertInline(QTextCursor& cursor, const QString& text, qreal size, QFont::Weight weight, const QColor& color,
                  const Look& look, qsizetype maxRuns = -1);

// Inserts the blocks of `markdown` as paragraphs: the first one into the
// cursor's current paragraph, each further one as a new paragraph, each with
// its space before, line spacing 2, first-line indent and wrap indent (the
// first-line indent + 16), in one edit. Empty or only blank lines and
// rules: nothing.
void insertAttributed(QTextCursor& cursor, const QString& markdown, const Look& look);
// The same for blocks already read: any thread (the text form reads the
// main thread's block cache).
void insertAttributed(QTextCursor& cursor, const QList<Block>& blocks, const Look& look);

// The printed style of a block kind: text size, weight, space before and
// first-line indent, in design points.
qreal size(const Block& block);
QFont::Weight weight(const Block& block);
qreal spacingBefore(const Block& block);
qreal indent(const Block& block);

// Links in summaries and chat answers come from a service and a language
// model: any address is shown as a link, only these schemes are opened.
bool mayOpenLink(const QUrl& url);
// Opens the address in the desktop's handler when it may; false otherwise.
bool openLink(const QUrl& url);

}  // namespace MeetMarkdownStyler
