/*
 * Builds the sheet in which one memory is added or edited, and turns the answer to a save into
 * either a closed sheet or an alert. A mode supplies the title, tag, height and starting texts;
 * the form then keeps its own copy of both texts, and every edit refreshes the counters and the
 * Save button. Save goes from the form through the sheet to the callback given by the opener. A
 * refusal leaves the form open under an alert, which blocks further saves and outside clicks until
 * it is answered. Cancel and an outside click both send the cancel event before ending the sheet.
 */
#include "ui/memory/memory_editor_sheet.h"

#include "core/character_count.h"
#include "core/telemetry.h"
#include "memory/memory_expansion.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/kit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// These quoted names are used inside the alert texts. The labels above the fields spell the same
// words in their own literals, so a renamed field has to be changed in both places.
const QString kWhenYouSay = QStringLiteral("\u201CWhen you say\u201D");
const QString kInsertThisText = QStringLiteral("\u201CInsert this text\u201D");

// The 1 pt border of a field, drawn over it inside its rounded shape; it
// follows the field's size and lets every click through.
class FieldBorder : public QWidget {
 public:
  // The border is a child of the field, so it is destroyed with the field and the caller need not
  // keep a pointer to it. Raising it puts it above the children the field already has.
  explicit FieldBorder(QWidget* field) : QWidget(field) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // A widget is not told when its parent is resized, so the border listens to the field's own
    // events.
    field->installEventFilter(this);
    setGeometry(field->rect());
    raise();
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
      setGeometry(parentWidget()->rect());
      raise();
    }
    // The base filter returns false, so the field still handles the resize itself; returning true
    // would swallow it.
    return QWidget::eventFilter(watched, event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Painting::strokeInside(painter, QRectF(rect()), Radius::sm, Theme::shared().color(ColorToken::border), 1);
  }
};

// A field's header: its label, a flexible gap and its counter.
QHBoxLayout* headerRow(const QString& label, TokenLabel* counter) {
  // The row is created without a parent. Adding it to a block's layout hands over its ownership,
  // and the labels get their parent widget once that layout belongs to the form.
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(Spacing::sm);
  row->addWidget(new TokenLabel(label, TypeToken::micro, colorSpec(ColorToken::textTertiary)), 0, Qt::AlignBottom);
  row->addStretch(1);
  row->addWidget(counter, 0, Qt::AlignBottom);
  return row;
}

}  // namespace

QString MemoryEditorMode::tag() const { return isEdit() ? QStringLiteral("edit") : QStringLiteral("add"); }

QString MemoryEditorMode::title() const {
  return isEdit() ? QStringLiteral("Edit memory") : QStringLiteral("Add memory");
}

int MemoryEditorMode::initialHeight() const {
  return isEdit() ? MemoryEditorSheet::kEditHeight : MemoryEditorSheet::kAddHeight;
}

// An empty optional means that the save went through, so the caller can treat any alert it gets as
// a refusal.
std::optional<MemoryEditorAlert> MemoryEditorAlert::forResult(const MemorySaveResult& result) {
  switch (result.kind) {
    case MemorySaveResult::Kind::saved:
      return std::nullopt;
    case MemorySaveResult::Kind::duplicateKey:
      return duplicateKey();
    case MemorySaveResult::Kind::couldNotSave:
      return couldNotSave();
    case MemorySaveResult::Kind::validationFailed:
      // A refusal without its rule still refuses: say it could not be saved.
      if (!result.issue) return couldNotSave();
      return validation(*result.issue);
  }
  // Reached only by a kind outside the enumerators above; it counts as a refusal, so an unknown
  // answer never closes the form as if it had been stored.
  return couldNotSave();
}

QString MemoryEditorAlert::title() const {
  return kind == Kind::duplicateKey ? QStringLiteral("This memory key already exists") : QStringLiteral("Cannot save");
}

// The limits are read from MemoryExpansion, the same constants the counters use, so the text and
// the counters cannot disagree. Only the validation kind goes on to the second switch.
QString MemoryEditorAlert::message() const {
  const QString cueLimit = QString::number(MemoryExpansion::maxCueLength);
  const QString expansionLimit = QString::number(MemoryExpansion::maxExpansionLength);
  switch (kind) {
    case Kind::duplicateKey:
      return QStringLiteral("Choose a different phrase under %1.").arg(kWhenYouSay);
    case Kind::couldNotSave:
      return QStringLiteral("This memory could not be saved. Try closing the editor and opening it again.");
    case Kind::validation:
      break;
  }
  // A validation alert built without an issue falls back to the empty key text instead of reading
  // an empty optional.
  switch (issue.value_or(MemoryValidationIssue::emptyKey)) {
    case MemoryValidationIssue::emptyKey:
      return QStringLiteral("Enter what you want to say (the memory key) before saving.");
    case MemoryValidationIssue::keyTooLong:
      return QStringLiteral("%1 can be at most %2 characters. Shorten it and try again.").arg(kWhenYouSay, cueLimit);
    case MemoryValidationIssue::valueTooLong:
      return QStringLiteral("%1 can be at most %2 characters. Shorten it and try again.")
          .arg(kInsertThisText, expansionLimit);
    case MemoryValidationIssue::keyAndValueTooLong:
      // The four arguments are filled in by one call, which replaces all markers in a single pass;
      // chained calls would search the already inserted texts for markers again.
      return QStringLiteral("%1 can be at most %2 characters, and %3 at most %4 characters. Shorten them and try again.")
          .arg(kWhenYouSay, cueLimit, kInsertThisText, expansionLimit);
  }
  return {};
}

MemoryEditorContentView::MemoryEditorContentView(const QString& sheetTitle, const QString& initialCue,
                                                 const QString& initialExpansion,
                                                 std::optional<MemoryEntry> referenceEntry, AttemptSave attemptSave,
                                                 std::function<void()> onSaveSuccess, std::function<void()> onCancel,
                                                 QWidget* parent)
    : QWidget(parent),
      cue_(initialCue),
      expansion_(initialExpansion),
      referenceEntry_(std::move(referenceEntry)),
      attemptSave_(std::move(attemptSave)),
      onSaveSuccess_(std::move(onSaveSuccess)),
      onCancel_(std::move(onCancel)) {
  // The background is painted by this widget itself, so a change of appearance has to ask for a
  // repaint.
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Spacing::xl, Spacing::xl, Spacing::xl, Spacing::xl);
  column->setSpacing(Spacing::lg);

  title_ = new TokenLabel(sheetTitle, TypeToken::sectionHeading, colorSpec(ColorToken::textPrimary), -0.2);
  column->addWidget(title_);
  // Only an edited memory has a timestamp line. When adding, timestamp_ stays null, and callers of
  // timestampText() must expect that.
  if (referenceEntry_) {
    timestamp_ = new TokenLabel(referenceEntry_->displayTimestampLine(), TypeToken::micro,
                                colorSpec(ColorToken::textTertiary));
    timestamp_->setWordWrap(true);
    column->addWidget(timestamp_);
  }

  auto* fields = new QVBoxLayout;
  fields->setSpacing(Spacing::xxl);

  cueCounter_ = new TokenLabel(QString(), TypeToken::micro, colorSpec(ColorToken::textTertiary));
  cueField_ = new PasteableBoundTextField(QStringLiteral("e.g. my linkedin"));
  cueField_->suppressReturnKeyDefaultAction = true;
  cueField_->field()->setAccessibleName(QStringLiteral("When you say"));
  // The starting text is set before the change callback is attached. The callback ends in
  // updateCounters(), which uses the second counter and the Save button, and neither exists yet at
  // this point.
  cueField_->setBoundText(cue_);
  cueField_->onTextChanged = [this](const QString& text) { setCue(text); };
  // The parent owns the border, so the pointer is not kept.
  new FieldBorder(cueField_);
  auto* cueBlock = new QVBoxLayout;
  cueBlock->setSpacing(Spacing::xxs);
  cueBlock->addLayout(headerRow(QStringLiteral("When you say"), cueCounter_));
  cueBlock->addWidget(cueField_);
  fields->addLayout(cueBlock);

  expansionCounter_ = new TokenLabel(QString(), TypeToken::micro, colorSpec(ColorToken::textTertiary));
  expansionEditor_ = new PasteableMultilineTextEditor;
  expansionEditor_->textView()->setAccessibleName(QStringLiteral("Insert this text"));
  expansionEditor_->setBoundText(expansion_);
  expansionEditor_->onTextChanged = [this](const QString& text) { setExpansion(text); };
  // The editor may grow with the sheet, but only between 100 and 140; the stretch above the
  // buttons takes the height that is left over.
  expansionEditor_->setMinimumHeight(kExpansionMinHeight);
  expansionEditor_->setMaximumHeight(kExpansionMaxHeight);
  expansionEditor_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  new FieldBorder(expansionEditor_);
  auto* expansionBlock = new QVBoxLayout;
  expansionBlock->setSpacing(Spacing::xxs);
  expansionBlock->addLayout(headerRow(QStringLiteral("Insert this text"), expansionCounter_));
  expansionBlock->addWidget(expansionEditor_, 1);
  fields->addLayout(expansionBlock);
  column->addLayout(fields);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(Spacing::sm);
  // Plain buttons, neither of them a default button: Return never saves.
  cancelButton_ = new OutlinedTextButton(QStringLiteral("Cancel"), TypeToken::button, QSizeF(Spacing::md, 6));
  saveButton_ = new OutlinedTextButton(QStringLiteral("Save"), TypeToken::button, QSizeF(Spacing::md, 6));
  buttons->addWidget(cancelButton_);
  buttons->addStretch(1);
  buttons->addWidget(saveButton_);
  column->addStretch(1);
  column->addLayout(buttons);

  connect(cancelButton_, &QAbstractButton::clicked, this, &MemoryEditorContentView::cancel);
  connect(saveButton_, &QAbstractButton::clicked, this, &MemoryEditorContentView::save);
  // With the window context the shortcut works whichever field has the focus. It calls save()
  // directly, past the button's enabled state, which is why save() checks canSave() itself.
  auto* saveShortcut = new QShortcut(QKeySequence::Save, this);
  saveShortcut->setContext(Qt::WindowShortcut);
  connect(saveShortcut, &QShortcut::activated, this, &MemoryEditorContentView::save);

  // Must come last: it writes to both counters and the Save button, and it gives the counters
  // their first text and the button its first state.
  updateCounters();
}

bool MemoryEditorContentView::canSave() const { return !cue_.trimmed().isEmpty(); }

// Counts with characterCount() rather than QString::size(), which counts UTF-16 units: an emoji
// outside the basic plane has size 2.
QString MemoryEditorContentView::counterText(const QString& text, int limit) {
  return QStringLiteral("%1 / %2").arg(characterCount(text)).arg(limit);
}

void MemoryEditorContentView::setCue(const QString& cue) {
  cue_ = cue;
  updateCounters();
}

void MemoryEditorContentView::setExpansion(const QString& expansion) {
  expansion_ = expansion;
  updateCounters();
}

// The single place where the counters and the Save button follow the texts; whatever changes cue_
// or expansion_ has to call it.
void MemoryEditorContentView::updateCounters() {
  const auto show = [](TokenLabel* counter, const QString& text, int limit) {
    counter->setText(counterText(text, limit));
    // Exactly at the limit is still allowed, so a text of n characters turns the counter red only
    // from limit + 1. The cue is counted as typed, with outer spaces, although save() trims it.
    const bool over = characterCount(text) > limit;
    counter->setColor(colorSpec(over ? ColorToken::semanticError : ColorToken::textTertiary));
  };
  show(cueCounter_, cue_, MemoryExpansion::maxCueLength);
  show(expansionCounter_, expansion_, MemoryExpansion::maxExpansionLength);
  // Being over a limit does not disable Save. The answer to the attempt then decides, and its
  // alert can say which field is too long.
  saveButton_->setEnabled(canSave());
}

// Runs the attempt synchronously and acts on its result. The texts are left untouched on a
// refusal, so the user can correct them and try again.
void MemoryEditorContentView::save() {
  // Ctrl+S follows the button: nothing while it is disabled or an alert is up.
  if (!canSave() || presentedAlert_) return;
  // A form without a save callback reports a failure, so the input is not dropped as though it
  // were stored.
  const MemorySaveResult result = attemptSave_ ? attemptSave_(cue_.trimmed(), expansion_)
                                               : MemorySaveResult::couldNotSave();
  if (const std::optional<MemoryEditorAlert> alert = MemoryEditorAlert::forResult(result)) {
    presentAlert(*alert);
    return;
  }
  // This stays the last statement because the callback ends the sheet that holds this form.
  if (onSaveSuccess_) onSaveSuccess_();
}

void MemoryEditorContentView::cancel() {
  if (onCancel_) onCancel_();
}

void MemoryEditorContentView::presentAlert(const MemoryEditorAlert& alert) {
  // Set before the box opens, and cleared when it finishes. In between, save() and the sheet's
  // outsideClick() both return early because of it.
  presentedAlert_ = alert;
  auto* box = new QMessageBox(window());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setText(alert.title());
  box->setInformativeText(alert.message());
  box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
  // However the alert goes, the form is back to editing with its input.
  connect(box, &QDialog::finished, this, [this] { presentedAlert_.reset(); });
  // The box deletes itself on close, and the QPointer then becomes null, so alertBox() never
  // returns a dangling pointer.
  alertBox_ = box;
  // Opening does not wait for the answer: save() returns while the alert is still up, and the
  // finished signal does the rest.
  box->open();
}

void MemoryEditorContentView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::shared().color(ColorToken::contentBackground));
}

MemoryEditorSheet::MemoryEditorSheet(const MemoryEditorMode& mode, AttemptSave attemptSave, QWidget* parent)
    : ZovedSheet(parent), editorModeTag_(mode.tag()), attemptSave_(std::move(attemptSave)) {
  setWindowTitle(mode.title());
  // Titled and resizable, without close or minimise buttons.
  setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                 ~(Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowContextHelpButtonHint));
  setMinimumSize(kMinimumSize);
  // A new memory opens at 440 × 450 and an edited one at 440 × 540; the user can then shrink
  // either down to 400 × 380.
  resize(kWidth, mode.initialHeight());

  // The form's callbacks reach the sheet only while it exists.
  const QPointer<MemoryEditorSheet> self(this);
  content_ = new MemoryEditorContentView(
      mode.title(), mode.isEdit() ? mode.entry->cue : QString(), mode.isEdit() ? mode.entry->expansion : QString(),
      mode.entry,
      [self](const QString& cue, const QString& expansion) {
        // A missing sheet or callback gives an ordinary refusal, so the form shows its alert and
        // keeps the input.
        if (!self || !self->attemptSave_) return MemorySaveResult::couldNotSave();
        return self->attemptSave_(cue, expansion);
      },
      [self] {
        if (self) self->endSheet(1);
      },
      [self] {
        if (!self) return;
        // The event goes out while the sheet is still open, and only this path and outsideClick()
        // send it; a successful save ends the sheet without it.
        self->sendCancelled();
        self->endSheet(0);
      },
      this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content_);
}

void MemoryEditorSheet::sendCancelled() {
  Telemetry::trackEvent(EventType::memoryEditorCancelled, {{QStringLiteral("mode"), editorModeTag_}});
}

void MemoryEditorSheet::outsideClick() {
  // The alert over the form is answered first; a click on it (or elsewhere)
  // while it is up must not throw the input away.
  if (content_->presentedAlert()) return;
  // From here on the click equals Cancel: the typed texts are discarded without asking.
  sendCancelled();
  endSheet(0);
}
