/*
 * Builds a fixed-width column of correction rows and keeps it in step with the page model. Each
 * changed signal leads to rebuildRows, which compares a summary of the list with the one last
 * built and leaves the widgets alone when they match. The buttons never edit the rows themselves:
 * they call the model, and the rows follow when it reports a different list.
 */
#include "ui/meetings/detail/meet_corrections_list.h"

#include "ui/kit/controls.h"
#include "ui/kit/labels.h"
#include "ui/kit/rows.h"
#include "ui/kit/tab_page.h"
#include "ui/kit/theme.h"
#include "ui/meetings/detail/meet_item_page_model.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

PlainTextButton* correctionsListButton(const QString& title, QWidget* parent) {
  auto* button = new PlainTextButton(title, TypeToken::micro, colorSpec(ColorToken::brand), parent);
  QFont font = button->font();
  // The weight is changed on a copy of the button's own font, so its family and size stay as they
  // were.
  font.setWeight(QFont::DemiBold);
  button->setFont(font);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setAccessibleName(title);
  makeClickable(button);
  return button;
}

// "heard  →  replacement", the heard text struck through; both sides
// shortened in the middle to fit one line.
QString correctionsListRunHTML(const MeetWordCorrection& correction, const QFont& font, int width) {
  const QFontMetrics metrics(font);
  // Each side gets half of what the arrow leaves, but at least 20: with a width of 170 and an
  // arrow of 30 that is 70 each.
  const int side = std::max((width - metrics.horizontalAdvance(QStringLiteral("  \u2192  "))) / 2, 20);
  // Shortened before escaping. The other way round, the cut could fall inside an entity such as
  // &amp;amp; and the measured width would count the entity's letters.
  const QString heard = metrics.elidedText(correction.heard, Qt::ElideMiddle, side).toHtmlEscaped();
  const QString replacement = metrics.elidedText(correction.replacement, Qt::ElideMiddle, side).toHtmlEscaped();
  // HexArgb keeps the colour's alpha, which the default name() drops.
  const QString tertiary = Theme::shared().color(ColorToken::textTertiary).name(QColor::HexArgb);
  const QString primary = Theme::shared().color(ColorToken::textPrimary).name(QColor::HexArgb);
  // The four values go in with a single arg() call, so a "%1" inside a heard or typed word stays
  // as it is instead of being filled in by a later call.
  return QStringLiteral("<span style=\"white-space:pre; color:%1; text-decoration:line-through\">%2</span>"
                        "<span style=\"white-space:pre; color:%1\">&nbsp;&nbsp;\u2192&nbsp;&nbsp;</span>"
                        "<span style=\"white-space:pre; color:%3\">%4</span>")
      .arg(tertiary, heard, primary, replacement);
}

}  // namespace

MeetCorrectionsList::MeetCorrectionsList(MeetItemPageModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setFixedWidth(kWidth);
  setAccessibleName(QStringLiteral("Corrections in this meeting"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Spacing::md, Spacing::md, Spacing::md, Spacing::md);
  column->setSpacing(Spacing::xxs);

  auto* heading = new TokenLabel(QStringLiteral("Corrections in this meeting"), TypeToken::micro,
                                 colorSpec(ColorToken::textTertiary), 0, this);
  heading->setContentsMargins(0, 0, 0, Spacing::xxs);
  column->addWidget(heading);

  // The rows have a layout of their own, so a rebuild can empty it without touching the heading,
  // divider and actions.
  rows_ = new QVBoxLayout;
  rows_->setSpacing(Spacing::xxs);
  rows_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(rows_);

  auto* divider = new ZovedDivider(0, 0, this);
  column->addSpacing(Spacing::xxs);
  column->addWidget(divider);
  column->addSpacing(Spacing::xxs);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(Spacing::md);
  auto* showOriginal = correctionsListButton(QStringLiteral("Show original transcript"), this);
  connect(showOriginal, &QAbstractButton::clicked, this, [this] {
    // Each setter emits changed by itself, so listeners see the list closed before the original
    // text is shown.
    model_.setShowsCorrectionsList(false);
    model_.setShowsOriginal(true);
  });
  auto* revertAll = correctionsListButton(QStringLiteral("Revert all"), this);
  connect(revertAll, &QAbstractButton::clicked, this, [this] {
    model_.setShowsCorrectionsList(false);
    // No key stands for all corrections; a row's button passes its own key.
    model_.revert(std::nullopt);
  });
  actions->addWidget(showOriginal);
  actions->addWidget(revertAll);
  actions->addStretch(1);
  column->addLayout(actions);

  rebuildRows();
  connect(&model_, &MeetItemPageModel::changed, this, [this] { rebuildRows(); });
  // The runs carry colours resolved when they were built.
  connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] {
    // The list is the same after a change of appearance, so the summary is dropped to keep
    // rebuildRows from returning early.
    shownRows_.reset();
    rebuildRows();
  });
}

MeetCorrectionsList::~MeetCorrectionsList() = default;

void MeetCorrectionsList::rebuildRows() {
  // Rebuilt only when the list itself changed, so focus stays put otherwise.
  QStringList shown;
  for (const MeetWordCorrection& correction : model_.corrections()) {
    // The count is part of the summary because a row shows it, and it can change with the
    // transcript while the correction stays the same.
    shown << correction.key() + u'\n' + correction.replacement + u'\n' +
                 QString::number(model_.places(correction.heard));
  }
  // Before the first build shownRows_ holds no value, which differs even from an empty list, so
  // the first call always goes through.
  if (shownRows_ == shown) return;
  shownRows_ = shown;
  clearLayoutLater(rows_);
  const QFont body = Theme::shared().font(TypeToken::body);
  for (const MeetWordCorrection& correction : model_.corrections()) {
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, Spacing::xxs, 0, Spacing::xxs);
    line->setSpacing(Spacing::sm);
    const qsizetype count = model_.places(correction.heard);

    auto* run = new QLabel(row);
    run->setFont(body);
    run->setTextFormat(Qt::RichText);
    // The text is cut to a fixed 170, as the label has not been laid out yet. The rest of the 320
    // is left for margins, the count and the Revert button.
    run->setText(correctionsListRunHTML(correction, body, 170));
    run->setAccessibleName(QStringLiteral("%1 corrected to %2").arg(correction.heard, correction.replacement));
    line->addWidget(run, 1);
    line->addSpacing(Spacing::md);

    auto* places = new TokenLabel(QStringLiteral("%1\u00D7").arg(count), TypeToken::micro,
                                  colorSpec(ColorToken::textTertiary), 0, row);
    places->setAccessibleName(QStringLiteral("%1 places").arg(count));
    line->addWidget(places);

    auto* revert = correctionsListButton(QStringLiteral("Revert"), row);
    // Replaces the plain "Revert" name, which would sound the same in each row.
    revert->setAccessibleName(QStringLiteral("Revert %1").arg(correction.heard));
    // The key is captured by value, since the loop's reference is gone by the time of a click.
    connect(revert, &QAbstractButton::clicked, this, [this, key = correction.key()] { model_.revert(key); });
    line->addWidget(revert);
    rows_->addWidget(row);
  }
  // The width is fixed, so this fits the height to the new number of rows.
  adjustSize();
}
