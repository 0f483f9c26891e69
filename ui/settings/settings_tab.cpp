/*
 * Builds the settings page as titled sections of cards and keeps it in step with model_. An edit
 * goes from a control to the model, and the model's change signals bring the resulting value back
 * to the control, so the model decides what is shown. Notifications from the rest of the program
 * mostly refresh the model and reach the widgets by that same path. Rows that apply only at times
 * are built for everyone and then hidden or shown, together with the divider above them where one
 * was recorded. The page is built before anything is observed, because the reactions use its
 * widgets.
 */
#include "ui/settings/settings_tab.h"

#include "platform/desktop_session.h"

#include "account/user_session_manager.h"
#include "audio/audio_interruption_manager.h"
#include "core/error_message_catalog.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "ui/kit/card.h"
#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/painting.h"
#include "ui/kit/rows.h"
#include "ui/kit/tab_page.h"
#include "ui/kit/theme.h"
#include "ui/settings/settings_services.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QPainter>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

const QString SettingsTabView::permissionAlertTitle = QStringLiteral("Audio Recording permission needed");
const QString SettingsTabView::permissionAlertMessage = QStringLiteral(
    "Pause needs permission to detect whether other audio is playing, so it never restarts music you had already "
    "paused.\n\nZoved hears other programs through the sound server. To turn Pause on, make sure it is running and "
    "that Zoved may record from it in your sound settings.");

namespace {

// Side of the arrow's square. sizeHint() reserves this width and paintEvent() draws with it, so
// the two must share the value.
constexpr qreal chevronSide = 9;

// Presents the hand-painted picker to assistive technology as a combo box, which a plain QWidget
// would not be taken for.
class MenuPickerAccessible : public QAccessibleWidget {
 public:
  explicit MenuPickerAccessible(SettingsMenuPicker* picker) : QAccessibleWidget(picker, QAccessible::ComboBox) {}

  QString text(QAccessible::Text type) const override {
    const auto* picker = static_cast<const SettingsMenuPicker*>(widget());
    // The label is the current choice, so it serves as the value.
    if (type == QAccessible::Value) return picker->label();
    // Without a name set on the widget, the label stands in, so the picker is not announced
    // nameless.
    if (type == QAccessible::Name && picker->accessibleName().isEmpty()) return picker->label();
    return QAccessibleWidget::text(type);
  }

  // Replaces the base class's list with the one action that doAction() carries out; other names
  // are ignored there.
  QStringList actionNames() const override { return {showMenuAction()}; }
  void doAction(const QString& name) override {
    if (name == showMenuAction()) static_cast<SettingsMenuPicker*>(widget())->openMenu();
  }
};

// Qt calls this with a class name from the object's meta-object. The string must equal the
// picker's class name, so renaming the class means changing it here too, or the picker falls back
// to Qt's generic interface. Returning null leaves the object to other factories.
QAccessibleInterface* menuPickerAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("SettingsMenuPicker") && object && object->isWidgetType())
    return new MenuPickerAccessible(static_cast<SettingsMenuPicker*>(object));
  return nullptr;
}

// The "learn more" link that the engine row and the AI formatting row share, read once for each
// while the page is built.
QUrl cloudFormattingPage() { return RemoteConfig::shared().webLink(RemoteConfig::WebLink::cloudFormatting); }

}  // namespace

// --- SettingsMenuPicker -----------------------------------------------------

SettingsMenuPicker::SettingsMenuPicker(const QString& label, SettingsOptions items, QSet<QString> disabledIds,
                                       std::function<void(const QString&)> onSelect, QWidget* parent)
    : QWidget(parent),
      label_(label),
      items_(std::move(items)),
      disabledIds_(std::move(disabledIds)),
      onSelect_(std::move(onSelect)) {
  // A function-local static runs its initializer once, with the first picker, so the factory is in
  // place before anything can ask for a picker's accessible interface.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(menuPickerAccessibleFactory);
    return true;
  }();
  Q_UNUSED(factoryInstalled);
  // Fixed keeps the picker at its sizeHint(), so its width follows the label.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The keys in keyPressEvent() arrive only with focus; StrongFocus gives it by Tab as well as by
  // click.
  setFocusPolicy(Qt::StrongFocus);
  setFont(Theme::shared().font(TypeToken::body));
  makeClickable(this);
  // Colours are read from the theme at each paint, so a repaint is enough to follow a new
  // appearance.
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// An unchanged label returns early, which spares a new layout and keeps screen readers from
// announcing a change that did not happen.
void SettingsMenuPicker::setLabel(const QString& label) {
  if (label == label_) return;
  label_ = label;
  // The width hint depends on the text, so the layout has to ask for it again; update() alone
  // would only repaint at the old size.
  updateGeometry();
  update();
  // Tells assistive technology of the new value, the same text that MenuPickerAccessible gives as
  // Value.
  QAccessibleValueChangeEvent event(this, label_);
  QAccessible::updateAccessibility(&event);
}

// Needs no repaint, since only the label is painted. The items are read when a menu is made, so a
// menu already open keeps its old ones.
void SettingsMenuPicker::setItems(SettingsOptions items) { items_ = std::move(items); }

// Makes a new menu from the present items. The menu belongs to `parent`, and the caller decides
// when it goes.
QMenu* SettingsMenuPicker::makeMenu(QWidget* parent) const {
  auto* menu = new QMenu(parent);
  for (const SettingsOption& item : items_) {
    QAction* action = menu->addAction(item.name);
    action->setData(item.id);
    // A disabled choice stays in the list, greyed out, and cannot trigger onSelect.
    action->setEnabled(!disabledIds_.contains(item.id));
    // Copied, as is the callback below: `item` refers into items_, which setItems() may replace
    // while the menu is still open.
    const QString id = item.id;
    connect(action, &QAction::triggered, menu, [onSelect = onSelect_, id] {
      if (onSelect) onSelect(id);
    });
  }
  return menu;
}

// Reached by mouse, by key and by the accessible action, so all three behave alike.
void SettingsMenuPicker::openMenu() {
  QMenu* menu = makeMenu(this);
  // Each opening makes another menu. Without this, closed ones would pile up as children of the
  // picker until it is destroyed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Opens on the current choice, so the arrows move on from it.
  QAction* current = nullptr;
  // The picker knows its choice only by label, so the match is by text. If several enabled items
  // carry that text, the last one wins; if none does, `current` stays null and the menu opens with
  // nothing highlighted.
  for (QAction* action : menu->actions())
    if (action->text() == label_ && action->isEnabled()) current = action;
  // popup() returns at once, unlike exec(), so no nested event loop runs here. Given an action, Qt
  // places the menu so that this action sits at the point, the picker's lower left corner.
  menu->popup(mapToGlobal(QPoint(0, height())), current);
  if (current) menu->setActiveAction(current);
}

// The sum mirrors the layout in paintEvent(): margin, text, gap, chevron, margin. Change one and
// the other must follow, or the label is cut short or leaves a hole.
QSize SettingsMenuPicker::sizeHint() const {
  const QFontMetricsF metrics(font());
  const qreal width = Spacing::md + metrics.horizontalAdvance(label_) + Spacing::sm + chevronSide + Spacing::md;
  const qreal height = Spacing::sm + metrics.height() + Spacing::sm;
  // toSize() rounds to the nearest integer and may round down: a width of 80.4 becomes 80, too
  // narrow for the text, which would then be elided. The extra pixel makes it 81 and leaves 0.6 to
  // spare.
  return QSizeF(width, height).toSize() + QSize(1, 0);
}

void SettingsMenuPicker::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  Painting::fillSquircle(painter, bounds, Radius::md, theme.color(ColorToken::contentBackground));
  // The chevron is pinned to the right margin and centred vertically; the text gets what remains
  // to its left.
  const QRectF chevron(bounds.right() - Spacing::md - chevronSide, bounds.center().y() - chevronSide / 2, chevronSide,
                       chevronSide);
  const QRectF text(Spacing::md, 0, chevron.left() - Spacing::sm - Spacing::md, bounds.height());
  painter.setPen(theme.color(ColorToken::textPrimary));
  painter.setFont(font());
  // Eliding only matters when the layout gives less width than sizeHint() asks for.
  painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(font()).elidedText(label_, Qt::ElideRight, text.width()));
  Symbols::paint(painter, chevron, "chevron.down", theme.color(ColorToken::textSecondary));
  // Border and focus ring come after the fill and the content, so that neither is painted over.
  Painting::strokeInside(painter, bounds, Radius::md, theme.color(ColorToken::border));
  FocusRing::paint(painter, this, bounds, Radius::md);
}

// Opens on release rather than press, and only inside the widget, so dragging off before letting
// go cancels the click.
void SettingsMenuPicker::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) openMenu();
}

// Up and Down open the menu instead of changing the choice in place, so a setting never changes
// without the list being seen. Other keys go to QWidget, which ignores them and so lets them
// travel on to the parent.
void SettingsMenuPicker::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_F4: openMenu(); return;
    default: QWidget::keyPressEvent(event);
  }
}

// The ring is part of paintEvent(), so gaining focus, like losing it below, asks for a repaint.
void SettingsMenuPicker::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void SettingsMenuPicker::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

// --- SettingsSecondaryButton ------------------------------------------------

SettingsSecondaryButton::SettingsSecondaryButton(const QString& label, std::function<void()> action, QWidget* parent)
    : OutlinedTextButton(label, TypeToken::button, QSizeF(Spacing::md, Spacing::xxs),
                         Colors{ColorToken::contentBackground, ColorToken::textPrimary, ColorToken::border}, parent) {
  makeClickable(this);
  // An empty action is allowed; the button then does nothing. The callback is moved into the
  // connection and goes away with the button.
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

// --- SettingsSwitch ---------------------------------------------------------

// --- ZovedTabPlaceholder ----------------------------------------------------

ZovedTabPlaceholder::ZovedTabPlaceholder(SymbolName systemImage, const QString& title, const QString& message,
                                         QWidget* parent)
    : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  auto* column = new QVBoxLayout(this);
  column->setSpacing(Spacing::md);
  // This stretch and the one at the end share the spare height, which keeps the tile and texts in
  // the vertical middle.
  column->addStretch();
  auto* tile = new SymbolView(systemImage, 22, colorSpec(ColorToken::brand),
                              SymbolView::Tile{QSizeF(52, 52), Radius::md, colorSpec(ColorToken::brandTint)});
  column->addWidget(tile, 0, Qt::AlignHCenter);
  column->addWidget(new TokenLabel(title, TypeToken::sectionHeading, colorSpec(ColorToken::textPrimary)), 0,
                    Qt::AlignHCenter);
  auto* text = new TokenLabel(message, TypeToken::caption, colorSpec(ColorToken::textSecondary));
  // Wrapping and the maximum width work together: a long message breaks into centred lines of at
  // most 280 pixels instead of running across the page.
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignHCenter);
  text->setMaximumWidth(280);
  column->addWidget(text, 0, Qt::AlignHCenter);
  column->addStretch();
}

// A plain QWidget subclass paints no background of its own here, so the whole area is filled with
// the theme's present colour.
void ZovedTabPlaceholder::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::shared().color(ColorToken::contentBackground));
}

// --- SettingsTabView --------------------------------------------------------

SettingsTabView::SettingsTabView(QWidget* parent) : QWidget(parent) {
  // Must come first: updateAdminRow(), called from a reaction below, uses adminRow_ without a null
  // check, and build() is what sets it.
  build();

  // The reactions for keys, microphone and history touch only the model; the signals connected in
  // build() then update the chips, the picker and the switch.
  observe(NotificationName::keyBindingDidChange, [this] { model_.refreshKeyNames(); });
  observe(NotificationName::pasteLastTranscriptShortcutDidChange,
          [this] { model_.syncPasteLastTranscriptShortcutDisplay(); });
  observe(NotificationName::microphoneRoutingStateDidChange, [this] { model_.refreshMicrophoneUI(); });
  observe(NotificationName::permissionStateChanged, [this] { model_.refreshMicrophoneUI(); });
  observe(NotificationName::transcriptHistoryPersistenceDidChange, [this] { model_.refreshTranscriptStorageSetting(); });
  // The admin row has no signal of the model behind it, so this reaction updates the widget
  // directly.
  observe(NotificationName::appSettingsDidChange, [this] {
    ++adminVisibilityTick_;
    updateAdminRow();
  });
  // Key names are read again whenever the application becomes active, so a change made while
  // another program was in front shows on return. Other state changes are ignored.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) model_.refreshKeyNames();
  });
  // The signal comes for both values of the flag, and only true opens the alert. When the alert
  // closes, its handler sets the flag to false; the signal that follows finds false and does
  // nothing.
  connect(&model_, &SettingsViewModel::isAudioPermissionAlertPresentedChanged, this, [this] {
    if (model_.isAudioPermissionAlertPresented()) showPermissionAlert();
  });
}

SettingsTabView::~SettingsTabView() = default;

// Runs `reaction` on the main queue for each notification called `name`. The registration is kept
// in observers_ along with its center.
void SettingsTabView::observe(const QString& name, std::function<void()> reaction) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // The reactions capture a bare `this`, and a queued delivery may run after the view is gone. The
  // QPointer is null by then, so the reaction is skipped. Views are destroyed on the main thread
  // too, so the check cannot race with that.
  QPointer<SettingsTabView> self(this);
  observers_.emplace_back(center, center.addObserver(name, NotificationCenter::Delivery::MainQueue,
                                                     [self, reaction = std::move(reaction)](const Notification&) {
                                                       if (self) reaction();
                                                     }));
}

// Puts the row in two lists: `rows`, which addCard() turns into one card, and rows_, which row()
// searches across the page. The row has no parent until addCard() takes it, so each list must be
// handed on. `control` may be null for a row that only informs.
ZovedSettingsRow* SettingsTabView::addRow(std::vector<QWidget*>& rows, SymbolName icon, int palette,
                                          const QString& title, const QString& description,
                                          std::optional<QUrl> learnMore, QWidget* control) {
  auto* row = new ZovedSettingsRow(icon, palette, title, description, std::move(learnMore), control);
  rows.push_back(row);
  rows_.push_back(row);
  return row;
}

// Stacks the rows with a divider between neighbours: three rows get two dividers, a single row
// none.
QWidget* SettingsTabView::addCard(Section& section, const std::vector<QWidget*>& rows) {
  auto* card = new ZovedCard;
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) {
      auto* divider = new ZovedSettingsRowDivider;
      column->addWidget(divider);
      // Remembers the divider above a row that may be hidden, so both can go together. It works
      // only if adminRow_ or accessibilityRow_ was assigned before this call; otherwise the
      // divider would stay behind when the row is hidden.
      if (rows[i] == adminRow_) adminDivider_ = divider;
      if (rows[i] == accessibilityRow_) accessibilityDivider_ = divider;
    }
    // Rows and dividers become direct children of the card, which rowTitles() and
    // visibleDividers() rely on when they search one level deep.
    column->addWidget(rows[i]);
  }
  section.cards.push_back(card);
  return card;
}

// Shows a shortcut with its Change button. The getter, the signal and the change method come as
// member pointers, so one function serves all four shortcuts on the page. They must belong to the
// same shortcut, or the chip would follow the wrong one.
QWidget* SettingsTabView::keyChip(const QString& (SettingsViewModel::*text)() const,
                                  void (SettingsViewModel::*changed)(), void (SettingsViewModel::*change)()) {
  auto* box = new QWidget;
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(Spacing::sm);
  auto* chip = new ZovedKeyChip((model_.*text)());
  line->addWidget(chip, 0, Qt::AlignVCenter);
  line->addWidget(new ZovedChangeButton([this, change] { (model_.*change)(); }), 0, Qt::AlignVCenter);
  // The chip shows one text for its life: a new text takes a new chip.
  connect(&model_, changed, box, [this, box, line, text] {
    // Looked up each time rather than captured: after the first change, the chip made above no
    // longer exists. The connection hangs on `box` for the same reason, since the box outlives its
    // chips.
    auto* old = box->findChild<ZovedKeyChip*>(QString(), Qt::FindDirectChildrenOnly);
    auto* fresh = new ZovedKeyChip((model_.*text)());
    // The layout hands back the old widget's item, which is ours to free.
    delete line->replaceWidget(old, fresh);
    // replaceWidget() takes the old chip out of the layout but leaves it a child of the box.
    // Undeleted, it would stay on screen and be found again by the next search.
    delete old;
  });
  return box;
}

// Binds a switch both ways: toggling calls the setter, and the model's signal sets the switch. If
// the model keeps its old value and signals, the switch goes back to it.
QWidget* SettingsTabView::boundSwitch(bool (SettingsViewModel::*get)() const, void (SettingsViewModel::*set)(bool),
                                      void (SettingsViewModel::*changed)()) {
  auto* toggle = new ZovedSwitch((model_.*get)());
  connect(toggle, &QAbstractButton::toggled, this, [this, set](bool on) { (model_.*set)(on); });
  connect(&model_, changed, toggle, [this, toggle, get] {
    // setChecked() would otherwise emit toggled and send the value just read from the model
    // straight back through its setter.
    const QSignalBlocker quiet(toggle);
    toggle->setChecked((model_.*get)());
    toggle->update();
  });
  return toggle;
}

// Runs once, from the constructor. Each block makes its rows, then the card, and only then calls
// the update methods, which use the stored rows without null checks. The sections join the page at
// the end.
void SettingsTabView::build() {
  QVBoxLayout* content =
      makeTabPage(this, QStringLiteral("Settings"), QStringLiteral("Manage how Zoved works on your computer"));

  // For the callbacks that need only the model. model_ is a member, so the address stays the same
  // for the life of the view.
  SettingsViewModel* model = &model_;

  // Voice input.
  Section voice{QStringLiteral("Voice input"), {}};
  {
    std::vector<QWidget*> rows;
    addRow(rows, "mic.fill", 0, QStringLiteral("Push-to-talk"), QStringLiteral("Hold to record, release to type"),
           std::nullopt,
           keyChip(&SettingsViewModel::pushToTalkKeyName, &SettingsViewModel::pushToTalkKeyNameChanged,
                   &SettingsViewModel::changePushToTalkKey));
    addRow(rows, "infinity", 1, QStringLiteral("Hands-free mode"),
           QStringLiteral("Press to start, speak, press again to stop and insert text"), std::nullopt,
           keyChip(&SettingsViewModel::handsFreeKeyName, &SettingsViewModel::handsFreeKeyNameChanged,
                   &SettingsViewModel::changeHandsFreeKey));
    addRow(rows, "waveform.and.mic", 2, QStringLiteral("Live dictation"),
           QStringLiteral("Press to start, speak and see text appear live, press again to end"), std::nullopt,
           keyChip(&SettingsViewModel::continuousKeyName, &SettingsViewModel::continuousKeyNameChanged,
                   &SettingsViewModel::changeContinuousKey));
    addCard(voice, rows);

    // Shown only while the desktop's shortcuts leave something to say.
    std::vector<QWidget*> desktopRows;
    // The button starts the same change as the one on the push-to-talk row.
    desktopShortcutsRow_ =
        addRow(desktopRows, "keyboard", 0, QStringLiteral("Desktop shortcuts"), model_.desktopShortcutsNote(),
               std::nullopt,
               new SettingsSecondaryButton(QStringLiteral("Choose shortcuts"), [model] { model->changePushToTalkKey(); }));
    compositorLinesRow_ = addRow(desktopRows, "keyboard", 0, DesktopSession::shortcutLinesTitle,
                                 model_.compositorShortcutLines(), std::nullopt,
                                 new SettingsSecondaryButton(QStringLiteral("Copy"),
                                                             [model] { model->copyCompositorShortcutLines(); }));
    // Has no control because there is nothing to choose; the row only shows the model's text.
    typingPathRow_ = addRow(desktopRows, "hand.raised.fill", 3, QStringLiteral("Typing into your apps"),
                            model_.typingPathText(), std::nullopt, nullptr);
    // Kept in a member because the whole card is hidden when none of its rows has anything to say.
    desktopShortcutsCard_ = addCard(voice, desktopRows);
    // Sets the first visibility, before any signal has come.
    updateDesktopShortcutsRow();
    // Either signal refreshes all three rows, so the typing text is read again along with the
    // other two.
    for (auto signal : {&SettingsViewModel::desktopShortcutsNoteChanged, &SettingsViewModel::compositorShortcutLinesChanged})
      connect(&model_, signal, this, &SettingsTabView::updateDesktopShortcutsRow);

    // Holds the picker and the Grant button in one place; updateMicrophoneControl() shows one of
    // them at a time.
    auto* micControl = new QWidget;
    auto* micLine = new QHBoxLayout(micControl);
    micLine->setContentsMargins(0, 0, 0, 0);
    microphonePicker_ = new SettingsMenuPicker(model_.micSelectionLabel(), model_.micMenuItems(), {},
                                               [model](const QString& id) { model->microphoneSelected(id); });
    grantButton_ = new SettingsSecondaryButton(QStringLiteral("Grant"), [model] { model->grantMicrophoneAccess(); });
    micLine->addWidget(microphonePicker_);
    micLine->addWidget(grantButton_);
    std::vector<QWidget*> micRows;
    addRow(micRows, "mic.and.signal.meter.fill", 3, QStringLiteral("Microphone"),
           QStringLiteral("Choose which mic Zoved uses for dictation"), std::nullopt, micControl);
    // Shown only while the display cannot give Zoved the keys and the typing
    // (an X server without XInput 2.2 or XTest). Nothing there can be
    // granted, so the row says what the session lacks and has no button.
    accessibilityRow_ = addRow(micRows, "hand.raised.fill", 3, QStringLiteral("Keyboard and typing"),
                               ErrorMessageCatalog::shared().message(QStringLiteral("no_input_access")),
                               std::nullopt, nullptr);
    // Called after accessibilityRow_ is set, so that the divider above that row is recorded for
    // updateAccessibilityRow().
    addCard(voice, micRows);
    updateMicrophoneControl();
    updateAccessibilityRow();
    connect(&model_, &SettingsViewModel::accessibilityGrantedChanged, this, &SettingsTabView::updateAccessibilityRow);
    for (auto signal : {&SettingsViewModel::micPermissionGrantedChanged, &SettingsViewModel::micSelectionLabelChanged,
                        &SettingsViewModel::micMenuItemsChanged})
      connect(&model_, signal, this, &SettingsTabView::updateMicrophoneControl);
  }

  // Transcription.
  Section transcription{QStringLiteral("Transcription"), {}};
  {
    std::vector<QWidget*> rows;
    auto* language = new SettingsMenuPicker(model_.selectedLanguageName(), model_.availableLanguages(), {},
                                            [model](const QString& code) { model->languageSelected(code); });
    // A pick only reports the code to the model. The label changes when the model signals, so it
    // names the language actually selected.
    connect(&model_, &SettingsViewModel::selectedLanguageCodeChanged, language,
            [this, language] { language->setLabel(model_.selectedLanguageName()); });
    addRow(rows, "globe", 4, QStringLiteral("Primary language"), QStringLiteral("Language Zoved transcribes in"),
           std::nullopt, language);

    // Engines that cannot be used are still listed, but disabled by their ids.
    auto* engine = new SettingsMenuPicker(model_.dictationEngineLabel(), SettingsViewModel::availableEngines(),
                                          SettingsViewModel::unavailableEngineIds(),
                                          [model](const QString& id) { model->dictationEngineSelected(id); });
    // The engine's label is derived from the cloud setting, so that signal is the one to follow.
    connect(&model_, &SettingsViewModel::cloudWhisperEnabledChanged, engine,
            [this, engine] { engine->setLabel(model_.dictationEngineLabel()); });
    addRow(rows, "bolt.fill", 5, QStringLiteral("Dictation engine"), SettingsViewModel::dictationEngineDescription(),
           cloudFormattingPage(), engine);

    addRow(rows, "sparkles", 6, QStringLiteral("AI text formatting"),
           QStringLiteral("Cleans up your text in the cloud to fix punctuation and formatting. Deleted immediately, "
                          "never stored, never used to train AI."),
           cloudFormattingPage(),
           boundSwitch(&SettingsViewModel::smartFormattingAllModes, &SettingsViewModel::setSmartFormattingAllModes,
                       &SettingsViewModel::smartFormattingAllModesChanged));

    auto* english = new SettingsMenuPicker(model_.englishVariantLabel(), SettingsViewModel::englishVariantOptions(), {},
                                           [model](const QString& id) { model->englishVariantSelected(id); });
    connect(&model_, &SettingsViewModel::englishVariantIdChanged, english,
            [this, english] { english->setLabel(model_.englishVariantLabel()); });
    addRow(rows, "textformat", 7, QStringLiteral("English spelling"), QStringLiteral("Which spelling AI formatting keeps."),
           std::nullopt, english);

    addRow(rows, "doc.on.clipboard", 8, QStringLiteral("Paste last transcript"),
           QString::fromUtf8("Global shortcut if dictation didn’t insert into the app you’re using. Use two modifiers "
                             "plus a letter"),
           std::nullopt,
           keyChip(&SettingsViewModel::pasteLastTranscriptShortcutDisplay,
                   &SettingsViewModel::pasteLastTranscriptShortcutDisplayChanged,
                   &SettingsViewModel::changePasteLastTranscriptShortcut));
    addRow(rows, "clock.arrow.circlepath", 9, QStringLiteral("Save transcript history"),
           QStringLiteral("Stores transcribed text on this computer. Turn off to stop saving new transcripts."),
           std::nullopt,
           boundSwitch(&SettingsViewModel::storeTranscriptHistoryOnDevice,
                       &SettingsViewModel::setStoreTranscriptHistoryOnDevice,
                       &SettingsViewModel::storeTranscriptHistoryOnDeviceChanged));
    addRow(rows, "text.badge.checkmark", 10, QStringLiteral("Spoken punctuation"),
           QStringLiteral("Convert spoken commands like \"new line\", \"open bracket\", etc into symbols as you "
                          "dictate."),
           std::nullopt,
           boundSwitch(&SettingsViewModel::spokenPunctuationEnabled, &SettingsViewModel::setSpokenPunctuationEnabled,
                       &SettingsViewModel::spokenPunctuationEnabledChanged));
    addCard(transcription, rows);
  }

  // Integrations.
  Section integrations{QStringLiteral("Integrations"), {}};
  {
    std::vector<QWidget*> rows;
    addRow(rows, "puzzlepiece.extension.fill", 11, QStringLiteral("IDE extension"),
           QStringLiteral("To help you speak out file and folder names"), std::nullopt,
           new SettingsSecondaryButton(QStringLiteral("Install"), [model] { model->installIDEExtension(); }));
    addCard(integrations, rows);
  }

  // General.
  Section general{QStringLiteral("General"), {}};
  {
    std::vector<QWidget*> rows;
    addRow(rows, "speaker.slash.fill", 12, QStringLiteral("Mute Zoved"),
           QStringLiteral("Stop Zoved from playing feedback sounds"), std::nullopt,
           boundSwitch(&SettingsViewModel::isMuted, &SettingsViewModel::setIsMuted, &SettingsViewModel::isMutedChanged));

    // The control works on the raw strings that the model stores, not on the enum, so a selection
    // passes to and from the model unconverted.
    std::vector<QString> modes;
    for (AudioInterruptionMode mode : userSelectableAudioInterruptionModes) modes.push_back(rawValue(mode));
    auto* segments = new ZovedSegmented<QString>(
        modes,
        [](const QString& option) {
          // Turns the raw string back into a mode only to find its display name. A string that
          // names no mode is shown as it is.
          const std::optional<AudioInterruptionMode> mode = audioInterruptionModeFromRawValue(option);
          return mode ? displayName(*mode) : option;
        },
        model_.audioInterruptionMode());
    segments->onSelect = [model](const QString& option) { model->setAudioInterruptionMode(option); };
    // Brings back a mode changed elsewhere, or one the model settled on after a click.
    connect(&model_, &SettingsViewModel::audioInterruptionModeChanged, segments,
            [this, segments] { segments->setSelection(model_.audioInterruptionMode()); });
    auto* segmentBox = new QWidget;
    auto* segmentLine = new QHBoxLayout(segmentBox);
    segmentLine->setContentsMargins(0, 0, 0, 0);
    segmentLine->addWidget(segments);
    addRow(rows, "music.note", 13, QStringLiteral("Music interruption"),
           QStringLiteral("Mute other audio playback while recording"), std::nullopt, segmentBox);

    addRow(rows, "dock.rectangle", 14, QStringLiteral("Hide from taskbar"),
           QStringLiteral("Keep Zoved's windows off the taskbar and workspace switcher; it stays in the tray"), std::nullopt,
           boundSwitch(&SettingsViewModel::hideFromDock, &SettingsViewModel::setHideFromDock,
                       &SettingsViewModel::hideFromDockChanged));
    addRow(rows, "chart.bar.fill", 15, QStringLiteral("Share usage data"),
           QStringLiteral("Help us improve Zoved and troubleshoot issues"), std::nullopt,
           boundSwitch(&SettingsViewModel::shareUsageData, &SettingsViewModel::setShareUsageData,
                       &SettingsViewModel::shareUsageDataChanged));
    // Built for every user; updateAdminRow() decides whether it is seen. It must be assigned
    // before the card is made, for the sake of its divider.
    adminRow_ = addRow(rows, "ladybug.fill", 16, QStringLiteral("Log session content (admin)"),
                       QStringLiteral("Save raw audio and transcripts to session data for troubleshooting"),
                       std::nullopt,
                       boundSwitch(&SettingsViewModel::logSessionContentForTroubleshooting,
                                   &SettingsViewModel::setLogSessionContentForTroubleshooting,
                                   &SettingsViewModel::logSessionContentForTroubleshootingChanged));
    addCard(general, rows);
    updateAdminRow();
  }

  // This order is the order on the page and in sectionTitles(). The lookups by section work only
  // from here on.
  sections_ = {std::move(voice), std::move(transcription), std::move(integrations), std::move(general)};
  for (const Section& section : sections_) {
    auto* column = new QVBoxLayout;
    column->setSpacing(Spacing::sm);
    column->addWidget(new ZovedFormSectionLabel(section.title));
    for (QWidget* card : section.cards) column->addWidget(card);
    content->addLayout(column);
  }
  // Takes up the spare height, so the sections stay together at the top of a tall window.
  content->addStretch();
}

// Without permission there is nothing to choose from, so the Grant button takes the picker's
// place. The picker's label and items are refreshed even while it is hidden, so it is up to date
// when it appears.
void SettingsTabView::updateMicrophoneControl() {
  const bool granted = model_.micPermissionGranted();
  microphonePicker_->setLabel(model_.micSelectionLabel());
  microphonePicker_->setItems(model_.micMenuItems());
  microphonePicker_->setVisible(granted);
  grantButton_->setVisible(!granted);
}

// An empty text hides its row. The card stays while at least one of the three has text: with no
// note and no lines but a typing text, it shows that single row.
void SettingsTabView::updateDesktopShortcutsRow() {
  const QString& note = model_.desktopShortcutsNote();
  const QString& lines = model_.compositorShortcutLines();
  // The description widget may be null, hence the check here and for the two rows below.
  if (auto* text = desktopShortcutsRow_->descriptionText()) text->setPlainText(note);
  if (auto* text = compositorLinesRow_->descriptionText()) text->setPlainText(lines);
  desktopShortcutsRow_->setVisible(!note.isEmpty());
  compositorLinesRow_->setVisible(!lines.isEmpty());
  const QString& typing = model_.typingPathText();
  if (auto* text = typingPathRow_->descriptionText()) text->setPlainText(typing);
  typingPathRow_->setVisible(!typing.isEmpty());
  desktopShortcutsCard_->setVisible(!note.isEmpty() || !lines.isEmpty() || !typing.isEmpty());
}

void SettingsTabView::updateAccessibilityRow() {
  const bool missing = !model_.accessibilityGranted();
  accessibilityRow_->setVisible(missing);
  // Null when the row is the first of its card, since a first row has no divider above it.
  if (accessibilityDivider_) accessibilityDivider_->setVisible(missing);
}

// Whether the user is an administrator can change with any setting (a
// sign-in, a profile refresh), so it is asked again after each.
void SettingsTabView::updateAdminRow() {
  const bool admin = UserSessionManager::shared().isAdmin();
  adminRow_->setVisible(admin);
  if (adminDivider_) adminDivider_->setVisible(admin);
}

// Shows one alert at a time; a request made while one is up is dropped.
void SettingsTabView::showPermissionAlert() {
  if (alert_) return;
  // NoButton, because the two buttons with their own wording are added below. The parent is the
  // top-level window, which is the one the window modality blocks.
  alert_ = new QMessageBox(QMessageBox::Warning, permissionAlertTitle, permissionAlertMessage, QMessageBox::NoButton,
                           window());
  alert_->setAttribute(Qt::WA_DeleteOnClose);
  alert_->setWindowModality(Qt::WindowModal);
  QPushButton* open = alert_->addButton(QStringLiteral("Open Sound Settings"), QMessageBox::AcceptRole);
  alert_->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
  connect(open, &QAbstractButton::clicked, this, [] { SettingsDesktop::shared().openSystemAudioRecordingSettings(); });
  // finished comes however the alert is closed, by either button or by Escape. Clearing the flag
  // here lets the next request turn it from false to true and so be signalled again.
  connect(alert_, &QDialog::finished, this, [this] { model_.setIsAudioPermissionAlertPresented(false); });
  // open() returns at once and leaves the main loop running; the answers arrive through the
  // connections above.
  alert_->open();
}

QStringList SettingsTabView::sectionTitles() const {
  QStringList titles;
  for (const Section& section : sections_) titles << section.title;
  return titles;
}

// Lists the rows of one section that are not hidden, in page order; an unknown section gives an
// empty list. It asks isHidden() rather than isVisible(), because isVisible() is false for every
// row while the page itself is not on screen.
QStringList SettingsTabView::rowTitles(const QString& title) const {
  QStringList titles;
  for (const Section& section : sections_) {
    if (section.title != title) continue;
    for (QWidget* card : section.cards)
      for (ZovedSettingsRow* row : card->findChildren<ZovedSettingsRow*>(QString(), Qt::FindDirectChildrenOnly))
        if (!row->isHidden()) titles << row->titleText()->text();
  }
  return titles;
}

// Finds hidden rows too, unlike rowTitles(), and returns null when no row has the title. The first
// match wins.
ZovedSettingsRow* SettingsTabView::row(const QString& title) const {
  for (ZovedSettingsRow* row : rows_)
    if (row->titleText()->text() == title) return row;
  return nullptr;
}

// `title` names a row, not a section, and the count covers the whole card that holds it. The
// General card has five rows and four dividers; for a user who is not an administrator the last
// one is hidden, which gives three. An unknown title gives 0.
int SettingsTabView::visibleDividers(const QString& title) const {
  ZovedSettingsRow* found = row(title);
  if (!found) return 0;
  int count = 0;
  for (auto* divider : found->parentWidget()->findChildren<ZovedSettingsRowDivider*>(QString(), Qt::FindDirectChildrenOnly))
    if (!divider->isHidden()) ++count;
  return count;
}
