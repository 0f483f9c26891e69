#pragma once

#include "core/transcript_entry.h"
#include "ui/kit/card.h"
#include "ui/kit/controls.h"
#include "ui/kit/labels.h"

#include <QAbstractButton>
#include <QLocale>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVariantAnimation;
class Timer;

// The "Copied" badge of a history row: a check mark and the word, which
// scales up from 80 % while fading in, and back out when it leaves.
class CopiedBadge : public QWidget {
  Q_OBJECT

 public:
  explicit CopiedBadge(QWidget* parent = nullptr);

  // Enters or leaves; the widget hides once it has left.
  void setShown(bool shown);
  std::function<void()> onLeft;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool shown_ = false;
  QVariantAnimation* animation_;
};

// A text of at most `lineLimit` wrapped lines; longer text ends its last
// line in an ellipsis. Its height follows its width.
class LineLimitedText : public QWidget {
  Q_OBJECT

 public:
  LineLimitedText(const QString& text, int lineLimit, TypeToken type, ColorSpec color, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  int lineLimit() const { return lineLimit_; }
  // The lines drawn at `width`, the last one elided when text is left over.
  QStringList visibleLines(int width) const;
  bool isTruncated(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  int lineLimit_;
  ColorSpec color_;
};

// The creation time of a transcript as its card shows it: the date
// abbreviated and the time short, in the locale's own forms.
QString transcriptTimestamp(const QDateTime& createdAt, const QLocale& locale = QLocale());

// One transcript as a card: its time, the receiving application or, for
// 1.5 s after each copy, "Copied", an optional delete button, and the text.
// A click anywhere on the card copies the whole text to the clipboard.
class ZovedTranscriptHistoryRow : public ZovedCard {
  Q_OBJECT

 public:
  ZovedTranscriptHistoryRow(TranscriptEntry entry, int lineLimit, std::function<void()> onDelete = {},
                            QWidget* parent = nullptr);
  ~ZovedTranscriptHistoryRow() override;

  const TranscriptEntry& entry() const { return entry_; }
  bool showsCopied() const { return showCopied_; }
  // What the status slot shows now: the copied badge, the application's
  // name, or nothing.
  enum class Status { Copied, AppName, Nothing };
  Status status() const;

  TokenLabel* timeText() const { return time_; }
  CopiedBadge* copiedBadge() const { return copied_; }
  TokenLabel* appNameText() const { return appName_; }
  QAbstractButton* deleteButton() const { return delete_; }
  LineLimitedText* transcriptText() const { return text_; }

  // The card's click: copies the text and shows the badge.
  void copy();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void setShowCopied(bool shown);

  TranscriptEntry entry_;
  bool showCopied_ = false;
  bool pressed_ = false;
  TokenLabel* time_;
  CopiedBadge* copied_;
  TokenLabel* appName_ = nullptr;
  QAbstractButton* delete_ = nullptr;
  LineLimitedText* text_;
  // One reset per copy, never cancelled by a later copy.
  std::vector<std::unique_ptr<Timer>> resets_;
};

// The (background, foreground) colours of a settings row's icon tile: the
// palette's entry `paletteIndex` modulo its size (a negative index counts
// from the end).
ColorPair settingsIconColors(int paletteIndex);

// One settings row: a coloured icon tile, the title, an optional
// description with a "Learn more" link, and a trailing control that keeps
// its width while the text wraps.
class ZovedSettingsRow : public QWidget {
  Q_OBJECT

 public:
  ZovedSettingsRow(SymbolName iconName, int paletteIndex, const QString& title,
                   std::optional<QString> description, std::optional<QUrl> learnMoreURL, QWidget* control,
                   QWidget* parent = nullptr);

  SymbolView* icon() const { return icon_; }
  TokenLabel* titleText() const { return title_; }
  LearnMoreLabel* descriptionText() const { return description_; }
  QWidget* control() const { return control_; }

 private:
  void nameControls(const QString& title);

  SymbolView* icon_;
  TokenLabel* title_;
  LearnMoreLabel* description_ = nullptr;
  QWidget* control_;
};

// A hairline in the border colour across the width, inset on each side.
class ZovedDivider : public QWidget {
  Q_OBJECT

 public:
  explicit ZovedDivider(qreal leadingInset = 0, qreal trailingInset = 0, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal leadingInset_;
  qreal trailingInset_;
};

// The hairline between two settings rows of a card, inset on the leading
// side like the rows' content.
class ZovedSettingsRowDivider : public ZovedDivider {
  Q_OBJECT

 public:
  explicit ZovedSettingsRowDivider(QWidget* parent = nullptr);
};

// The small upper-case caption above a card or form group; text() keeps
// the text as given.
class ZovedFormSectionLabel : public TokenLabel {
  Q_OBJECT

 public:
  explicit ZovedFormSectionLabel(const QString& text, QWidget* parent = nullptr);
  const QString& sourceText() const { return source_; }

 private:
  QString source_;
};

// A key binding as a monospaced chip, shown as the caller formats it, on
// one line (cut short with an ellipsis when narrow).
class ZovedKeyChip : public QWidget {
  Q_OBJECT

 public:
  explicit ZovedKeyChip(const QString& label, QWidget* parent = nullptr);

  const QString& label() const { return label_; }
  // The text drawn at the chip's current width.
  QString shownText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
};

// The small bordered "Change" button beside a key chip.
class ZovedChangeButton : public OutlinedTextButton {
  Q_OBJECT

 public:
  explicit ZovedChangeButton(std::function<void()> action, QWidget* parent = nullptr);
};
