/*
 * Reports a failed model download to support and shows in the given view how the report fares.
 * send() records the event, sets a "sending" status, submits the text built by message(), and
 * replaces the status once the session answers. The view may disappear in between; the answer is
 * then dropped.
 */
#include "ui/setup/model_download_support_request.h"

#include "account/user_session_manager.h"
#include "core/event_type.h"
#include "core/telemetry.h"
#include "ui/setup/download_progress_view.h"
#include "ui/setup/setup_style.h"

#include <QPointer>
#include <QStringList>

namespace ModelDownloadSupportRequest {

// Joined with newlines and none at the end. An empty argument still leaves its label, so a missing
// reason gives a last line of just "Reason: ".
QString message(const QString& modelId, const QString& failureReason, const QString& errorDescription) {
  return QStringList{QStringLiteral("Model download failed and the user requested help."),
                     QStringLiteral("Model: ") + modelId, QStringLiteral("Error: ") + errorDescription,
                     QStringLiteral("Reason: ") + failureReason}
      .join(QLatin1Char('\n'));
}

// `view` must not be null, as it is used at once without a check.
void send(const QString& modelId, const QString& failureReason, const QString& errorDescription,
          DownloadProgressView* view) {
  Telemetry::trackEvent(EventType::modelDownloadSupportRequested,
                        {{QStringLiteral("model_id"), modelId}, {QStringLiteral("failure_reason"), failureReason}});
  // Shown before submitting, so an answer that came back immediately would not be overwritten by
  // this text.
  view->setContactSupportStatus(QStringLiteral("Sending support request\u2026"),
                                SetupStyle::system(SystemColor::SecondaryLabel), false);
  // A view closed meanwhile is left alone.
  QPointer<DownloadProgressView> target(view);
  UserSessionManager::shared().submitSupportRequest(message(modelId, failureReason, errorDescription),
                                                    [target](bool sent) {
                                                      if (!target) return;
                                                      if (sent) {
                                                        target->setContactSupportStatus(
                                                            QStringLiteral("Support request sent. We'll get back to you."),
                                                            SetupStyle::system(SystemColor::Green), false);
                                                      } else {
                                                        // Only this outcome passes true as the last
                                                        // argument; it is also the one whose text asks for
                                                        // another try.
                                                        target->setContactSupportStatus(
                                                            QStringLiteral("Couldn't send the request. Please try again."),
                                                            SetupStyle::system(SystemColor::Red), true);
                                                      }
                                                    });
}

}  // namespace ModelDownloadSupportRequest
