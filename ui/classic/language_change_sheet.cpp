/*
 * Builds a fixed-size dialog around a language picker and turns a confirmed choice into a language
 * code, a model id and a download flag. The picker starts on the language ModelManager reports,
 * and each pick it announces updates the sheet's own copy of the code. Confirm reads the picker
 * once more, looks up the matching model, closes the dialog and only then runs the owner's
 * callback. Cancel closes without running it.
 */
#include "ui/classic/language_change_sheet.h"

#include "platform/base/log.h"
#include "recognition/model_manager.h"
#include "ui/classic/classic_style.h"
#include "ui/kit/focus_ring.h"
#include "ui/setup/language_selection_view.h"
#include "ui/setup/setup_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The log object is built on first use and then shared by every sheet.
const Log& languageChangeSheetLog() {
  static const Log l(QStringLiteral("LanguageChangeSheet"));
  return l;
}

QLabel* languageSheetLabel(const QString& text, const QFont& font, SystemColor color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  SetupStyle::setTextColor(label, SetupStyle::system(color));
  return label;
}

}  // namespace

LanguageChangeSheet::LanguageChangeSheet(QWidget* parent)
    : QDialog(parent),
      titleLabel_(languageSheetLabel(QStringLiteral("Change Dictation Language"),
                                     ClassicStyle::namedFont(QStringLiteral("Satoshi-Bold"), 18), SystemColor::Label,
                                     this)),
      subtitleLabel_(languageSheetLabel(QStringLiteral("Select your preferred language for voice dictation."),
                                        ClassicStyle::namedFont(QStringLiteral("Inter-Regular"), 14),
                                        SystemColor::SecondaryLabel, this)),
      languageSelection_(new LanguageSelectionView(this)),
      cancelButton_(new QPushButton(QStringLiteral("Cancel"), this)),
      confirmButton_(new QPushButton(QStringLiteral("Confirm"), this)),
      selectedLanguageCode_(ModelManager::selectedLanguage()) {
  // Titled only: no close, minimise or resize control.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QStringLiteral("Change Language"));
  setFixedSize(420, 300);

  languageSelection_->setFixedHeight(32);
  languageSelection_->keyView()->setAccessibleName(QStringLiteral("Dictation language"));
  // The picker keeps this callback, so it holds a guarded pointer that turns null once the sheet
  // is destroyed, instead of a bare this.
  QPointer<LanguageChangeSheet> self(this);
  languageSelection_->onLanguageSelected = [self](const LanguageEntry& entry) {
    if (self) self->didSelectLanguage(entry);
  };
  // Return in the box is not claimed here: it falls through to Confirm, the
  // default button.
  languageSelection_->onConfirmSelection = [] { return false; };

  cancelButton_->setFixedWidth(80);
  // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would take
  // Return. With it off on both, Return on a focused Cancel still goes to Confirm.
  cancelButton_->setAutoDefault(false);
  confirmButton_->setFixedWidth(80);
  confirmButton_->setAutoDefault(false);
  confirmButton_->setDefault(true);
  // The style draws a default button alike with and without the focus.
  for (QPushButton* button : {cancelButton_, confirmButton_}) FocusRing::paintOver(button);
  connect(cancelButton_, &QPushButton::clicked, this, &LanguageChangeSheet::cancelClicked);
  connect(confirmButton_, &QPushButton::clicked, this, &LanguageChangeSheet::confirmClicked);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(0);
  layout->addWidget(titleLabel_);
  layout->addSpacing(8);
  layout->addWidget(subtitleLabel_);
  layout->addSpacing(20);
  layout->addWidget(languageSelection_);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addStretch(1);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(confirmButton_);
  layout->addLayout(buttons);

  SetupStyle::followTheme(this);
  languageSelection_->setSelectedLanguage(selectedLanguageCode_);
}

// Keeps selectedLanguageCode() current while the sheet is open. Cancelling does not restore the
// earlier value.
void LanguageChangeSheet::didSelectLanguage(const LanguageEntry& entry) {
  selectedLanguageCode_ = entry.id;
  languageChangeSheetLog().debug(QStringLiteral("Language selected: %1 (%2)").arg(entry.name, entry.id));
}

void LanguageChangeSheet::cancelClicked() { done(0); }

void LanguageChangeSheet::reject() { done(0); }

void LanguageChangeSheet::confirmClicked() {
  // Commits what is still in the input first, so the code read next can include it.
  languageSelection_->commitCurrentInputIfPossible();
  selectedLanguageCode_ = languageSelection_->selectedLanguageCode();
  const QString code = selectedLanguageCode_;
  // Confirming the current language still ends with 1 but skips the callback, so a result of 1
  // alone does not mean the language changed.
  if (code == ModelManager::selectedLanguage()) {
    done(1);
    return;
  }
  const QString modelId = ModelManager::modelIdForLanguage(code, ModelManager::detectHardwareProcessorKey());
  const bool needsDownload = !ModelManager::shared().isModelAvailable(modelId);
  // Taken before the sheet ends: its owner may let go of it then.
  const auto callback = onLanguageSelected;
  // From here on only locals are used, since the sheet may be gone once done() returns. An unset
  // callback is skipped, as calling an empty std::function throws.
  done(1);
  if (callback) callback(code, modelId, needsDownload);
}
