#include "ui/meetings/detail/meet_speaker_label.h"

#include "ui/kit/anchored_popover.h"
#include "ui/kit/labels.h"
#include "ui/kit/tokens.h"
#include "ui/meetings/detail/meet_item_page_model.h"
#include "ui/meetings/meet_rename_form.h"

#include <QMetaObject>
#include <QPointer>

namespace {

ColorSpec speakerLabelColor(const QColor& color) {
  return color.isValid() ? ColorSpec::fixed(color.rgba()) : colorSpec(ColorToken::textSecondary);
}

}  // namespace

MeetSpeakerRenameLabel::MeetSpeakerRenameLabel(MeetItemPageModel& model, const QString& name, const QString& key,
                                               qint64 line, const QColor& color, QWidget* parent)
    : MeetRenameButton(name, Style{TypeToken::micro, speakerLabelColor(color), 0, TypeToken::micro, Qt::AlignVCenter},
                       QStringLiteral("Rename this speaker"), nullptr, parent),
      model_(&model),
      key_(key),
      line_(line) {
  // As wide as the name, never stretched along its row.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (model_) model_->setRenamingLine(line_);
  });
  connect(&model, &MeetItemPageModel::changed, this, [this] { followPopover(); });
  // A label built while its line is being renamed (the rows were rebuilt)
  // takes the popover over once it is on screen.
  followPopover();
}

MeetSpeakerRenameLabel::~MeetSpeakerRenameLabel() {
  // The label goes, not the user's choice: the line stays being renamed for
  // a label that replaces it.
  dying_ = true;
  if (popover_) popover_->dismiss();
}

bool MeetSpeakerRenameLabel::wantsPopover() const { return model_ && model_->renamingLine() == line_; }

void MeetSpeakerRenameLabel::followPopover() {
  if (wantsPopover() == bool(popover_)) return;
  if (popover_) {
    popover_->dismiss();
    return;
  }
  // After the current event, when the label has its place on screen.
  QMetaObject::invokeMethod(this, [this] { openPopover(); }, Qt::QueuedConnection);
}

void MeetSpeakerRenameLabel::openPopover() {
  if (!wantsPopover() || popover_ || dying_) return;
  const QString current = model_->speakerNames().value(key_);
  MeetRenameForm::Values values;
  values.heading = QStringLiteral("Name this speaker");
  values.placeholder = QStringLiteral("Their name");
  values.initialName = current;
  values.offersClear = true;
  values.canClear = !current.isEmpty();
  values.fieldWidth = 200;
  QPointer<MeetItemPageModel> model = model_;
  auto* form = new MeetRenameForm(values, [model, key = key_](const QString& text) {
    if (model) model->commitRename(key, text);
  });
  popover_ = AnchoredPopover::open(this, form, [this, model, line = line_] {
    // Also runs inside this label's destructor, after `dying_` is set.
    if (dying_) return;
    popover_ = nullptr;
    if (model && model->renamingLine() == line) model->setRenamingLine(std::nullopt);
  });
}

QWidget* makeMeetSpeakerLabel(MeetItemPageModel& model, const QString& name, const QString& key, qint64 line,
                              const QColor& color, QWidget* parent) {
  if (!model.canRenameSpeakers()) {
    auto* label = new TokenLabel(name, TypeToken::micro, speakerLabelColor(color), 0, parent);
    label->setAccessibleName(name);
    return label;
  }
  return new MeetSpeakerRenameLabel(model, name, key, line, color, parent);
}

