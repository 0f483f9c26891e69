/*
 * Finds emoji sequences in a paragraph and swaps each for a single object character whose format
 * carries the sequence's text, face number, width and ascent. Substitution fills a process-wide
 * cache of measurements and, if asked, pictures; layout then reads sizes from the format alone,
 * and drawing goes back to the cache for the picture. One mutex guards all of the cache's tables,
 * while measuring and painting run outside it. A document needs its handler installed before the
 * objects get a size or a drawing. Reading text back reverses the swap, using the sequence kept in
 * the format.
 */
#include "ui/kit/emoji_glyphs.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPaintDevice>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextObjectInterface>

#include <cmath>
#include <mutex>

namespace {

// Reads one code point and reports how many UTF-16 units it took; `at` must lie inside the text.
// U+1F600 is stored as D83D DE00 and gives 2 units. A surrogate without its partner comes back as
// its own value with 1 unit, so a scan always advances.
char32_t emojiCodePoint(QStringView text, qsizetype at, qsizetype* units) {
  const QChar c = text[at];
  if (c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
    *units = 2;
    return QChar::surrogateToUcs4(c, text[at + 1]);
  }
  *units = 1;
  return c.unicode();
}

// Characters the colour font draws by default (Emoji_Presentation) in the
// planes below the pictographs'.
bool emojiIsPresentation(char32_t u) {
  // The skin tone modifiers are left out, so one standing alone starts no sequence; after a base,
  // sequenceAt takes it in as a modifier.
  if (u >= 0x1F000 && u <= 0x1FAFF) return u < 0x1F3FB || u > 0x1F3FF;
  static constexpr std::pair<char16_t, char16_t> kRanges[] = {
      {0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE},
      {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1},
      {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4},
      {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA}, {0x26FD, 0x26FD},
      {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E},
      {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
      {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55}};
  for (const auto& [first, last] : kRanges) {
    if (u >= first && u <= last) return true;
  }
  return false;
}

// These letters also lie inside the first range of emojiIsPresentation, so a flag passes that test
// before sequenceAt looks for its pair.
bool emojiIsRegional(char32_t u) { return u >= 0x1F1E6 && u <= 0x1F1FF; }
bool emojiIsKeycapBase(char32_t u) { return (u >= u'0' && u <= u'9') || u == u'#' || u == u'*'; }

// One measured sequence in one face.
struct EmojiMetrics {
  qreal width = 0;
  qreal ascent = 0;
  qreal descent = 0;
};

// Key of both tables. Metrics leave ratio and colour at zero, as neither changes a size; pictures
// fill in all four fields.
struct EmojiKey {
  QString sequence;
  int face = 0;
  qreal ratio = 0;
  QRgb color = 0;
  bool operator==(const EmojiKey&) const = default;
};
size_t qHash(const EmojiKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.sequence, key.face, key.ratio, key.color);
}

// The faces, sizes and pictures, shared by every document and thread. A
// face is numbered once (QFont::key is slow); an object's format holds its
// face's number and its size, so a layout asks nothing here.
class EmojiCache {
 public:
  static EmojiCache& shared() {
    static EmojiCache cache;
    return cache;
  }

  // Numbers are indexes into faces_, which only grows, so a number stored in a document's format
  // stays valid for the life of the process. Lookup and append share one lock, so two threads
  // can't give the same font two numbers.
  int face(const QFont& font) {
    std::lock_guard lock(mutex_);
    const auto found = faceNumbers_.constFind(font);
    if (found != faceNumbers_.constEnd()) return *found;
    faces_.append(font);
    faceNumbers_.insert(font, int(faces_.size() - 1));
    return int(faces_.size() - 1);
  }

  // Returns the kept measurement or makes it. Two threads that miss together both measure, and the
  // second insert merely replaces an equal value.
  EmojiMetrics metrics(const QString& sequence, int face) {
    const EmojiKey key{sequence, face};
    QFont font;
    {
      std::lock_guard lock(mutex_);
      if (const auto found = metrics_.constFind(key); found != metrics_.constEnd()) return *found;
      font = faces_.value(face);
    }
    // Measured outside the lock: this is the slow part.
    const QFontMetricsF measure(font);
    const EmojiMetrics measured{measure.horizontalAdvance(sequence), measure.ascent(), measure.descent()};
    std::lock_guard lock(mutex_);
    // Recorded together with the measurement under one lock, so isKnown answers true only once
    // some face has metrics for the sequence.
    known_.insert(sequence);
    metrics_.insert(key, measured);
    return measured;
  }

  // Returns the kept picture or paints one. Each colour and pixel ratio has its own entry, so a
  // new text colour or a move to a denser screen paints anew.
  QImage picture(const QString& sequence, int face, const QColor& color, qreal ratio) {
    const EmojiKey key{sequence, face, ratio, color.rgba()};
    QFont font;
    {
      std::lock_guard lock(mutex_);
      if (const auto found = pictures_.constFind(key); found != pictures_.constEnd()) return *found;
      font = faces_.value(face);
    }
    // Called with the lock released: metrics takes the same mutex, which isn't recursive, so
    // holding it here would deadlock.
    const EmojiMetrics size = metrics(sequence, face);
    // Rounded up to whole device pixels so no edge is cut: a width of 18.4 at ratio 1.5 is 27.6,
    // hence 28 pixels. The minimum of 1 matters for a sequence of zero width, since a painter
    // can't open an empty image.
    QImage image(std::max(1, int(std::ceil(size.width * ratio))),
                 std::max(1, int(std::ceil((size.ascent + size.descent) * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    // Set before painting, so the painter works in logical units and the font's size and the
    // baseline need no scaling.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      painter.setFont(font);
      painter.setPen(color);
      // drawText takes the baseline's position, so the text starts one ascent below the image's
      // top edge.
      painter.drawText(QPointF(0, size.ascent), sequence);
    }
    std::lock_guard lock(mutex_);
    // Bounded: a text of many thousand distinct sequences starts afresh.
    if (pictures_.size() >= kPictures) pictures_.clear();
    pictures_.insert(key, image);
    return image;
  }

  bool isKnown(QStringView sequence) {
    std::lock_guard lock(mutex_);
    return known_.contains(sequence.toString());
  }

 private:
  static constexpr qsizetype kPictures = 4096;

  std::mutex mutex_;
  QList<QFont> faces_;
  QHash<QFont, int> faceNumbers_;
  QHash<EmojiKey, EmojiMetrics> metrics_;
  QHash<EmojiKey, QImage> pictures_;
  QSet<QString> known_;
};

constexpr int kFaceProperty = EmojiGlyphs::kTextProperty + 1;
constexpr int kWidthProperty = EmojiGlyphs::kTextProperty + 2;
constexpr int kAscentProperty = EmojiGlyphs::kTextProperty + 3;

// Attributes the format leaves unset come from the document's default font. Without this an
// unformatted run would be measured in the application's font rather than the one its neighbours
// use.
QFont emojiFont(const QTextDocument* document, const QTextFormat& format) {
  return format.toCharFormat().font().resolve(document ? document->defaultFont() : QFont());
}

}  // namespace

// Draws the emoji objects of any document from the cache; called from the
// thread that lays out or draws the document.
class EmojiObjects : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
    // On the baseline, as tall as the text above it; the picture reaches
    // into the line's descent as the glyph would.
    return {format.doubleProperty(kWidthProperty), format.doubleProperty(kAscentProperty)};
  }

  // Looks the picture up by the same text, face and colour that substitute used, so a picture
  // prepared there is found if the ratio matches too; otherwise it is painted now and kept.
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) override {
    const QPaintDevice* device = painter->device();
    const qreal ratio = device ? device->devicePixelRatioF() : 1.0;
    const QImage image = EmojiCache::shared().picture(format.stringProperty(EmojiGlyphs::kTextProperty),
                                                      format.intProperty(kFaceProperty),
                                                      format.foreground().color(), ratio);
    painter->drawImage(rect.topLeft(), image);
  }

  // Created once by whichever thread asks first, then moved to the application's thread, so it
  // doesn't stay tied to a worker that may end. It is never deleted, so layouts can keep the
  // pointer.
  static EmojiObjects* shared() {
    static EmojiObjects* const objects = [] {
      auto* made = new EmojiObjects;
      if (QCoreApplication* app = QCoreApplication::instance()) made->moveToThread(app->thread());
      return made;
    }();
    return objects;
  }
};

namespace EmojiGlyphs {

qsizetype sequenceAt(QStringView text, qsizetype at) {
  qsizetype units = 0;
  const char32_t base = emojiCodePoint(text, at, &units);
  qsizetype end = at + units;
  // Returns 0 at the end of the text and leaves `length` as it was; 0 matches none of the tests
  // below, so the stale length isn't used.
  const auto next = [&](qsizetype* length) -> char32_t {
    return end < text.size() ? emojiCodePoint(text, end, length) : 0;
  };
  qsizetype length = 0;
  char32_t following = next(&length);
  // A digit, # or * counts only when the enclosing keycap follows, with or without the variation
  // selector: 0031 FE0F 20E3 gives 3, a bare 1 gives 0.
  if (emojiIsKeycapBase(base)) {
    if (following == 0xFE0F) {
      end += length;
      following = next(&length);
    }
    return following == 0x20E3 ? end + length - at : 0;
  }
  // A character outside the default ranges needs the variation selector right after it: 2764 FE0F
  // is a sequence of 2 units, 2764 alone stays text.
  if (!emojiIsPresentation(base) && following != 0xFE0F) return 0;
  // Regional letters pair from the left and take no further parts: two give 4 units, and a third
  // in a row starts a sequence of its own.
  if (emojiIsRegional(base)) return emojiIsRegional(following) ? end + length - at : end - at;
  // Extends the sequence while modifiers or joined parts follow. For 1F469 1F3FD 200D 1F4BB the
  // lengths add up as 2 + 2 + 1 + 2 = 7 units.
  for (;;) {
    following = next(&length);
    if (following == 0xFE0F || following == 0x20E3 || (following >= 0x1F3FB && following <= 0x1F3FF) ||
        (following >= 0xE0020 && following <= 0xE007F)) {
      end += length;
    } else if (following == 0x200D && end + length < text.size()) {
      qsizetype joined = 0;
      const char32_t part = emojiCodePoint(text, end + length, &joined);
      // A joiner before a letter or other low character stays outside, so ordinary text isn't
      // swallowed into the object.
      if (part < 0x2000) break;
      end += length + joined;
    } else {
      break;
    }
  }
  return end - at;
}

void install(QTextDocument& document) {
  // The handler belongs to the document's current layout object; a document given another layout
  // needs installing again.
  document.documentLayout()->registerHandler(kObjectType, EmojiObjects::shared());
}

int substitute(QTextCursor& cursor, const QTextBlock& paragraph, qreal devicePixelRatio) {
  const QString text = paragraph.text();
  struct Found {
    qsizetype at;
    qsizetype length;
  };
  QList<Found> found;
  for (qsizetype i = 0; i < text.size();) {
    const QChar c = text[i];
    // Everything below U+00A9 but a keycap's digit is plain text.
    if (c.unicode() < 0x00A9 && !emojiIsKeycapBase(c.unicode())) {
      ++i;
      continue;
    }
    const qsizetype length = sequenceAt(text, i);
    if (length == 0) {
      i += c.isHighSurrogate() ? 2 : 1;
      continue;
    }
    found.append({i, length});
    i += length;
  }
  // From the end, so that the positions before stay.
  const int start = paragraph.position();
  // The offsets refer to the text as copied before editing, and each replacement shortens the
  // paragraph. With sequences at 1 and 4, replacing the one at 4 first leaves offset 1 correct.
  for (qsizetype k = found.size() - 1; k >= 0; --k) {
    const QString sequence = text.mid(found[k].at, found[k].length);
    // charFormat describes the character before the cursor, so the cursor stands one unit past the
    // start to read the sequence's own format.
    cursor.setPosition(start + int(found[k].at) + 1);
    QTextCharFormat format = cursor.charFormat();
    cursor.setPosition(start + int(found[k].at));
    cursor.setPosition(start + int(found[k].at + found[k].length), QTextCursor::KeepAnchor);
    format.setObjectType(kObjectType);
    format.setProperty(kTextProperty, sequence);
    const int face = EmojiCache::shared().face(emojiFont(paragraph.document(), format));
    const EmojiMetrics size = EmojiCache::shared().metrics(sequence, face);
    format.setProperty(kFaceProperty, face);
    format.setProperty(kWidthProperty, size.width);
    format.setProperty(kAscentProperty, size.ascent);
    // With a ratio of zero or less only the size is prepared, and the picture waits for the first
    // drawing.
    if (devicePixelRatio > 0) {
      EmojiCache::shared().picture(sequence, face, format.foreground().color(), devicePixelRatio);
    }
    // Inserting over the selection removes the sequence's units and leaves one character in their
    // place.
    cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
  }
  return int(found.size());
}

bool isKnown(QStringView sequence) { return EmojiCache::shared().isKnown(sequence); }

QString text(const QTextCursor& selection) {
  const int from = selection.selectionStart();
  const int to = selection.selectionEnd();
  const QTextDocument* document = selection.document();
  QString out;
  for (QTextBlock block = document->findBlock(from); block.isValid() && block.position() <= to;
       block = block.next()) {
    // The first block begins at or before `from`, so only later blocks add a break. A selection
    // that ends exactly at a block's start still yields that break.
    if (block.position() > from) out += u'\n';
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const int begin = std::max(from, fragment.position());
      const int end = std::min(to, fragment.position() + fragment.length());
      if (begin >= end) continue;
      const QTextCharFormat format = fragment.charFormat();
      if (format.objectType() == kObjectType) {
        const QString sequence = format.stringProperty(kTextProperty);
        // Neighbouring objects with equal formats merge into one fragment, so the same emoji twice
        // is a fragment of length 2 and its text is added once per character.
        for (int i = begin; i < end; ++i) out += sequence;
      } else {
        out += fragment.text().mid(begin - fragment.position(), end - begin);
      }
    }
  }
  // Applies to the whole result, so a non-breaking space that was in the text also comes out as a
  // plain one.
  out.replace(QChar::Nbsp, u' ');
  return out;
}

QString text(const QTextBlock& paragraph) {
  // The selection stops before the paragraph's separator, so the result has no trailing line
  // break.
  QTextCursor cursor(paragraph);
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  return text(cursor);
}

}  // namespace EmojiGlyphs

#include "emoji_glyphs.moc"
