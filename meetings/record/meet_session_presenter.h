#pragma once

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

// What the meeting session controller shows or asks of the windows: the
// error toast, the "not available" alert, the permission requests and the
// Meetings tab. The shell installs the real one; tests a recording fake.
// Main thread only.
class MeetSessionPresenter {
 public:
  virtual ~MeetSessionPresenter() = default;

  // The bottom status toast.
  virtual void showError(const QString& message, double autoDismissAfter, bool playSound) = 0;
  // An informational modal alert with one default button, run to completion.
  virtual void showAlert(const QString& message, const QString& informativeText) = 0;
  virtual bool isMicrophoneAuthorized() = 0;
  // Each completion runs on the main thread with whether access is granted.
  virtual void requestMicrophonePermission(std::function<void(bool)> completion) = 0;
  virtual void requestSystemAudioPermission(std::function<void(bool)> completion) = 0;
  // Records the request to open the Meetings tab (at the item, when given)
  // and brings up the dashboard.
  virtual void openMeetingsTab(std::optional<QUuid> itemID) = 0;
};
