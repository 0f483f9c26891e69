/*
 * Reads and writes the account's persisted values under fixed keys in the standard UserDefaults.
 * Getters keep no copy: they ask the store at each call, and some supply a default when nothing is
 * stored. Setters go through StoredSetting::write, except for the validation date, the counters
 * and the device identifier. The four switches also compare the old value with the new one and
 * emit a signal only on a difference, and clearSignedInUser follows the same rule for the two
 * switches it resets.
 */
#include "account/account_settings.h"

#include "core/stored_setting.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

#include <QUuid>

#include <mutex>

namespace {

// These strings are the names on disk. Changing one makes the values stored under the old name
// unreachable, and the getter falls back to its default.
const QString shareUsageDataKey = QStringLiteral("zoved.shareUsageData");
const QString adminSessionContentLoggingKey = QStringLiteral("zoved.adminSessionContentLogging");
// Holds the session content gate despite its wording; the usage data choice lives under
// shareUsageDataKey.
const QString sessionContentLoggingKey = QStringLiteral("DataSharingEnabled");
const QString emailSubscribedKey = QStringLiteral("email_subscribed");
const QString emailKey = QStringLiteral("user_email");
const QString firstNameKey = QStringLiteral("user_first_name");
const QString aboutKey = QStringLiteral("user_about");
const QString referralCodeKey = QStringLiteral("user_referral_code");
const QString referralSourceKey = QStringLiteral("user_referral_source");
const QString roleKey = QStringLiteral("user_role");
const QString userIdKey = QStringLiteral("user_id");
const QString lastSessionValidationKey = QStringLiteral("last_session_validation");
const QString onboardingKey = QStringLiteral("has_completed_onboarding");
const QString dictatedWordsKey = QStringLiteral("dictated_words");
const QString savedMinutesKey = QStringLiteral("saved_minutes");
const QString dictatedWPMKey = QStringLiteral("dictated_wpm");
const QString totalDurationKey = QStringLiteral("total_dictation_duration");
const QString deviceIdKey = QStringLiteral("zoved.device_id");
const QString sendInfoCachedKey = QStringLiteral("zoved.events.send_info_cached");
const QString alwaysSendInfoCachedKey = QStringLiteral("zoved.events.always_send_info_cached");

UserDefaults& defaults() { return UserDefaults::standard(); }

}  // namespace

AccountSettings::AccountSettings() { StoredSetting::adoptMainThread(this); }

AccountSettings& AccountSettings::shared() { return SharedInstances::get<AccountSettings>(); }

// Nothing stored reads as true, so only a stored false turns sharing off.
bool AccountSettings::shareUsageData() { return defaults().storedBool(shareUsageDataKey).value_or(true); }

void AccountSettings::setShareUsageData(bool share) {
  // Read before the write, because afterwards old and new would be equal and the signal would
  // never fire. The comparison uses the effective value: with nothing stored, setting true emits
  // nothing and setting false emits the signal.
  const bool before = shareUsageData();
  StoredSetting::write(shareUsageDataKey, share);
  if (before != share) Q_EMIT shareUsageDataChanged();
}

bool AccountSettings::adminSessionContentLogging() {
  return defaults().storedBool(adminSessionContentLoggingKey).value_or(false);
}

void AccountSettings::setAdminSessionContentLogging(bool on) {
  const bool before = adminSessionContentLogging();
  StoredSetting::write(adminSessionContentLoggingKey, on);
  if (before != on) Q_EMIT adminSessionContentLoggingChanged();
}

bool AccountSettings::sessionContentLogging() { return defaults().boolValue(sessionContentLoggingKey); }

// The Qt property for this gate has no WRITE, so bound screens can follow it but only C++ callers
// set it.
void AccountSettings::setSessionContentLogging(bool on) {
  const bool before = sessionContentLogging();
  StoredSetting::write(sessionContentLoggingKey, on);
  if (before != on) Q_EMIT sessionContentLoggingChanged();
}

bool AccountSettings::emailSubscribed() { return defaults().storedBool(emailSubscribedKey).value_or(true); }

void AccountSettings::setEmailSubscribed(bool subscribed) {
  const bool before = emailSubscribed();
  StoredSetting::write(emailSubscribedKey, subscribed);
  if (before != subscribed) Q_EMIT emailSubscribedChanged();
}

// These profile accessors have no change signals, so a screen showing them must read again after a
// write. The getters return an optional, and callers must handle a value that was never stored.
std::optional<QString> AccountSettings::userEmail() { return defaults().string(emailKey); }
void AccountSettings::setUserEmail(const QString& email) { StoredSetting::write(emailKey, email); }
std::optional<QString> AccountSettings::firstName() { return defaults().string(firstNameKey); }
void AccountSettings::setFirstName(const QString& name) { StoredSetting::write(firstNameKey, name); }
std::optional<QString> AccountSettings::about() { return defaults().string(aboutKey); }
void AccountSettings::setAbout(const QString& about) { StoredSetting::write(aboutKey, about); }
std::optional<QString> AccountSettings::referralCode() { return defaults().string(referralCodeKey); }
void AccountSettings::setReferralCode(const QString& code) { StoredSetting::write(referralCodeKey, code); }
void AccountSettings::setReferralSource(const QString& source) { StoredSetting::write(referralSourceKey, source); }
std::optional<QString> AccountSettings::userRole() { return defaults().string(roleKey); }
void AccountSettings::setUserRole(const QString& role) { StoredSetting::write(roleKey, role); }
std::optional<QString> AccountSettings::userId() { return defaults().string(userIdKey); }
void AccountSettings::setUserId(const QString& id) { StoredSetting::write(userIdKey, id); }
std::optional<QDateTime> AccountSettings::lastSessionValidation() { return defaults().date(lastSessionValidationKey); }
void AccountSettings::setLastSessionValidation(const QDateTime& when) { defaults().set(lastSessionValidationKey, when); }

// Removes keys instead of writing blanks, so the getters fall back to their defaults: the admin
// switch to off, the subscription to on. The usage data choice and the device identifier are not
// in the list and stay.
void AccountSettings::clearSignedInUser() {
  // Both must be read before the loop; once the keys are gone they would give only the defaults.
  const bool adminSwitchBefore = adminSessionContentLogging();
  const bool subscribedBefore = emailSubscribed();
  for (const QString& key : {emailKey, firstNameKey, aboutKey, referralCodeKey, roleKey, adminSessionContentLoggingKey,
                             userIdKey, emailSubscribedKey, lastSessionValidationKey}) {
    defaults().remove(key);
  }
  // A signal is due only where the old value differed from the default: an admin switch that was
  // on, or a subscription that was off. Both come after the loop, so a directly connected slot
  // that reads other settings sees them already cleared.
  if (adminSwitchBefore) Q_EMIT adminSessionContentLoggingChanged();
  if (!subscribedBefore) Q_EMIT emailSubscribedChanged();
}

bool AccountSettings::hasCompletedOnboarding() { return defaults().boolValue(onboardingKey); }
void AccountSettings::setHasCompletedOnboarding(bool completed) { StoredSetting::write(onboardingKey, completed); }

qint64 AccountSettings::dictatedWords() { return defaults().integer(dictatedWordsKey); }
double AccountSettings::savedMinutes() { return defaults().doubleValue(savedMinutesKey); }
qint64 AccountSettings::dictatedWPM() { return defaults().integer(dictatedWPMKey); }
double AccountSettings::totalDictationDuration() { return defaults().doubleValue(totalDurationKey); }

// Takes the new totals, not increments: the values are stored as given. No signal follows, so a
// display has to read the counters again.
void AccountSettings::setDictationCounters(qint64 words, double savedMinutes, qint64 wpm, double totalDuration) {
  // Changed at every dictation and read by this process only: written off
  // the window's thread, one write for the lot.
  defaults().setLater({{dictatedWordsKey, QVariant(words)},
                       {savedMinutesKey, QVariant(savedMinutes)},
                       {dictatedWPMKey, QVariant(wpm)},
                       {totalDurationKey, QVariant(totalDuration)}});
}

QString AccountSettings::deviceID() {
  // Two first callers at once must not each store an identifier of their own.
  static std::mutex creating;
  // Held across the lookup and the store, so a second caller waits and then finds the first one's
  // identifier. The mutex covers this process only.
  std::lock_guard lock(creating);
  if (auto stored = defaults().string(deviceIdKey)) return *stored;
  // Gives 36 characters: 32 upper-case hex digits in five groups with four hyphens. An identifier
  // already stored is returned as it is, without being brought to this form.
  const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  defaults().setString(deviceIdKey, created);
  return created;
}

bool AccountSettings::sendInfoEvents() { return defaults().boolValue(sendInfoCachedKey); }
void AccountSettings::setSendInfoEvents(bool send) { StoredSetting::write(sendInfoCachedKey, send); }
// The list is kept as encoded text and passed through untouched; encoding and decoding are up to
// the callers.
std::optional<QString> AccountSettings::alwaysSentInfoEvents() { return defaults().string(alwaysSendInfoCachedKey); }
void AccountSettings::setAlwaysSentInfoEvents(const QString& encoded) { StoredSetting::write(alwaysSendInfoCachedKey, encoded); }
