#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AccountTextField;
class ZovedSwitch;
class ChevronTextButton;
class FilledTextButton;
class OutlinedTextButton;
class TokenLabel;

// Whether the typed confirmation names the signed-in account: the typed
// text without surrounding white space, and the account's address, equal
// ignoring case, and neither empty.
bool deleteConfirmationMatches(const QString& typed, const QString& sessionEmail);

// The window-modal "Manage account" sheet: product-update e-mails and
// account deletion. Its state lasts one presentation; every call goes
// through the account session.
class AccountOptionsSheet : public QDialog {
  Q_OBJECT

 public:
  enum class DeleteStage { resting, confirming };

  explicit AccountOptionsSheet(QWidget* parent = nullptr);

  static const QString emailSaveFailedMessage;
  static const QString deleteFailedMessage;

  bool emailsOn() const { return emailsOn_; }
  bool isSavingEmailPreference() const { return isSavingEmailPreference_; }
  const std::optional<QString>& emailPreferenceError() const { return emailPreferenceError_; }
  DeleteStage deleteStage() const { return deleteStage_; }
  QString deleteConfirmationEmail() const;
  bool isDeleting() const { return isDeleting_; }
  const std::optional<QString>& deleteError() const { return deleteError_; }
  bool typedEmailMatches() const;

  // The switch's setter: moves at once, saves, moves back on failure.
  void setEmails(bool on);
  // "Delete account": shows the confirmation form.
  void beginDelete();
  void performDelete();
  void resetDeleteFlow();
  // No way out while a deletion is in flight (Escape included).
  void reject() override;

  ZovedSwitch* emailSwitch() const { return emailSwitch_; }
  TokenLabel* emailErrorText() const { return emailError_; }
  FilledTextButton* deleteAccountButton() const { return deleteAccountButton_; }
  AccountTextField* confirmationField() const { return confirmationField_; }
  TokenLabel* deleteErrorText() const { return deleteErrorText_; }
  FilledTextButton* deletePermanentlyButton() const { return deletePermanentlyButton_; }
  ChevronTextButton* cancelButton() const { return cancelButton_; }
  OutlinedTextButton* doneButton() const { return doneButton_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  static QCoro::Task<> runEmailSave(QPointer<AccountOptionsSheet> self, bool on, bool previous);
  static QCoro::Task<> runDelete(QPointer<AccountOptionsSheet> self, QString confirmation);
  void followSession();
  void updateControls();

  bool emailsOn_ = true;
  bool sessionEmailSubscribed_ = true;
  bool isSavingEmailPreference_ = false;
  std::optional<QString> emailPreferenceError_;
  DeleteStage deleteStage_ = DeleteStage::resting;
  bool isDeleting_ = false;
  std::optional<QString> deleteError_;

  TokenLabel* emailHeader_ = nullptr;
  ZovedSwitch* emailSwitch_ = nullptr;
  TokenLabel* emailError_ = nullptr;
  QWidget* confirmForm_ = nullptr;
  FilledTextButton* deleteAccountButton_ = nullptr;
  TokenLabel* confirmPrompt_ = nullptr;
  AccountTextField* confirmationField_ = nullptr;
  TokenLabel* deleteErrorText_ = nullptr;
  FilledTextButton* deletePermanentlyButton_ = nullptr;
  ChevronTextButton* cancelButton_ = nullptr;
  OutlinedTextButton* doneButton_ = nullptr;
};
