/*
 * Keeps the banner and dismissed ids of one user and derives from them what is on display. apply,
 * clear and dismiss change that state, bring the cache in line and then call recompute, which
 * refreshes the visible banner and its checked link and announces a difference. Configuration
 * updates and the expiry check lead to recompute too. It ends by arming a timer for the visible
 * banner's end, and the timer and a wake from sleep both run checkExpiry.
 */
#include "messaging/banners/user_banner_store.h"

#include "account/account_settings.h"
#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "core/stored_setting.h"
#include "core/telemetry.h"
#include "messaging/banners/user_banner_policy.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "platform/desktop/session_events.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <chrono>

namespace {

// A Qt timer holds its interval in an int of milliseconds; an end further
// away than this is reached in steps.
constexpr std::chrono::milliseconds kBannerLongestExpiryWait = std::chrono::hours(24 * 20);

// What is persisted, as one unit. The user id ties it to an account so that loadFromCache can
// reject another user's record. The visible banner and link are left out, as recompute derives
// them again.
struct BannerCacheRecord {
  QString userId;
  std::optional<UserBanner> banner;
  QSet<QString> dismissedIds;
};

QByteArray encodeBannerCacheRecord(const BannerCacheRecord& record) {
  QJsonArray dismissed;
  for (const QString& id : record.dismissedIds) dismissed.append(id);
  QJsonObject json{{QStringLiteral("userId"), record.userId}, {QStringLiteral("dismissedIds"), dismissed}};
  // Without a banner the key is left out, but the dismissed ids are still kept.
  if (record.banner) json.insert(QStringLiteral("banner"), record.banner->toCacheJson());
  return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

// All or nothing: one dismissed id that is not a string, or a banner that fromCacheJson refuses,
// discards the whole record.
std::optional<BannerCacheRecord> decodeBannerCacheRecord(const QByteArray& bytes) {
  const QJsonDocument document = QJsonDocument::fromJson(bytes);
  if (!document.isObject()) return std::nullopt;
  const QJsonObject json = document.object();
  const QJsonValue userId = json.value(QStringLiteral("userId"));
  const QJsonValue dismissed = json.value(QStringLiteral("dismissedIds"));
  if (!userId.isString() || !dismissed.isArray()) return std::nullopt;
  BannerCacheRecord record;
  record.userId = userId.toString();
  for (const QJsonValue& id : dismissed.toArray()) {
    if (!id.isString()) return std::nullopt;
    record.dismissedIds.insert(id.toString());
  }
  const QJsonValue banner = json.value(QStringLiteral("banner"));
  // Only a missing key means "no banner"; a JSON null is not undefined and fails the object test
  // below.
  if (!banner.isUndefined()) {
    if (!banner.isObject()) return std::nullopt;
    record.banner = UserBanner::fromCacheJson(banner.toObject());
    if (!record.banner) return std::nullopt;
  }
  return record;
}

QString bannerLogDate(const QDateTime& instant) {
  // The conversion to UTC is what makes the fixed "+0000" suffix true.
  return instant.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

QString bannerOrDash(const QString& text) { return text.isEmpty() ? QStringLiteral("-") : text; }

}  // namespace

UserBannerStore::UserBannerStore() {
  // Must come before the recompute at the end, so that a cached banner can show without waiting
  // for apply.
  loadFromCache();
  // Becomes null when the store is destroyed, so a callback delivered late does nothing.
  QPointer<UserBannerStore> self(this);
  NotificationCenter& center = NotificationCenter::defaultCenter();
  remoteConfigObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::remoteConfigUpdated, NotificationCenter::Delivery::MainQueue,
                                 [self](const Notification&) {
                                   if (self) self->recompute(QStringLiteral("config"));
                                 }));
  // The timer slept with the machine; an end passed meanwhile is due now.
  wakeObserver_ = ObserverToken(
      center, center.addObserver(SessionEvents::didWakeNotification, NotificationCenter::Delivery::MainQueue,
                                 [self](const Notification&) {
                                   if (self) self->checkExpiry();
                                 }));
  recompute(QStringLiteral("launch"));
}

UserBannerStore::~UserBannerStore() = default;

UserBannerStore& UserBannerStore::shared() { return SharedInstances::get<UserBannerStore>(); }

std::optional<QString> UserBannerStore::visibleCampaign() {
  return UserDefaults::standard().string(visibleCampaignKey);
}

void UserBannerStore::loadFromCache() {
  const std::optional<QByteArray> bytes = UserDefaults::standard().data(cacheKey);
  if (!bytes) return;
  // An unreadable record stays until the next save replaces it.
  std::optional<BannerCacheRecord> record = decodeBannerCacheRecord(*bytes);
  if (!record) return;
  const QString signedInUser = AccountSettings::userId().value_or(QString());
  // The test for an empty id matters by itself: a record saved with an empty user id would
  // otherwise match when nobody is signed in.
  if (signedInUser.isEmpty() || signedInUser != record->userId) {
    UserDefaults::standard().remove(cacheKey);
    return;
  }
  ownerUserId_ = record->userId;
  banner_ = std::move(record->banner);
  dismissedIds_ = std::move(record->dismissedIds);
}

void UserBannerStore::saveToCache() {
  UserDefaults::standard().setData(cacheKey, encodeBannerCacheRecord({ownerUserId_, banner_, dismissedIds_}));
}

// No object and an unusable object both remove the current banner; only the latter is logged. For
// the same user the dismissed ids survive, so a banner sent again after being closed stays hidden.
void UserBannerStore::apply(const std::optional<QVariantMap>& bannerObject, const QString& userId) {
  // Done before recompute, which judges the banner by the dismissed ids and puts the owner's id
  // into the link.
  if (userId != ownerUserId_) {
    ownerUserId_ = userId;
    dismissedIds_.clear();
  }
  std::optional<UserBanner> next;
  if (bannerObject) {
    next = UserBanner::fromWire(*bannerObject);
    if (!next) DiagnosticsLog::event(QStringLiteral("USER_BANNER_APPLY result=invalid"), DiagnosticsLog::Level::warn);
  }
  banner_ = std::move(next);
  saveToCache();
  recompute(QStringLiteral("me"));
}

void UserBannerStore::clear() {
  banner_.reset();
  ownerUserId_.clear();
  dismissedIds_.clear();
  // Lets a banner shown again after this be reported again by noteShown.
  shownThisLaunch_.clear();
  UserDefaults::standard().remove(cacheKey);
  // With no banner left, this also empties the stored campaign if one was visible and drops the
  // expiry timer.
  recompute(QStringLiteral("logout"));
}

void UserBannerStore::dismiss() {
  if (!visibleBanner_ || !visibleBanner_->dismissible()) return;
  const UserBanner closed = *visibleBanner_;
  // The id is saved before recompute hides the banner, so the dismissal also holds after a
  // restart.
  dismissedIds_.insert(closed.id());
  saveToCache();
  sendBannerEvent(EventType::userBannerDismissed, closed);
  recompute(QStringLiteral("dismiss"));
}

void UserBannerStore::openCTA() {
  if (!visibleBanner_ || !visibleCTAURL_) return;
  // The link that recompute stored after checkedLink accepted it; the template is not resolved
  // again here.
  const QUrl link = *visibleCTAURL_;
  sendBannerEvent(EventType::userBannerCtaClicked, *visibleBanner_);
  DiagnosticsLog::event(QStringLiteral("USER_BANNER_CTA id=") + Log::field(visibleBanner_->id()) + QStringLiteral(" campaign=") +
                        Log::field(visibleBanner_->campaign()) + QStringLiteral(" host=") + bannerOrDash(link.host()));
  QDesktopServices::openUrl(link);
}

void UserBannerStore::noteShown() {
  // Repeated calls are harmless: each id is reported once until clear empties the set.
  if (!visibleBanner_ || shownThisLaunch_.contains(visibleBanner_->id())) return;
  shownThisLaunch_.insert(visibleBanner_->id());
  sendBannerEvent(EventType::userBannerShown, *visibleBanner_);
}

void UserBannerStore::sendBannerEvent(EventType event, const UserBanner& banner) const {
  Telemetry::trackEvent(event, {{QStringLiteral("banner_id"), banner.id()}, {QStringLiteral("campaign"), banner.campaign()}});
}

// May be called at any time: it derives everything anew from the banner, the dismissed ids, the
// remote values and the clock. A state that changes without altering the display, such as none to
// disabled, is neither logged nor announced.
void UserBannerStore::recompute(const QString& reason) {
  const RemoteConfig& remote = RemoteConfig::shared();
  const bool enabled = remote.flag(UserBannerPolicy::Key::enabled).value_or(UserBannerPolicy::defaultEnabled);
  const UserBannerPolicy::Visibility state =
      UserBannerPolicy::visibility(banner_, Clock::shared().now(), enabled, dismissedIds_);
  const std::optional<UserBanner> shown =
      state == UserBannerPolicy::Visibility::visible ? banner_ : std::optional<UserBanner>();
  const std::optional<QUrl> link = shown ? checkedLink(*shown) : std::nullopt;

  // The link is compared as well, because a new host setting can add or remove it while the banner
  // stays equal. Members and the stored campaign are updated before the notification and the
  // signal, so listeners read the new values.
  if (shown != visibleBanner_ || link != visibleCTAURL_) {
    visibleBanner_ = shown;
    visibleCTAURL_ = link;
    StoredSetting::write(visibleCampaignKey, shown ? shown->campaign() : QString());
    NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
    DiagnosticsLog::event(
        QStringLiteral("USER_BANNER reason=") + reason + QStringLiteral(" state=") +
        UserBannerPolicy::visibilityRawValue(state) + QStringLiteral(" id=") +
        (banner_ ? Log::field(banner_->id()) : QStringLiteral("-")) + QStringLiteral(" campaign=") +
        (banner_ ? Log::field(banner_->campaign()) : QStringLiteral("-")) + QStringLiteral(" cta=") +
        (link ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" ends_at=") +
        (banner_ ? bannerLogDate(banner_->endsAt()) : QStringLiteral("-")));
    Q_EMIT changed();
  }
  // Outside the comparison on purpose of order: the timer is armed anew even when the display did
  // not change.
  scheduleExpiry();
}

// Example: "b={banner_id}&u={user_id}" with banner id "a/b" and user "7" gives "b=a%2Fb&u=7".
QString UserBannerStore::resolveLinkTemplate(const QString& linkTemplate, const UserBanner& banner,
                                             const QString& userId) {
  const std::pair<QString, QString> values[] = {
      {QStringLiteral("{banner_id}"), banner.id()},
      {QStringLiteral("{campaign}"), banner.campaign()},
      {QStringLiteral("{user_id}"), userId},
  };
  // One pass from left to right, so a value that holds a placeholder's
  // spelling is never resolved again.
  QString resolved;
  qsizetype at = 0;
  while (at < linkTemplate.size()) {
    bool replaced = false;
    for (const auto& [placeholder, value] : values) {
      if (QStringView(linkTemplate).mid(at).startsWith(placeholder)) {
        // Encoding keeps a "&", "/" or "#" inside a value from changing the structure of the link.
        resolved += QString::fromLatin1(QUrl::toPercentEncoding(value));
        at += placeholder.size();
        replaced = true;
        break;
      }
    }
    // Ordinary characters and unknown placeholders are copied as they stand.
    if (!replaced) resolved += linkTemplate.at(at++);
  }
  return resolved;
}

// A refused link costs the banner only its link; the banner itself still shows. Since recompute
// calls this before comparing, a refusal is logged on each pass.
std::optional<QUrl> UserBannerStore::checkedLink(const UserBanner& banner) const {
  if (!banner.ctaURLTemplate()) return std::nullopt;
  // Strict mode refuses a malformed link where the tolerant default would try to repair it.
  const QUrl url(resolveLinkTemplate(*banner.ctaURLTemplate(), banner, ownerUserId_), QUrl::StrictMode);
  if (!url.isValid() || url.isEmpty()) {
    DiagnosticsLog::event(QStringLiteral("USER_BANNER_LINK id=") + Log::field(banner.id()) + QStringLiteral(" result=unparseable"),
                          DiagnosticsLog::Level::warn);
    return std::nullopt;
  }
  const QSet<QString> hosts =
      UserBannerPolicy::allowedHosts(RemoteConfig::shared().settingString(UserBannerPolicy::Key::allowedHosts));
  if (UserBannerPolicy::isAllowedLink(url, hosts)) return url;
  DiagnosticsLog::event(QStringLiteral("USER_BANNER_LINK id=") + Log::field(banner.id()) + QStringLiteral(" result=blocked scheme=") +
                            Log::field(bannerOrDash(url.scheme())) + QStringLiteral(" host=") + bannerOrDash(url.host()),
                        DiagnosticsLog::Level::warn);
  return std::nullopt;
}

void UserBannerStore::scheduleExpiry() {
  // Dropped before the early return, so no timer is kept once nothing is visible.
  expiryTimer_.reset();
  if (!visibleBanner_) return;
  const qint64 untilEnd = Clock::shared().now().msecsTo(visibleBanner_->endsAt());
  // An end 50 days away is reached in waits of 20, 20 and 10 days; one already past gives a
  // negative span, raised to 1 millisecond. The cap of 1,728,000,000 milliseconds stays below the
  // int limit of 2,147,483,647.
  const std::chrono::milliseconds wait =
      std::clamp(std::chrono::milliseconds(untilEnd), std::chrono::milliseconds(1), kBannerLongestExpiryWait);
  QPointer<UserBannerStore> self(this);
  expiryTimer_ = Clock::shared().after(wait, [self] {
    if (self) self->checkExpiry();
  });
}

void UserBannerStore::checkExpiry() {
  // A wait cut into steps, a timer a little ahead of the wall clock, or a
  // wake before the end.
  if (!visibleBanner_) return;
  // The complement of the test in UserBannerPolicy::visibility: at the exact end this falls
  // through, and recompute finds the banner expired.
  if (Clock::shared().now() < visibleBanner_->endsAt()) {
    scheduleExpiry();
    return;
  }
  recompute(QStringLiteral("expired"));
}
