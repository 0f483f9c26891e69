/*
 * Lets the user choose one language in an editable combo box, by typing or from the popup. Edits
 * run through complete, which fills in a suggestion; Return, Tab or leaving the field run
 * resolveTypedText, and a popup pick runs itemConfirmed. Both hand a match to commit, the one
 * place that calls onLanguageSelected; text that matches nothing gives way to the name of the
 * current selection. Popup rows map to languages_ by index, so both must keep the same order.
 */
#include "ui/setup/language_selection_view.h"

#include "recognition/model_manager.h"
#include "ui/setup/setup_style.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

LanguageSelectionView::LanguageSelectionView(QWidget* parent)
    : LanguageSelectionView(ModelManager::sortedLanguages(), parent) {}

LanguageSelectionView::LanguageSelectionView(std::vector<LanguageEntry> languages, QWidget* parent)
    : QWidget(parent), languages_(std::move(languages)) {
  setup();
}

void LanguageSelectionView::setup() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  comboBox_ = new QComboBox(this);
  comboBox_->setEditable(true);
  // With the default policy Return would add the typed text as a row of its own, and the rows
  // would no longer match languages_.
  comboBox_->setInsertPolicy(QComboBox::NoInsert);
  // Completion is ours (three passes), not QCompleter's.
  comboBox_->setCompleter(nullptr);
  comboBox_->setMaxVisibleItems(10);
  comboBox_->setFont(SetupStyle::font(14));
  for (const LanguageEntry& entry : languages_) comboBox_->addItem(entry.displayName());
  comboBox_->lineEdit()->setPlaceholderText(QStringLiteral("Type to search or select..."));
  comboBox_->setAccessibleName(QStringLiteral("Language"));
  comboBox_->lineEdit()->setAccessibleName(QStringLiteral("Language"));
  layout->addWidget(comboBox_);

  connect(comboBox_, &QComboBox::activated, this, &LanguageSelectionView::itemConfirmed);
  // textEdited fires for user input only, so the setText calls here do not start another
  // completion.
  connect(comboBox_->lineEdit(), &QLineEdit::textEdited, this, &LanguageSelectionView::complete);
  comboBox_->lineEdit()->installEventFilter(this);
  comboBox_->installEventFilter(this);
  SetupStyle::followTheme(this);
  showSelectedName();
}

std::optional<QString> LanguageSelectionView::completion(const std::vector<LanguageEntry>& languages,
                                                         const QString& typed) {
  if (typed.isEmpty()) return std::nullopt;
  const QString lower = typed.toLower();
  // Each pass covers the whole list, so a display name match anywhere beats a name match, and that
  // a native one. With the name "German" and the native name "Deutsch", "deu" can find the entry
  // in the last pass, and its display name is offered.
  for (const LanguageEntry& entry : languages) {
    if (entry.displayName().toLower().startsWith(lower)) return entry.displayName();
  }
  for (const LanguageEntry& entry : languages) {
    if (entry.name.toLower().startsWith(lower)) return entry.displayName();
  }
  for (const LanguageEntry& entry : languages) {
    if (entry.nativeName.toLower().startsWith(lower)) return entry.displayName();
  }
  return std::nullopt;
}

void LanguageSelectionView::complete(const QString& typed) {
  // Deleting shortens the text: no completion then, as in a native combo.
  const bool deleting = typed.size() < lastTyped_.size() && lastTyped_.startsWith(typed);
  lastTyped_ = typed;
  if (deleting) return;
  const std::optional<QString> offered = completion(languages_, typed);
  if (!offered) return;
  QLineEdit* edit = comboBox_->lineEdit();
  // The completed rest is selected, so typing on replaces it.
  edit->setText(*offered);
  // The negative length selects backwards from the end and leaves the cursor after the typed part:
  // for "ger" completed to "German" the call is setSelection(6, -3), which selects "man".
  edit->setSelection(edit->text().size(), static_cast<int>(typed.size() - edit->text().size()));
}

void LanguageSelectionView::commit(const LanguageEntry& entry) {
  // Choosing the current language again reports nothing. Otherwise the code is stored first, so
  // the callback already sees the new selection.
  if (entry.id == selectedLanguageCode_) return;
  selectedLanguageCode_ = entry.id;
  if (onLanguageSelected) onLanguageSelected(entry);
}

void LanguageSelectionView::resolveTypedText() {
  const QString typed = comboBox_->lineEdit()->text().trimmed();
  for (const LanguageEntry& entry : languages_) {
    // Only a whole display name counts, apart from case and outer spaces; a partial name falls
    // through to showSelectedName.
    if (entry.displayName().compare(typed, Qt::CaseInsensitive) == 0) {
      comboBox_->lineEdit()->setText(entry.displayName());
      commit(entry);
      return;
    }
  }
  showSelectedName();
}

void LanguageSelectionView::showSelectedName() {
  comboBox_->lineEdit()->setText(ModelManager::languageName(selectedLanguageCode_));
  lastTyped_.clear();
}

void LanguageSelectionView::itemConfirmed(int index) {
  if (index >= 0 && index < static_cast<int>(languages_.size())) {
    const LanguageEntry entry = languages_[static_cast<std::size_t>(index)];
    comboBox_->lineEdit()->setText(entry.displayName());
    commit(entry);
  }
  // After the popup the field shows the catalogue name, not the display name.
  showSelectedName();
  // Held until the event loop runs again, so a FocusOut that comes with the closing popup does not
  // resolve the text a second time.
  isPopupDismissing_ = true;
  QTimer::singleShot(0, this, [this] { isPopupDismissing_ = false; });
}

std::optional<LanguageEntry> LanguageSelectionView::selectedLanguage() const {
  for (const LanguageEntry& entry : languages_) {
    if (entry.id == selectedLanguageCode_) return entry;
  }
  return std::nullopt;
}

void LanguageSelectionView::setSelectedLanguage(const QString& code) {
  // Unlike commit, this does not call onLanguageSelected. The code is not checked against
  // languages_: for an unlisted one selectedLanguage returns nullopt.
  selectedLanguageCode_ = code;
  showSelectedName();
}

void LanguageSelectionView::setEnabled(bool enabled) { comboBox_->setEnabled(enabled); }

void LanguageSelectionView::focus() {
  if (window()) comboBox_->setFocus(Qt::OtherFocusReason);
}

QWidget* LanguageSelectionView::keyView() const { return comboBox_; }

QString LanguageSelectionView::fieldText() const { return comboBox_->lineEdit()->text(); }

void LanguageSelectionView::commitCurrentInputIfPossible() {
  // With the popup open the highlighted row wins over the typed text; closed, -1 leads on to
  // resolveTypedText.
  const int highlighted = comboBox_->view() && comboBox_->view()->isVisible()
                              ? comboBox_->view()->currentIndex().row()
                              : -1;
  if (highlighted >= 0 && highlighted < static_cast<int>(languages_.size())) {
    itemConfirmed(highlighted);
    // Closed after itemConfirmed, which has set isPopupDismissing_ by then.
    comboBox_->hidePopup();
    return;
  }
  resolveTypedText();
}

bool LanguageSelectionView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == comboBox_->lineEdit() && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // Resolved first, so onConfirmSelection runs with a matching language already committed.
        resolveTypedText();
        // Unhandled, Return goes on to the window (a dialog's default button).
        if (onConfirmSelection && onConfirmSelection()) return true;
        return false;
      case Qt::Key_Tab:
      case Qt::Key_Backtab:
        // Focus moves on as usual.
        resolveTypedText();
        return false;
      case Qt::Key_Escape:
        showSelectedName();
        // Swallowed, as an unhandled Escape would close an enclosing dialog.
        return true;
      default:
        return false;
    }
  }
  if (event->type() == QEvent::FocusOut && (watched == comboBox_->lineEdit() || watched == comboBox_)) {
    // Tab and clicks elsewhere end editing; the popup's own closing does not.
    auto* focus = static_cast<QFocusEvent*>(event);
    if (focus->reason() != Qt::PopupFocusReason && !isPopupDismissing_) resolveTypedText();
  }
  return QWidget::eventFilter(watched, event);
}
