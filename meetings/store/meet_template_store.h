#pragma once

#include "meetings/config/meet_config_snapshot.h"
#include "meetings/store/meet_item.h"
#include "meetings/store/meet_prompt_template.h"
#include "platform/base/notification_center.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The pure rules of templates.
namespace MeetTemplatePolicy {

// Name and prompt trimmed; an empty name first, then an empty prompt, then
// a prompt of more than `maxPromptChars` user-perceived characters.
MeetTemplateValidation validate(const QString& name, const QString& prompt, qint64 maxPromptChars);
// The built-in templates as given, then the user's sorted by name without
// regard to case (locale-aware, stable).
QList<MeetPromptTemplate> ordered(const QList<MeetPromptTemplate>& builtin, const QList<MeetPromptTemplate>& user);
// The stored pick when available, else the configured default, else the
// first template; none only for an empty list.
std::optional<MeetPromptTemplate> resolveDefault(const std::optional<QString>& storedID,
                                                 const QList<MeetPromptTemplate>& available,
                                                 const QString& configuredDefaultID);

}  // namespace MeetTemplatePolicy

// The summary templates the pickers offer (built-in ones in configuration
// order, then the user's), the last pick per job kind, and the user's
// template edits. Rebuilt on every configuration change and after each
// edit; a list that cannot be read from the database holds the built-in
// templates only. Main thread only.
class MeetTemplateStore : public QObject {
  Q_OBJECT

 public:
  MeetTemplateStore();
  ~MeetTemplateStore() override;
  static MeetTemplateStore& shared();

  const QList<MeetPromptTemplate>& templates() const { return templates_; }
  std::optional<MeetPromptTemplate> templateWithID(const QString& id) const;
  std::optional<MeetPromptTemplate> defaultTemplate(MeetJobKind kind) const;
  // Records a pick (the id is not checked against the list).
  void setDefault(const QString& id, MeetJobKind kind);

  // What telemetry may carry: a built-in template's id, "custom" otherwise.
  static QString analyticsID(const QString& id, const QList<MeetPromptTemplate>& templates);

  // Callers validate first (MeetTemplatePolicy::validate). None or false
  // when the row cannot be written.
  QCoro::Task<std::optional<MeetPromptTemplate>> create(QString name, QString prompt);
  QCoro::Task<bool> update(QString id, QString name, QString prompt);
  // Does nothing for an unknown or built-in id, nor when the database
  // refuses the delete (the template stays, and so do the picks naming it).
  QCoro::Task<> remove(QString id);

 Q_SIGNALS:
  void templatesChanged();

 private:
  // Re-reads both sources; the last fetch to finish sets the list.
  void reload();
  void setTemplates(QList<MeetPromptTemplate> templates);
  static QCoro::Task<> runReload(QPointer<MeetTemplateStore> self, QList<MeetPromptTemplate> builtin);
  static QCoro::Task<std::optional<MeetPromptTemplate>> runCreate(QPointer<MeetTemplateStore> self,
                                                                  MeetPromptTemplate item);
  static QCoro::Task<bool> refused();
  static QCoro::Task<bool> write(QPointer<MeetTemplateStore> self, MeetPromptTemplate item, QString event);
  static QCoro::Task<> runRemove(QPointer<MeetTemplateStore> self, QString id);

  QList<MeetPromptTemplate> templates_;
  ObserverToken configObserver_;
};
