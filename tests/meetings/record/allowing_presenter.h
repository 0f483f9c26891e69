#pragma once

#include "meetings/record/meet_session_presenter.h"

#include <QStringList>

// The windows as the session controller meets them when the user allows
// everything: every permission granted, nothing shown but the messages kept.
class AllowingMeetPresenter : public MeetSessionPresenter {
 public:
  void showError(const QString& message, double, bool) override { errors << message; }
  void showAlert(const QString& message, const QString&) override { errors << message; }
  bool isMicrophoneAuthorized() override { return true; }
  void requestMicrophonePermission(std::function<void(bool)> completion) override { completion(true); }
  void requestSystemAudioPermission(std::function<void(bool)> completion) override { completion(true); }
  void openMeetingsTab(std::optional<QUuid>) override {}

  QStringList errors;
};
