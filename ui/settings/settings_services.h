#pragma once

#include <QString>

#include <functional>
#include <memory>

// What the settings model needs from the desktop: permissions and the
// system settings panel. Tests install a double through SharedInstances.
class SettingsDesktop {
 public:
  virtual ~SettingsDesktop() = default;
  static SettingsDesktop& shared();
  static std::unique_ptr<SettingsDesktop> makeShared();

  // The permission service's answers by default.
  virtual bool isMicrophoneAuthorized();
  // `completion` gets whether access is granted, on any thread.
  virtual void requestMicrophonePermission(std::function<void(bool)> completion);
  virtual bool isAccessibilityAuthorized();
  // Explains what typing into other apps needs; the flag follows later.
  virtual void requestAccessibilityPermission();
  // Whether we may listen to what other programs play; answered later on
  // the main queue.
  virtual void requestSystemAudioRecording(std::function<void(bool)> completion);
  // Opens the desktop's sound settings; false when no panel could start.
  virtual bool openSystemAudioRecordingSettings();
};

// Shows the download of one missing speech model over the dashboard and
// calls `onCompleted` on the main thread once the model is there; a
// cancelled or failed download never calls it. The program installs the
// real one; without it, or without a window to host it, nothing is shown
// and the change waits for nothing.
class ModelDownloadPresenter {
 public:
  virtual ~ModelDownloadPresenter() = default;
  static ModelDownloadPresenter& shared();
  static std::unique_ptr<ModelDownloadPresenter> makeShared();

  virtual void present(const QString& modelId, std::function<void()> onCompleted);
};
