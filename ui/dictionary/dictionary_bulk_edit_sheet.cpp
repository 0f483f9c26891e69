/*
 * Shows the dictionary as editable comma-separated text and hands the result to a callback. Each
 * edit goes through setCsv(), which keeps csv_ and the word count in step with the editor, so
 * saving needs only csv_. The content widget knows nothing of the sheet: it calls onSave_ or
 * onCancel_, and the sheet supplies callbacks that also end it. The Save button and the shortcut
 * share one path.
 */
#include "ui/dictionary/dictionary_bulk_edit_sheet.h"

#include "memory/dictionary_view_model.h"
#include "ui/kit/controls.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int kMinimumContentWidth = 440;
constexpr int kMinimumEditorHeight = 120;

// The multi-line editor with a 1 pt outline inside its rounded edge.
class OutlinedEditor : public PasteableMultilineTextEditor {
 public:
  OutlinedEditor() {
    // Child widgets paint over their parent, so the 1-pixel margin keeps the text view from
    // covering the outline drawn in paintEvent().
    layout()->setContentsMargins(1, 1, 1, 1);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The base paints first, so that its background cannot cover the outline.
    PasteableMultilineTextEditor::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Painting::strokeInside(painter, rect(), Radius::sm, Theme::shared().color(ColorToken::border), 1);
  }
};

}  // namespace

// The widgets start without a parent; adding them to the layouts below makes this widget their
// owner. Either callback may be empty, in which case save() or cancel() does nothing.
DictionaryBulkEditContent::DictionaryBulkEditContent(QString csv, std::function<void(const QString&)> onSave,
                                                     std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent),
      csv_(std::move(csv)),
      onSave_(std::move(onSave)),
      onCancel_(std::move(onCancel)),
      editor_(new OutlinedEditor),
      wordCount_(new TokenLabel(QString(), TypeToken::micro, colorSpec(ColorToken::textTertiary))),
      cancel_(new OutlinedTextButton(QStringLiteral("Cancel"), TypeToken::button, QSizeF(Spacing::lg, Spacing::sm))),
      save_(new OutlinedTextButton(QStringLiteral("Save"), TypeToken::button, QSizeF(Spacing::lg, Spacing::sm))) {
  setMinimumWidth(kMinimumContentWidth);
  auto* column = new QVBoxLayout(this);
  const int margin = qRound(Spacing::xl);
  column->setContentsMargins(margin, margin, margin, margin);
  column->setSpacing(qRound(Spacing::lg));
  column->addWidget(new TokenLabel(QStringLiteral("Bulk Edit Dictionary"), TypeToken::sectionHeading,
                                   colorSpec(ColorToken::textPrimary), -0.2));
  column->addWidget(new TokenLabel(QStringLiteral("Add, remove, or edit words \u2014 separated by commas."),
                                   TypeToken::caption, colorSpec(ColorToken::textTertiary)));
  editor_->textView()->setAccessibleName(QStringLiteral("Dictionary words"));
  editor_->setMinimumHeight(kMinimumEditorHeight);
  editor_->setBoundText(csv_);
  // Set after the starting text, so filling the editor does not go through setCsv(). That is why
  // the constructor sets the first count itself at its end.
  editor_->onTextChanged = [this](const QString& text) { setCsv(text); };
  column->addWidget(editor_, 1);
  column->addWidget(wordCount_);

  // Neither is a default button: Return belongs to the editor.
  auto* buttons = new QHBoxLayout;
  for (QAbstractButton* button : {cancel_, save_}) makeClickable(button);
  buttons->addWidget(cancel_);
  buttons->addStretch();
  buttons->addWidget(save_);
  column->addLayout(buttons);

  connect(cancel_, &QAbstractButton::clicked, this, &DictionaryBulkEditContent::cancel);
  connect(save_, &QAbstractButton::clicked, this, &DictionaryBulkEditContent::save);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  wordCount_->setText(wordCountText(csv_));
}

QString DictionaryBulkEditContent::wordCountText(const QString& csv) {
  // For example, "tea, milk,,tea" has three non-blank pieces and gives "3 words"; "tea" gives "1
  // word" and an empty text "0 words".
  const qsizetype count = DictionaryViewModel::splitWords(csv).size();
  return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("word") : QStringLiteral("words"));
}

void DictionaryBulkEditContent::setCsv(const QString& csv) {
  csv_ = csv;
  wordCount_->setText(wordCountText(csv_));
}

// Passes the text on as typed, without trimming or checking it, and leaves closing to the
// callback.
void DictionaryBulkEditContent::save() {
  if (onSave_) onSave_(csv_);
}

void DictionaryBulkEditContent::cancel() {
  if (onCancel_) onCancel_();
}

void DictionaryBulkEditContent::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The whole widget is painted here, in the current theme colour; the appearanceChanged
  // connection repaints it when the theme changes.
  painter.fillRect(rect(), Theme::shared().color(ColorToken::contentBackground));
}

DictionaryBulkEditSheet::DictionaryBulkEditSheet(const QString& csv, std::function<void(const QString&)> onSave,
                                                 QWidget* parent)
    : ZovedSheet(parent) {
  setWindowTitle(QStringLiteral("Bulk Edit Dictionary"));
  // Titled and resizable, without close or minimise buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  resize(480, 360);
  setMinimumSize(400, 300);

  // The content holds the sheet weakly: the tab keeps it alive.
  QPointer<DictionaryBulkEditSheet> self(this);
  content_ = new DictionaryBulkEditContent(
      csv,
      [self, onSave = std::move(onSave)](const QString& text) {
        // The words are applied before the sheet ends.
        if (onSave) onSave(text);
        // onSave is the caller's code and could bring about the sheet's deletion, so the weak
        // pointer is checked after it has run. Result 1 means saved, 0 cancelled.
        if (self) self->endSheet(1);
      },
      [self] {
        if (self) self->endSheet(0);
      });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content_);

  auto* saveShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
  // Window scope lets the shortcut work wherever the focus is in the sheet, the text editor
  // included.
  saveShortcut->setContext(Qt::WindowShortcut);
  connect(saveShortcut, &QShortcut::activated, content_, &DictionaryBulkEditContent::save);
}
