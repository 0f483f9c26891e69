#pragma once

#include "recognition/model_config.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;

// A type-ahead combo over the catalogue's languages. Typing alone never
// changes the selection: a language is chosen only when a popup item is
// confirmed or when editing ends with the text naming a language exactly.
class LanguageSelectionView : public QWidget {
  Q_OBJECT

 public:
  explicit LanguageSelectionView(QWidget* parent = nullptr);
  // Over a given list, in its order (the catalogue's sorted list by default).
  LanguageSelectionView(std::vector<LanguageEntry> languages, QWidget* parent = nullptr);

  // A new language was committed.
  std::function<void(const LanguageEntry&)> onLanguageSelected;
  // Return was pressed in the field after the text was resolved; true when
  // the owner handled the key.
  std::function<bool()> onConfirmSelection;

  std::optional<LanguageEntry> selectedLanguage() const;
  const QString& selectedLanguageCode() const { return selectedLanguageCode_; }
  // Shows the language without telling the owner.
  void setSelectedLanguage(const QString& code);
  void setEnabled(bool enabled);
  void focus();
  QWidget* keyView() const;
  // Commits the highlighted popup item if there is one, else resolves the
  // typed text; screens call it before reading the selection.
  void commitCurrentInputIfPossible();

  const std::vector<LanguageEntry>& languages() const { return languages_; }
  QComboBox* comboBox() const { return comboBox_; }
  QString fieldText() const;
  // The display name that completes `typed`: the first language whose
  // display name, else English name, else native name starts with it,
  // ignoring case.
  static std::optional<QString> completion(const std::vector<LanguageEntry>& languages, const QString& typed);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setup();
  void complete(const QString& typed);
  void commit(const LanguageEntry& entry);
  void resolveTypedText();
  void showSelectedName();
  void itemConfirmed(int index);

  std::vector<LanguageEntry> languages_;
  QComboBox* comboBox_ = nullptr;
  QString selectedLanguageCode_ = QStringLiteral("en");
  bool isPopupDismissing_ = false;
  QString lastTyped_;
};
