/*
 * Runs the onboarding page where the user grants microphone and accessibility access, sets keys,
 * tries dictation and finishes. The constructor builds the page, wires the rows and subscribes to
 * notifications; after that, handlers read the current state from the shared services and push it
 * into the widgets. Finishing needs both permissions and a completed dictation test. When only the
 * test is missing, the second attempt offers a restart, which starts a waiting process before this
 * one quits.
 */
#include "ui/classic/customize_screen.h"

#include "account/user_session_manager.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "dictation/dictation.h"
#include "keyboard/hotkey_settings.h"
#include "keyboard/key_display_name.h"
#include "keyboard/key_listener.h"
#include "core/onboarding_flow_config.h"
#include "onboarding/onboarding_settings.h"
#include "platform/base/clock.h"
#include "platform/process/relaunch.h"
#include "recognition/model_manager.h"
#include "recognition/whisper_bridge.h"
#include "ui/classic/classic_rows.h"
#include "ui/classic/classic_style.h"
#include "ui/classic/smart_formatting_card.h"
#include "ui/kit/theme.h"
#include "ui/keyboard/key_binding_settings_view_controller.h"
#include "ui/keyboard/key_binding_window_presenter.h"
#include "ui/keyboard/sticky_key_settings_view_controller.h"
#include "ui/onboarding/permission_coordinator.h"
#include "ui/setup/setup_cards.h"
#include "ui/setup/setup_style.h"
#include "ui/setup/support_view.h"
#include "ui/setup/test_dictation_view.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <memory>

#include <unistd.h>

namespace {

// Shared by the banner, the card, the button row and the support box, so their edges line up.
constexpr int customizeCardWidth = 920;

// The model banner: blue while downloading, orange after a failure.
class CustomizeBannerFrame : public QWidget {
 public:
  using QWidget::QWidget;

  void setTint(SystemColor tint) {
    tint_ = tint;
    update();
  }

 protected:
  // One tint gives both colours: 0.3 for the border and a fainter 0.1 for the fill.
  void paintEvent(QPaintEvent*) override {
    ClassicStyle::paintFrame(this, SetupStyle::system(tint_, 0.3), SetupStyle::system(tint_, 0.1), 8);
  }

 private:
  SystemColor tint_ = SystemColor::Blue;
};

// A line one pixel high that resolves the separator colour at each paint instead of storing it.
class CustomizeSeparatorLine : public QWidget {
 public:
  explicit CustomizeSeparatorLine(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), SetupStyle::color(SetupStyle::system(SystemColor::Separator)));
  }
};


}  // namespace

// The widgets are created without a parent and get one when buildPage puts them into layouts, so a
// widget added here must also be placed there.
CustomizeScreen::CustomizeScreen(QWidget* parent)
    : ClassicOnboardingScreen(parent),
      sessionManager_(UserSessionManager::shared()),
      scrollView_(new QScrollArea),
      contentView_(new QWidget),
      cardView_(new ClassicFrame(SetupStyle::system(SystemColor::Separator, 0.3), 16)),
      titleLabel_(ClassicStyle::label(QStringLiteral("Let's personalize Zoved for you"),
                                      SetupStyle::font(28, QFont::Bold))),
      backButton_(ClassicStyle::button(QStringLiteral("Back"), 100, SetupStyle::font(14))),
      finishButton_(ClassicStyle::button(QStringLiteral("Finish"), 120, SetupStyle::font(14))),
      micPermissionRow_(new PermissionRowView(QStringLiteral("mic.fill"), QStringLiteral("Microphone Access"),
                                              QStringLiteral("Required to hear you speak for transcribing."),
                                              QStringLiteral("Grant"))),
      axPermissionRow_(new PermissionRowView(QStringLiteral("hand.raised.fill"), QStringLiteral("Accessibility Access"),
                                             QStringLiteral("Required for Zoved to type text directly into your apps."),
                                             QStringLiteral("Grant"))),
      hotkeyRow_(new HotkeyRowView),
      stickyKeyRow_(new StickyKeyRowView),
      customWordsView_(new CustomWordsView),
      smartFormattingRow_(new SmartFormattingCardView),
      testDictationView_(new TestDictationView),
      supportView_(new SupportView),
      modelStatusBanner_(new CustomizeBannerFrame),
      modelStatusLabel_(ClassicStyle::label(QStringLiteral("Downloading speech model..."), SetupStyle::font(13))),
      modelStatusButton_(new QPushButton(useDefaultModelTitle)) {
  smartFormattingRow_->analyticsSource = QStringLiteral("onboarding");
  // Both steps of a restart are held as replaceable functions, so relaunchApp can run without
  // really starting a process or quitting.
  startRelaunch = [](pid_t pid, const QString& program, const QStringList& arguments) {
    return Relaunch::startAfterExit(pid, program, arguments);
  };
  terminateApplication = [] { QCoreApplication::quit(); };

  // This page sits on the window background; its card on the control one.
  const auto fill = [this] {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, SetupStyle::color(SetupStyle::system(SystemColor::WindowBackground)));
    setPalette(palette);
  };
  // The base constructor has already connected a fill with the control background on this same
  // widget. Qt calls slots in the order they were connected, so this one has to be connected later
  // for its colour to win.
  connect(&Theme::shared(), &Theme::appearanceChanged, this, fill);
  fill();

  buildPage();
  // Has to follow buildPage, which creates the spacers and the layout that this changes.
  placeCard(false);
  setupActions();
  startPermissionPolling();
  // These three calls show the present state; later changes arrive through the notifications.
  updatePermissionRows();
  refreshHotkeyDisplay();
  refreshStickyKeyDisplay();

  NotificationCenter& center = NotificationCenter::defaultCenter();
  QPointer<CustomizeScreen> self(this);
  // Registers a handler and keeps its registration in observers_. Delivery goes through the main
  // queue, so the handler checks the QPointer first and does nothing once the screen is gone.
  const auto observe = [&](const QString& name, std::function<void(CustomizeScreen&, const Notification&)> handle) {
    observers_.emplace_back(center, center.addObserver(name, NotificationCenter::Delivery::MainQueue,
                                                       [self, handle](const Notification& n) {
                                                         if (self) handle(*self, n);
                                                       }));
  };
  observe(NotificationName::dictationAppStateChanged,
          [](CustomizeScreen& s, const Notification&) { s.appStateDidChange(); });
  // Read after subscribing, so a state reached before this point is shown as well and no change
  // falls in between.
  updateTestViewForCurrentState();
  // Both key rows refresh on each binding change, whichever key it was, because neither handler
  // looks at the notification's contents.
  observe(NotificationName::keyBindingDidChange,
          [](CustomizeScreen& s, const Notification&) { s.refreshHotkeyDisplay(); });
  observe(NotificationName::keyBindingDidChange,
          [](CustomizeScreen& s, const Notification&) { s.refreshStickyKeyDisplay(); });
  // One handler serves both outcomes and tells them apart by the notification's name.
  for (const QString& name : {NotificationName::modelDownloadCompleted, NotificationName::modelDownloadFailed}) {
    observe(name, [](CustomizeScreen& s, const Notification& n) { s.modelDownloadStatusChanged(n.name); });
  }
  logger_.debug(QStringLiteral("CustomizeScreen loaded"));
}

CustomizeScreen::~CustomizeScreen() = default;

QString CustomizeScreen::screenId() const { return QString(OnboardingFlowConfig::ScreenID::customize); }

void CustomizeScreen::buildPage() {
  // The card does not shrink: 920 px plus a 20 px margin on each side needs 960, and a narrower
  // window has to scroll sideways.
  ClassicStyle::fillWithScrollArea(this, scrollView_, contentView_, Qt::ScrollBarAsNeeded);

  contentLayout_ = new QVBoxLayout(contentView_);
  contentLayout_->setContentsMargins(20, 60, 20, 40);
  // Without automatic spacing each gap is an explicit item, so placeCard can set the distance
  // between title and card exactly and a hidden banner leaves nothing behind.
  contentLayout_->setSpacing(0);

  auto* headerView = new QWidget;
  headerView->setFixedHeight(70);
  auto* headerLayout = new QHBoxLayout(headerView);
  headerLayout->setContentsMargins(0, 10, 0, 10);
  headerLayout->addWidget(new BrandingHeaderView, 0, Qt::AlignHCenter);
  contentLayout_->addWidget(headerView);
  contentLayout_->addSpacing(40);
  contentLayout_->addWidget(titleLabel_, 0, Qt::AlignHCenter);

  // The layout owns the spacer; the member is kept because placeCard resizes it.
  titleToBanner_ = new QSpacerItem(0, 36, QSizePolicy::Minimum, QSizePolicy::Fixed);
  contentLayout_->addSpacerItem(titleToBanner_);
  modelStatusBanner_->setFixedSize(customizeCardWidth, 44);
  auto* bannerLayout = new QHBoxLayout(modelStatusBanner_);
  bannerLayout->setContentsMargins(16, 0, 16, 0);
  bannerLayout->addWidget(modelStatusLabel_, 0, Qt::AlignVCenter);
  bannerLayout->addStretch(1);
  modelStatusButton_->setFont(SetupStyle::font(12));
  modelStatusButton_->setAutoDefault(false);
  modelStatusButton_->hide();
  bannerLayout->addWidget(modelStatusButton_, 0, Qt::AlignVCenter);
  // Stays hidden until willAppear finds the model unavailable or a failed download is announced.
  modelStatusBanner_->hide();
  contentLayout_->addWidget(modelStatusBanner_, 0, Qt::AlignHCenter);
  bannerToCard_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
  contentLayout_->addSpacerItem(bannerToCard_);

  cardView_->setFixedWidth(customizeCardWidth);
  auto* shadow = new QGraphicsDropShadowEffect(cardView_);
  // An opacity of 0.08 is 20.4 on the 0 to 255 scale, rounded to 20.
  shadow->setColor(QColor(0, 0, 0, qRound(0.08 * 255)));
  shadow->setOffset(0, 4);
  shadow->setBlurRadius(20);
  cardView_->setGraphicsEffect(shadow);
  auto* stackView = new QVBoxLayout(cardView_);
  stackView->setContentsMargins(40, 40, 40, 40);
  stackView->setSpacing(16);
  // This is the order from top to bottom; the two lines set the permissions, the settings and the
  // dictation test apart.
  for (QWidget* item : std::initializer_list<QWidget*>{micPermissionRow_, axPermissionRow_, new CustomizeSeparatorLine,
                                                       hotkeyRow_, stickyKeyRow_, customWordsView_, smartFormattingRow_,
                                                       new CustomizeSeparatorLine, testDictationView_}) {
    stackView->addWidget(item);
  }
  contentLayout_->addWidget(cardView_, 0, Qt::AlignHCenter);
  contentLayout_->addSpacing(30);

  auto* buttonRow = new QWidget;
  buttonRow->setFixedWidth(customizeCardWidth);
  auto* buttonLayout = new QHBoxLayout(buttonRow);
  buttonLayout->setContentsMargins(0, 0, 0, 0);
  buttonLayout->addWidget(backButton_);
  // The stretch between them keeps Back at the left edge and Finish at the right.
  buttonLayout->addStretch(1);
  buttonLayout->addWidget(finishButton_);
  contentLayout_->addWidget(buttonRow, 0, Qt::AlignHCenter);
  contentLayout_->addSpacing(20);

  auto* supportHolder = new QWidget;
  supportHolder->setFixedWidth(customizeCardWidth);
  auto* supportLayout = new QHBoxLayout(supportHolder);
  supportLayout->setContentsMargins(20, 0, 20, 0);
  supportLayout->addWidget(supportView_);
  contentLayout_->addWidget(supportHolder, 0, Qt::AlignHCenter);
  contentLayout_->addStretch(1);

  connect(backButton_, &QPushButton::clicked, this, &CustomizeScreen::backClicked);
  connect(finishButton_, &QPushButton::clicked, this, &CustomizeScreen::finishClicked);
  connect(modelStatusButton_, &QPushButton::clicked, this, &CustomizeScreen::useDefaultModelClicked);
}

// Gives each row its action. The actions hold the screen through a QPointer and return early when
// it is gone.
void CustomizeScreen::setupActions() {
  QPointer<CustomizeScreen> self(this);
  micPermissionRow_->onAction = [self] {
    if (!self) return;
    // An unset isModelReady counts as ready. When it answers no, the alert takes the place of the
    // permission request.
    if (self->isModelReady && !self->isModelReady()) {
      self->showModelNotReadyAlert();
      return;
    }
    PermissionCoordinator& permissions = PermissionCoordinator::shared();
    // With access already there, neither the event nor the request goes out.
    if (permissions.isMicrophoneAuthorized()) return;
    Telemetry::trackEvent(EventType::microphonePermissionRequestClicked);
    // The answer is ignored here because the row follows permissionStateChanged instead.
    permissions.requestMicrophonePermission([](bool) {});
  };
  // This request does not depend on the speech model, so it has no readiness check.
  axPermissionRow_->onAction = [self] {
    if (!self) return;
    Telemetry::trackEvent(EventType::accessibilityPermissionRequestClicked);
    PermissionCoordinator::shared().requestAccessibilityPermission();
  };
  hotkeyRow_->onAction = [self] {
    if (!self) return;
    Telemetry::trackEvent(EventType::hotkeyChangeDialogOpened);
    // The dialog is remembered so that refreshHotkeyDisplay can close it once a binding changes.
    self->presentKeyWindow(KeyBindingWindowPresenter::present(
        QStringLiteral("Change Push-to-talk Key"), [] { return new KeyBindingSettingsViewController(); }));
  };
  stickyKeyRow_->onAction = [self] {
    if (!self) return;
    Telemetry::trackEvent(EventType::stickyKeyChangeDialogOpened);
    self->presentKeyWindow(KeyBindingWindowPresenter::present(QStringLiteral("Change Hands-free Key"), [] {
      return new StickyKeySettingsViewController(HotkeyRole::handsFree);
    }));
  };
}

// Starts no timer of its own; it registers one more observer next to those of the constructor.
void CustomizeScreen::startPermissionPolling() {
  // The coordinator re-reads the permissions; the screen only follows.
  NotificationCenter& center = NotificationCenter::defaultCenter();
  QPointer<CustomizeScreen> self(this);
  observers_.emplace_back(center, center.addObserver(NotificationName::permissionStateChanged,
                                                     NotificationCenter::Delivery::MainQueue,
                                                     [self](const Notification&) {
                                                       if (self) self->updatePermissionRows();
                                                     }));
}

// Reads both permissions afresh each time, so it can be called at any moment and in any number.
void CustomizeScreen::updatePermissionRows() {
  const PermissionCoordinator& permissions = PermissionCoordinator::shared();
  micPermissionRow_->setGranted(permissions.isMicrophoneAuthorized());
  axPermissionRow_->setGranted(permissions.isAccessibilityAuthorized());
}

// Remembers an opened key dialog without owning it. Entries whose dialog has been deleted are
// dropped first, so the list does not grow with each opening. A null `dialog` is stored too, but
// readers skip it and the next call removes it.
void CustomizeScreen::presentKeyWindow(QDialog* dialog) {
  std::erase_if(presented_, [](const QPointer<QDialog>& d) { return d.isNull(); });
  presented_.emplace_back(dialog);
}

std::vector<QDialog*> CustomizeScreen::presentedKeyWindows() const {
  std::vector<QDialog*> open;
  for (const QPointer<QDialog>& dialog : presented_) {
    // A dialog can be closed and not yet deleted, so a live pointer alone does not mean it is
    // open.
    if (dialog && dialog->isVisible()) open.push_back(dialog);
  }
  return open;
}

// Finds the dialog by the type of controller among its children, as the list does not record which
// key a dialog is for. Only the first visible match is closed.
template <typename Controller>
void CustomizeScreen::dismissPresented() {
  for (const QPointer<QDialog>& dialog : presented_) {
    if (dialog && dialog->isVisible() && dialog->findChild<Controller*>()) {
      dialog->close();
      return;
    }
  }
}

void CustomizeScreen::refreshHotkeyDisplay() {
  // Without a stored text, the bound key in words (PC keyboards report no
  // Fn key, so the default binding has another name).
  hotkeyRow_->setKeyName(
      HotkeySettings::binding(HotkeyRole::pushToTalk).description.value_or(KeyDisplayName::pushToTalkKeyName()));
  // A changed binding means the choice has been made, so its dialog goes. Since both refreshes run
  // on every change, setting one key also closes an open dialog for the other.
  dismissPresented<KeyBindingSettingsViewController>();
}

void CustomizeScreen::refreshStickyKeyDisplay() {
  // The fallback covers only an absent description; an empty one passes through and the row shows
  // "Fn" for it.
  stickyKeyRow_->setKeyName(
      HotkeySettings::binding(HotkeyRole::handsFree).description.value_or(KeyListener::defaultStickyKeyDescription));
  dismissPresented<StickyKeySettingsViewController>();
}

void CustomizeScreen::appStateDidChange() { updateTestViewForCurrentState(); }

// Maps the speech engine's state to the loading, error or ready look of the test view. It reads
// the state itself, so callers need not know what changed.
void CustomizeScreen::updateTestViewForCurrentState() {
  Dictation* dictation = Dictation::shared();
  // Without a Dictation object there is no state to ask for, which is shown as loading rather than
  // as an error.
  if (!dictation) {
    testDictationView_->showLoadingState(QStringLiteral("Starting speech engine..."));
    return;
  }
  // There is no default case, so a compiler that checks enum switches can point out a new
  // AppState. Recording and processing count as ready, so the view keeps its ready look while the
  // user dictates.
  switch (dictation->appState()) {
    case AppState::loading:
      testDictationView_->showLoadingState(QStringLiteral("Initializing speech engine..."));
      return;
    case AppState::initializationFailed:
      testDictationView_->showErrorState(QStringLiteral("Speech engine failed to load. Please restart the app."));
      return;
    case AppState::ready:
    case AppState::recording:
    case AppState::processing:
      testDictationView_->showReadyState();
      return;
  }
}

// Asks for the same three conditions as finishClicked, which reads them one by one to name what is
// missing. A new requirement has to go into both.
bool CustomizeScreen::canProceed() const {
  const PermissionCoordinator& permissions = PermissionCoordinator::shared();
  return permissions.isMicrophoneAuthorized() && permissions.isAccessibilityAuthorized() &&
         testDictationView_->isComplete();
}

// Reads again what may have changed while the screen was not showing. An unavailable model is
// presented as still downloading; the failed look comes only with modelDownloadFailed.
void CustomizeScreen::willAppear() {
  Telemetry::trackEvent(EventType::onboardingCustomizeViewLoaded);
  if (ModelManager::shared().isModelAvailable(ModelManager::readSelectedModelId())) {
    hideModelStatusBanner();
  } else {
    showModelStatusBanner(true);
  }
  updatePermissionRows();
  updateTestViewForCurrentState();
}

// --- the model banner ---------------------------------------------------------

void CustomizeScreen::placeCard(bool underBanner) {
  // With the banner, title and card are 20 + 44 + 16 = 80 px apart; without it, the hidden banner
  // counts for nothing and 36 + 0 remain.
  cardFollowsBanner_ = underBanner;
  titleToBanner_->changeSize(0, underBanner ? 20 : 36, QSizePolicy::Minimum, QSizePolicy::Fixed);
  bannerToCard_->changeSize(0, underBanner ? 16 : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
  // Resizing a spacer does not tell its layout; without this the old gaps could stay until
  // something else causes a new pass.
  contentLayout_->invalidate();
}

// Shows the banner in one of two looks: `downloading` true is a blue notice without a button,
// false an orange one that offers the default model. Text, button and tint are set in both cases,
// so it can switch from one look to the other.
void CustomizeScreen::showModelStatusBanner(bool downloading) {
  modelStatusBanner_->show();
  placeCard(true);
  // The cast holds because the constructor creates modelStatusBanner_ as a CustomizeBannerFrame.
  auto* banner = static_cast<CustomizeBannerFrame*>(modelStatusBanner_);
  if (downloading) {
    modelStatusLabel_->setText(QStringLiteral("Downloading speech model... Please wait."));
    modelStatusButton_->hide();
    banner->setTint(SystemColor::Blue);
  } else {
    modelStatusLabel_->setText(QStringLiteral("Model download failed."));
    modelStatusButton_->show();
    banner->setTint(SystemColor::Orange);
  }
}

void CustomizeScreen::hideModelStatusBanner() {
  modelStatusBanner_->hide();
  placeCard(false);
}

void CustomizeScreen::modelDownloadStatusChanged(const QString& notificationName) {
  // A finished download also refreshes the test view; a failed one leaves that view as it is.
  if (notificationName == NotificationName::modelDownloadCompleted) {
    hideModelStatusBanner();
    updateTestViewForCurrentState();
  } else if (notificationName == NotificationName::modelDownloadFailed) {
    showModelStatusBanner(false);
  }
}

// Runs from the banner's button and from the alert about a model that is not ready.
void CustomizeScreen::useDefaultModelClicked() {
  logger_.info(QStringLiteral("User selected fallback to default model"));
  const QString fallbackId = ModelManager::config().defaults.fallbackModel;
  // reinitializeModel takes no arguments, so the model id and the language are both set before it
  // is called.
  ModelManager::shared().setSelectedModelId(fallbackId);
  WhisperBridge::setLanguage(ModelManager::whisperLanguageCode(QStringLiteral("en"), fallbackId));
  // With no Dictation object there is nothing to reload, and the selection set above is all that
  // happens.
  if (Dictation* dictation = Dictation::shared()) dictation->reinitializeModel();
  hideModelStatusBanner();
  // The owner's hook is optional. A copy runs, so it may replace itself.
  if (auto action = onFallbackModelSelected) action();
  Telemetry::trackEvent(EventType::modelFallbackSelected,
                        {{QStringLiteral("fallback_model_id"), fallbackId},
                         {QStringLiteral("reason"), QStringLiteral("download_failed")},
                         {QStringLiteral("screen"), screenId()}});
}

// --- back and finish -----------------------------------------------------------

void CustomizeScreen::keyPressEvent(QKeyEvent* event) {
  // Return finishes, as the default button would, unless a child used it.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    // Enter on the keypad carries KeypadModifier, which the condition masks out, so it finishes
    // too. Return together with Shift or Ctrl goes on to the base class.
    finishClicked();
    return;
  }
  ClassicOnboardingScreen::keyPressEvent(event);
}

void CustomizeScreen::backClicked() {
  logger_.debug(QStringLiteral("Back clicked"));
  runOnBack();
}

// Decides between completing and one of two alerts, and reports every press with what was missing.
// With only the microphone granted, the result is "blocked" and the missing steps are
// "accessibility" and "test".
void CustomizeScreen::finishClicked() {
  // Comes before the checks, so it also happens when finishing is blocked.
  smartFormattingRow_->flushCloudAPIKey();
  const PermissionCoordinator& permissions = PermissionCoordinator::shared();
  // Each condition is read once, so the reported event and the decision below cannot disagree.
  const bool mic = permissions.isMicrophoneAuthorized();
  const bool ax = permissions.isAccessibilityAuthorized();
  const bool test = testDictationView_->isComplete();
  QStringList missing;
  if (!mic) missing << QStringLiteral("microphone");
  if (!ax) missing << QStringLiteral("accessibility");
  if (!test) missing << QStringLiteral("test");
  Telemetry::trackEvent(
      EventType::onboardingCustomizeFinishClicked,
      {{QStringLiteral("result"), missing.isEmpty() ? QStringLiteral("success") : QStringLiteral("blocked")},
       {QStringLiteral("missing_steps"), missing}});
  // Returns before the counter below, so a press with a permission missing does not bring the
  // restart offer closer.
  if (!mic || !ax) {
    showCompletionAlert(mic, ax, test);
    return;
  }
  if (test) {
    runOnComplete();
    return;
  }
  // Counts presses where only the test is missing. The first gives 1 and lists the open step; the
  // second gives 2 and offers the restart, as does each one after it.
  ++dictationOnlyFailCount_;
  if (dictationOnlyFailCount_ >= 2) {
    showDictationNotWorkingAlert();
  } else {
    showCompletionAlert(true, true, false);
  }
}

// --- alerts --------------------------------------------------------------------

QMessageBox* CustomizeScreen::alert() const { return alert_; }

QMessageBox* CustomizeScreen::openAlert(QMessageBox* box) {
  // One alert at a time: a new one replaces one still up.
  if (alert_) alert_->close();
  // The box deletes itself when closed, so it must be on the heap and callers must not keep the
  // pointer beyond that.
  box->setAttribute(Qt::WA_DeleteOnClose);
  alert_ = box;
  // open() returns at once instead of waiting for an answer, so the choices are handled through
  // the buttons' signals.
  box->open();
  return box;
}

// The flags tell what is done, so each false one adds a line. Passing true, true, false lists the
// dictation test alone.
void CustomizeScreen::showCompletionAlert(bool mic, bool ax, bool test) {
  QStringList lines;
  if (!mic) lines << QString::fromUtf8("• Microphone Access");
  if (!ax) lines << QString::fromUtf8("• Accessibility Access");
  if (!test) lines << QString::fromUtf8("• Give it a try (Dictation Test)");
  auto* box = new QMessageBox(QMessageBox::Warning, setupIncompleteTitle, setupIncompleteTitle, QMessageBox::Ok, this);
  box->setInformativeText(
      QStringLiteral("Please complete these steps to make sure Zoved is setup for you:\n\n") +
      lines.join(QLatin1Char('\n')) +
      QStringLiteral(
          "\n\nIf you are stuck or something is not working, please reach out to support using the box below."));
  openAlert(box);
}

void CustomizeScreen::showDictationNotWorkingAlert() {
  auto* box = new QMessageBox(QMessageBox::Information, dictationNotWorkingTitle, dictationNotWorkingTitle,
                              QMessageBox::NoButton, this);
  box->setInformativeText(QString::fromUtf8(
      "This can happen when permissions are freshly granted — the system sometimes needs a quick restart of the app "
      "to fully activate them.\n\nWould you like to restart Zoved? It only takes a moment."));
  QPushButton* restart = box->addButton(restartButtonTitle, QMessageBox::AcceptRole);
  // Has no handler, because closing the box is all it needs to do.
  box->addButton(keepTryingButtonTitle, QMessageBox::RejectRole);
  // Return in the box therefore restarts.
  box->setDefaultButton(restart);
  QPointer<CustomizeScreen> self(this);
  connect(restart, &QPushButton::clicked, this, [self] {
    if (self) self->relaunchApp();
  });
  openAlert(box);
}

void CustomizeScreen::showModelNotReadyAlert() {
  auto* box = new QMessageBox(QMessageBox::Information, modelNotReadyTitle, modelNotReadyTitle, QMessageBox::NoButton,
                              this);
  box->setInformativeText(QStringLiteral("The speech model is still downloading. You can wait for it to complete, or "
                                         "use the default English model instead."));
  // Waiting is the default and only closes the box, so Return does not switch the model.
  box->setDefaultButton(box->addButton(waitButtonTitle, QMessageBox::AcceptRole));
  QPushButton* useDefault = box->addButton(useDefaultModelTitle, QMessageBox::ActionRole);
  QPointer<CustomizeScreen> self(this);
  connect(useDefault, &QPushButton::clicked, this, [self] {
    // Takes the same path as the banner's button, so both ways of choosing the default model have
    // the same effect.
    if (self) self->useDefaultModelClicked();
  });
  openAlert(box);
}

// --- the restart ---------------------------------------------------------------

void CustomizeScreen::relaunchApp() {
  // The application ends once the attempt has gone out (quitting drops
  // requests in flight), or two seconds on; the new process waits for it.
  struct Ending {
    // Set when the event's callback runs, whether or not the sending succeeded.
    bool sent = false;
    // Stays false when the new process could not be started, and then nothing here quits the
    // application.
    bool started = false;
    // The callback and the time limit can both arrive; this lets only the first one quit.
    bool done = false;
    std::function<void()> terminate;
    // Quits once a process has started and either the event is out or `force` is set. If the
    // callback comes before the start, `started` is still false and the call does nothing; the one
    // made right after the start then finds `sent` true and quits.
    void end(bool force) {
      if (!started || done || !(sent || force)) return;
      done = true;
      if (terminate) terminate();
    }
  };
  // Shared, because the callback and the timer run after this function has returned.
  auto ending = std::make_shared<Ending>();
  // Copied, so ending the application does not need the screen to be alive.
  ending->terminate = terminateApplication;
  Telemetry::sendEvent(EventType::appRelaunchAttempt,
                       {{QStringLiteral("reason"), QStringLiteral("dictation_test_failed_onboarding")},
                        {QStringLiteral("attempt_count"), static_cast<qint64>(dictationOnlyFailCount_)}},
                       [ending](bool) {
                         ending->sent = true;
                         ending->end(false);
                       });
  sessionManager_.completeOnboarding();
  OnboardingSettings& settings = OnboardingSettings::shared();
  // Set before the attempt, so the mark is in place when the new process runs; a failed start
  // takes it back.
  settings.setRelaunchPending(true);
  // The id of this process is what the new one waits for. An unset startRelaunch is treated as a
  // failed start with its own error text.
  const auto started = startRelaunch ? startRelaunch(getpid(), Relaunch::currentExecutable(), {})
                                     : std::expected<void, QString>(std::unexpected(QStringLiteral("no relaunch")));
  if (started) {
    ending->started = true;
    // Forces the end after two seconds, even if the event's callback has not come by then.
    relaunchCap_ = Clock::shared().after(std::chrono::seconds(2), [ending] { ending->end(true); });
    // Covers a callback that ran before `started` was set and so could not quit.
    ending->end(false);
    return;
  }
  // From here the application keeps running; a callback that arrives later finds `started` false
  // and does nothing.
  logger_.error(QStringLiteral("Relaunch failed: %1").arg(started.error()));
  // No restart happens, so the next launch must not report one.
  settings.setRelaunchPending(false);
  Telemetry::trackEvent(EventType::appRelaunchFailed, {{QStringLiteral("error"), started.error()}});
}
