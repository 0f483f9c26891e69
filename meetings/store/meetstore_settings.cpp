/*
 * Reads and writes three preferences in the user defaults and caches nothing, so the static
 * getters need no instance. The setters and the remover are instance methods because they emit a
 * change signal, which they do after the stored value is updated and only when it changed.
 */
#include "meetings/store/meetstore_settings.h"

#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

namespace {

const QString kLastTemplatePrefix = QStringLiteral("zoved.meet.template.lastID.");
const QString kDiarizeKey = QStringLiteral("zoved.meet.transcriber.diarizeLast");
const QString kSpeakerNamedKey = QStringLiteral("zoved.meet.speakerNamedOnce");

UserDefaults& defaults() { return UserDefaults::standard(); }

QString lastTemplateKey(MeetJobKind kind) { return kLastTemplatePrefix + rawValue(kind); }

}  // namespace

MeetStoreSettings::MeetStoreSettings() = default;

MeetStoreSettings& MeetStoreSettings::shared() { return SharedInstances::get<MeetStoreSettings>(); }

std::optional<QString> MeetStoreSettings::lastTemplateID(MeetJobKind kind) {
  return defaults().string(lastTemplateKey(kind));
}

bool MeetStoreSettings::setLastTemplateID(MeetJobKind kind, const QString& id) {
  // An unset value differs from any id, so the first call stores even an empty one.
  if (lastTemplateID(kind) == id) return false;
  defaults().setString(lastTemplateKey(kind), id);
  Q_EMIT lastTemplateIDChanged(kind);
  return true;
}

void MeetStoreSettings::removeLastTemplateID(MeetJobKind kind) {
  if (!defaults().contains(lastTemplateKey(kind))) return;
  defaults().remove(lastTemplateKey(kind));
  Q_EMIT lastTemplateIDChanged(kind);
}

std::optional<bool> MeetStoreSettings::diarizeChoice() {
  // Checked first, because boolValue alone could not tell an unset choice from a stored false.
  if (!defaults().contains(kDiarizeKey)) return std::nullopt;
  return defaults().boolValue(kDiarizeKey);
}

QVariant MeetStoreSettings::storedDiarizeValue() { return defaults().object(kDiarizeKey); }

void MeetStoreSettings::setDiarizeChoice(bool on) {
  const QVariant stored = storedDiarizeValue();
  // The type counts too: a stored value of another type is rewritten as a Boolean even if it reads
  // the same.
  if (stored.typeId() == QMetaType::Bool && stored.toBool() == on) return;
  defaults().setBool(kDiarizeKey, on);
  Q_EMIT diarizeChoiceChanged();
}

bool MeetStoreSettings::hasNamedASpeaker() { return defaults().boolValue(kSpeakerNamedKey); }

void MeetStoreSettings::setHasNamedASpeaker() {
  if (defaults().storedBool(kSpeakerNamedKey) == true) return;
  defaults().setBool(kSpeakerNamedKey, true);
  Q_EMIT hasNamedASpeakerChanged();
}
