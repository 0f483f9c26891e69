/*
 * Replaces the services that the settings tab talks to with doubles that answer inside the call
 * and write down what was asked. Telemetry is captured without reaching the account session, the
 * desktop answers from flags a test may change at any time, and the download presenter keeps its
 * callbacks for the test to run. The telemetry double registers itself when built, while the other
 * two are put in place through their install functions.
 */
#pragma once

#include "account/account_telemetry.h"
#include "core/event_type.h"
#include "core/telemetry.h"
#include "platform/base/shared_instances.h"
#include "ui/settings/settings_services.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Events as the settings model sends them, captured in order.
class RecordingTelemetry : public TelemetryBackend {
 public:
  struct Event {
    QString name;
    QVariantMap properties;
  };

  RecordingTelemetry() {
    Telemetry::setBackendProvider([this] { return this; });
  }
  // Puts the account backend back, since the provider would otherwise go on returning a pointer to
  // a destroyed object.
  ~RecordingTelemetry() override { installAccountTelemetry(); }

  bool isUsageDataSharingEnabled() const override { return true; }
  void trackEvent(EventType event, QVariantMap properties) override {
    events.push_back({eventTypeRawValue(event), std::move(properties)});
  }
  void sendEvent(EventType event, QVariantMap properties, std::function<void(bool)> completion) override {
    // Goes through trackEvent so that both kinds of event land in one list in call order. The
    // completion, if there is one, runs before this returns and always reports success.
    trackEvent(event, std::move(properties));
    if (completion) completion(true);
  }
  void sendSessionData(const SessionRecord&) override {}
  QString deviceID() const override { return QStringLiteral("device"); }
  std::optional<QString> currentAccessToken() const override { return std::nullopt; }

  std::vector<QString> names() const {
    std::vector<QString> out;
    for (const Event& e : events) out.push_back(e.name);
    return out;
  }

  std::vector<Event> events;
};

// The desktop with a microphone grant and a system-audio answer the test
// chooses.
class DesktopDouble : public SettingsDesktop {
 public:
  bool isMicrophoneAuthorized() override { return microphoneGranted; }
  void requestMicrophonePermission(std::function<void(bool)> completion) override {
    // Counted before the completion runs, so code called from there already sees this request in
    // the total.
    ++microphoneRequests;
    completion(microphoneGranted);
  }
  bool isAccessibilityAuthorized() override { return accessibilityGranted; }
  void requestAccessibilityPermission() override { ++accessibilityRequests; }
  void requestSystemAudioRecording(std::function<void(bool)> completion) override {
    ++systemAudioRequests;
    completion(systemAudioGranted);
  }
  bool openSystemAudioRecordingSettings() override {
    ++settingsOpened;
    return true;
  }

  bool microphoneGranted = true;
  bool accessibilityGranted = true;
  bool systemAudioGranted = true;
  int microphoneRequests = 0;
  int accessibilityRequests = 0;
  int systemAudioRequests = 0;
  int settingsOpened = 0;

  static DesktopDouble& install() {
    auto made = std::make_unique<DesktopDouble>();
    // The reference is taken before ownership moves to the registry, and is good only while the
    // registry keeps this instance.
    DesktopDouble& desktop = *made;
    SharedInstances::install<SettingsDesktop>(std::move(made));
    return desktop;
  }
};

// Records each download asked for; the test finishes it or not.
class PresenterDouble : public ModelDownloadPresenter {
 public:
  struct Request {
    QString modelId;
    std::function<void()> onCompleted;
  };
  void present(const QString& modelId, std::function<void()> onCompleted) override {
    // Nothing is reported as finished here: the callback waits in the list until a test calls it,
    // and never runs if the test does not.
    requests.push_back({modelId, std::move(onCompleted)});
  }
  std::vector<Request> requests;

  static PresenterDouble& install() {
    auto made = std::make_unique<PresenterDouble>();
    PresenterDouble& presenter = *made;
    SharedInstances::install<ModelDownloadPresenter>(std::move(made));
    return presenter;
  }
};
