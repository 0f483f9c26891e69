/*
 * Turns reason codes into the sentences shown to the user. The table starts as the built-in texts,
 * takes in the answer cached from an earlier run, and is replaced when a fetch brings a valid,
 * non-empty one. Cached and fetched bodies go through the same decode() and apply(), and the raw
 * body is what gets stored, so both paths accept the same documents. The mutex guards the table
 * alone, and alive_ tells a suspended fetch or a late notification whether the catalog still
 * exists.
 */
#include "core/error_message_catalog.h"

#include "core/app_config.h"
#include "core/notification_names.h"
#include "platform/net/http_client.h"
#include "platform/base/log.h"
#include "platform/base/shared_instances.h"
#include "core/core_settings.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const Log& errorMessageCatalogLog() {
  static const Log l(QStringLiteral("ErrorMessages"));
  return l;
}

}  // namespace

// The base of every table: apply() starts from it, so each code listed here keeps an entry
// whatever the service sends. Built once on first use and returned by reference, it lives until
// exit. Some texts carry placeholders such as {mb}, {count} or {why}, and message() hands them out
// unfilled: the built-in "transcriber_too_large" still contains "{mb}" when the caller gets it.
const QMap<QString, QString>& ErrorMessageCatalog::bakedDefaults() {
  // What keys and typing need, said the same wherever they fail for want of it.
  static const QString xInputRequired = QStringLiteral(
      "Dictation needs an X server with the XInput and XTest extensions: on Wayland, your desktop's XWayland (its "
      "support for X11 apps) turned on.");
  // The order of these two statics matters: several entries splice in xInputRequired while the map
  // is being built.
  static const QMap<QString, QString> defaults = {
      {"http_401", "Your session expired. Please sign in again and try."},
      {"http_403", "Sorry the recording could not be completed. Please try again."},
      {"http_429", "Too many requests. Try again shortly."},
      {"network", "You're offline. Check your connection."},
      {"timeout", "Sorry the processing is taking too long. Try again."},
      {"not_configured", "Please sign in to use cloud dictation."},
      {"empty_response", "Sorry we couldn't finish the task. Please try again later."},
      {"default", "Apologies. Something went wrong on our side. Please try again."},
      {"meet_capture_start", "Sorry we couldn't start the recording. Check mic and audio permissions."},
      {"meet_capture_lost", "Sorry the recording could not be completed. Please try again."},
      {"meet_not_saved", "Couldn't add this meeting to your meetings list."},
      {"meet_interrupted", "Sorry the recording could not be completed. Probably the app got killed."},
      {"meet_mix_failed", "Couldn't process the recording's audio."},
      {"meet_missing_audio", "The audio for this item is no longer on this computer."},
      {"meet_upload_failed", "Sorry your upload didn't go through. Please retry later."},
      {"meet_poll_failed", "Sorry we couldn't finish the task. Please try again later."},
      {"meet_poll_timeout", "Sorry we couldn't finish the task. Please try again later."},
      {"meet_auth", "Your session expired. Please sign in again to finish processing."},
      {"meet_job_failed",
       "Sorry that the task couldn't be completed. Please try again. You weren't charged for this btw."},
      {"meet_result_empty",
       "Sorry that the transcription couldn't be completed. Please check the audio and retry."},
      {"meet_result_expired", "Sorry. We couldn't finish the task. Please try again later."},
      {"meet_needs_system_audio",
       "Zoved cannot reach the sound server to record the meeting. Check that PulseAudio or PipeWire is running, then "
       "try again."},
      {"meet_disk_low", "Not enough free space to record. Free up some space and try again."},
      {"meet_disk_low_failed",
       QString::fromUtf8("{count} failed recordings are using {mb} MB — delete them in Meetings to get it back.")},
      {"meet_disk_full",
       "Recording stopped because this computer ran out of space. What was recorded is kept and will be processed "
       "once you free up some space."},
      {"meet_write_failed",
       "Recording stopped because its audio could no longer be saved on this computer. What was recorded until then "
       "is kept."},
      {"meet_waiting_for_space",
       "Waiting for free space to process this recording. Free up some space on this computer and it goes on by "
       "itself."},
      {"meet_cap_reached",
       "Recording stopped, as you are out of transcription minutes. What is recorded will be processed. "
       "Please recharge now."},
      {"meet_call_ended", "Recording stopped because the call ended."},
      {"meet_silence", "Recording stopped after a long stretch with no sound."},
      {"meet_sleep", "Recording stopped because your computer went to sleep."},
      {"meet_shutdown", "Recording stopped because your computer was shutting down."},
      {"meet_app_quit", "Recording stopped because the app quit unexpectedly."},
      {"meet_llm_failed", "Couldn't do that just now. Please try again."},
      {"transcription_no_minutes", "Sorry... You're out of transcription minutes. Please recharge now."},
      {"insufficient_credit", "Sorry... You're out of transcription minutes. Please recharge now."},
      {"transcription_unavailable", "Transcription is unavailable right now."},
      // Why a dictation did not start.
      {"model_loading", "The speech model is still loading. Try again in a moment."},
      {"model_not_ready",
       "No speech model is on this computer yet. Wait for its download to finish, or choose Cloud in Settings."},
      {"engine_failed", "The speech engine could not start. Quit Zoved and open it again."},
      {"no_microphone", "No microphone found. Connect one, or choose another in Settings, then try again."},
      {"x_input_required", xInputRequired},
      {"no_input_access", "Zoved can't read the keyboard or type on this display. " + xInputRequired},
      {"not_signed_in", "Sign in to Zoved to start dictating."},
      // The desktop's global shortcuts (Wayland sessions).
      {"shortcuts_declined",
       "Your desktop did not give Zoved its shortcuts, so no key starts dictation. Allow them when your desktop "
       "asks, or bind them in its keyboard shortcut settings."},
      {"shortcut_unset",
       "Your desktop left the push-to-talk shortcut unset. Choose a key for it in your desktop's keyboard shortcut "
       "settings."},
      {"paste_not_fetched",
       "The window did not take the paste, so your dictated text stays on the clipboard: paste it with Ctrl+V."},
      {"paste_keys_failed",
       "Your desktop did not take the keys Zoved pastes with, so your dictated text stays on the clipboard: paste it "
       "with Ctrl+V."},
      {"keys_held",
       "Keys were still held down when Zoved was to paste, so your text stays on the clipboard: paste it with "
       "Ctrl+V."},
      {"paste_replaced",
       "You copied something while Zoved was pasting, so your dictation did not go in, and your copy stays on the "
       "clipboard. To put the dictation in, use Paste Last Transcript (its shortcut, or the tray menu)."},
      {"remote_desktop_refused",
       "Your desktop did not allow Zoved to type, so dictated text stays on the clipboard: paste it with Ctrl+V. "
       "Allow Zoved's remote-desktop request (keyboard only) when your desktop asks at the next start."},
      {"remote_desktop_token_refused",
       "Your desktop no longer accepts the permission you gave Zoved to type, so it asked again and Zoved may not "
       "type now: dictated text stays on the clipboard for Ctrl+V. Allow Zoved's remote-desktop request (keyboard "
       "only) when your desktop asks at the next start."},
      {"remote_desktop_asking_again",
       "Your desktop no longer accepts the permission you gave Zoved to type. Allow Zoved's remote-desktop request "
       "(keyboard only) when your desktop asks now."},
      {"remote_desktop_keys_lost",
       "Your desktop stopped taking the keys Zoved types with, so your last dictation may not have arrived. Zoved "
       "started a new keyboard session for the next one; to put the last one in again, use Paste Last Transcript "
       "(its shortcut, or the tray menu)."},
      {"remote_desktop_closed",
       "Your desktop ended Zoved's keyboard session, and Zoved is asking for a new one. Until then dictated text "
       "stays on the clipboard: paste it with Ctrl+V."},
      {"remote_desktop_no_answer",
       "Your desktop did not answer Zoved's remote-desktop request (keyboard only), so dictated text stays on the "
       "clipboard: paste it with Ctrl+V. Zoved asks again at its next start."},
      {"shortcuts_no_answer",
       "Your desktop did not answer Zoved's request for its shortcuts, so no key starts dictation. Settings shows "
       "how to bind them in your desktop instead; Zoved asks again at its next start."},
      {"shortcuts_change_in_desktop",
       "Your desktop decides Zoved's shortcuts. Change them in its keyboard shortcut settings."},
      // Why a desktop settings panel did not open.
      {"settings_failed_sound",
       "Couldn't open the sound settings. Open them from your desktop's menu, make sure a microphone is plugged in "
       "and turned on, then try again."},
      {"settings_unavailable_sound",
       "This desktop has no sound settings Zoved can open. Plug in or turn on a microphone (PulseAudio Volume "
       "Control, pavucontrol, lists them all), then try again."},
      {"settings_failed_accessibility",
       "Couldn't open the accessibility settings. " + xInputRequired + " Check that X11 apps run, then try again."},
      {"settings_unavailable_accessibility", "This desktop has no accessibility settings Zoved can open. " +
                                                 xInputRequired + " Check that X11 apps run, then try again."},
      {"settings_failed_notifications",
       "Couldn't open the notification settings. Open them from your desktop's menu instead."},
      {"settings_unavailable_notifications",
       "This desktop has no notification settings Zoved can open. Open them from your desktop's menu instead."},
      // A later start of the program that the running instance did not take.
      {"instance_no_answer",
       "Zoved is running but did not answer, so this command did not reach it ({why}). Try again; if Zoved stays "
       "unresponsive, quit it and start it again."},
      {"instance_refused", "Zoved is running but did not take this command ({why})."},
      // A store on this computer that could not be read was kept aside.
      {"history_file_damaged",
       "Your dictation history on this computer could not be read. Zoved kept the damaged file beside the new one "
       "and keeps your new dictations as before."},
      {"meetings_file_damaged",
       "Your meetings on this computer could not be read. Zoved kept the damaged file beside the new one and keeps "
       "your new meetings as before."},
      // Why an audio file was not imported.
      {"transcriber_too_large", "File is too large. The limit is {mb} MB."},
      {"transcriber_disk_full",
       "There isn't enough free space on this computer to import this file. Free up some space and try again."},
  };
  return defaults;
}

// All or nothing: one entry of the wrong type rejects the whole document, so a table never mixes
// part of a broken answer with the built-in texts. For example, {"messages": {"a": "x", "b": 1}}
// fails because "messages.b" is not a string, and "a" is dropped too. An empty "messages" object
// is valid here; both callers turn it down themselves. Other top-level keys are ignored.
std::expected<ErrorMessageCatalog::Payload, QString> ErrorMessageCatalog::Payload::decode(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError) return std::unexpected(error.errorString());
  if (!doc.isObject()) return std::unexpected(QStringLiteral("expected a JSON object"));
  const QJsonValue messages = doc.object().value("messages");
  // Tested before isObject() so that an absent key gets its own error; an explicit null is not
  // undefined and falls to the next check.
  if (messages.isUndefined()) return std::unexpected(QStringLiteral("missing key \"messages\""));
  if (!messages.isObject()) return std::unexpected(QStringLiteral("\"messages\" is not an object"));
  Payload payload;
  const QJsonObject map = messages.toObject();
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!it.value().isString()) {
      return std::unexpected(QStringLiteral("\"messages.%1\" is not a string").arg(it.key()));
    }
    payload.messages.insert(it.key(), it.value().toString());
  }
  return payload;
}

// The built-in texts go in first, so look-ups work with no cache or with one that does not decode;
// such a cache is passed over without a log line. The cached bytes are parsed again because they
// are the service's raw body, not a merged table.
ErrorMessageCatalog::ErrorMessageCatalog() : messages_(bakedDefaults()) {
  if (auto cached = CoreSettings::shared().errorMessagesPayload()) {
    auto payload = Payload::decode(*cached);
    if (payload && !payload->messages.isEmpty()) apply(payload->messages);
  }
}

// alive_ is the last member, so it is destroyed first and expires the weak pointers before the
// observer token, the table and the mutex go.
ErrorMessageCatalog::~ErrorMessageCatalog() = default;

ErrorMessageCatalog& ErrorMessageCatalog::shared() { return SharedInstances::get<ErrorMessageCatalog>(); }

// The text is copied out under the lock, since apply() may replace the map, and with it the entry
// found, as soon as the lock is free. An unknown code gets the "default" entry, which the built-in
// table supplies and the service may reword. A known code with an empty text returns that empty
// text, not the default.
QString ErrorMessageCatalog::message(const QString& reason) const {
  std::lock_guard lock(mutex_);
  auto it = messages_.constFind(reason);
  if (it != messages_.constEnd()) return *it;
  return messages_.value(QStringLiteral("default"));
}

void ErrorMessageCatalog::apply(const QMap<QString, QString>& received) {
  // Always from the built-in table, so codes a later answer leaves out
  // return to their built-in text or disappear.
  QMap<QString, QString> merged = bakedDefaults();
  // A received code replaces the built-in one of the same name or adds a new one. If one answer
  // has {"network": "A", "x": "B"} and the next only {"timeout": "C"}, then "network" is back to
  // its built-in text and "x" resolves to the default.
  for (auto it = received.begin(); it != received.end(); ++it) merged.insert(it.key(), it.value());
  // Taken only now, so that look-ups on other threads wait for the move and not for the merge.
  std::lock_guard lock(mutex_);
  messages_ = std::move(merged);
}

void ErrorMessageCatalog::startAndRefresh() {
  // The returned task can be dropped: a QCoro task starts at once and runs on without its handle,
  // so the observer below may be registered while the first request is still under way.
  fetch();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // The handler runs on whichever thread posts the update. It captures a weak pointer beside the
  // raw one so that it does not extend the life of alive_, and it starts a fetch only if that
  // pointer still locks.
  auto token = center.addObserver(NotificationName::remoteConfigUpdated, NotificationCenter::Delivery::PostingThread,
                                  [alive = std::weak_ptr<Alive>(alive_), this](const Notification&) {
                                    if (alive.lock()) fetch();
                                  });
  remoteConfigObserver_ = ObserverToken(center, token);
}

QCoro::Task<> ErrorMessageCatalog::fetch() { return runFetch(alive_, this); }

// Static, with both arguments by value, so the coroutine frame holds what it needs across the
// co_await and reads no member of a catalog that may be gone by then. Every early return leaves
// the table and the cache as they were, so a failed refresh keeps the texts already in use.
QCoro::Task<> ErrorMessageCatalog::runFetch(std::weak_ptr<Alive> alive, ErrorMessageCatalog* catalog) {
  auto url = HttpClient::urlFromString(AppConfig::apiBaseURL() + QStringLiteral("/zoved/error-messages"));
  // An address that does not parse ends the fetch before any request, without a log line.
  if (!url) co_return;

  HttpRequest request;
  request.url = *url;
  request.timeout = std::chrono::seconds(10);
  request.maxBodyBytes = maxPayloadBytes;
  HttpResponse response = co_await HttpClient::shared().send(request);

  if (!response.ok()) {
    errorMessageCatalogLog().info(QStringLiteral("ErrorMessageCatalog fetch failed: %1").arg(response.errorDescription));
    co_return;
  }
  // Any other status ends the fetch silently, even when the transfer itself went well, so the body
  // of an error page never reaches decode().
  if (response.status != 200) co_return;
  auto payload = Payload::decode(response.body);
  if (!payload) {
    errorMessageCatalogLog().info(QStringLiteral("ErrorMessageCatalog fetch failed: %1").arg(payload.error()));
    co_return;
  }
  // Applying an empty map would take all served texts back to the built-in ones, and storing it
  // would overwrite the last useful answer.
  if (payload->messages.isEmpty()) co_return;
  // The catalog may have gone while the request was pending, so this check has to come before the
  // first use of the raw pointer.
  if (!alive.lock()) co_return;
  catalog->apply(payload->messages);
  // The received bytes are stored rather than the merged table, so the next start lays them over
  // the built-in texts of the program then running. This comes after decoding and the empty check,
  // so an unusable answer never replaces a usable cache.
  CoreSettings::shared().setErrorMessagesPayload(response.body);
  errorMessageCatalogLog().debug(QStringLiteral("ErrorMessageCatalog: updated from server (%1 keys)").arg(payload->messages.size()));
}
