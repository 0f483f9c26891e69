#pragma once

#include <QJsonValue>
#include <QLatin1StringView>
#include <QList>
#include <QSet>
#include <QString>

#include <expected>
#include <optional>

// The sequence of onboarding screens; the service can replace it through the
// "onboarding" section of the remote configuration document.
struct OnboardingFlowConfig {
  struct ScreenEntry {
    QString id;
    qint64 order = 0;
    bool isRequired = false;
    bool canSkip = false;
    bool canGoBack = false;
    std::optional<double> minimumDuration;

    // Every key but "minimum_duration" is required, with its exact JSON type.
    static std::expected<ScreenEntry, QString> decode(const QJsonValue& json);

    bool operator==(const ScreenEntry&) const = default;
  };

  struct ScreenID {
    static constexpr QLatin1StringView welcome{"welcome"};
    static constexpr QLatin1StringView userInfo{"user_info"};
    static constexpr QLatin1StringView engineSelection{"engine_selection"};
    static constexpr QLatin1StringView setup{"setup"};
    static constexpr QLatin1StringView customize{"customize"};
    static constexpr QLatin1StringView pttTest{"ptt_test"};
    static constexpr QLatin1StringView handsfreeTest{"handsfree_test"};
    static constexpr QLatin1StringView meetings{"meetings"};
    static constexpr QLatin1StringView referralSource{"referral_source"};
    static constexpr QLatin1StringView modelSelection{"model_selection"};
    static constexpr QLatin1StringView signup{"signup"};
    static constexpr QLatin1StringView tutorial{"tutorial"};

    // The identifiers that have a screen in the onboarding window.
    static const QSet<QString>& renderable();
  };

  QList<ScreenEntry> screens;
  qint64 version = 0;

  // The built-in flow (version 5).
  static OnboardingFlowConfig defaultConfig();

  // By `order`, ascending; equal orders keep their list order.
  QList<ScreenEntry> sortedScreens() const;

  // Strict: any missing key or wrong type anywhere fails the whole flow.
  // The error describes where, for the log.
  static std::expected<OnboardingFlowConfig, QString> decode(const QJsonValue& json);

  bool operator==(const OnboardingFlowConfig&) const = default;
};
