#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// What layers above the account do at the account's moments; the shell sets
// them at launch (the account cannot see those layers). Each runs on the
// main thread; an unset hook is skipped.
struct AccountHooks {
  // After every recorded dictation, with the current time.
  std::function<void(const QDateTime& now)> dictationRecorded;
  // After each profile answer that held a "user" object: the answer's
  // "banner" object (none when absent or not an object) and the user's id.
  std::function<void(const std::optional<QVariantMap>& banner, const QString& userId)> profileReceived;
  // After the user signed out.
  std::function<void()> signedOut;

  static AccountHooks& shared();
};
