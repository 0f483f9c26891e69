#include "ui/meetings/meet_rename_form.h"

#include "audio/sound_manager.h"
#include "ui/kit/controls.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/kit/symbols.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr qreal kTitleFieldWidth = 260;

// The pencil after a rename button's name: painted only while the button
// shows it, sized like a glyph of the pencil's font.
class RenamePencil : public QWidget {
 public:
  RenamePencil(const MeetRenameButton* owner, qreal side, QWidget* parent)
      : QWidget(parent), owner_(owner), side_(side) {
    setFixedSize(int(std::ceil(side)), int(std::ceil(side)));
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!owner_->showsPencil()) return;
    QPainter painter(this);
    Symbols::paint(painter, QRectF(rect()), SymbolName("pencil"), Theme::shared().color(ColorToken::textTertiary));
  }

 private:
  const MeetRenameButton* owner_;
  qreal side_;
};

}  // namespace

MeetRenameForm::Values MeetRenameForm::titleValues(const MeetItem& item) {
  const bool meeting = item.kind == MeetJobKind::meeting;
  Values values;
  values.heading = meeting ? QStringLiteral("Name this meeting") : QStringLiteral("Name this transcription");
  values.placeholder = meeting ? QStringLiteral("Meeting name") : QStringLiteral("Transcription name");
  values.initialName = item.title;
  values.fieldWidth = kTitleFieldWidth;
  return values;
}

MeetRenameForm::MeetRenameForm(const MeetItem& titleOf, std::function<void(QString)> onCommit, QWidget* parent)
    : MeetRenameForm(titleValues(titleOf), std::move(onCommit), parent) {}

MeetRenameForm::MeetRenameForm(Values values, std::function<void(QString)> onCommit, QWidget* parent)
    : QWidget(parent), values_(std::move(values)), onCommit_(std::move(onCommit)) {
  setAccessibleName(values_.heading);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Spacing::md, Spacing::md, Spacing::md, Spacing::md);
  column->setSpacing(Spacing::sm);

  heading_ = new TokenLabel(values_.heading, TypeToken::micro, colorSpec(ColorToken::textTertiary));
  column->addWidget(heading_);

  fieldBox_ = new PasteableTextFieldWrapper(values_.placeholder, false, true, Theme::shared().font(TypeToken::body),
                                            [this] { commit(typed_); });
  // The bezel is the field's width; the wrapper keeps room for a ring around it.
  fieldBox_->setFixedWidth(int(values_.fieldWidth) + 2 * PasteableTextFieldWrapper::kFocusRingWidth);
  fieldBox_->onTextChanged = [this](const QString& text) { typed_ = text; };
  fieldBox_->field()->setAccessibleName(values_.placeholder);
  column->addWidget(fieldBox_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(Spacing::sm);
  if (values_.offersClear) {
    auto* clear = new OutlinedTextButton(QStringLiteral("Clear"), TypeToken::micro, QSizeF(Spacing::sm, Spacing::xxs));
    clear->setEnabled(values_.canClear);
    clear->setAccessibleName(QStringLiteral("Clear"));
    makeClickable(clear);
    connect(clear, &QAbstractButton::clicked, this, [this] { commit(QString()); });
    clear_ = clear;
    buttons->addWidget(clear);
  }
  buttons->addStretch(1);
  OutlinedTextButton::Colors prominent{ColorToken::brand, ColorToken::badgePremiumText, ColorToken::brand};
  auto* save =
      new OutlinedTextButton(QStringLiteral("Save"), TypeToken::micro, QSizeF(Spacing::md, Spacing::xxs), prominent);
  save->setAccessibleName(QStringLiteral("Save"));
  makeClickable(save);
  connect(save, &QAbstractButton::clicked, this, [this] { commit(typed_); });
  save_ = save;
  buttons->addWidget(save);
  column->addLayout(buttons);
}

QLineEdit* MeetRenameForm::field() const { return fieldBox_->field(); }

void MeetRenameForm::commit(const QString& text) {
  if (committed_) return;
  if (refuses && refuses(text)) {
    SoundManager::shared().playError();
    return;
  }
  committed_ = true;
  // The host may close the popup that owns this form.
  auto onCommit = onCommit_;
  if (onCommit) onCommit(text);
}

void MeetRenameForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  // A new showing: the initial text, commits open again, and the focus in
  // the field once the popup is on screen.
  typed_ = values_.initialName;
  committed_ = false;
  fieldBox_->setBoundText(typed_);
  QPointer<QLineEdit> field = fieldBox_->field();
  QMetaObject::invokeMethod(
      this,
      [field] {
        if (!field) return;
        field->setFocus(Qt::PopupFocusReason);
        field->selectAll();
      },
      Qt::QueuedConnection);
}

void MeetRenameForm::keyPressEvent(QKeyEvent* event) {
  // Save is the default action: Return anywhere in the form.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    commit(typed_);
    return;
  }
  QWidget::keyPressEvent(event);
}

MeetRenameButton::MeetRenameButton(const QString& name, Style style, const QString& help, std::function<void()> action,
                                   QWidget* parent)
    : QAbstractButton(parent) {
  setText(name);
  setToolTip(help);
  setAccessibleName(name);
  setAccessibleDescription(help);
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
  makeClickable(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(Spacing::xxs);
  name_ = new TokenLabel(name, style.font, style.color, style.tracking);
  name_->setWordWrap(true);
  name_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Its own colour, not the button-text role a button's child would take.
  name_->setForegroundRole(QPalette::WindowText);
  row->addWidget(name_, 1, style.alignment);
  pencil_ = new RenamePencil(this, typeSpec(style.pencilFont).size, this);
  row->addWidget(pencil_, 0, style.alignment);
  if (action) connect(this, &QAbstractButton::clicked, this, std::move(action));
  // A name long enough to wrap takes the height of its lines: a button's
  // own fixed height would cut them off.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void MeetRenameButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  hovering_ = true;
  pencil_->update();
}

void MeetRenameButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  hovering_ = false;
  pencil_->update();
}

void MeetRenameButton::focusInEvent(QFocusEvent* event) {
  QAbstractButton::focusInEvent(event);
  pencil_->update();
}

void MeetRenameButton::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  pencil_->update();
}

void MeetRenameButton::paintEvent(QPaintEvent*) {}
