/*
 * Decides when the MCP socket server exists and what a tool call gets back. Settings and
 * configuration notices lead to apply(), which creates or drops the server. Calls reaching the
 * server pass through its handler into answer(), which checks access again, queries the meetings
 * database and turns a failure into an error for the peer. The two sides share signedIn_, an
 * atomic flag set from the account session and read for each call.
 */
#include "meetings/mcp/meet_mcp_controller.h"

#include "account/user_session_manager.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "meetings/config/meet_config.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/mcp/meet_mcp_helper_verifier.h"
#include "meetings/mcp/meet_mcp_item_source.h"
#include "meetings/mcp/meet_mcp_query_service.h"
#include "meetings/mcp/meet_mcp_settings.h"
#include "meetings/mcp/meet_mcp_socket_server.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/app_paths.h"
#include "platform/base/clock.h"
#include "platform/base/main_queue.h"
#include "platform/base/shared_instances.h"

#include <QDateTime>

namespace MeetMCPAccessPolicy {

std::optional<MeetMCPWire::ErrorCode> refusal(const Inputs& inputs) {
  // The switches are tested before the sign-in, so with the feature off and nobody signed in the
  // result is unavailable, not signedOut.
  if (!inputs.userEnabled || !inputs.featureEnabled) return MeetMCPWire::ErrorCode::unavailable;
  if (!inputs.signedIn) return MeetMCPWire::ErrorCode::signedOut;
  return std::nullopt;
}

}  // namespace MeetMCPAccessPolicy

MeetMCPController::MeetMCPController() = default;

MeetMCPController::~MeetMCPController() {
  // The connection has no context object that would end it, so without this it would last as long
  // as the session object.
  QObject::disconnect(sessionConnection_);
  server_.reset();
}

MeetMCPController& MeetMCPController::shared() { return SharedInstances::get<MeetMCPController>(); }

QString MeetMCPController::bundleID() { return AppPaths::bundleIdentifier(); }

QString MeetMCPController::socketPath() { return AppPaths::applicationSupportDir() + QStringLiteral("/mcp/zoved.sock"); }

QString MeetMCPController::helperPath() const {
  // apply() reads this when it builds a server, so a path set while one is running takes effect
  // only with the next one.
  return helperPath_.value_or(MeetMCPHelperVerifier::installedHelperPath());
}

void MeetMCPController::start() {
  // A filled observers_ is the mark that start() has already run.
  if (!observers_.empty()) return;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  for (const QString& name : {NotificationName::meetConfigDidChange, NotificationName::meetingSettingsDidChange}) {
    // Each notice re-applies as a task of its own on the main thread; the
    // controller is looked up then, so a notice after it is gone does nothing.
    observers_.emplace_back(center, center.addObserver(name, NotificationCenter::Delivery::MainQueue,
                                                       [](const Notification&) {
                                                         MainQueue::async([] {
                                                           if (SharedInstances::exists<MeetMCPController>()) {
                                                             MeetMCPController::shared().apply();
                                                           }
                                                         });
                                                       }));
  }
  // The sign-in flag must be right before apply() can open the server, or early calls would be
  // refused as signed out.
  followSession();
  apply();
}

void MeetMCPController::followSession() {
  UserSessionManager& session = UserSessionManager::shared();
  // Sets the starting value, since the signal tells only of later changes.
  signedIn_->store(session.isAuthenticated());
  // The slot holds the flag itself and not this controller, so it needs nothing from the
  // controller when it runs.
  std::shared_ptr<std::atomic<bool>> mirror = signedIn_;
  sessionConnection_ = QObject::connect(&session, &UserSessionManager::changed,
                                        [mirror, s = &session] { mirror->store(s->isAuthenticated()); });
}

void MeetMCPController::apply() {
  const bool featureOn = MeetConfig::isMeetingMCPEnabled();
  const bool userOn = MeetMCPSettings::isEnabled();
  if (!featureOn || !userOn) {
    if (server_) {
      // With both switches off the reason is user_off, as the user's switch is looked at first.
      server_->stop(userOn ? QStringLiteral("feature_off") : QStringLiteral("user_off"));
      server_.reset();
    }
    return;
  }
  if (server_) return;

  // The handler keeps its own share of the flag and calls the private answer() with it. A call
  // still in flight thus never reaches for the controller, as the public overload does through
  // shared().
  std::shared_ptr<std::atomic<bool>> signedIn = signedIn_;
  auto server = std::make_unique<MeetMCPSocketServer>(
      socketPath(), std::make_shared<MeetMCPHelperVerifier>(helperPath()),
      [] { return MeetConfigStore::snapshot().mcp; },
      [signedIn](MeetMCPWire::Op op, const MeetMCPWire::Args& args) {
        return MeetMCPController::answer(op, args, signedIn->load());
      });
  // A server that failed to start is dropped; the next notice tries anew.
  if (server->start()) server_ = std::move(server);
}

void MeetMCPController::shutdown() {
  if (!server_) return;
  server_->stop(QStringLiteral("quit"));
  server_.reset();
}

MeetMCPAnswer MeetMCPController::answer(MeetMCPWire::Op op, const MeetMCPWire::Args& args) {
  return answer(op, args, shared().signedIn_->load());
}

MeetMCPAnswer MeetMCPController::answer(MeetMCPWire::Op op, const MeetMCPWire::Args& args, bool signedIn) {
  // One snapshot gives both the switch's default and the query's bounds, so the two come from the
  // same configuration.
  const MeetConfigSnapshot::MCP bounds = MeetConfigStore::snapshot().mcp;
  // The switches are read again for each call, because apply() runs later on the main thread: a
  // call that comes between the change and the stop is refused here.
  const MeetMCPAccessPolicy::Inputs inputs{.featureEnabled = MeetConfig::isMeetingMCPEnabled(),
                                           .userEnabled = MeetMCPSettings::isEnabled(bounds.defaultOn),
                                           .signedIn = signedIn};
  if (const std::optional<MeetMCPWire::ErrorCode> refusal = MeetMCPAccessPolicy::refusal(inputs)) {
    if (*refusal == MeetMCPWire::ErrorCode::signedOut) {
      return std::unexpected(MeetMCPError{*refusal, "nobody is signed in to Zoved"});
    }
    return std::unexpected(MeetMCPError{*refusal, "Zoved Meeting MCP is turned off in Zoved"});
  }

  MeetingDatabaseItemSource source(MeetingDatabase::shared());
  const MeetMCPQueryService service(source, bounds, QTimeZone::systemTimeZone(), Clock::shared().now());
  MeetMCPQueryResult result = service.respond(op, args);
  if (result) {
    MeetMCPSettings::recordCall(Clock::shared().now());
    return std::move(*result);
  }
  // A refusal goes to the peer word for word. A source failure is named by its type in telemetry
  // only, and the peer gets the fixed internal error.
  if (const auto* refused = std::get_if<MeetMCPError>(&result.error())) return std::unexpected(*refused);
  const auto& failure = std::get<MeetMCPSourceFailure>(result.error());
  Telemetry::trackEvent(EventType::meetingMcpCallFailed,
                        {{QStringLiteral("op"), QString::fromUtf8(MeetMCPWire::rawValue(op))},
                         {QStringLiteral("error"), QString::fromStdString(failure.typeName)}});
  return std::unexpected(MeetMCPError::internal());
}
