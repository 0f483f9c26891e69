#include "tests/ui/account_fixture.h"
#include "ui/account/account_controls.h"
#include "ui/account/account_options_sheet.h"
#include "ui/kit/controls.h"
#include "ui/kit/labels.h"
#include "ui/kit/paste_safe_text_field.h"

#include <QSignalSpy>
#include <QTest>

using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;

namespace {

const QByteArray kAnn = R"({"id":"u-2","email":"Ann@Example.com","first_name":"Ann"})";

class AccountOptionsSheetTest : public SignedInAccountTest {
 protected:
  std::unique_ptr<AccountOptionsSheet> openSheet() {
    auto sheet = std::make_unique<AccountOptionsSheet>();
    sheet->show();
    return sheet;
  }

  static void typeConfirmation(AccountOptionsSheet& sheet, const QString& text) {
    sheet.confirmationField()->field()->selectAll();
    QTest::keyClick(sheet.confirmationField()->field(), Qt::Key_Backspace);
    QTest::keyClicks(sheet.confirmationField()->field(), text);
  }
};

}  // namespace

TEST(DeleteConfirmation, NeedsTheAccountsAddressIgnoringCaseAndSurroundingSpace) {
  const struct {
    QString typed;
    QString sessionEmail;
    bool matches;
  } cases[] = {
      {"  ann@example.com\n", "Ann@Example.com", true},
      {"ANN@EXAMPLE.COM", "Ann@Example.com", true},
      {"\tAnn@Example.com ", "Ann@Example.com", true},
      {"ann @example.com", "Ann@Example.com", false},
      {"ann@example.co", "Ann@Example.com", false},
      {"", "Ann@Example.com", false},
      // The session's address is not trimmed.
      {"ann@example.com", " ann@example.com", false},
      // No address on the session: nothing confirms, not even nothing.
      {"", "", false},
      {"  \n", "", false},
      {"ann@example.com", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deleteConfirmationMatches(c.typed, c.sessionEmail), c.matches)
        << c.typed.toStdString() << " / " << c.sessionEmail.toStdString();
  }
}

// The switch moves at once and is disabled while the service answers; a
// refusal moves it back and says so; flipping again clears the line at once.
TEST_F(AccountOptionsSheetTest, AFailedEmailPreferenceSaveFlipsTheSwitchBack) {
  signIn(kAnn);
  ScriptedAnswer refused = ScriptedAnswer::json(500, "{}");
  refused.delay = std::chrono::milliseconds(200);
  testService.script("POST", "/zoved/email-preferences", refused);
  auto sheet = openSheet();
  EXPECT_EQ(sheet->emailSwitch()->accessibleName(), "Product update emails");
  ASSERT_TRUE(sheet->emailSwitch()->isChecked());

  QTest::mouseClick(sheet->emailSwitch(), Qt::LeftButton);
  EXPECT_FALSE(sheet->emailSwitch()->isChecked());
  EXPECT_FALSE(sheet->emailsOn());
  EXPECT_FALSE(sheet->emailSwitch()->isEnabled());
  EXPECT_TRUE(sheet->isSavingEmailPreference());
  ASSERT_TRUE(waitUntil([&] { return !sheet->isSavingEmailPreference(); }));
  EXPECT_TRUE(sheet->emailSwitch()->isChecked());
  EXPECT_TRUE(sheet->emailSwitch()->isEnabled());
  EXPECT_FALSE(sheet->emailErrorText()->isHidden());
  EXPECT_EQ(sheet->emailErrorText()->text(), "Could not save that. Check your connection and try again.");
  EXPECT_EQ(sheet->emailErrorText()->color(), colorSpec(ColorToken::semanticError));
  EXPECT_TRUE(session().emailSubscribed());

  const auto requests = testService.requests("/zoved/email-preferences");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer access-1");
  EXPECT_EQ(QJsonDocument::fromJson(requests[0].body).object(), QJsonObject({{"subscribed", false}}));

  // Again, now accepted: the line goes when the save starts, the switch stays.
  testService.script("POST", "/zoved/email-preferences", ScriptedAnswer::json(200, "{}"));
  QTest::mouseClick(sheet->emailSwitch(), Qt::LeftButton);
  EXPECT_TRUE(sheet->emailErrorText()->isHidden());
  ASSERT_TRUE(waitUntil([&] { return !sheet->isSavingEmailPreference(); }));
  EXPECT_FALSE(sheet->emailSwitch()->isChecked());
  EXPECT_FALSE(session().emailSubscribed());
}

// A change of the session's value moves the switch without a save.
TEST_F(AccountOptionsSheetTest, TheSwitchFollowsTheSession) {
  signIn(kAnn);
  auto sheet = openSheet();
  ASSERT_TRUE(sheet->emailsOn());
  testService.script("GET", "/zoved/me",
                     ScriptedAnswer::json(200, R"({"user":{"id":"u-2","email":"Ann@Example.com","email_unsubscribed":true}})"));
  auto check = session().validateSession();
  ASSERT_TRUE(waitUntil([&] { return !sheet->emailsOn(); }));
  EXPECT_FALSE(sheet->emailSwitch()->isChecked());
  EXPECT_EQ(testService.requestCount("/zoved/email-preferences"), 0u);
}

// The confirmation enables "Delete permanently" only for the account's
// address; the service receives it as typed without the surrounding white
// space; success signs out and closes the sheet.
TEST_F(AccountOptionsSheetTest, DeletingTakesTheTypedAddress) {
  signIn(kAnn);
  auto sheet = openSheet();
  EXPECT_FALSE(sheet->confirmationField()->isVisible());
  QTest::mouseClick(sheet->deleteAccountButton(), Qt::LeftButton);
  ASSERT_EQ(sheet->deleteStage(), AccountOptionsSheet::DeleteStage::confirming);
  EXPECT_TRUE(sheet->confirmationField()->isVisible());
  EXPECT_TRUE(sheet->deleteAccountButton()->isHidden());

  typeConfirmation(*sheet, "ann @example.com");
  EXPECT_FALSE(sheet->deletePermanentlyButton()->isEnabled());
  QTest::mouseClick(sheet->deletePermanentlyButton(), Qt::LeftButton);
  sheet->performDelete();
  QTest::keyClick(sheet->confirmationField()->field(), Qt::Key_Return);
  processEvents();
  EXPECT_EQ(testService.requestCount("/zoved/delete-account"), 0u);
  EXPECT_TRUE(sheet->isVisible());

  typeConfirmation(*sheet, "  ann@example.com");
  // A pasted line end, as QTest cannot type one into a line edit.
  sheet->confirmationField()->field()->insert(QStringLiteral("\n"));
  EXPECT_EQ(sheet->deleteConfirmationEmail(), "  ann@example.com\n");
  EXPECT_TRUE(sheet->deletePermanentlyButton()->isEnabled());
  QSignalSpy finished(sheet.get(), &QDialog::finished);
  QTest::mouseClick(sheet->deletePermanentlyButton(), Qt::LeftButton);
  EXPECT_TRUE(sheet->isDeleting());
  ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
  const auto requests = testService.requests("/zoved/delete-account");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(QJsonDocument::fromJson(requests[0].body).object(), QJsonObject({{"confirm_email", "ann@example.com"}}));
  EXPECT_EQ(requests[0].header("authorization"), "Bearer access-1");
  EXPECT_FALSE(session().isAuthenticated());
  EXPECT_FALSE(sheet->isVisible());
}

// Without an address on the session nothing typed enables the button.
TEST_F(AccountOptionsSheetTest, AnAccountWithoutAnAddressCannotBeDeleted) {
  auto sheet = openSheet();
  sheet->beginDelete();
  for (const QString& typed : {QString(), QStringLiteral(" "), QStringLiteral("ann@example.com")}) {
    typeConfirmation(*sheet, typed);
    EXPECT_FALSE(sheet->typedEmailMatches()) << typed.toStdString();
    EXPECT_FALSE(sheet->deletePermanentlyButton()->isEnabled()) << typed.toStdString();
  }
  sheet->performDelete();
  processEvents();
  EXPECT_EQ(testService.requestCount("/zoved/delete-account"), 0u);
}

// While the deletion runs only the switch can be used; a refusal shows the
// line in the form, keeps the text and lets the user try again; "Cancel"
// returns to the button and a new confirmation starts empty.
TEST_F(AccountOptionsSheetTest, AFailedDeletionKeepsTheForm) {
  signIn(kAnn);
  ScriptedAnswer refused = ScriptedAnswer::json(500, "{}");
  refused.delay = std::chrono::milliseconds(200);
  testService.script("POST", "/zoved/delete-account", refused);
  auto sheet = openSheet();
  sheet->beginDelete();
  typeConfirmation(*sheet, "Ann@Example.com");
  sheet->performDelete();

  EXPECT_FALSE(sheet->deletePermanentlyButton()->isEnabled());
  EXPECT_FALSE(sheet->cancelButton()->isEnabled());
  EXPECT_FALSE(sheet->doneButton()->isEnabled());
  EXPECT_FALSE(sheet->confirmationField()->isEnabled());
  EXPECT_TRUE(sheet->emailSwitch()->isEnabled());
  sheet->reject();  // Escape
  EXPECT_TRUE(sheet->isVisible());

  ASSERT_TRUE(waitUntil([&] { return !sheet->isDeleting(); }));
  EXPECT_EQ(sheet->deleteError(), AccountOptionsSheet::deleteFailedMessage);
  EXPECT_FALSE(sheet->deleteErrorText()->isHidden());
  EXPECT_EQ(sheet->deleteStage(), AccountOptionsSheet::DeleteStage::confirming);
  EXPECT_EQ(sheet->deleteConfirmationEmail(), "Ann@Example.com");
  EXPECT_TRUE(sheet->deletePermanentlyButton()->isEnabled());
  EXPECT_TRUE(session().isAuthenticated());

  // A second attempt clears the line while it runs.
  sheet->performDelete();
  EXPECT_TRUE(sheet->deleteErrorText()->isHidden());
  ASSERT_TRUE(waitUntil([&] { return !sheet->isDeleting(); }));
  EXPECT_EQ(testService.requestCount("/zoved/delete-account"), 2u);

  QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
  EXPECT_EQ(sheet->deleteStage(), AccountOptionsSheet::DeleteStage::resting);
  EXPECT_FALSE(sheet->deleteAccountButton()->isHidden());
  QTest::mouseClick(sheet->deleteAccountButton(), Qt::LeftButton);
  EXPECT_EQ(sheet->deleteConfirmationEmail(), "");
  EXPECT_TRUE(sheet->deleteErrorText()->isHidden());

  QSignalSpy finished(sheet.get(), &QDialog::finished);
  QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
  EXPECT_EQ(finished.count(), 1);
}
