/*
 * Shows the meeting recording settings in a modal sheet: the record shortcut, the switch for
 * offers to record, the summary styles and a note on how long recordings stay. A model stands
 * between the shared stores and the widgets: widgets call its setters, it signals changes, and the
 * sheet reads the values back and redraws the part concerned. Built from a Fixture, the model
 * answers from fixed data and subscribes to nothing. Which style is being edited or created is
 * model state too, so buttons just set it and presentEditor opens or closes the nested editor to
 * match. The model must exist before build() runs.
 */
#include "ui/meetsettings/meet_notetaker_settings_view.h"

#include "core/notification_names.h"
#include "keyboard/hotkey_settings.h"
#include "keyboard/key_display_name.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/record/meeting_suggestion_coordinator.h"
#include "meetings/store/meet_template_store.h"
#include "platform/wayland/compositor_bindings.h"
#include "ui/keyboard/key_binding_window_presenter.h"
#include "ui/keyboard/sticky_key_settings_view_controller.h"
#include "ui/kit/card.h"
#include "ui/kit/controls.h"
#include "ui/kit/labels.h"
#include "ui/kit/rows.h"
#include "ui/kit/theme.h"
#include "ui/meetsettings/meet_style_editor.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The label doubles as the accessible name. Several rows carry the same "Edit" or "Delete", so the
// template row adds the style's name as a description to tell them apart.
OutlinedTextButton* notetakerSmallButton(const QString& label, ColorToken text = ColorToken::textPrimary) {
  auto* button = new OutlinedTextButton(label, TypeToken::micro, QSizeF(Spacing::sm, Spacing::xxs),
                                        {ColorToken::cardBackground, text, ColorToken::border});
  makeClickable(button);
  button->setAccessibleName(label);
  return button;
}

}  // namespace

// --- model -------------------------------------------------------------------

MeetNotetakerSettingsModel::MeetNotetakerSettingsModel()
    : hotkeyLabel_(currentHotkeyLabel()), detectionEnabled_(MeetingSuggestionCoordinator::shared().isEnabled()) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // The callbacks capture `this`, so the tokens are members and live with the model. Main-queue
  // delivery matters because the signals they lead to change widgets.
  bindingObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::keyBindingDidChange, NotificationCenter::Delivery::MainQueue,
                                 [this](const Notification&) { refreshHotkey(); }));
  configObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::meetConfigDidChange, NotificationCenter::Delivery::MainQueue,
                                 [this](const Notification&) { Q_EMIT retentionChanged(); }));
  connect(&MeetTemplateStore::shared(), &MeetTemplateStore::templatesChanged, this,
          &MeetNotetakerSettingsModel::templatesChanged);
  // The shown key can change through the stored binding or through the compositor. Both routes end
  // in refreshHotkey, which drops repeats, so two notices for one change redraw once.
  connect(&CompositorBindings::shared(), &CompositorBindings::changed, this, &MeetNotetakerSettingsModel::refreshHotkey);
}

// The later initialisers read fixture_, and members are initialised in the order of their
// declaration, so fixture_ has to stay declared ahead of them.
MeetNotetakerSettingsModel::MeetNotetakerSettingsModel(Fixture fixture)
    : fixture_(std::move(fixture)),
      hotkeyLabel_(fixture_->hotkeyLabel),
      detectionEnabled_(fixture_->detectionEnabled) {}

MeetNotetakerSettingsModel::~MeetNotetakerSettingsModel() = default;

QString MeetNotetakerSettingsModel::currentHotkeyLabel() { return KeyDisplayName::shownKey(HotkeyRole::meeting); }

// Infinity and NaN count as 0 hours, so the sentence always carries a number.
QString MeetNotetakerSettingsModel::retentionNote(double hours) {
  // Whole hours, cut toward zero. Written out from the double itself, so a
  // value past any integer type still shows its digits instead of wrapping.
  const double whole = std::isfinite(hours) ? std::trunc(hours) : 0.0;
  // Truncating -0.5 gives negative zero, which would print as "-0"; it compares equal to 0.0 and
  // is swapped for plain zero. So 47.9 prints "47", -0.5 prints "0" and 1e20 prints all of its 21
  // digits.
  const QString number = QString::number(whole == 0.0 ? 0.0 : whole, 'f', 0);
  return QStringLiteral(
             "Recordings are kept for %1 hours after a meeting, then deleted. A recording that failed to upload is "
             "kept until you delete it.")
      .arg(number);
}

// The copy has an empty id and is not marked built-in, so it is a new style and not a second
// handle on the old one. "Standup" becomes "Standup copy".
MeetPromptTemplate MeetNotetakerSettingsModel::duplicateOf(const MeetPromptTemplate& style) {
  return {QString(), style.name + QStringLiteral(" copy"), style.prompt, false};
}

// Emits only when the text really differs, which spares the sheet from replacing its key chip, and
// moving the focus, for nothing.
void MeetNotetakerSettingsModel::refreshHotkey() {
  const QString label = currentHotkeyLabel();
  if (label == hotkeyLabel_) return;
  hotkeyLabel_ = label;
  Q_EMIT hotkeyLabelChanged();
}

// Sends no signal, since the switch that calls it already shows the new state. With a fixture the
// value changes in the model alone and the shared coordinator is left as it is.
void MeetNotetakerSettingsModel::setDetectionEnabled(bool enabled) {
  if (enabled == detectionEnabled_) return;
  detectionEnabled_ = enabled;
  if (!fixture_) MeetingSuggestionCoordinator::shared().setEnabled(enabled);
}

QList<MeetPromptTemplate> MeetNotetakerSettingsModel::templates() const {
  if (fixture_) return fixture_->templates;
  return MeetTemplateStore::shared().templates();
}

// The default for meetings, given as an id so that rows can be compared with it. Nothing chosen
// gives no value, and then no row gets the "Default" badge.
std::optional<QString> MeetNotetakerSettingsModel::defaultTemplateID() const {
  if (fixture_) return fixture_->defaultTemplateID;
  if (std::optional<MeetPromptTemplate> chosen = MeetTemplateStore::shared().defaultTemplate(MeetJobKind::meeting)) {
    return chosen->id;
  }
  return std::nullopt;
}

// The hours are read at the time of the call, which is why retentionChanged needs no argument: the
// sheet just asks again.
QString MeetNotetakerSettingsModel::retentionText() const {
  return retentionNote(fixture_ ? fixture_->retentionHours
                                : MeetConfigStore::shared().current().retention.successHours);
}

// Setting an equal value is silent. The editor's finish and its destruction both reset this state,
// and the second reset must not set off another round of presentEditor.
void MeetNotetakerSettingsModel::setEditing(std::optional<MeetPromptTemplate> style) {
  if (style == editing_) return;
  editing_ = std::move(style);
  Q_EMIT editingChanged();
}

void MeetNotetakerSettingsModel::setCreating(bool creating) {
  if (creating == isCreating_) return;
  isCreating_ = creating;
  Q_EMIT creatingChanged();
}

// Stores nothing by itself: it hands an unsaved copy to the editor, and the original stays
// untouched.
void MeetNotetakerSettingsModel::duplicate(const MeetPromptTemplate& style) { setEditing(duplicateOf(style)); }

void MeetNotetakerSettingsModel::edit(const MeetPromptTemplate& style) { setEditing(style); }

// With a fixture this does nothing, so the row stays in the list.
void MeetNotetakerSettingsModel::remove(const QString& id) {
  if (fixture_) return;
  // No confirmation; the row goes when the store reloads after the delete.
  MeetTemplateStore::shared().remove(id);
}

// --- template row ------------------------------------------------------------

MeetNotetakerTemplateRow::MeetNotetakerTemplateRow(MeetPromptTemplate style, bool isDefault, QWidget* parent)
    : QWidget(parent), style_(std::move(style)), isDefault_(isDefault) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(int(Spacing::cardH), int(Spacing::md), int(Spacing::cardH), int(Spacing::md));
  row->setSpacing(int(Spacing::sm));
  name_ = new TokenLabel(style_.name, TypeToken::body, colorSpec(ColorToken::textPrimary));
  // Style names can be typed by the user; as plain text a name such as "<b>Notes</b>" shows its
  // characters and is not rendered as markup.
  name_->setTextFormat(Qt::PlainText);
  // A long name gives way to the buttons.
  name_->setMinimumWidth(1);
  row->addWidget(name_);
  badge_ = new TokenLabel(QStringLiteral("Default"), TypeToken::micro, colorSpec(ColorToken::textTertiary));
  badge_->setVisible(isDefault_);
  row->addWidget(badge_);
  row->addStretch();
  // A built-in style can be copied but not changed, so its one button says "Duplicate". The click
  // is connected in rebuildTemplateRows, which makes the same choice by isBuiltin; keep the two in
  // step.
  primary_ = notetakerSmallButton(style_.isBuiltin ? QStringLiteral("Duplicate") : QStringLiteral("Edit"));
  primary_->setAccessibleDescription(style_.name);
  row->addWidget(primary_);
  // Built-in styles get no Delete button, so callers have to test deleteButton() before using it.
  if (!style_.isBuiltin) {
    delete_ = notetakerSmallButton(QStringLiteral("Delete"), ColorToken::destructiveForeground);
    delete_->setAccessibleDescription(style_.name);
    row->addWidget(delete_);
  }
  setAccessibleName(isDefault_ ? style_.name + QStringLiteral(", Default") : style_.name);
}

// --- sheet -------------------------------------------------------------------

MeetNotetakerSettingsView::MeetNotetakerSettingsView(QWidget* parent)
    : QDialog(parent), model_(new MeetNotetakerSettingsModel) {
  // As a child of the dialog the model is destroyed in the base destructor, after this class's own
  // destructor body has run.
  model_->setParent(this);
  build();
}

MeetNotetakerSettingsView::MeetNotetakerSettingsView(MeetNotetakerSettingsModel::Fixture fixture, QWidget* parent)
    : QDialog(parent), model_(new MeetNotetakerSettingsModel(std::move(fixture))) {
  model_->setParent(this);
  build();
}

MeetNotetakerSettingsView::~MeetNotetakerSettingsView() {
  // The nested editor goes with the sheet, without finishing into a model
  // that is going too.
  if (editor_) {
    // Cuts the `destroyed` connection made in presentEditor, whose handler would otherwise reset
    // the model and call back into a half-destroyed sheet. It has to come before the delete.
    disconnect(editor_, nullptr, this, nullptr);
    delete editor_.data();
  }
}

// The order matters: the two cards create templatesColumn_ and the key chip, and retention_ must
// exist, before the refresh calls use them. The model's signals are connected last, when every
// widget their slots touch is there.
void MeetNotetakerSettingsView::build() {
  setWindowTitle(QStringLiteral("Meeting Notetaker"));
  setWindowModality(Qt::WindowModal);
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(kSide, kSide);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));

  auto* stack = new QVBoxLayout(this);
  const int lg = int(Spacing::lg);
  stack->setContentsMargins(lg, lg, lg, lg);
  stack->setSpacing(int(Spacing::md));

  auto* header = new QHBoxLayout;
  header->addWidget(new TokenLabel(QStringLiteral("Meeting Notetaker"), TypeToken::sectionHeading,
                                   colorSpec(ColorToken::textPrimary)),
                    0, Qt::AlignVCenter);
  header->addStretch();
  done_ = new OutlinedTextButton(QStringLiteral("Done"), TypeToken::button, QSizeF(Spacing::md, Spacing::xxs),
                                 {ColorToken::brand, ColorToken::badgePremiumText, ColorToken::brand});
  makeClickable(done_);
  done_->setAccessibleName(QStringLiteral("Done"));
  done_->setAccessibleDescription(QStringLiteral("Enter"));
  connect(done_, &QAbstractButton::clicked, this, &QDialog::accept);
  header->addWidget(done_, 0, Qt::AlignVCenter);
  stack->addLayout(header);

  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  // The controls inside take the focus; the area itself is no tab stop.
  scroll_->setFocusPolicy(Qt::NoFocus);
  // The sheet paints the background under everything.
  scroll_->viewport()->setAutoFillBackground(false);
  auto* page = new QWidget;
  page->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, int(Spacing::md));
  column->setSpacing(int(Spacing::md));
  column->addWidget(makeRecordingCard());
  column->addWidget(makeTemplatesCard());
  retention_ = new TokenLabel(QString(), TypeToken::micro, colorSpec(ColorToken::textTertiary));
  retention_->setWordWrap(true);
  column->addWidget(retention_);
  column->addStretch();
  scroll_->setWidget(page);
  stack->addWidget(scroll_, 1);

  // The model signals changes, not its starting state, so the first fill is done by hand.
  refreshRetention();
  rebuildTemplateRows();
  connect(model_, &MeetNotetakerSettingsModel::hotkeyLabelChanged, this, &MeetNotetakerSettingsView::refreshHotkey);
  connect(model_, &MeetNotetakerSettingsModel::templatesChanged, this,
          &MeetNotetakerSettingsView::rebuildTemplateRows);
  connect(model_, &MeetNotetakerSettingsModel::retentionChanged, this, &MeetNotetakerSettingsView::refreshRetention);
  // Both signals lead to the same slot, which looks at the two states together; neither signal
  // alone says whether an editor is wanted.
  connect(model_, &MeetNotetakerSettingsModel::editingChanged, this, &MeetNotetakerSettingsView::presentEditor);
  connect(model_, &MeetNotetakerSettingsModel::creatingChanged, this, &MeetNotetakerSettingsView::presentEditor);
}

QWidget* MeetNotetakerSettingsView::makeRecordingCard() {
  auto* card = new ZovedCard;
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);

  auto* keyControl = new QWidget;
  // Kept in a member because refreshHotkey later swaps the chip inside this layout.
  chipRow_ = new QHBoxLayout(keyControl);
  chipRow_->setContentsMargins(0, 0, 0, 0);
  chipRow_->setSpacing(int(Spacing::sm));
  keyChip_ = new ZovedKeyChip(model_->hotkeyLabel());
  keyChip_->setAccessibleName(model_->hotkeyLabel());
  chipRow_->addWidget(keyChip_, 0, Qt::AlignVCenter);
  changeButton_ = new ZovedChangeButton([this] { openKeyWindow(); });
  makeClickable(changeButton_);
  chipRow_->addWidget(changeButton_, 0, Qt::AlignVCenter);
  rows->addWidget(new ZovedSettingsRow("keyboard", 0, QStringLiteral("Record shortcut"),
                                       QStringLiteral("Press to start recording a meeting, press again to stop."),
                                       std::nullopt, keyControl));
  rows->addWidget(new ZovedSettingsRowDivider);

  // The switch receives its starting value before toggled is connected, so building the sheet does
  // not write the setting back.
  detectionSwitch_ = new ZovedSwitch(model_->detectionEnabled());
  connect(detectionSwitch_, &QAbstractButton::toggled, model_, &MeetNotetakerSettingsModel::setDetectionEnabled);
  rows->addWidget(new ZovedSettingsRow(
      "bell.badge", 1, QStringLiteral("Offer to record meetings"),
      QStringLiteral(
          "When Zoom, Teams or another meeting app starts using the microphone, Zoved asks if you want to record."),
      std::nullopt, detectionSwitch_));
  return card;
}

QWidget* MeetNotetakerSettingsView::makeTemplatesCard() {
  auto* card = new ZovedCard;
  // The heading row with "New" is the first item and is not in templateWidgets_. Rebuilds append
  // below it and remove just the style rows, so the heading stays in place.
  templatesColumn_ = new QVBoxLayout(card);
  templatesColumn_->setContentsMargins(0, 0, 0, 0);
  templatesColumn_->setSpacing(0);
  newButton_ = notetakerSmallButton(QStringLiteral("New"));
  // Sets the state and no more; the editor opens through creatingChanged and presentEditor.
  connect(newButton_, &QAbstractButton::clicked, model_, [this] { model_->setCreating(true); });
  templatesColumn_->addWidget(new ZovedSettingsRow("text.alignleft", 2, QStringLiteral("Summary styles"),
                                                   QStringLiteral("The last one you use becomes the default."),
                                                   std::nullopt, newButton_));
  return card;
}

// A changed binding comes back through the model's observers and refreshHotkey, not through the
// returned dialog.
QDialog* MeetNotetakerSettingsView::openKeyWindow() {
  return KeyBindingWindowPresenter::present(kKeyWindowTitle,
                                            [] { return new StickyKeySettingsViewController(HotkeyRole::meeting); });
}

void MeetNotetakerSettingsView::refreshHotkey() {
  // The chip's text is fixed, so a new binding gets a new chip.
  const bool focused = keyChip_ && keyChip_->hasFocus();
  // The focus was read just above because deleting the widget loses it. The deletion also takes
  // the chip out of its layout.
  delete keyChip_;
  keyChip_ = new ZovedKeyChip(model_->hotkeyLabel());
  keyChip_->setAccessibleName(model_->hotkeyLabel());
  // Inserting at the Change button's index puts the chip to its left. With the old chip gone that
  // index is 0, so the new chip is first again.
  chipRow_->insertWidget(chipRow_->indexOf(changeButton_), keyChip_, 0, Qt::AlignVCenter);
  // Without this a keyboard user would lose their place in the sheet whenever the key changes.
  if (focused) changeButton_->setFocus();
}

MeetTemplateEditor* MeetNotetakerSettingsView::editor() const { return editor_; }

// templateWidgets_ holds dividers and rows in turn, and the cast drops the dividers: two styles
// make four widgets and give two rows.
QList<MeetNotetakerTemplateRow*> MeetNotetakerSettingsView::templateRows() const {
  QList<MeetNotetakerTemplateRow*> rows;
  for (QWidget* widget : templateWidgets_) {
    if (auto* row = qobject_cast<MeetNotetakerTemplateRow*>(widget)) rows << row;
  }
  return rows;
}

void MeetNotetakerSettingsView::rebuildTemplateRows() {
  // A row's own Delete button may be what led here: delete later.
  for (QWidget* widget : std::as_const(templateWidgets_)) {
    // Taken out of the layout and hidden at once, because deleteLater leaves the widgets alive
    // until control returns to the event loop; until then they would show beside the new rows.
    templatesColumn_->removeWidget(widget);
    widget->hide();
    widget->deleteLater();
  }
  templateWidgets_.clear();
  // Read once before the loop, so all rows are compared with the same default.
  const std::optional<QString> defaultID = model_->defaultTemplateID();
  for (const MeetPromptTemplate& style : model_->templates()) {
    auto* divider = new ZovedSettingsRowDivider;
    auto* row = new MeetNotetakerTemplateRow(style, defaultID && *defaultID == style.id);
    // A divider precedes every row, the first included, since the heading row always stands above
    // it.
    templatesColumn_->addWidget(divider);
    templatesColumn_->addWidget(row);
    templateWidgets_ << divider << row;
    QPointer<MeetNotetakerSettingsModel> model(model_);
    // The closure copies the style, so a click acts on it as it was when the row was built; a
    // store change rebuilds the rows with fresh copies. What the button does depends on isBuiltin,
    // matching its label.
    connect(row->primaryButton(), &QAbstractButton::clicked, model_, [model, style] {
      if (!model) return;
      if (style.isBuiltin) {
        model->duplicate(style);
      } else {
        model->edit(style);
      }
    });
    if (row->deleteButton()) {
      // Copied by value because `style` refers to an element of a temporary list that ends with
      // the loop.
      const QString id = style.id;
      connect(row->deleteButton(), &QAbstractButton::clicked, model_, [model, id] {
        if (model) model->remove(id);
      });
    }
  }
}

void MeetNotetakerSettingsView::refreshRetention() { retention_->setText(model_->retentionText()); }

// Brings the nested editor in line with the model. For "New": isCreating turns true, this opens an
// empty editor, its finish callback sets isCreating to false, and the second call lands in the
// branch that dismisses it. It may be called at any time and more than once.
void MeetNotetakerSettingsView::presentEditor() {
  const bool wanted = model_->editing().has_value() || model_->isCreating();
  if (!wanted) {
    if (editor_) editor_->dismiss();
    return;
  }
  // One editor at a time: a state change while one is open neither replaces it nor loads another
  // style into it.
  if (editor_) return;
  QPointer<MeetNotetakerSettingsModel> model(model_);
  // A style being edited wins over the creating flag. The kind is fixed here and captured, so the
  // callback later clears the same state that opened this editor.
  const bool creating = !model_->editing().has_value();
  std::optional<MeetPromptTemplate> style = creating ? std::nullopt : model_->editing();
  auto* editor = new MeetTemplateEditor(std::move(style), [model, creating] {
    if (!model) return;
    if (creating) {
      model->setCreating(false);
    } else {
      model->setEditing(std::nullopt);
    }
  }, this);
  // Closing destroys the editor, and that emits the `destroyed` signal used below. Without it a
  // closed editor would keep editor_ set and block the next one.
  editor->setAttribute(Qt::WA_DeleteOnClose);
  editor_ = editor;
  // However the editor goes, the sheet is back on its list.
  connect(editor, &QObject::destroyed, this, [model] {
    if (!model) return;
    // After a normal finish both values are already clear and these calls do nothing. They matter
    // when the editor closes without running its callback, since a leftover state would make the
    // next click on the same style look like no change.
    model->setEditing(std::nullopt);
    model->setCreating(false);
  });
  // open() returns at once and does not wait for the editor, so everything the callbacks need is
  // captured by value or held in guarded pointers.
  editor->open();
}

void MeetNotetakerSettingsView::keyPressEvent(QKeyEvent* event) {
  // Return is the Done key.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    // Reached when the focused child leaves the key unhandled. Other keys, Escape among them, keep
    // their QDialog meaning.
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void MeetNotetakerSettingsView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A card places its shadow beneath itself only while both are visible;
  // laid out before the sheet was shown, the shadows lie on top: restack.
  for (ZovedCard* card : findChildren<ZovedCard*>()) card->raise();
}

// The colour is looked up at each paint, and build() requests a repaint when the appearance
// changes. The scroll page fills nothing itself, so this is the background seen between the cards.
void MeetNotetakerSettingsView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::shared().color(ColorToken::contentBackground));
}
