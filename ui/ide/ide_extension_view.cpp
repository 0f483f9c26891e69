#include "ui/ide/ide_extension_view.h"

#include "core/telemetry.h"
#include "ui/ide/ide_extension_install_coordinator.h"
#include "ui/kit/labels.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

IDEExtensionView::IDEExtensionView(QWidget* parent)
    : ZovedCard(parent),
      titleLabel_(new TokenLabel(QStringLiteral("IDE Extension"), TypeToken::bodyMedium,
                                 ColorSpec::ofSystem(SystemColor::Label), 0, this)),
      subtitleLabel_(new TokenLabel(QStringLiteral("Boost accuracy by connecting Zoved to your code editor."),
                                    TypeToken::caption, ColorSpec::ofSystem(SystemColor::SecondaryLabel), 0, this)),
      actionButton_(new OutlinedTextButton(QStringLiteral("Install"), TypeToken::button,
                                           QSizeF(Spacing::md, Spacing::xxs), this)) {
  auto* icon = new SymbolView("puzzlepiece.extension.fill", 24, ColorSpec::ofSystem(SystemColor::SecondaryLabel), this);
  icon->setAccessibleName(QStringLiteral("IDE Extension"));
  icon->setFixedSize(24, 24);
  subtitleLabel_->setWordWrap(true);

  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(2);
  texts->addWidget(titleLabel_);
  texts->addWidget(subtitleLabel_);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Spacing::lg, Spacing::md, Spacing::lg, Spacing::md);
  row->setSpacing(Spacing::md);
  row->addWidget(icon, 0, Qt::AlignVCenter);
  row->addLayout(texts, 1);
  row->addSpacing(Spacing::sm - Spacing::md);
  row->addWidget(actionButton_, 0, Qt::AlignVCenter);

  connect(actionButton_, &QAbstractButton::clicked, this, &IDEExtensionView::installExtension);
}

void IDEExtensionView::installExtension() {
  Telemetry::trackEvent(EventType::ideExtensionPromptShown, {{"trigger", QStringLiteral("dashboard")}});
  if (IDEExtensionInstallCoordinator* installer = IDEExtensionInstallCoordinator::current()) installer->run();
}
