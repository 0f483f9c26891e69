#include "tests/ui/account_fixture.h"
#include "ui/account/account_controls.h"
#include "ui/account/account_tab.h"
#include "ui/account/account_view_model.h"
#include "ui/kit/labels.h"
#include "ui/kit/paste_safe_text_field.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;

namespace {

const QByteArray kAda = R"({"id":"u-1","email":"ada@example.com","first_name":"Ada","about":"Engines","referral_code":"ADA-7"})";

class AccountTabTest : public SignedInAccountTest {
 protected:
  // The tab as the dashboard shows it.
  std::unique_ptr<AccountTabView> shownTab() {
    auto view = std::make_unique<AccountTabView>();
    view->resize(760, 640);
    view->show();
    return view;
  }

  // Types into a field as a user does (the buffers follow edits only).
  static void type(AccountTextField* field, const QString& text) {
    field->field()->selectAll();
    QTest::keyClick(field->field(), Qt::Key_Backspace);
    QTest::keyClicks(field->field(), text);
  }

  std::vector<RecordedRequest> profileSaves() { return testService.requests("/zoved/update-profile"); }

  int eventCount(const QString& name) {
    int count = 0;
    for (const auto& r : testService.requests("/zoved/track-event"))
      count += jsonOf(r).value("event_type").toString() == name;
    return count;
  }
};

}  // namespace

TEST(AccountAvatarInitial, IsTheFirstCharacterUpperCased) {
  const struct {
    QString name;
    QString initial;
  } cases[] = {
      {"", "Z"},
      {"ada", "A"},
      {QStringLiteral("e\u0301mile"), QStringLiteral("\u00C9")},  // decomposed é
      {QStringLiteral("\u00E9mile"), QStringLiteral("\u00C9")},
      {QStringLiteral("\u0142ukasz"), QStringLiteral("\u0141")},
      {QStringLiteral("\U0001F44D\U0001F3FDok"), QStringLiteral("\U0001F44D\U0001F3FD")},  // one grapheme, four units
      {" ada", " "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AccountViewModel::avatarInitial(c.name), c.initial) << c.name.toStdString();
  }
}

// The view model copies the session and hears of each field only when it
// changes, after the session has changed it.
TEST_F(AccountTabTest, TheViewModelFollowsTheSession) {
  signIn(kAda);
  AccountViewModel model;
  EXPECT_EQ(model.firstName(), "Ada");
  EXPECT_EQ(model.email(), "ada@example.com");
  EXPECT_EQ(model.about(), "Engines");
  EXPECT_EQ(model.referralCode(), "ADA-7");
  EXPECT_EQ(model.avatarInitial(), "A");

  QSignalSpy names(&model, &AccountViewModel::firstNameChanged);
  QSignalSpy abouts(&model, &AccountViewModel::aboutChanged);
  session().updateUserProfile(QStringLiteral("Bea"), QStringLiteral("Engines"), std::nullopt, std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return model.firstName() == "Bea"; }));
  processEvents();
  EXPECT_EQ(names.count(), 1);
  EXPECT_EQ(abouts.count(), 0);
  EXPECT_EQ(model.avatarInitial(), "B");

  session().logout();
  ASSERT_TRUE(waitUntil([&] { return model.email().isEmpty(); }));
  EXPECT_EQ(model.firstName(), "");
  EXPECT_EQ(model.referralCode(), "");
  EXPECT_EQ(model.avatarInitial(), "Z");
}

// Return in a field saves: only the fields that differ from the session's
// go out, compared exactly; nothing goes out when nothing changed.
TEST_F(AccountTabTest, SavingSendsOnlyTheChangedFields) {
  signIn(kAda);
  auto view = shownTab();
  ASSERT_TRUE(waitUntil([&] { return !view->isRefreshing(); }));

  // Only the about text, saved with Return in its field.
  QTest::mouseClick(view->editButton(), Qt::LeftButton);
  EXPECT_TRUE(view->isEditing());
  EXPECT_EQ(view->editButton()->text(), "Save");
  EXPECT_EQ(view->focusWidget(), view->nameField()->field());
  type(view->aboutField(), "Engines and looms");
  QTest::keyClick(view->aboutField()->field(), Qt::Key_Return);
  EXPECT_FALSE(view->isEditing());
  EXPECT_EQ(view->aboutText()->text(), "Engines and looms");
  ASSERT_TRUE(waitUntil([&] { return profileSaves().size() == 1; }));
  QJsonObject body = jsonOf(profileSaves()[0]);
  EXPECT_FALSE(body.contains("first_name"));
  EXPECT_EQ(body.value("about").toString(), "Engines and looms");
  EXPECT_EQ(body.value("email").toString(), "ada@example.com");
  EXPECT_EQ(profileSaves()[0].header("authorization"), "Bearer access-1");

  // Nothing changed: edit mode ends, nothing is sent.
  view->toggleEditing();
  view->toggleEditing();
  EXPECT_FALSE(view->isEditing());

  // Only the name, with a trailing space that counts; Return in the name field.
  view->toggleEditing();
  type(view->nameField(), "Ada ");
  QTest::keyClick(view->nameField()->field(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return profileSaves().size() == 2; }));
  body = jsonOf(profileSaves()[1]);
  EXPECT_EQ(body.value("first_name").toString(), "Ada ");
  EXPECT_FALSE(body.contains("about"));

  // A cleared name is sent empty; the card and the avatar show their blanks.
  view->toggleEditing();
  type(view->nameField(), "");
  view->toggleEditing();
  ASSERT_TRUE(waitUntil([&] { return profileSaves().size() == 3; }));
  EXPECT_EQ(jsonOf(profileSaves()[2]).value("first_name"), QJsonValue(QString()));
  ASSERT_TRUE(waitUntil([&] { return view->avatar()->initial() == "Z"; }));
  EXPECT_EQ(view->nameText()->text(), "Add your name");
  EXPECT_EQ(view->nameText()->color(), colorSpec(ColorToken::textTertiary));
  EXPECT_TRUE(view->saveErrorText()->isHidden());
}

// A save the service refuses shows the error line; the typed values stay on
// the card, and the next save that succeeds removes the line.
TEST_F(AccountTabTest, AFailedSaveShowsItsErrorLine) {
  signIn(kAda);
  auto view = shownTab();
  ASSERT_TRUE(waitUntil([&] { return !view->isRefreshing(); }));
  testService.script("POST", "/zoved/update-profile", ScriptedAnswer::json(500, "{}"));

  view->toggleEditing();
  type(view->aboutField(), "Looms");
  view->commitEdit();
  ASSERT_TRUE(waitUntil([&] { return !view->saveErrorText()->isHidden(); }));
  EXPECT_EQ(view->saveErrorText()->text(), AccountViewModel::saveFailedMessage);
  EXPECT_EQ(view->saveErrorText()->color(), colorSpec(ColorToken::semanticError));
  EXPECT_EQ(view->aboutText()->text(), "Looms");

  testService.script("POST", "/zoved/update-profile", ScriptedAnswer::json(200, "{}"));
  view->toggleEditing();
  type(view->aboutField(), "Looms and engines");
  view->commitEdit();
  // The line goes when the new save starts.
  EXPECT_TRUE(view->saveErrorText()->isHidden());
  ASSERT_TRUE(waitUntil([&] { return profileSaves().size() == 2; }));
  processEvents();
  EXPECT_TRUE(view->saveErrorText()->isHidden());
}

// Signed out (nobody to save for): the tab shows its blanks, a save stores
// and sends nothing, says so, and keeps the typed text.
TEST_F(AccountTabTest, WithoutASignedInUserEverythingIsBlankAndSavingFails) {
  auto view = shownTab();
  processEvents();
  EXPECT_EQ(view->avatar()->initial(), "Z");
  EXPECT_EQ(view->nameText()->text(), "Add your name");
  EXPECT_EQ(view->emailText()->text(), QStringLiteral("\u2014"));
  EXPECT_EQ(view->aboutText()->text(), "Add a short bio");
  EXPECT_TRUE(view->referralRow()->isHidden());
  EXPECT_EQ(testService.requestCount("/zoved/me"), 0u);

  view->toggleEditing();
  type(view->nameField(), "Ann");
  view->commitEdit();
  EXPECT_EQ(view->saveErrorText()->text(), AccountViewModel::saveFailedMessage);
  EXPECT_EQ(view->nameText()->text(), "Ann");
  EXPECT_EQ(session().firstName(), "");
  EXPECT_EQ(testService.requestCount("/zoved/update-profile"), 0u);
}

// Showing the tab asks the service once, and not again while that runs;
// the answer reaches the card, also replacing text typed meanwhile.
TEST_F(AccountTabTest, ShowingTheTabRefreshesTheProfileOnce) {
  signIn(kAda);
  ScriptedAnswer slow = ScriptedAnswer::json(
      200, R"({"user":{"id":"u-1","email":"ada@example.com","first_name":"Adele","about":"Engines","referral_code":"ADA-7"}})");
  slow.delay = std::chrono::milliseconds(300);
  testService.script("GET", "/zoved/me", slow);

  auto view = shownTab();
  EXPECT_TRUE(view->isRefreshing());
  EXPECT_EQ(view->nameText()->text(), "Ada");
  EXPECT_FALSE(view->referralRow()->isHidden());
  EXPECT_EQ(view->referralText()->text(), "ADA-7");
  view->toggleEditing();
  EXPECT_EQ(view->referralText()->color(), colorSpec(ColorToken::textSecondary));
  type(view->nameField(), "Typed");
  view->hide();
  view->show();
  ASSERT_TRUE(waitUntil([&] { return !view->isRefreshing(); }));
  EXPECT_EQ(testService.requestCount("/zoved/me"), 1u);
  ASSERT_TRUE(waitUntil([&] { return view->editName() == "Adele"; }));
  EXPECT_EQ(view->nameField()->field()->text(), "Adele");
  EXPECT_EQ(view->avatar()->initial(), "A");
}

// "Log out" asks first; "Cancel" changes nothing; "Log Out" disables the
// button for good and signs out.
TEST_F(AccountTabTest, LoggingOutAsksFirst) {
  signIn(kAda);
  auto view = shownTab();
  QTest::mouseClick(view->logoutButton(), Qt::LeftButton);
  QMessageBox* box = view->logoutConfirmation();
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(waitUntil([&] { return eventCount("logout_attempt") == 1; }));
  EXPECT_EQ(box->text(), "Log out of Zoved?");
  EXPECT_EQ(box->informativeText(), "You'll need to sign in again to use Zoved.");
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);

  auto button = [&](const QString& text) -> QAbstractButton* {
    for (QAbstractButton* b : view->logoutConfirmation()->buttons())
      if (b->text() == text) return b;
    return nullptr;
  };
  ASSERT_NE(button("Cancel"), nullptr);
  QTest::mouseClick(button("Cancel"), Qt::LeftButton);
  processEvents();
  EXPECT_TRUE(session().isAuthenticated());
  EXPECT_TRUE(view->logoutButton()->isEnabled());

  QTest::mouseClick(view->logoutButton(), Qt::LeftButton);
  ASSERT_NE(button("Log Out"), nullptr);
  QTest::mouseClick(button("Log Out"), Qt::LeftButton);
  EXPECT_TRUE(view->isLoggingOut());
  EXPECT_FALSE(view->logoutButton()->isEnabled());
  EXPECT_FALSE(session().isAuthenticated());
  ASSERT_TRUE(waitUntil([&] { return eventCount("logout_confirm") == 1; }));
  ASSERT_TRUE(waitUntil([&] { return eventCount("logout_attempt") == 2; }));
}
