/*
 * Holds the shipped configuration document to the rules of the decoder and resolver that read it.
 * Small JSON helpers list its key paths, remove one key or respell all keys; resolve then sends
 * the changed document through decoding and the strict snapshot step, and the result is compared
 * with the shipped snapshot or expected to be missing. Further tests check that the document
 * passes the overlay unchanged and that its watched applications are known by their Linux names.
 */
#include "meetings/config/meet_config_payload.h"
#include "meetings/config/meet_config_resolver.h"
#include "platform/apps/application_identity.h"
#include "tests/meetings/config/shipped_defaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// A step into a JSON document: an object key or an array index.
using Step = std::variant<QString, qsizetype>;
using KeyPath = QList<Step>;

// Gives paths such as statuses.ticket.transient.codes or detection.apps[0].name; an index is
// attached without a dot.
QString describe(const KeyPath& path) {
  QString text;
  for (const Step& step : path) {
    if (const auto* key = std::get_if<QString>(&step)) {
      text += (text.isEmpty() ? QString() : QStringLiteral(".")) + *key;
    } else {
      text += QStringLiteral("[%1]").arg(std::get<qsizetype>(step));
    }
  }
  return text;
}

// Every object key of the document, at any depth, inside arrays too.
void collectKeyPaths(const QJsonValue& value, const KeyPath& prefix, QList<KeyPath>& out) {
  if (value.isObject()) {
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
      KeyPath path = prefix;
      path.append(it.key());
      out.append(path);
      collectKeyPaths(it.value(), path, out);
    }
  } else if (value.isArray()) {
    const QJsonArray array = value.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
      KeyPath path = prefix;
      path.append(i);
      // An index becomes part of deeper paths but is not itself put in the list, so array elements
      // are entered yet never offered for removal.
      collectKeyPaths(array[i], path, out);
    }
  }
}

// Qt's JSON values are copied on reading, so each level is changed in its copy and rebuilt on the
// way back up, and the caller's document stays intact. The path must not be empty and must end in
// a key: an index step always goes one level deeper and would read past the end of the path.
QJsonValue without(const QJsonValue& value, const KeyPath& path, qsizetype depth = 0) {
  const Step& step = path[depth];
  const bool last = depth == path.size() - 1;
  if (const auto* key = std::get_if<QString>(&step)) {
    QJsonObject object = value.toObject();
    if (last) {
      object.remove(*key);
    } else {
      object[*key] = without(object[*key], path, depth + 1);
    }
    return object;
  }
  QJsonArray array = value.toArray();
  const qsizetype index = std::get<qsizetype>(step);
  array[index] = without(array[index], path, depth + 1);
  return array;
}

QString snakeCase(const QString& name) {
  static const QRegularExpression capital(QStringLiteral("([A-Z])"));
  // Each capital gets its own underscore before lowering, so routerUrlOverride becomes
  // router_url_override.
  return QString(name).replace(capital, QStringLiteral("_\\1")).toLower();
}

QJsonValue withSnakeCaseKeys(const QJsonValue& value) {
  if (value.isObject()) {
    QJsonObject result;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) result[snakeCase(it.key())] = withSnakeCaseKeys(*it);
    return result;
  }
  if (value.isArray()) {
    QJsonArray result;
    for (const QJsonValue& element : value.toArray()) result.append(withSnakeCaseKeys(element));
    return result;
  }
  return value;
}

std::optional<MeetConfigSnapshot> resolve(const QJsonObject& document) {
  const auto payload = MeetConfigPayload::decode(QJsonDocument(document).toJson());
  // A decoding error fails the test at once, whereas a refusal by the resolver is returned quietly
  // for the caller to judge. A removed key must therefore still decode.
  if (!payload) {
    ADD_FAILURE() << payload.error().toStdString();
    return std::nullopt;
  }
  return MeetConfigResolver::snapshot(*payload);
}

QJsonObject shippedDocument() { return QJsonDocument::fromJson(shippedDefaultsBytes()).object(); }

TEST(MeetConfigDefaultsTest, TheShippedDocumentResolvesWithEveryFeatureItNeeds) {
  const MeetConfigSnapshot s = shippedDefaultsSnapshot();
  // If the two were equal, laying the document over the unavailable snapshot in the next test
  // would prove nothing.
  EXPECT_NE(s, MeetConfigSnapshot::unavailable());
  // Meeting notes and the transcriber are the service's to switch on.
  EXPECT_FALSE(s.feature.enabled);
  EXPECT_FALSE(s.feature.transcriberEnabled);
  EXPECT_FALSE(s.detection.apps.isEmpty());
  EXPECT_TRUE(s.upload.allowedExtensions.contains(QStringLiteral("m4a")));
  // The default templates are among the built-in ones.
  const auto hasTemplate = [&s](const QString& id) {
    return std::ranges::any_of(s.templates.builtin, [&id](const auto& t) { return t.id == id; });
  };
  EXPECT_TRUE(hasTemplate(s.templates.defaultMeetingID));
  EXPECT_TRUE(hasTemplate(s.templates.defaultTranscriberID));
  EXPECT_TRUE(s.chat.routerURLOverride.isEmpty());
  EXPECT_TRUE(s.statuses.ticket.notSignedIn.contains(401));
  EXPECT_TRUE(s.statuses.job.transient.contains(503));
}

TEST(MeetConfigDefaultsTest, TheShippedValuesLieWithinTheBoundsOfServedValues) {
  // Laid over anything, the shipped document gives its own snapshot back: no
  // value of it is clamped or refused, and the overlay reaches every field.
  const auto payload = MeetConfigPayload::decode(shippedDefaultsBytes());
  ASSERT_TRUE(payload);
  const MeetConfigSnapshot shipped = shippedDefaultsSnapshot();
  EXPECT_EQ(MeetConfigResolver::overlay(MeetConfigSnapshot::unavailable(), *payload), shipped);
}

TEST(MeetConfigDefaultsTest, EveryWatchedApplicationIsKnownByItsLinuxNames) {
  // Desktop-file ids, Flatpak ids and window classes of each call application.
  const QHash<QString, QStringList> linuxNames{
      {u"us.zoom.xos"_qs, {u"zoom"_qs, u"us.zoom.Zoom"_qs}},
      {u"com.microsoft.teams2"_qs, {u"teams-for-linux"_qs, u"com.github.IsmaelMartinez.teams_for_linux"_qs}},
      {u"com.tinyspeck.slackmacgap"_qs, {u"slack"_qs, u"com.slack.Slack"_qs}},
      {u"com.hnc.Discord"_qs, {u"discord"_qs, u"com.discordapp.Discord"_qs}},
      {u"Cisco-Systems.Spark"_qs, {u"webex"_qs, u"CiscoCollabHost"_qs}},
  };
  const MeetConfigSnapshot s = shippedDefaultsSnapshot();
  for (const auto& app : s.detection.apps) {
    // Looking up a missing key in a const QHash yields an empty list, so without this check an
    // unlisted application would pass with no name tested.
    ASSERT_TRUE(linuxNames.contains(app.bundleID)) << app.bundleID.toStdString() << " has no Linux names";
    for (const QString& name : linuxNames[app.bundleID]) {
      EXPECT_EQ(ApplicationIdentity::alias(name), app.bundleID) << name.toStdString();
    }
  }
}

TEST(MeetConfigDefaultsTest, SnakeCaseKeysResolveToTheSameSnapshot) {
  const auto snapshot = resolve(withSnakeCaseKeys(shippedDocument()).toObject());
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(*snapshot, shippedDefaultsSnapshot());
}

TEST(MeetConfigDefaultsTest, RemovingAnyRequiredKeyLeavesNoSnapshot) {
  const QJsonObject document = shippedDocument();
  // The untouched document has to resolve first, or each removal below would seem to be the cause
  // of a missing snapshot.
  ASSERT_TRUE(resolve(document));
  QList<KeyPath> paths;
  collectKeyPaths(document, {}, paths);
  ASSERT_GT(paths.size(), 100);  // the walk reached the nested keys
  qsizetype optional = 0;
  for (const KeyPath& path : paths) {
    const QString name = describe(path);
    // A status set's codes or ranges alone may be left out: it is then empty.
    const bool statusSetMember = name.startsWith(QStringLiteral("statuses.")) && path.size() == 4;
    // Paths of whole sections and groups are in the list too, so the removal is tried at each
    // depth, starting from the full document every time.
    const auto snapshot = resolve(without(document, path).toObject());
    if (statusSetMember) {
      ++optional;
      EXPECT_TRUE(snapshot) << name.toStdString();
    } else {
      EXPECT_FALSE(snapshot) << name.toStdString();
    }
  }
  // Shows that the exception was really met and the prefix and depth still fit the document.
  EXPECT_GT(optional, 0);
}

}  // namespace
