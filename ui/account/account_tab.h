#pragma once

#include "ui/account/account_options_sheet.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class AccountTextField;
class AccountViewModel;
class ChevronTextButton;
class OutlinedTextButton;
class TokenLabel;

// The round avatar with the name's initial.
class AccountAvatar : public QWidget {
  Q_OBJECT

 public:
  explicit AccountAvatar(QWidget* parent = nullptr);
  void setInitial(const QString& initial);
  const QString& initial() const { return initial_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString initial_;
};

// The dashboard's Account page: the profile card (first name and about text
// edited in place), the referral code, the "Manage account" sheet and
// signing out. Made anew on every visit; everything it changes goes through
// the account session.
class AccountTabView : public QWidget {
  Q_OBJECT

 public:
  explicit AccountTabView(QWidget* parent = nullptr);
  ~AccountTabView() override;

  static constexpr int profileGutter = 64;

  AccountViewModel& viewModel() const { return *viewModel_; }
  bool isEditing() const { return isEditing_; }
  bool isRefreshing() const { return isRefreshing_; }
  bool isLoggingOut() const { return isLoggingOut_; }
  const QString& editName() const { return editName_; }
  const QString& editAbout() const { return editAbout_; }

  // "Edit" or "Save".
  void toggleEditing();
  // Leaves edit mode and sends the fields that differ from the session's.
  void commitEdit();
  // "Log out": asks first.
  void requestLogout();
  // "Manage account".
  void openAccountOptions();

  AccountAvatar* avatar() const { return avatar_; }
  TokenLabel* nameText() const { return nameText_; }
  AccountTextField* nameField() const { return nameField_; }
  TokenLabel* emailText() const { return emailText_; }
  TokenLabel* aboutText() const { return aboutText_; }
  AccountTextField* aboutField() const { return aboutField_; }
  QWidget* referralRow() const { return referralRow_; }
  TokenLabel* referralText() const { return referralText_; }
  TokenLabel* saveErrorText() const { return saveErrorText_; }
  OutlinedTextButton* editButton() const { return editButton_; }
  ChevronTextButton* manageButton() const { return manageButton_; }
  ChevronTextButton* logoutButton() const { return logoutButton_; }
  QMessageBox* logoutConfirmation() const { return logoutConfirmation_; }
  AccountOptionsSheet* accountOptions() const { return accountOptions_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refreshAccount();
  static QCoro::Task<> runRefresh(QPointer<AccountTabView> self, QPointer<AccountViewModel> viewModel);
  void confirmLogout();
  void updateProfile();

  AccountViewModel* viewModel_;
  bool isEditing_ = false;
  bool isRefreshing_ = false;
  bool isLoggingOut_ = false;
  QString editName_;
  QString editAbout_;

  AccountAvatar* avatar_ = nullptr;
  TokenLabel* nameText_ = nullptr;
  AccountTextField* nameField_ = nullptr;
  TokenLabel* emailText_ = nullptr;
  TokenLabel* aboutText_ = nullptr;
  AccountTextField* aboutField_ = nullptr;
  QWidget* referralDivider_ = nullptr;
  QWidget* referralRow_ = nullptr;
  TokenLabel* referralText_ = nullptr;
  TokenLabel* saveErrorText_ = nullptr;
  OutlinedTextButton* editButton_ = nullptr;
  ChevronTextButton* manageButton_ = nullptr;
  ChevronTextButton* logoutButton_ = nullptr;
  QPointer<QMessageBox> logoutConfirmation_;
  QPointer<AccountOptionsSheet> accountOptions_;
};
