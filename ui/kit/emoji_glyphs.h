#pragma once

#include <QString>
#include <QStringView>
#include <QTextFormat>

class QTextBlock;
class QTextCursor;
class QTextDocument;

// Colour emoji drawn once. Qt keeps no metrics or pictures of the colour
// emoji font's glyphs: it decodes their PNG again at every layout and every
// drawing of a line (about 0.3-1 ms an emoji or sequence). Text documents
// that show such text hold each emoji sequence as one object whose size and
// picture come from a cache shared by all documents and threads; the
// sequence's own text is a property of the object, for copying and reading.
namespace EmojiGlyphs {

inline constexpr int kObjectType = QTextFormat::UserObject + 0x3E0;
inline constexpr int kTextProperty = QTextFormat::UserProperty + 0x3E0;

// The length in UTF-16 units of the emoji sequence that starts at `at`
// (a pictograph with its modifiers, variation selector, keycap, tags and
// zero-width-joined parts, or a flag's pair), 0 when none starts there.
qsizetype sequenceAt(QStringView text, qsizetype at);

// Makes `document` draw emoji objects. The document's thread.
void install(QTextDocument& document);

// Replaces the emoji sequences of `paragraph` by objects, each in the
// format its text had, measured (and, at `devicePixelRatio`, drawn) now
// unless known. Inside an edit block; the number replaced.
int substitute(QTextCursor& cursor, const QTextBlock& paragraph, qreal devicePixelRatio);

// Whether the sequence was measured before, in any face.
bool isKnown(QStringView sequence);

// The selected text, or the paragraph's, with the emoji objects' text.
QString text(const QTextCursor& selection);
QString text(const QTextBlock& paragraph);

}  // namespace EmojiGlyphs
