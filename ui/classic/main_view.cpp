/*
 * Builds the classic main page and links its controls to the session, model, sound and permission
 * services. The build methods create the widgets, the page layout then places them, and after that
 * they are filled and observed. Notifications and theme changes run refresh methods that read the
 * services anew. A language or tier choice is applied at once when its model is at hand; otherwise
 * presentDownloadSheet runs first and the apply step waits for its completion. Key settings and
 * sign-out are passed to the delegate, which may be null.
 */
#include "ui/classic/main_view.h"

#include "account/user_session_manager.h"
#include "audio/sound_manager.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "dictation/dictation.h"
#include "platform/base/user_defaults.h"
#include "keyboard/hotkey_settings.h"
#include "keyboard/key_display_name.h"
#include "keyboard/key_listener.h"
#include "recognition/model_manager.h"
#include "recognition/whisper_bridge.h"
#include "ui/classic/classic_rows.h"
#include "ui/classic/classic_style.h"
#include "ui/classic/language_change_sheet.h"
#include "ui/classic/smart_formatting_card.h"
#include "ui/classic/stat_card.h"
#include "ui/ide/ide_extension_view.h"
#include "ui/kit/controls.h"
#include "ui/kit/theme.h"
#include "ui/onboarding/permission_coordinator.h"
#include "ui/setup/model_download_sheet.h"
#include "ui/setup/setup_cards.h"
#include "ui/setup/setup_style.h"
#include "ui/setup/support_view.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

QLabel* mainViewLabel(const QString& text, const QFont& font, SystemColor color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  SetupStyle::setTextColor(label, SetupStyle::system(color));
  return label;
}

// One run of a two-run label in a named face; the text is escaped, as an
// e-mail address or a language name is not markup.
QString mainViewRun(const QString& text, const QString& face, qreal size, const QColor& color) {
  const QFont font = ClassicStyle::namedFont(face, size);
  // The text goes in with the last arg call, together with the colour. Percent signs in it, such
  // as a "%1" in an address, are therefore not taken for place markers.
  return QStringLiteral("<span style=\"font-family:'%1'; font-size:%2px; font-weight:%3; color:%4;\">%5</span>")
      .arg(font.family())
      .arg(qRound(size))
      .arg(static_cast<int>(font.weight()))
      .arg(color.name(QColor::HexArgb), text.toHtmlEscaped());
}

// Gives the colour as it is at the moment of the call, which the HTML of mainViewRun needs. A text
// built from it keeps that colour until it is built again.
QColor mainViewColor(SystemColor color) { return SetupStyle::color(SetupStyle::system(color)); }

// The tier of a pop-up title: the id whose display name it is, else the
// title with a lower-case first letter (the display name's inverse for an
// unknown tier).
QString mainViewTierId(const QString& title) {
  // The pop-up holds display names alone, so the id has to be found again by comparing names.
  for (const auto& [id, name] : ModelManager::allTiers()) {
    if (name == title) return id;
  }
  if (title.isEmpty()) return title;
  // An unlisted "Turbo" gives "turbo"; letters after the first keep their case.
  return title.left(1).toLower() + title.mid(1);
}

QFrame* mainViewSeparator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  return line;
}

// The plain decimal text of a count; minutes round half away from zero.
QString mainViewMinutesText(double minutes) {
  // Casting NaN or an infinity to an integer is undefined, so both show as 0. Finite values are
  // rounded: 2.5 gives "3" and 2.4 gives "2".
  if (!std::isfinite(minutes)) return QStringLiteral("0");
  return QString::number(static_cast<qint64>(std::round(minutes)));
}

}  // namespace

// The initialisers rely on the member order in the class: contentView_ is declared before the
// header, user and statistics views that take it as parent. The rows and cards are made without a
// parent and get one when their layout joins the page.
MainViewController::MainViewController(QWidget* parent)
    : QWidget(parent),
      sessionManager_(UserSessionManager::shared()),
      scrollView_(new QScrollArea(this)),
      contentView_(new QWidget),
      headerView_(new QWidget(contentView_)),
      userInfoView_(new QWidget(contentView_)),
      statsView_(new QWidget(contentView_)),
      micPermissionRow_(new PermissionRowView(QStringLiteral("mic.fill"), QStringLiteral("Microphone Access"),
                                              QStringLiteral("Required to hear you speak for transcribing."),
                                              QStringLiteral("Grant"))),
      axPermissionRow_(new PermissionRowView(QStringLiteral("hand.raised.fill"), QStringLiteral("Accessibility Access"),
                                             QStringLiteral("Required for Zoved to type text directly into your apps."),
                                             QStringLiteral("Grant"))),
      hotkeyRow_(new HotkeyRowView),
      stickyKeyRow_(new StickyKeyRowView),
      smartFormattingCardView_(new SmartFormattingCardView),
      customWordsView_(new CustomWordsView),
      supportView_(new SupportView),
      ideExtensionView_(new IDEExtensionView),
      previousTier_(ModelManager::tierFast) {
  resize(900, 800);
  ClassicStyle::makeScreenRoot(this);

  // The page scrolls vertically; its content is as wide as the scroller.
  ClassicStyle::fillWithScrollArea(this, scrollView_, contentView_);

  // These run before the page layout is put together, because settingsStackView_ is null until
  // buildSettingsStack, and before updateStats, which writes to labels, cards and the pop-up made
  // here.
  buildHeader();
  buildUserArea();
  buildStats();
  buildSettingsStack();

  auto* page = new QVBoxLayout(contentView_);
  page->setContentsMargins(40, 30, 40, 40);
  // With no default spacing, the gaps below are exact. The statistics start at 30 + 70 + 10 + 75 +
  // 30 = 215 pixels and the settings at 215 + 160 + 30 = 405.
  page->setSpacing(0);
  headerView_->setFixedHeight(70);
  userInfoView_->setFixedHeight(75);
  statsView_->setFixedHeight(160);
  page->addWidget(headerView_);
  page->addSpacing(10);
  page->addWidget(userInfoView_);
  page->addSpacing(30);
  page->addWidget(statsView_);
  page->addSpacing(30);
  // Joining the page gives the parentless rows and cards in this stack contentView_ as their
  // parent, which then owns them.
  page->addLayout(settingsStackView_);
  page->addSpacing(40);
  page->addWidget(supportView_);
  // Takes up spare height, so that a tall window leaves space at the bottom instead of spreading
  // the rows apart.
  page->addStretch(1);

  setupActions();
  updateStats();
  Telemetry::trackEvent(EventType::mainViewLoaded);
  // The observer is registered before the state is first read, so a permission change between the
  // two steps still reaches the rows.
  observePermissions();
  applyPermissionState();
  refreshHotkeyDisplay();
  refreshStickyKeyDisplay();

  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Becomes null when the view is destroyed, so a callback that arrives late does nothing.
  QPointer<MainViewController> self(this);
  // Statistics may be posted from any thread; the refresh runs on the main queue.
  observers_.emplace_back(center, center.addObserver(NotificationName::statsUpdated,
                                                     NotificationCenter::Delivery::MainQueue,
                                                     [self](const Notification&) {
                                                       if (self) self->updateStats();
                                                     }));
  // One notification serves both key rows; it is not examined for which binding changed, so both
  // names are read again.
  observers_.emplace_back(center, center.addObserver(NotificationName::keyBindingDidChange,
                                                     NotificationCenter::Delivery::MainQueue,
                                                     [self](const Notification&) {
                                                       if (!self) return;
                                                       self->refreshHotkeyDisplay();
                                                       self->refreshStickyKeyDisplay();
                                                     }));
  // The language line mixes two colours in one text; it is rebuilt with the theme.
  connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] { updateUserInfo(); });
  log_.debug(QStringLiteral("Main view loaded"));
  WhisperBridge::applyPersistedHotwords();
}

MainViewController::~MainViewController() {
  // Releases the observer tokens while the other members still exist, before the rest of the view
  // is torn down.
  observers_.clear();
  log_.debug(QStringLiteral("Main view deallocated"));
}

void MainViewController::buildHeader() {
  titleLabel_ =
      mainViewLabel(BrandingHeaderView::appName(), ClassicStyle::namedFont(QStringLiteral("Satoshi-Bold"), 24),
                    SystemColor::Label, headerView_);
  // QLabel treats an ampersand as a shortcut mark just for labels with a buddy. This one has none,
  // so the character is drawn as written.
  subtitleLabel_ = mainViewLabel(QStringLiteral("Private & fast voice dictation for Linux"),
                                 ClassicStyle::namedFont(QStringLiteral("Inter-Medium"), 16), SystemColor::Label,
                                 headerView_);
  // Replaces the Label colour given above with a fixed one that is the same in light and dark
  // themes. rgb() makes it opaque.
  SetupStyle::setTextColor(subtitleLabel_, ColorSpec::fixed(ClassicStyle::brandYellow.rgb()));
  muteLabel_ = mainViewLabel(QStringLiteral("Mute Zoved"), ClassicStyle::namedFont(QStringLiteral("Inter-Medium"), 13),
                             SystemColor::SecondaryLabel, headerView_);
  // The switch gets the stored state as it is made, before the signal is connected, so showing
  // that state does not write it back through muteSoundsToggled.
  muteToggle_ = new ZovedSwitch(SoundManager::shared().isMuted(), headerView_);
  muteToggle_->setAccessibleName(QStringLiteral("Mute Zoved"));
  muteLabel_->setBuddy(muteToggle_);
  connect(muteToggle_, &QAbstractButton::toggled, this, [this] { muteSoundsToggled(); });

  auto* column = new QVBoxLayout(headerView_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(6);
  titleRow->addWidget(titleLabel_, 0, Qt::AlignVCenter);
  titleRow->addStretch(1);
  titleRow->addWidget(muteLabel_, 0, Qt::AlignVCenter);
  titleRow->addWidget(muteToggle_, 0, Qt::AlignVCenter);
  column->addLayout(titleRow);
  column->addWidget(subtitleLabel_);
  column->addStretch(1);
}

void MainViewController::buildUserArea() {
  // Starts empty; updateUserInfo writes the text at the end of construction and on each later
  // refresh.
  userInfoLabel_ = mainViewLabel(QString(), ClassicStyle::namedFont(QStringLiteral("Inter-Medium"), 14),
                                 SystemColor::Label, userInfoView_);
  userInfoLabel_->setTextFormat(Qt::RichText);
  userInfoLabel_->setFixedHeight(30);
  // The width of the text is left out of the layout's reckoning, so a long e-mail address cannot
  // widen the page or push the button away. The label takes what the row has left.
  userInfoLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

  logoutButton_ = new QPushButton(QStringLiteral("Sign Out"), userInfoView_);
  logoutButton_->setFont(SetupStyle::font(14, QFont::Medium));
  logoutButton_->setFixedSize(80, 30);
  logoutButton_->setAutoDefault(false);
  SetupStyle::setTextColor(logoutButton_, SetupStyle::system(SystemColor::Red));
  connect(logoutButton_, &QPushButton::clicked, this, &MainViewController::logout);

  languageInfoLabel_ = mainViewLabel(QString(), ClassicStyle::namedFont(QStringLiteral("Inter-Medium"), 14),
                                     SystemColor::SecondaryLabel, userInfoView_);
  languageInfoLabel_->setTextFormat(Qt::RichText);

  changeLanguageButton_ = new QPushButton(QStringLiteral("Change"), userInfoView_);
  changeLanguageButton_->setFont(SetupStyle::font(12, QFont::Medium));
  changeLanguageButton_->setFixedWidth(60);
  changeLanguageButton_->setAutoDefault(false);
  changeLanguageButton_->setAccessibleName(QStringLiteral("Change language"));
  connect(changeLanguageButton_, &QPushButton::clicked, this, &MainViewController::changeLanguageClicked);

  performanceLabel_ = mainViewLabel(QStringLiteral("Performance Mode: "),
                                    ClassicStyle::namedFont(QStringLiteral("Inter-Regular"), 14),
                                    SystemColor::SecondaryLabel, userInfoView_);
  performancePopUp_ = new QComboBox(userInfoView_);
  performancePopUp_->setFont(SetupStyle::font(12, QFont::Medium));
  performancePopUp_->setAccessibleName(QStringLiteral("Performance Mode"));
  performancePopUp_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  performanceLabel_->setBuddy(performancePopUp_);
  // Only the user's choice counts, not a selection made here.
  connect(performancePopUp_, &QComboBox::activated, this, [this] { performanceTierChanged(); });

  const QString processorKey = ModelManager::detectHardwareProcessorKey();
  const ProcessorModelMapping mapping = ModelManager::processorMapping(processorKey);
  // When both tiers map to the same size key on this processor, a choice between them would not
  // change the size, so the label and pop-up are hidden. The pop-up is still filled, as
  // selectStoredTier uses it either way.
  showPerformanceSelector_ = mapping.fastSizeKey != mapping.advancedSizeKey;
  // Both widgets already have a parent, so making them visible here marks them to appear with the
  // page and does not open them as windows of their own.
  performanceLabel_->setVisible(showPerformanceSelector_);
  performancePopUp_->setVisible(showPerformanceSelector_);
  performancePopUp_->clear();
  // The id is not stored with the item; mainViewTierId works it out from the name when the user
  // chooses.
  for (const auto& [id, name] : ModelManager::allTiers()) performancePopUp_->addItem(name);
  selectStoredTier();

  auto* column = new QVBoxLayout(userInfoView_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* accountRow = new QHBoxLayout;
  accountRow->setSpacing(12);
  accountRow->addWidget(userInfoLabel_, 1);
  accountRow->addWidget(logoutButton_, 0, Qt::AlignTop);
  column->addLayout(accountRow);
  auto* languageRow = new QHBoxLayout;
  // Zero spacing lets each gap in this row be set by hand: 8 before the button, 24 before the
  // performance label and 6 before its pop-up.
  languageRow->setSpacing(0);
  languageRow->addWidget(languageInfoLabel_, 0, Qt::AlignVCenter);
  languageRow->addSpacing(8);
  languageRow->addWidget(changeLanguageButton_, 0, Qt::AlignVCenter);
  languageRow->addSpacing(24);
  languageRow->addWidget(performanceLabel_, 0, Qt::AlignVCenter);
  languageRow->addSpacing(6);
  languageRow->addWidget(performancePopUp_, 0, Qt::AlignVCenter);
  languageRow->addStretch(1);
  column->addLayout(languageRow);
  column->addStretch(1);
}

// The cards start at "0" and get their real values from updateStats, which changes the value alone
// and leaves title, symbol and colour as configured here.
void MainViewController::buildStats() {
  statsLabel_ = mainViewLabel(QStringLiteral("Your Progress"),
                              ClassicStyle::namedFont(QStringLiteral("Satoshi-SemiBold"), 18), SystemColor::Label,
                              statsView_);
  statsLabel_->setFixedHeight(24);
  dictatedWordsCard_ = new StatCard(statsView_);
  dictatedWordsCard_->configure(QStringLiteral("Dictated Words"), QStringLiteral("0"), QStringLiteral("doc.text.fill"),
                                SetupStyle::system(SystemColor::Blue));
  savedMinutesCard_ = new StatCard(statsView_);
  savedMinutesCard_->configure(QStringLiteral("Saved Minutes"), QStringLiteral("0"), QStringLiteral("clock.fill"),
                               SetupStyle::system(SystemColor::Green));
  wpmCard_ = new StatCard(statsView_);
  // The desktop palette has no purple of its own: the usual light and dark pair.
  wpmCard_->configure(QStringLiteral("Dictated WPM"), QStringLiteral("0"), QStringLiteral("speedometer"),
                      ColorSpec::pair(qRgb(175, 82, 222), qRgb(191, 90, 242)));

  auto* column = new QVBoxLayout(statsView_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  column->addWidget(statsLabel_);
  // Each card takes 0.31 of the width: the first at the leading edge, the
  // second centred, the third at the trailing edge.
  auto* cards = new QHBoxLayout;
  cards->setSpacing(0);
  for (StatCard* card : {dictatedWordsCard_, savedMinutesCard_, wpmCard_}) {
    // Ignoring the cards' own width hints leaves the split to the stretch factors, so a longer
    // number does not make its card wider than the others.
    card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    // The factors add up to 62 + 7 + 62 + 7 + 62 = 200, and 62 / 200 = 0.31. In a row of 820
    // pixels that is about 254 for each card and 29 for each gap.
    if (card != dictatedWordsCard_) cards->addStretch(7);
    cards->addWidget(card, 62);
  }
  // The cards get the height that is left: 160 less 24 for the heading and 16 of spacing makes
  // 120.
  column->addLayout(cards, 1);
}

void MainViewController::buildSettingsStack() {
  // Made without a parent; the constructor adds it to the page after this method returns.
  settingsStackView_ = new QVBoxLayout;
  settingsStackView_->setSpacing(12);
  settingsStackView_->addWidget(micPermissionRow_);
  settingsStackView_->addWidget(axPermissionRow_);
  settingsStackView_->addWidget(mainViewSeparator(contentView_));
  settingsStackView_->addWidget(hotkeyRow_);
  settingsStackView_->addWidget(stickyKeyRow_);
  settingsStackView_->addWidget(mainViewSeparator(contentView_));
  // Comes on top of the stack's own spacing, so the card stands 24 pixels below the line instead
  // of 12.
  settingsStackView_->addSpacing(12);
  settingsStackView_->addWidget(smartFormattingCardView_);
  bottomRowStack_ = new QHBoxLayout;
  bottomRowStack_->setSpacing(16);
  // Both cards get the same horizontal policy, so that the equal stretch factors below can share
  // the width between them. Their vertical policies stay as the cards set them.
  customWordsView_->setSizePolicy(QSizePolicy::Preferred, customWordsView_->sizePolicy().verticalPolicy());
  ideExtensionView_->setSizePolicy(QSizePolicy::Preferred, ideExtensionView_->sizePolicy().verticalPolicy());
  // Top alignment lets each card keep its own height, with the upper edges level, when one is
  // taller than the other.
  bottomRowStack_->addWidget(customWordsView_, 1, Qt::AlignTop);
  bottomRowStack_->addWidget(ideExtensionView_, 1, Qt::AlignTop);
  settingsStackView_->addLayout(bottomRowStack_);
}

void MainViewController::setupActions() {
  // The reply is ignored, as the row does not follow it: applyPermissionState sets the row at
  // start and on each permissionStateChanged notification.
  micPermissionRow_->onAction = [] { PermissionCoordinator::shared().requestMicrophonePermission([](bool) {}); };
  axPermissionRow_->onAction = [] { PermissionCoordinator::shared().requestAccessibilityPermission(); };
  QPointer<MainViewController> self(this);
  // The delegate is looked up at the click and not captured, because the owner sets it after
  // construction, when these handlers already exist. It may also be cleared later, hence the test.
  hotkeyRow_->onAction = [self] {
    if (self && self->delegate) self->delegate->mainViewDidRequestSettings();
  };
  stickyKeyRow_->onAction = [self] {
    if (self && self->delegate) self->delegate->mainViewDidRequestStickyKeySettings();
  };
}

void MainViewController::observePermissions() {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  QPointer<MainViewController> self(this);
  observers_.emplace_back(center, center.addObserver(NotificationName::permissionStateChanged,
                                                     NotificationCenter::Delivery::MainQueue,
                                                     [self](const Notification&) {
                                                       if (self) self->applyPermissionState();
                                                     }));
}

// Reads both permissions whichever of them changed, so it can be called at any time and needs
// nothing from the notification.
void MainViewController::applyPermissionState() {
  PermissionCoordinator& permissions = PermissionCoordinator::shared();
  micPermissionRow_->setGranted(permissions.isMicrophoneAuthorized());
  axPermissionRow_->setGranted(permissions.isAccessibilityAuthorized());
}

// The fallback is for a binding that has no description. One that is present but empty counts as
// stored and would be shown as an empty name.
void MainViewController::refreshHotkeyDisplay() {
  // Without a stored text, the bound key in words: PC keyboards report no Fn
  // key, so the default binding has another name.
  hotkeyRow_->setKeyName(
      HotkeySettings::binding(HotkeyRole::pushToTalk).description.value_or(KeyDisplayName::pushToTalkKeyName()));
}

void MainViewController::refreshStickyKeyDisplay() {
  stickyKeyRow_->setKeyName(
      HotkeySettings::binding(HotkeyRole::handsFree).description.value_or(KeyListener::defaultStickyKeyDescription));
}

// Takes the state from the switch itself, so a direct call without a toggle just writes the
// current state again.
void MainViewController::muteSoundsToggled() { SoundManager::shared().setMuted(muteToggle_->isChecked()); }

// Also refreshes the account, language and tier, so a statsUpdated notification brings the whole
// user area up to date along with the three cards.
void MainViewController::updateStats() {
  dictatedWordsCard_->updateValue(QString::number(sessionManager_.dictatedWords()));
  savedMinutesCard_->updateValue(mainViewMinutesText(sessionManager_.savedMinutes()));
  wpmCard_->updateValue(QString::number(sessionManager_.dictatedWPM()));
  updateUserInfo();
}

// Besides the e-mail line this rewrites the language line and puts the pop-up back on the stored
// tier. It is run for statistics and for theme changes, where the colours inside the HTML have to
// be written anew.
void MainViewController::updateUserInfo() {
  const QColor label = mainViewColor(SystemColor::Label);
  userInfoLabel_->setText(mainViewRun(QStringLiteral("Logged in as "), QStringLiteral("Inter-Regular"), 14, label) +
                          mainViewRun(sessionManager_.userEmail(), QStringLiteral("Inter-SemiBold"), 14, label));
  updateLanguageInfo();
  selectStoredTier();
}

// Kept apart from updateUserInfo so that a language change can refresh this line without touching
// the pop-up. It shows the language that ModelManager holds, not the one last clicked.
void MainViewController::updateLanguageInfo() {
  languageInfoLabel_->setText(
      mainViewRun(QStringLiteral("Primary language: "), QStringLiteral("Inter-Regular"), 14,
                  mainViewColor(SystemColor::SecondaryLabel)) +
      mainViewRun(ModelManager::languageName(ModelManager::selectedLanguage()), QStringLiteral("Inter-SemiBold"), 14,
                  mainViewColor(SystemColor::Label)));
}

// Setting the text in code does not emit activated, so this cannot start a tier change. If the
// list has no item with that name, the selection stays as it was.
void MainViewController::selectStoredTier() {
  performancePopUp_->setCurrentText(ModelManager::tierDisplayName(ModelManager::readSelectedPerformanceTier()));
}

void MainViewController::logout() {
  // Counted before the test below, so a repeated request is recorded even while the alert is
  // already open.
  Telemetry::trackEvent(EventType::logoutAttempt);
  // Allows one alert at a time. The reference is a QPointer, so it also becomes null if the alert
  // is destroyed without finishing, and a later request can open a new one.
  if (logoutAlert_) return;
  auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Sign Out"), QStringLiteral("Sign Out"),
                                QMessageBox::NoButton, window());
  alert->setInformativeText(
      QStringLiteral("Are you sure you want to sign out? You'll need to sign in again to use the app."));
  QPushButton* signOut = alert->addButton(QStringLiteral("Sign Out"), QMessageBox::AcceptRole);
  alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  // Makes Sign Out the button that the Enter key presses.
  alert->setDefaultButton(signOut);
  alert->setWindowModality(Qt::WindowModal);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  logoutAlert_ = alert;
  QPointer<MainViewController> self(this);
  // The clicked button is compared because the result code of a message box with custom buttons
  // has no fixed meaning. Any outcome other than Sign Out, such as Cancel, ends here without a
  // request. The reference is cleared first, so no alert is recorded when the delegate acts.
  connect(alert, &QMessageBox::finished, this, [self, alert, signOut] {
    if (!self) return;
    self->logoutAlert_ = nullptr;
    if (alert->clickedButton() != signOut) return;
    Telemetry::trackEvent(EventType::logoutConfirm);
    if (self->delegate) self->delegate->mainViewDidRequestLogout();
  });
  // Returns at once; the answer comes later through the handler above.
  alert->open();
}

// The three references are QPointers, so these return null once the object is deleted, even where
// no handler cleared them.
LanguageChangeSheet* MainViewController::languageSheet() const { return languageSheetRef_; }
ModelDownloadSheet* MainViewController::downloadSheet() const { return downloadSheetRef_; }
QMessageBox* MainViewController::logoutAlert() const { return logoutAlert_; }

// window() gives the view itself when it has no parent, so the result can be used without a test.
// Qt counts a minimised window as visible.
bool MainViewController::hasWindow() const { return window()->isVisible(); }

void MainViewController::changeLanguageClicked() {
  Telemetry::trackEvent(EventType::languageChangeClicked);
  // A sheet left from an earlier click is replaced. It is deleted from the event loop and not
  // here, as one of its own calls may still be running.
  if (languageSheetRef_) languageSheetRef_->deleteLater();
  auto* sheet = new LanguageChangeSheet(window());
  QPointer<MainViewController> self(this);
  sheet->onLanguageSelected = [self](const QString& code, const QString& modelId, bool needsDownload) {
    if (self) self->languageSelected(code, modelId, needsDownload);
  };
  // Stored before the window test, so languageSheet() gives the prepared sheet even when it is not
  // shown. Such a sheet stays until the next click or until its parent window is destroyed.
  languageSheetRef_ = sheet;
  if (!hasWindow()) return;
  connect(sheet, &QDialog::finished, this, [self, sheet] {
    sheet->deleteLater();
    // By the time an old sheet finishes, a newer one may be stored here; the comparison keeps that
    // newer reference.
    if (self && self->languageSheetRef_ == sheet) self->languageSheetRef_ = nullptr;
  });
  sheet->open();
}

void MainViewController::languageSelected(const QString& languageCode, const QString& modelId, bool needsDownload) {
  QPointer<MainViewController> self(this);
  if (needsDownload) {
    // Nothing is stored until the download completes. No cancel handler is passed, since the
    // language line still shows the old language and has nothing to undo. The code is captured by
    // value because the reference parameter does not outlive this call.
    presentDownloadSheet(modelId, [self, languageCode](const QString& completedModel) {
      if (self) self->applyLanguageChange(languageCode, completedModel);
    });
  } else {
    applyLanguageChange(languageCode, modelId);
  }
}

// Shared end of both language paths. The manager is updated first, because updateLanguageInfo
// reads the language back from it. modelId serves the choice of the Whisper language code and the
// event; setLanguageAndModel gets the language alone.
void MainViewController::applyLanguageChange(const QString& languageCode, const QString& modelId) {
  ModelManager::shared().setLanguageAndModel(languageCode);
  WhisperBridge::setLanguage(ModelManager::whisperLanguageCode(languageCode, modelId));
  // There may be no dictation object; the settings are then stored without a model being
  // reinitialised.
  if (Dictation* dictation = Dictation::shared()) dictation->reinitializeModel();
  // Reports the new language, model and tier to the service.
  sessionManager_.updateUserProfile(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  updateLanguageInfo();
  Telemetry::trackEvent(EventType::languageChanged, {{QStringLiteral("language_code"), languageCode},
                                                     {QStringLiteral("model_id"), modelId},
                                                     {QStringLiteral("source"), QStringLiteral("dashboard")}});
}

void MainViewController::performanceTierChanged() {
  const QString selectedTier = mainViewTierId(performancePopUp_->currentText());
  const QString storedTier = ModelManager::readSelectedPerformanceTier();
  // activated is also emitted when the user picks the current item again; that must not load the
  // model or send an event.
  if (selectedTier == storedTier) return;
  // Kept for the cancel handler below, since the pop-up already shows the new choice while the
  // download runs.
  previousTier_ = storedTier;
  // The model depends on language, processor and tier together, so the chosen tier is combined
  // with the current language.
  const QString modelId = ModelManager::modelIdForLanguage(ModelManager::selectedLanguage(),
                                                           ModelManager::detectHardwareProcessorKey(), selectedTier);
  if (ModelManager::shared().isModelAvailable(modelId)) {
    applyPerformanceTierChange(selectedTier, modelId);
    return;
  }
  QPointer<MainViewController> self(this);
  // Until completion the stored tier is unchanged. On cancel the pop-up alone is put back: with
  // the fast tier stored and another one chosen, it returns to the display name of the fast tier.
  presentDownloadSheet(
      modelId,
      [self, selectedTier](const QString& completedModel) {
        if (self) self->applyPerformanceTierChange(selectedTier, completedModel);
      },
      [self] {
        if (self) self->performancePopUp_->setCurrentText(ModelManager::tierDisplayName(self->previousTier_));
      });
}

// Runs the same steps as applyLanguageChange, with the tier in place of the language. The pop-up
// needs no update, as the user's choice set it.
void MainViewController::applyPerformanceTierChange(const QString& tier, const QString& modelId) {
  ModelManager::shared().setPerformanceTierAndUpdateModel(tier);
  // The language is the same as before, but its Whisper code is worked out from the model too, so
  // it is set again for the new one.
  WhisperBridge::setLanguage(ModelManager::whisperLanguageCode(ModelManager::selectedLanguage(), modelId));
  if (Dictation* dictation = Dictation::shared()) dictation->reinitializeModel();
  sessionManager_.updateUserProfile(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  Telemetry::trackEvent(EventType::performanceChanged, {{QStringLiteral("tier"), tier},
                                                        {QStringLiteral("model_id"), modelId},
                                                        {QStringLiteral("source"), QStringLiteral("dashboard")}});
}

void MainViewController::presentDownloadSheet(const QString& modelId,
                                               std::function<void(const QString&)> onCompleted,
                                               std::function<void()> onCancelled) {
  // One download sheet is kept at a time; an earlier one is dropped before its successor is
  // stored.
  if (downloadSheetRef_) downloadSheetRef_->deleteLater();
  auto* sheet = new ModelDownloadSheet(modelId, window());
  // The sheet's callback has no argument, so the model id is copied into it and handed on to the
  // caller. Calling an empty std::function throws, hence the test.
  sheet->onCompleted = [onCompleted = std::move(onCompleted), modelId] {
    if (onCompleted) onCompleted(modelId);
  };
  // May be empty, as it is for a language change, which passes no cancel handler.
  sheet->onCancelled = std::move(onCancelled);
  downloadSheetRef_ = sheet;
  // Without a window on screen nothing is shown and nothing downloads.
  if (!hasWindow()) return;
  QPointer<MainViewController> self(this);
  // Connected before the download starts, so that even a sheet that finishes at once is deleted
  // and its reference cleared.
  connect(sheet, &QDialog::finished, this, [self, sheet] {
    sheet->deleteLater();
    if (self && self->downloadSheetRef_ == sheet) self->downloadSheetRef_ = nullptr;
  });
  sheet->startDownload();
}
