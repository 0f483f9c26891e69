#include "ui/home/home_view_model.h"

#include "account/user_session_manager.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "platform/base/clock.h"
#include "ui/onboarding/permission_coordinator.h"

#include <QPointer>
#include <QTextBoundaryFinder>

#include <cmath>

namespace {

template <typename T>
void assign(HomeViewModel* model, T& field, T value, void (HomeViewModel::*changed)()) {
  if (field == value) return;
  field = std::move(value);
  Q_EMIT(model->*changed)();
}

}  // namespace

HomeViewModel::HomeViewModel(QObject* parent) : QObject(parent) {
  syncPermissionsFromCoordinator();
  QPointer<HomeViewModel> self(this);
  NotificationCenter& center = NotificationCenter::defaultCenter();
  permissionObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::permissionStateChanged, NotificationCenter::Delivery::MainQueue,
                                 [self](const Notification&) {
                                   if (self) self->syncPermissionsFromCoordinator();
                                 }));
  refresh();
  // Queued, so a refresh runs in a later turn of the event loop: every
  // announced change leads to one refresh, with no debounce.
  connect(&UserSessionManager::shared(), &UserSessionManager::changed, this, &HomeViewModel::refresh,
          Qt::QueuedConnection);
}

HomeViewModel::HomeViewModel(Values fixed, QObject* parent) : QObject(parent), values_(std::move(fixed)) {}

HomeViewModel::~HomeViewModel() = default;

void HomeViewModel::refresh() {
  const UserSessionManager& session = UserSessionManager::shared();
  assign(this, values_.dictatedWords, session.dictatedWords(), &HomeViewModel::dictatedWordsChanged);
  assign(this, values_.savedMinutes, wholeMinutes(session.savedMinutes()), &HomeViewModel::savedMinutesChanged);
  assign(this, values_.wpm, session.dictatedWPM(), &HomeViewModel::wpmChanged);
  assign(this, values_.userFirstName, session.firstName(), &HomeViewModel::userFirstNameChanged);
}

void HomeViewModel::syncPermissionsFromCoordinator() {
  const PermissionCoordinator& coordinator = PermissionCoordinator::shared();
  assign(this, values_.isMicrophoneAuthorized, coordinator.isMicrophoneAuthorized(),
         &HomeViewModel::isMicrophoneAuthorizedChanged);
  assign(this, values_.isAccessibilityAuthorized, coordinator.isAccessibilityAuthorized(),
         &HomeViewModel::isAccessibilityAuthorizedChanged);
}

QString HomeViewModel::greeting() const { return greeting(Clock::shared().now(), values_.userFirstName); }

QString HomeViewModel::greeting(const QDateTime& now, const QString& firstName, const QLocale& locale) {
  const int hour = now.toLocalTime().time().hour();
  const QString period = hour < 12   ? QStringLiteral("morning")
                         : hour < 17 ? QStringLiteral("afternoon")
                                     : QStringLiteral("evening");
  QString text = QStringLiteral("Good ") + period;
  if (!firstName.isEmpty()) text += QStringLiteral(", ") + capitalized(firstName, locale);
  return text;
}

QString HomeViewModel::capitalized(const QString& name, const QLocale& locale) {
  QString result;
  result.reserve(name.size());
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, name);
  qsizetype start = 0;
  while (start < name.size()) {
    words.setPosition(start);
    qsizetype end = words.toNextBoundary();
    if (end < 0) end = name.size();
    const QString word = name.mid(start, end - start);
    // The first grapheme goes up as a whole, so a decomposed accent stays on its letter.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, word);
    qsizetype first = graphemes.toNextBoundary();
    if (first < 0) first = word.size();
    result += locale.toUpper(word.left(first)) + locale.toLower(word.mid(first));
    start = end;
  }
  return result;
}

QString HomeViewModel::formattedWords() const {
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  return locale.toString(values_.dictatedWords);
}

QString HomeViewModel::formattedTimeSaved() const { return formatTimeSaved(values_.savedMinutes); }

QString HomeViewModel::formatTimeSaved(int minutes) {
  if (minutes < 60) return QStringLiteral("%1 min").arg(minutes);
  const double hours = minutes / 60.0;
  if (minutes % 60 == 0) return QStringLiteral("%1 hrs").arg(minutes / 60);
  // Always a full stop, whatever the locale.
  return QString::asprintf("%.1f hrs", hours);
}

int HomeViewModel::wholeMinutes(double minutes) { return static_cast<int>(std::lround(minutes)); }

QString HomeViewModel::formattedWPM() const { return QStringLiteral("%1 wpm").arg(values_.wpm); }

void HomeViewModel::requestMicrophoneAccess() {
  Telemetry::trackEvent(EventType::microphonePermissionRequestClicked);
  PermissionCoordinator::shared().requestMicrophonePermission([](bool) {});
}

void HomeViewModel::requestAccessibilityAccess() {
  Telemetry::trackEvent(EventType::accessibilityPermissionRequestClicked);
  PermissionCoordinator::shared().requestAccessibilityPermission();
}
