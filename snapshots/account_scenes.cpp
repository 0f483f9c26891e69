/*
 * Builds the Account page and its "Manage account" sheet in set states for snapshots. Each scene
 * writes the same sample profile to the shared settings and reloads the session, then creates the
 * view and drives it through the view's own methods. The profile stays in the shared settings
 * afterwards, because nothing here clears it.
 */
#include "snapshots/account_scenes.h"
#include "snapshots/snapshot_scene.h"

#include "account/account_settings.h"
#include "account/user_session_manager.h"
#include "ui/account/account_controls.h"
#include "ui/account/account_options_sheet.h"
#include "ui/account/account_tab.h"
#include "ui/kit/paste_safe_text_field.h"

#include <QCoreApplication>

namespace {

// The content column beside the 200 pt sidebar in a 960 × 640 window.

// The session reads its fields from the stored account; nobody is signed in
// (no tokens), so nothing reaches a service.
void storeAccount() {
  AccountSettings& settings = AccountSettings::shared();
  settings.setUserEmail(QStringLiteral("ada@example.com"));
  settings.setFirstName(QStringLiteral("Ada"));
  settings.setAbout(QStringLiteral("Writes about engines and numbers; dictates the long drafts."));
  settings.setReferralCode(QStringLiteral("ADA-2041"));
  // Has to follow the setters: a load made before them would miss these values.
  UserSessionManager::shared().loadUserSession();
}

std::unique_ptr<AccountTabView> tab() {
  storeAccount();
  auto view = std::make_unique<AccountTabView>();
  view->setFixedSize(kDashboardPageSize);
  return view;
}

std::unique_ptr<AccountOptionsSheet> sheet() {
  storeAccount();
  // No size is set here, unlike in tab(), so the sheet keeps the one it gives itself.
  return std::make_unique<AccountOptionsSheet>();
}

void confirmWithTypedAddress(AccountOptionsSheet& sheet) {
  sheet.beginDelete();
  // Repeats the address storeAccount() saves, so the two literals have to change together.
  sheet.confirmationField()->field()->setText(QStringLiteral("ada@example.com"));
}

}  // namespace

std::unique_ptr<QWidget> makeAccountTab() { return tab(); }

std::unique_ptr<QWidget> makeAccountTabEditing() {
  auto view = tab();
  view->toggleEditing();
  return view;
}

std::unique_ptr<QWidget> makeAccountTabSaveFailed() {
  auto view = tab();
  view->toggleEditing();
  view->aboutField()->field()->setText(QStringLiteral("Now dictating from the train."));
  // In Qt, setText() does not emit textEdited, which is kept for typing, so the signal is raised
  // by hand before the commit.
  Q_EMIT view->aboutField()->field()->textEdited(view->aboutField()->field()->text());
  view->commitEdit();
  return view;
}

std::unique_ptr<QWidget> makeAccountOptionsSheet() { return sheet(); }

std::unique_ptr<QWidget> makeAccountOptionsSheetConfirming() {
  auto view = sheet();
  confirmWithTypedAddress(*view);
  return view;
}

std::unique_ptr<QWidget> makeAccountOptionsSheetFailed() {
  auto view = sheet();
  confirmWithTypedAddress(*view);
  view->setEmails(false);
  view->performDelete();
  // Without tokens both calls fail at once; let their results land.
  QCoreApplication::processEvents();
  return view;
}
