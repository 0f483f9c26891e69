#include "platform/portal/global_shortcuts_portal.h"
#include "platform/portal/remote_desktop_keys.h"
#include "tests/support/fake_input_portal.h"
#include "tests/support/test_environment.h"

#include <QDBusObjectPath>

#include <gtest/gtest.h>

namespace {

// A trigger that is no text, inside the documented a(sa{sv}).
QVariant numberedTrigger() {
  registerPortalShortcutTypes();
  return QVariant::fromValue(QList<PortalShortcutEntry>{{"push-to-talk", {{"trigger_description", 5}}}});
}

struct Shape {
  const char* shape;
  FakeInputPortal::Script script;
};

// A backend may send anything in an answer: a value of another D-Bus type
// than the portal documents is a failed answer, never read as the
// documented one.
TEST(PortalSessions, AShortcutsAnswerOfTheWrongTypeIsAFailedAnswer) {
  using State = GlobalShortcutsPortal::State;
  const QVariant strings = QVariant::fromValue(QStringList{"push-to-talk"});
  const QVariant pairs = QVariant::fromValue(QVariantMap{{"push-to-talk", "Ctrl+Alt+D"}});
  const Shape shapes[] = {
      {"shortcuts as a string", {.resultsOverride = {{"BindShortcuts", {{"shortcuts", QString("push-to-talk")}}}}}},
      {"shortcuts as an integer", {.resultsOverride = {{"BindShortcuts", {{"shortcuts", 7}}}}}},
      {"shortcuts as strings", {.resultsOverride = {{"BindShortcuts", {{"shortcuts", strings}}}}}},
      {"shortcuts as a dictionary", {.resultsOverride = {{"BindShortcuts", {{"shortcuts", pairs}}}}}},
      {"a trigger as an integer", {.resultsOverride = {{"BindShortcuts", {{"shortcuts", numberedTrigger()}}}}}},
      {"session handle as an integer", {.resultsOverride = {{"CreateSession", {{"session_handle", 7}}}}}},
      {"session handle as no path", {.resultsOverride = {{"CreateSession", {{"session_handle", QString("x y")}}}}}},
      {"version as a string", {.versionValue = QString("2")}},
  };
  for (const Shape& c : shapes) {
    SCOPED_TRACE(c.shape);
    FakeInputPortal fake(c.script);
    ASSERT_TRUE(fake.isRegistered());
    GlobalShortcutsPortal portal;
    portal.start({{"push-to-talk", "Dictate while held", ""}});
    EXPECT_TRUE(TestEnvironment::waitUntil([&] {
      return portal.state() == State::failed || portal.state() == State::unavailable;
    })) << int(portal.state());
    EXPECT_FALSE(portal.isBound("push-to-talk"));
    EXPECT_FALSE(portal.unanswered()) << "answered, wrongly";
  }

}

// ShortcutsChanged of another shape changes nothing; the next right one is
// followed.
TEST(PortalSessions, AShortcutsChangeOfTheWrongTypeIsIgnored) {
  FakeInputPortal fake({.triggers = {{"push-to-talk", "Ctrl+Alt+D"}}});
  ASSERT_TRUE(fake.isRegistered());
  GlobalShortcutsPortal portal;
  portal.start({{"push-to-talk", "Dictate while held", ""}});
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return portal.state() == GlobalShortcutsPortal::State::bound; }));
  int changes = 0;
  QObject::connect(&portal, &GlobalShortcutsPortal::stateChanged, [&] { ++changes; });
  fake.sendShortcutsChanged(QVariant(QString("push-to-talk")));
  fake.sendShortcutsChanged(QVariant(7));
  fake.sendShortcutsChanged(numberedTrigger());
  fake.changeShortcuts(QMap<QString, QString>{{"push-to-talk", "Ctrl+Alt+P"}});
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return portal.triggerDescription("push-to-talk") == "Ctrl+Alt+P"; }));
  EXPECT_EQ(changes, 1) << "only the right one changed anything";
  EXPECT_EQ(portal.state(), GlobalShortcutsPortal::State::bound);
}

// The same for the keyboard session: the desktop's answers to
// CreateSession and Start.
TEST(PortalSessions, AKeyboardAnswerOfTheWrongTypeIsAFailedAnswer) {
  using State = RemoteDesktopSession::State;
  const Shape shapes[] = {
      {"session handle as an integer", {.resultsOverride = {{"CreateSession", {{"session_handle", 7}}}}}},
      {"devices as a string", {.resultsOverride = {{"Start", {{"devices", QString("1")}}}}}},
      {"restore token as an integer", {.resultsOverride = {{"Start", {{"restore_token", 7}}}}}},
  };
  for (const Shape& c : shapes) {
    SCOPED_TRACE(c.shape);
    FakeInputPortal fake(c.script);
    ASSERT_TRUE(fake.isRegistered());
    RemoteDesktopSession session;
    session.start();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return session.state() == State::unavailable; }))
        << int(session.state());
    EXPECT_FALSE(RemoteDesktopKeys(session, GlobalShortcutsPortal::shared()).canPost());
  }
}

// A Response of another signature than (u a{sv}) is a failed answer at
// once, for either portal: it would never reach a slot typed for the
// documented one, and the request would wait out its two minutes.
TEST(PortalSessions, AResponseOfAnotherSignatureIsAFailedAnswerAtOnce) {
  const struct {
    const char* signature;
    QVariantList values;
  } shapes[] = {
      {"u", {uint(0)}},
      {"sa{sv}", {QString("0"), QVariantMap()}},
      {"uas", {uint(0), QStringList{"session_handle"}}},
      {"ua{sv}s", {uint(0), QVariantMap(), QString("more")}},
  };
  for (const auto& [signature, values] : shapes) {
    SCOPED_TRACE(signature);
    FakeInputPortal fake({.responseValues = {{"CreateSession", values}}});
    ASSERT_TRUE(fake.isRegistered());
    GlobalShortcutsPortal portal;
    RemoteDesktopSession keyboard;
    portal.start({{"push-to-talk", "Dictate while held", ""}});
    keyboard.start();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] {
      return portal.state() == GlobalShortcutsPortal::State::failed &&
             keyboard.state() == RemoteDesktopSession::State::unavailable;
    })) << int(portal.state()) << " " << int(keyboard.state());
    EXPECT_FALSE(portal.unanswered()) << "answered, wrongly";
    EXPECT_EQ(fake.calls().count("BindShortcuts"), 0);
    EXPECT_EQ(fake.calls().count("SelectDevices"), 0);
  }
}

// Activated and Deactivated of another shape than (o s ...) are ignored,
// each at once: no press, no release, and a wait for the release still
// ends on its bound or on the next right Deactivated.
TEST(PortalSessions, KeySignalsOfTheWrongTypesAreIgnored) {
  FakeInputPortal fake({.triggers = {{"push-to-talk", "Ctrl+Alt+D"}}});
  ASSERT_TRUE(fake.isRegistered());
  GlobalShortcutsPortal portal;
  portal.start({{"push-to-talk", "Dictate while held", ""}});
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return portal.state() == GlobalShortcutsPortal::State::bound; }));
  QStringList heard;
  QObject::connect(&portal, &GlobalShortcutsPortal::pressed, [&](const QString& id) { heard << "pressed " + id; });
  QObject::connect(&portal, &GlobalShortcutsPortal::released, [&](const QString& id) { heard << "released " + id; });
  const QVariant ours = QVariant::fromValue(QDBusObjectPath(fake.session()));
  const QVariant time = QVariant::fromValue(qulonglong(0));
  const QVariantList wrong[] = {
      {fake.session(), QString("push-to-talk"), time, QVariantMap()},
      {ours, uint(5), time, QVariantMap()},
      {ours},
      {},
  };
  for (const char* signal : {"Activated", "Deactivated"}) {
    for (const QVariantList& values : wrong) fake.sendKeySignal(signal, values);
  }
  fake.press("push-to-talk");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !heard.isEmpty(); }));
  EXPECT_EQ(heard, QStringList{"pressed push-to-talk"}) << "only the right one";

  // Held: a wrong Deactivated does not end it, the bound does.
  for (const QVariantList& values : wrong) fake.sendKeySignal("Deactivated", values);
  std::optional<bool> released;
  portal.whenReleased(std::chrono::milliseconds(300), [&](bool r) { released = r; });
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return released.has_value(); }));
  EXPECT_FALSE(*released);
  released.reset();
  portal.whenReleased(std::chrono::seconds(30), [&](bool r) { released = r; });
  fake.release("push-to-talk");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return released.has_value(); }));
  EXPECT_TRUE(*released);
  EXPECT_EQ(heard, (QStringList{"pressed push-to-talk", "released push-to-talk"}));
}

// A shortcuts session the desktop closes is made and bound again, and the
// new session's keys work.
TEST(PortalSessions, AShortcutsSessionTheDesktopClosesIsBoundAgain) {
  FakeInputPortal fake({.triggers = {{"push-to-talk", "Ctrl+Alt+D"}}});
  ASSERT_TRUE(fake.isRegistered());
  GlobalShortcutsPortal portal;
  portal.start({{"push-to-talk", "Dictate while held", ""}});
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return portal.state() == GlobalShortcutsPortal::State::bound; }));
  const QString first = fake.session();
  fake.closeSession("GlobalShortcuts");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    return fake.calls().count("BindShortcuts") == 2 && portal.state() == GlobalShortcutsPortal::State::bound;
  }));
  EXPECT_NE(fake.session(), first);
  EXPECT_EQ(portal.triggerDescription("push-to-talk"), "Ctrl+Alt+D");
  QStringList pressed;
  QObject::connect(&portal, &GlobalShortcutsPortal::pressed, [&](const QString& id) { pressed << id; });
  fake.press("push-to-talk");
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return pressed == QStringList{"push-to-talk"}; }));
}

}  // namespace
