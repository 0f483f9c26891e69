/*
 * Draws the theme's tokens as one tall sheet and shows the paste-safe text fields on a bordered
 * card. The sheet has a single layout routine, layOutSheet, that runs once without a painter to
 * find the height and again with one on each paint, so size and drawing cannot drift apart. The
 * fields are real widgets stacked in a FieldsCard, which paints only the background and border
 * behind them. Both widgets repaint when the theme's appearance changes.
 */
#include "snapshots/kit_scenes.h"

#include "ui/kit/labels.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/kit/theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int kKitWidth = 960;
constexpr int kMargin = 32;
constexpr int kColumns = 3;
constexpr int kChipHeight = 40;
constexpr int kChipGap = 8;

// Listed by hand, in the order drawn. Unlike colours and type styles, which are looped over by
// count, a new spacing or radius shows up on the sheet only once it is added to its table.
const std::pair<const char*, qreal> kSpacings[] = {
    {"xxs", Spacing::xxs},
    {"sm", Spacing::sm},
    {"md", Spacing::md},
    {"lg", Spacing::lg},
    {"xl", Spacing::xl},
    {"xxl", Spacing::xxl},
    {"xxxl", Spacing::xxxl},
    {"xxxxl", Spacing::xxxxl},
    {"xxxxxl", Spacing::xxxxxl},
    {"xxxxxxl", Spacing::xxxxxxl},
};

const std::pair<const char*, qreal> kRadii[] = {
    {"sm", Radius::sm},     {"md", Radius::md},           {"icon", Radius::icon}, {"lg", Radius::lg},
    {"sidebar", Radius::sidebar}, {"logoMark", Radius::logoMark}, {"pill", Radius::pill},
};

// The HexRgb form drops the alpha channel, so a colour that is not opaque gets its opacity
// appended: an alpha of 128 is 128 / 255, about 0.502, and adds " 50%".
QString hex(const QColor& color) {
  QString text = color.name(QColor::HexRgb).toUpper();
  if (color.alpha() != 255) text += QStringLiteral(" %1%").arg(qRound(color.alphaF() * 100));
  return text;
}

// Paints the whole sheet when `painter` is set; returns its height either way.
int layOutSheet(QPainter* painter) {
  const Theme& theme = Theme::shared();
  const QFont heading = theme.font(TypeToken::sectionHeading);
  const QFont label = theme.font(TypeToken::caption);
  const int headingHeight = QFontMetrics(heading).height() + 12;
  const int labelHeight = QFontMetrics(label).height();
  int y = kMargin;

  // Captures y by reference, like grid, so that calling it moves the position for whatever
  // follows.
  auto section = [&](const QString& title) {
    if (painter) {
      painter->setFont(heading);
      painter->setPen(theme.color(ColorToken::textPrimary));
      painter->drawText(QRect(kMargin, y, kKitWidth - 2 * kMargin, headingHeight), Qt::AlignLeft | Qt::AlignTop,
                        title);
    }
    y += headingHeight;
  };
  // A colour swatch with a name and its resolved value beside it.
  auto chip = [&](const QRect& box, const QColor& fill, const QString& name) {
    // Can leave early because a chip never moves y; grid does that for the whole block.
    if (!painter) return;
    const QRect swatch(box.left(), box.top(), box.height(), box.height());
    QPainterPath path;
    // One pixel short on the right and bottom, so that the border drawn along this path stays
    // within the square.
    path.addRoundedRect(swatch.adjusted(0, 0, -1, -1), Radius::sm, Radius::sm);
    painter->fillPath(path, fill);
    painter->setPen(theme.color(ColorToken::border));
    painter->drawPath(path);
    painter->setFont(label);
    painter->setPen(theme.color(ColorToken::textPrimary));
    const QRect text = box.adjusted(box.height() + 8, 2, 0, 0);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignTop, name);
    painter->setPen(theme.color(ColorToken::textSecondary));
    painter->drawText(text.adjusted(0, labelHeight, 0, 0), Qt::AlignLeft | Qt::AlignTop, hex(fill));
  };
  // With the values above this is (960 - 64 - 16) / 3, which integer division makes 293.
  const int columnWidth = (kKitWidth - 2 * kMargin - (kColumns - 1) * kChipGap) / kColumns;
  // Fills the cells row by row and hands each box to paintOne: with three columns, index 4 lands
  // in the second column of the second row.
  auto grid = [&](int count, auto&& paintOne) {
    for (int i = 0; i < count; ++i) {
      const QRect box(kMargin + (i % kColumns) * (columnWidth + kChipGap),
                      y + (i / kColumns) * (kChipHeight + kChipGap), columnWidth, kChipHeight);
      paintOne(i, box);
    }
    // Rounds the number of rows up, so a part-filled last row still takes its full height: 7 items
    // give (7 + 2) / 3 = 3 rows, and y moves by 3 * 48 + 16 = 160.
    y += (count + kColumns - 1) / kColumns * (kChipHeight + kChipGap) + 16;
  };

  section(QStringLiteral("Colours"));
  // The cast from the index relies on the colour tokens being numbered from 0 without gaps up to
  // the count; the type tokens below rely on the same.
  grid(kColorTokenCount, [&](int i, const QRect& box) {
    const auto token = static_cast<ColorToken>(i);
    chip(box, theme.color(token), QString::fromUtf8(colorTokenName(token)));
  });

  // A palette pair: the background tile with a letter in the foreground.
  auto palette = [&](const QString& title, std::span<const ColorPair> pairs) {
    section(title);
    grid(static_cast<int>(pairs.size()), [&](int i, const QRect& box) {
      if (!painter) return;
      const QRect tile(box.left(), box.top(), box.height(), box.height());
      QPainterPath path;
      path.addRoundedRect(tile, Radius::icon, Radius::icon);
      painter->fillPath(path, theme.color(pairs[i].first));
      painter->setPen(theme.color(pairs[i].second));
      painter->setFont(theme.font(TypeToken::bodyMedium));
      // Index 0 gives A, 1 gives B and so on; the letter is there to show the pair's second colour
      // on its first.
      painter->drawText(tile, Qt::AlignCenter, QString(QChar(u'A' + i)));
      painter->setFont(label);
      painter->setPen(theme.color(ColorToken::textPrimary));
      const QRect text = box.adjusted(box.height() + 8, 2, 0, 0);
      painter->drawText(text, Qt::AlignLeft | Qt::AlignTop, hex(theme.color(pairs[i].first)));
      painter->setPen(theme.color(ColorToken::textSecondary));
      painter->drawText(text.adjusted(0, labelHeight, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                        hex(theme.color(pairs[i].second)));
    });
  };
  palette(QStringLiteral("Settings icon palette"), settingsIconPalette());
  palette(QStringLiteral("Meeting speaker palette"), meetSpeakerPalette());

  section(QStringLiteral("Type"));
  for (int i = 0; i < kTypeTokenCount; ++i) {
    const auto token = static_cast<TypeToken>(i);
    const QFont font = theme.font(token);
    // The taller of sample and label sets the line, so a style smaller than the caption font does
    // not squeeze its own label.
    const int lineHeight = std::max(QFontMetrics(font).height(), labelHeight) + 8;
    if (painter) {
      const TypeSpec spec = typeSpec(token);
      painter->setFont(label);
      painter->setPen(theme.color(ColorToken::textSecondary));
      painter->drawText(QRect(kMargin, y, 220, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                        QStringLiteral("%1  %2/%3").arg(QString::fromUtf8(typeTokenName(token))).arg(spec.size).arg(spec.weight));
      painter->setFont(font);
      painter->setPen(theme.color(ColorToken::textPrimary));
      painter->drawText(QRect(kMargin + 230, y, kKitWidth - 2 * kMargin - 230, lineHeight),
                        Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Dictate anywhere 0123456789"));
    }
    y += lineHeight;
  }
  y += 16;

  section(QStringLiteral("Spacing"));
  for (const auto& [name, value] : kSpacings) {
    if (painter) {
      painter->setFont(label);
      painter->setPen(theme.color(ColorToken::textSecondary));
      painter->drawText(QRect(kMargin, y, 120, labelHeight), Qt::AlignLeft | Qt::AlignVCenter,
                        QStringLiteral("%1  %2").arg(QLatin1String(name)).arg(value));
      // The bar is as wide as the spacing value itself, so the steps can be compared by eye.
      painter->fillRect(QRectF(kMargin + 130, y + 2, value, labelHeight - 4), theme.color(ColorToken::brand));
    }
    y += labelHeight + 4;
  }
  y += 16;

  section(QStringLiteral("Radius"));
  constexpr int kRadiusBox = 64;
  int x = kMargin;
  // Only x moves in this loop, so all boxes share one row. At 120 per box the seventh starts at
  // 752 and its label ends at 856; an eighth would start at 872 and its label would run past the
  // sheet's width of 960.
  for (const auto& [name, value] : kRadii) {
    if (painter) {
      QPainterPath path;
      // Qt limits a corner radius to half the side, here 32, so a larger value draws a full
      // circle.
      path.addRoundedRect(QRectF(x, y, kRadiusBox, kRadiusBox), value, value);
      painter->fillPath(path, theme.color(ColorToken::cardBackground));
      painter->setPen(theme.color(ColorToken::border));
      painter->drawPath(path);
      painter->setFont(label);
      painter->setPen(theme.color(ColorToken::textSecondary));
      painter->drawText(QRect(x, y + kRadiusBox + 4, kRadiusBox + 40, labelHeight), Qt::AlignLeft,
                        QStringLiteral("%1  %2").arg(QLatin1String(name)).arg(value));
    }
    x += kRadiusBox + 56;
  }
  // The row's height is added once, after the loop, together with the bottom margin.
  y += kRadiusBox + 4 + labelHeight + kMargin;
  return y;
}

class TokenSheet : public QWidget {
 public:
  TokenSheet() {
    // The measuring pass, made once at construction; a change of appearance repaints the sheet but
    // does not measure it again.
    setFixedSize(kKitWidth, layOutSheet(nullptr));
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Theme::shared().color(ColorToken::contentBackground));
    layOutSheet(&painter);
  }
};

// A bordered card on the content background, where the fields' boxes show
// as they do on a settings page.
class FieldsCard : public QWidget {
 public:
  // Each margin is the sum of two parts: the outer inset at which paintEvent draws the border, and
  // the padding between border and fields. If one inset changes, the other has to follow, or the
  // fields no longer sit evenly inside the card.
  FieldsCard() {
    auto* layout = new QVBoxLayout(this);
    const int outer = static_cast<int>(Spacing::contentH);
    const int inner = static_cast<int>(Spacing::cardH);
    layout->setContentsMargins(outer + inner, outer + inner, outer + inner, outer + inner);
    layout->setSpacing(static_cast<int>(Spacing::sm));
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

  // Adds a caption with its field below. The cast holds because the constructor installs a
  // QVBoxLayout. From the second pair on, extra space sets it apart from the field above.
  void add(const QString& caption, QWidget* field) {
    auto* label = new TokenLabel(caption, TypeToken::caption, colorSpec(ColorToken::textSecondary), 0, this);
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    if (layout->count() > 0) layout->addSpacing(static_cast<int>(Spacing::sm));
    layout->addWidget(label);
    layout->addWidget(field);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Theme& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), theme.color(ColorToken::contentBackground));
    const qreal outer = Spacing::contentH;
    QPainterPath card;
    // Moves all four sides inwards by the outer inset, which leaves the border clear of the
    // widget's edges.
    card.addRoundedRect(QRectF(rect()).adjusted(outer, outer, -outer, -outer), Radius::lg, Radius::lg);
    painter.fillPath(card, theme.color(ColorToken::contentBackground));
    painter.setPen(theme.color(ColorToken::border));
    painter.drawPath(card);
  }
};

}  // namespace

std::unique_ptr<QWidget> makeTokenSheet() { return std::make_unique<TokenSheet>(); }

// Shows each kind of field in turn, with and without text where the placeholder matters. Fields
// are parented to the card, which deletes them.
std::unique_ptr<QWidget> makePasteSafeFields() {
  auto card = std::make_unique<FieldsCard>();
  const QFont body = Theme::shared().font(TypeToken::body);

  auto* empty = new PasteableBoundTextField(QStringLiteral("Add a word or phrase"), card.get());
  empty->field()->setFont(body);
  empty->field()->setAccessibleName(QStringLiteral("Word or phrase"));
  card->add(QStringLiteral("Bound field, empty"), empty);

  auto* filled = new PasteableBoundTextField(QStringLiteral("Add a word or phrase"), card.get());
  filled->field()->setFont(body);
  filled->field()->setAccessibleName(QStringLiteral("Word or phrase"));
  filled->setBoundText(QStringLiteral("Kubernetes"));
  card->add(QStringLiteral("Bound field, with text"), filled);

  auto* editor = new PasteableMultilineTextEditor(card.get());
  editor->textView()->setFont(body);
  editor->textView()->setAccessibleName(QStringLiteral("Instructions"));
  editor->setBoundText(QStringLiteral("Write in short sentences.\nKeep product names as they are spelled."));
  // Fixed, so the editor's height in the column does not depend on its two lines of text.
  editor->setFixedHeight(96);
  card->add(QStringLiteral("Multi-line editor"), editor);

  auto* plain = new PasteableTextFieldWrapper(QStringLiteral("Where did you hear of us?"), false, true, body, {},
                                              card.get());
  plain->field()->setAccessibleName(QStringLiteral("Where you heard of us"));
  plain->setBoundText(QStringLiteral("A podcast"));
  card->add(QStringLiteral("Plain field"), plain);

  // The first flag is what sets the secure fields apart from the plain one above. This one gets a
  // made-up text, while the next is left unset so that its placeholder shows.
  auto* secure = new PasteableTextFieldWrapper(QStringLiteral("API key"), true, true, body, {}, card.get());
  secure->field()->setAccessibleName(QStringLiteral("API key"));
  secure->setBoundText(QStringLiteral("fixture-key-0000"));
  card->add(QStringLiteral("Secure field"), secure);

  auto* securePlaceholder =
      new PasteableTextFieldWrapper(QStringLiteral("API key"), true, true, body, {}, card.get());
  securePlaceholder->field()->setAccessibleName(QStringLiteral("API key"));
  card->add(QStringLiteral("Secure field, empty"), securePlaceholder);

  card->setFixedWidth(560);
  // Read after the last field is added, since the size hint covers only what the layout holds at
  // that moment.
  card->setFixedHeight(card->sizeHint().height());
  return card;
}
