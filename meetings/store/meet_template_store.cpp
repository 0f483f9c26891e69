/*
 * Keeps the list of summary templates, built-in ones from the configuration joined with the user's
 * own from the database, and picks the default for each job kind. Changes go to the database
 * first; after a successful write the list is rebuilt by reload(), not edited in place. The
 * database work runs in coroutines that hold the store by QPointer, since it can be destroyed
 * while they wait. Listeners hear of a changed list through templatesChanged, and of a saved
 * template or a new default through meetingSettingsDidChange.
 */
#include "meetings/store/meet_template_store.h"

#include "core/character_count.h"
#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/store/meet_snapshot_cache.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meetstore_settings.h"
#include "platform/base/shared_instances.h"

#include <QCollator>
#include <QUuid>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace {

void postSettingsChanged() { NotificationCenter::defaultCenter().post(NotificationName::meetingSettingsDidChange); }

// Any kind other than meeting gets the transcriber default.
QString configuredDefaultID(MeetJobKind kind) {
  const MeetConfigSnapshot::Templates& templates = MeetConfigStore::shared().current().templates;
  return kind == MeetJobKind::meeting ? templates.defaultMeetingID : templates.defaultTranscriberID;
}

}  // namespace

// The final true is what makes update() and runRemove() leave the template alone.
MeetPromptTemplate MeetPromptTemplate::fromBuiltin(const MeetConfigSnapshot::BuiltinTemplate& builtin) {
  return {builtin.id, builtin.name, builtin.prompt, true};
}

// --- MeetTemplatePolicy ----------------------------------------------------

MeetTemplateValidation MeetTemplatePolicy::validate(const QString& name, const QString& prompt,
                                                    qint64 maxPromptChars) {
  // Checks run in a fixed order, so an empty name is reported even if the prompt is bad too.
  // Surrounding white space does not count, and the limit itself is allowed: with a limit of 10,
  // ten characters pass and eleven do not.
  const QString trimmedName = name.trimmed();
  const QString trimmedPrompt = prompt.trimmed();
  if (trimmedName.isEmpty()) return MeetTemplateValidation::emptyName();
  if (trimmedPrompt.isEmpty()) return MeetTemplateValidation::emptyPrompt();
  if (characterCount(trimmedPrompt) > maxPromptChars) return MeetTemplateValidation::promptTooLong(maxPromptChars);
  return MeetTemplateValidation::valid();
}

// Built-in templates stay in configuration order ahead of the user's, whose names are sorted by
// locale without regard to case: "beta", "Alpha" becomes "Alpha", "beta". The stable sort keeps
// equal names in the order they came in.
QList<MeetPromptTemplate> MeetTemplatePolicy::ordered(const QList<MeetPromptTemplate>& builtin,
                                                      const QList<MeetPromptTemplate>& user) {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  QList<MeetPromptTemplate> sorted = user;
  std::stable_sort(sorted.begin(), sorted.end(), [&collator](const MeetPromptTemplate& a, const MeetPromptTemplate& b) {
    return collator.compare(a.name, b.name) < 0;
  });
  QList<MeetPromptTemplate> result = builtin;
  result.append(sorted);
  return result;
}

// Tries the user's pick, then the configured id, then the first of the list. An id that is no
// longer in the list falls through to the next step, so the result is none only for an empty list.
std::optional<MeetPromptTemplate> MeetTemplatePolicy::resolveDefault(const std::optional<QString>& storedID,
                                                                     const QList<MeetPromptTemplate>& available,
                                                                     const QString& configuredDefaultID) {
  const auto withID = [&available](const QString& id) -> std::optional<MeetPromptTemplate> {
    for (const MeetPromptTemplate& item : available) {
      if (item.id == id) return item;
    }
    return std::nullopt;
  };
  if (storedID) {
    if (auto stored = withID(*storedID)) return stored;
  }
  if (auto configured = withID(configuredDefaultID)) return configured;
  if (!available.isEmpty()) return available.first();
  return std::nullopt;
}

// --- MeetTemplateStore -----------------------------------------------------

QCoro::Task<bool> MeetTemplateStore::refused() { co_return false; }

MeetTemplateStore& MeetTemplateStore::shared() { return SharedInstances::get<MeetTemplateStore>(); }

MeetTemplateStore::MeetTemplateStore() {
  // If the database may not be touched, this fills the list before the constructor goes on;
  // otherwise the list can still be empty until the fetch ends and templatesChanged arrives.
  reload();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // The guarded pointer, not `this`, goes into the handler, because a delivery on the main queue
  // may run after the store is gone.
  QPointer<MeetTemplateStore> self(this);
  configObserver_ = ObserverToken(center, center.addObserver(NotificationName::meetConfigDidChange,
                                                             NotificationCenter::Delivery::MainQueue,
                                                             [self](const Notification&) {
                                                               if (self) self->reload();
                                                             }));
}

MeetTemplateStore::~MeetTemplateStore() = default;

std::optional<MeetPromptTemplate> MeetTemplateStore::templateWithID(const QString& id) const {
  for (const MeetPromptTemplate& item : templates_) {
    if (item.id == id) return item;
  }
  return std::nullopt;
}

// Resolved anew on each call, so a new pick, a removed template or a changed configuration shows
// without a cached default to update.
std::optional<MeetPromptTemplate> MeetTemplateStore::defaultTemplate(MeetJobKind kind) const {
  return MeetTemplatePolicy::resolveDefault(MeetStoreSettings::lastTemplateID(kind), templates_,
                                            configuredDefaultID(kind));
}

void MeetTemplateStore::setDefault(const QString& id, MeetJobKind kind) {
  // When the setting reports false, nothing is logged, tracked or posted.
  if (!MeetStoreSettings::shared().setLastTemplateID(kind, id)) return;
  const QString analytics = analyticsID(id, templates_);
  const QString kindText = rawValue(kind);
  DiagnosticsLog::event(QStringLiteral("MEET_TEMPLATE_DEFAULT kind=%1 template=%2").arg(kindText, analytics));
  Telemetry::trackEvent(EventType::meetingTemplateChanged,
                        {{QStringLiteral("kind"), kindText}, {QStringLiteral("template"), analytics}});
  postSettingsChanged();
}

// Only built-in ids are reported as they are. The user's own templates and unknown ids both become
// "custom", which keeps their ids out of the log and telemetry.
QString MeetTemplateStore::analyticsID(const QString& id, const QList<MeetPromptTemplate>& templates) {
  for (const MeetPromptTemplate& item : templates) {
    if (item.id == id) return item.isBuiltin ? id : QStringLiteral("custom");
  }
  return QStringLiteral("custom");
}

// Copies the built-in templates before the coroutine starts, so the fetch does not depend on a
// configuration that may change meanwhile; such a change brings its own reload. Callers do not
// wait for the new list.
void MeetTemplateStore::reload() {
  QList<MeetPromptTemplate> builtin;
  for (const MeetConfigSnapshot::BuiltinTemplate& item : MeetConfigStore::shared().current().templates.builtin) {
    builtin.append(MeetPromptTemplate::fromBuiltin(item));
  }
  runReload(QPointer<MeetTemplateStore>(this), std::move(builtin));
}

// Takes the store as a guarded pointer and everything else by value, so nothing it uses after the
// wait belongs to the store. If the fetch fails, `user` stays empty and the list holds the
// built-in templates alone.
QCoro::Task<> MeetTemplateStore::runReload(QPointer<MeetTemplateStore> self, QList<MeetPromptTemplate> builtin) {
  QList<MeetPromptTemplate> user;
  // A user who never used meetings gets no meetings database from a read.
  if (MeetSnapshotCache::mayTouchDatabase()) {
    auto fetched = co_await MeetingDatabase::shared().fetchTemplates();
    if (!self) co_return;
    if (fetched) user = std::move(*fetched);
  }
  self->setTemplates(MeetTemplatePolicy::ordered(builtin, user));
}

void MeetTemplateStore::setTemplates(QList<MeetPromptTemplate> templates) {
  // Compares content and order, so a reload that brings nothing new emits no signal.
  if (templates == templates_) return;
  templates_ = std::move(templates);
  Q_EMIT templatesChanged();
}

// Reads nothing from the store after the wait: the item is complete, with its new id and trimmed
// texts, before the coroutine starts.
QCoro::Task<std::optional<MeetPromptTemplate>> MeetTemplateStore::create(QString name, QString prompt) {
  MeetPromptTemplate item{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), name.trimmed(),
                          prompt.trimmed(), false};
  return runCreate(QPointer<MeetTemplateStore>(this), std::move(item));
}

QCoro::Task<std::optional<MeetPromptTemplate>> MeetTemplateStore::runCreate(QPointer<MeetTemplateStore> self,
                                                                            MeetPromptTemplate item) {
  const QString event = QStringLiteral("CREATE");
  // write() takes its own copy, so the item can still be returned here. The reload it starts is
  // not awaited, so the list may not contain the new template yet when the caller gets it.
  if (co_await write(self, item, event)) co_return item;
  co_return std::nullopt;
}

// The id is looked up first because write() upserts: an unknown id would otherwise add a row, and
// a built-in one would gain a user copy.
QCoro::Task<bool> MeetTemplateStore::update(QString id, QString name, QString prompt) {
  const std::optional<MeetPromptTemplate> existing = templateWithID(id);
  if (!existing || existing->isBuiltin) return refused();
  return write(QPointer<MeetTemplateStore>(this), MeetPromptTemplate{id, name.trimmed(), prompt.trimmed(), false},
               QStringLiteral("UPDATE"));
}

// Shared by create and update; `event` names the log line and decides whether the creation is
// tracked. The log gets the prompt's length, not its text. Once the row is written, the log line
// and the notification go out even if the store is gone; only the reload needs it.
QCoro::Task<bool> MeetTemplateStore::write(QPointer<MeetTemplateStore> self, MeetPromptTemplate item, QString event) {
  const auto written = co_await MeetingDatabase::shared().upsertTemplate(item);
  if (!written) co_return false;
  DiagnosticsLog::event(QStringLiteral("MEET_TEMPLATE_%1 chars=%2").arg(event).arg(characterCount(item.prompt)));
  if (event == QLatin1String("CREATE")) Telemetry::trackEvent(EventType::meetingTemplateCreated);
  if (self) self->reload();
  postSettingsChanged();
  co_return true;
}

QCoro::Task<> MeetTemplateStore::remove(QString id) { return runRemove(QPointer<MeetTemplateStore>(this), id); }

QCoro::Task<> MeetTemplateStore::runRemove(QPointer<MeetTemplateStore> self, QString id) {
  if (!self) co_return;
  // Checked before the database is asked, so a built-in or unknown id ends here without a trace.
  const std::optional<MeetPromptTemplate> existing = self->templateWithID(id);
  if (!existing || existing->isBuiltin) co_return;
  const auto deleted = co_await MeetingDatabase::shared().deleteTemplate(id);
  // A template whose row survived is still offered: its picks, the log
  // line and the event stay as they were.
  if (!deleted) co_return;
  // The same template can be the pick for both kinds, so both are checked. With its pick removed,
  // a kind falls back to the configured default.
  MeetStoreSettings& settings = MeetStoreSettings::shared();
  for (const MeetJobKind kind : {MeetJobKind::meeting, MeetJobKind::transcriber}) {
    if (MeetStoreSettings::lastTemplateID(kind) == id) settings.removeLastTemplateID(kind);
  }
  DiagnosticsLog::event(QStringLiteral("MEET_TEMPLATE_DELETE"));
  Telemetry::trackEvent(EventType::meetingTemplateDeleted);
  // The store may have gone during the delete, so it is tested again; the notification goes out
  // either way.
  if (self) self->reload();
  postSettingsChanged();
}
