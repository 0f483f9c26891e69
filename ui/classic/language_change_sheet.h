#pragma once

#include "recognition/model_config.h"

#include <QDialog>
#include <QString>

#include <functional>

class LanguageSelectionView;
class QLabel;
class QPushButton;

// A small window-modal sheet in which the user picks the dictation language.
// It reports the language, the speech model that goes with it and whether
// that model still has to be downloaded; it changes no setting itself. It
// ends with done(1) on Confirm and done(0) on Cancel.
class LanguageChangeSheet : public QDialog {
  Q_OBJECT

 public:
  explicit LanguageChangeSheet(QWidget* parent = nullptr);

  // (language code, model id, needs download); called at most once per
  // confirmation, after the sheet has ended, and only for a language other
  // than the current one.
  std::function<void(const QString&, const QString&, bool)> onLanguageSelected;

  void cancelClicked();
  void confirmClicked();
  // Escape and the window's own close end the sheet as Cancel does.
  void reject() override;

  const QString& selectedLanguageCode() const { return selectedLanguageCode_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* subtitleLabel() const { return subtitleLabel_; }
  LanguageSelectionView* languageSelection() const { return languageSelection_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QPushButton* confirmButton() const { return confirmButton_; }

 private:
  void didSelectLanguage(const LanguageEntry& entry);

  QLabel* titleLabel_;
  QLabel* subtitleLabel_;
  LanguageSelectionView* languageSelection_;
  QPushButton* cancelButton_;
  QPushButton* confirmButton_;
  QString selectedLanguageCode_;
};
