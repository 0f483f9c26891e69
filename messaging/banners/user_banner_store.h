#pragma once

#include "messaging/banners/user_banner.h"
#include "platform/base/notification_center.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

class Timer;
enum class EventType : int;

// The signed-in user's server banner: validated from each profile answer,
// cached per user with the user's dismissals, judged by UserBannerPolicy
// and published as the visible banner and its checked link, which the
// dashboard's banner view shows. It re-decides at creation, on every
// remote-configuration update, on apply, dismiss and clear, and when the
// visible banner's end comes (a timer on Clock::shared(), looked at again
// after a wake, since a timer does not count suspended time). Sends the banner
// telemetry, opens the link in the browser and records the visible
// campaign for the app-state report. Main thread only.
class UserBannerStore : public QObject {
  Q_OBJECT

 public:
  // User defaults: the cache record (JSON bytes: "userId", "banner" in the
  // banner's cache form, "dismissedIds") and the visible banner's campaign.
  static inline const QString cacheKey = QStringLiteral("zoved.userBanner.v1");
  static inline const QString visibleCampaignKey = QStringLiteral("zoved.userBanner.visibleCampaign");

  // Loads the cache of the signed-in user ("user_id" in the account's
  // settings), observes remote configuration and decides with reason "launch".
  UserBannerStore();
  ~UserBannerStore() override;

  static UserBannerStore& shared();

  // The campaign last stored for the app-state report; none when unset.
  // Any thread.
  static std::optional<QString> visibleCampaign();

  // Present only while the policy says visible.
  const std::optional<UserBanner>& visibleBanner() const { return visibleBanner_; }
  // The visible banner's link once resolved and allowed.
  const std::optional<QUrl>& visibleCTAURL() const { return visibleCTAURL_; }

  // A profile answer's "banner" object (none when absent or not an object)
  // for `userId`. Another user's id drops the dismissals first; an invalid
  // or missing banner removes the current one.
  void apply(const std::optional<QVariantMap>& bannerObject, const QString& userId);
  // Sign-out: forgets the user's banner, dismissals and shown ids, and the cache.
  void clear();
  // The close button: only a visible, dismissible banner.
  void dismiss();
  // The call-to-action button: opens the checked link in the browser.
  void openCTA();
  // The view shows the visible banner: the shown event, once per id per run.
  void noteShown();

  // The link template's placeholders and what they become, percent-encoded:
  // "{banner_id}" the banner's id, "{campaign}" its campaign, "{user_id}"
  // the owner's id. Other text is left as it is; the result is checked as a
  // whole afterwards.
  static QString resolveLinkTemplate(const QString& linkTemplate, const UserBanner& banner, const QString& userId);

 Q_SIGNALS:
  // visibleBanner or visibleCTAURL changed.
  void changed();

 private:
  void loadFromCache();
  void saveToCache();
  void recompute(const QString& reason);
  std::optional<QUrl> checkedLink(const UserBanner& banner) const;
  void scheduleExpiry();
  // Hides a banner whose end has come, else arms the timer again.
  void checkExpiry();
  void sendBannerEvent(EventType event, const UserBanner& banner) const;

  std::optional<UserBanner> visibleBanner_;
  std::optional<QUrl> visibleCTAURL_;
  std::optional<UserBanner> banner_;
  QString ownerUserId_;
  QSet<QString> dismissedIds_;
  QSet<QString> shownThisLaunch_;
  std::unique_ptr<Timer> expiryTimer_;
  ObserverToken remoteConfigObserver_;
  ObserverToken wakeObserver_;
};
