#pragma once

#include "platform/base/notification_center.h"
#include "ui/kit/labels.h"
#include "ui/kit/symbols.h"
#include "ui/settings/settings_view_model.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <vector>

class QMenu;
class QVBoxLayout;
class ZovedKeyChip;
class ZovedSettingsRow;

// A drop-down showing the current choice and a chevron; its menu lists the
// items by name without check marks, those in `disabledIds` greyed out.
// Tab reaches it; Space, Enter or the arrows open the menu on the current
// item, where the arrows move and Enter chooses. Assistive technologies
// read it as a combo box named by its accessible name (the row's title),
// with the current choice as its value.
class SettingsMenuPicker : public QWidget {
  Q_OBJECT

 public:
  SettingsMenuPicker(const QString& label, SettingsOptions items, QSet<QString> disabledIds,
                     std::function<void(const QString&)> onSelect, QWidget* parent = nullptr);

  const QString& label() const { return label_; }
  void setLabel(const QString& label);
  const SettingsOptions& items() const { return items_; }
  void setItems(SettingsOptions items);
  // The menu as it opens: one action per item, the id in its data.
  QMenu* makeMenu(QWidget* parent) const;
  void openMenu();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QString label_;
  SettingsOptions items_;
  QSet<QString> disabledIds_;
  std::function<void(const QString&)> onSelect_;
};

// The tab's bordered button on the page colour.
class SettingsSecondaryButton : public OutlinedTextButton {
  Q_OBJECT

 public:
  SettingsSecondaryButton(const QString& label, std::function<void()> action, QWidget* parent = nullptr);
};

// A tab's stand-in: an icon tile, a title and a message, centred.
class ZovedTabPlaceholder : public QWidget {
  Q_OBJECT

 public:
  ZovedTabPlaceholder(SymbolName systemImage, const QString& title, const QString& message, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The dashboard's Settings page: a thin view over a SettingsViewModel made
// with the page, so each visit reads the settings anew.
class SettingsTabView : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsTabView(QWidget* parent = nullptr);
  ~SettingsTabView() override;

  static const QString permissionAlertTitle;
  static const QString permissionAlertMessage;

  SettingsViewModel& viewModel() { return model_; }
  int adminVisibilityTick() const { return adminVisibilityTick_; }

  // The section labels in order, and each section's visible row titles.
  QStringList sectionTitles() const;
  QStringList rowTitles(const QString& section) const;
  ZovedSettingsRow* row(const QString& title) const;
  // The visible dividers of the card that holds `title`.
  int visibleDividers(const QString& title) const;
  // The permission alert while it is up.
  QMessageBox* permissionAlert() const { return alert_; }

 private:
  struct Section {
    QString title;
    std::vector<QWidget*> cards;
  };

  void build();
  QWidget* addCard(Section& section, const std::vector<QWidget*>& rows);
  ZovedSettingsRow* addRow(std::vector<QWidget*>& rows, SymbolName icon, int palette, const QString& title,
                           const QString& description, std::optional<QUrl> learnMore, QWidget* control);
  QWidget* keyChip(const QString& (SettingsViewModel::*text)() const, void (SettingsViewModel::*changed)(),
                   void (SettingsViewModel::*change)());
  QWidget* boundSwitch(bool (SettingsViewModel::*get)() const, void (SettingsViewModel::*set)(bool),
                       void (SettingsViewModel::*changed)());
  void updateMicrophoneControl();
  void updateAdminRow();
  void updateDesktopShortcutsRow();
  void updateAccessibilityRow();
  void showPermissionAlert();
  void observe(const QString& name, std::function<void()> reaction);

  SettingsViewModel model_;
  int adminVisibilityTick_ = 0;
  std::vector<Section> sections_;
  std::vector<ZovedSettingsRow*> rows_;
  SettingsMenuPicker* microphonePicker_ = nullptr;
  SettingsSecondaryButton* grantButton_ = nullptr;
  ZovedSettingsRow* desktopShortcutsRow_ = nullptr;
  ZovedSettingsRow* compositorLinesRow_ = nullptr;
  ZovedSettingsRow* typingPathRow_ = nullptr;
  QWidget* desktopShortcutsCard_ = nullptr;
  ZovedSettingsRow* accessibilityRow_ = nullptr;
  QWidget* accessibilityDivider_ = nullptr;
  ZovedSettingsRow* adminRow_ = nullptr;
  QWidget* adminDivider_ = nullptr;
  QPointer<QMessageBox> alert_;
  std::vector<ObserverToken> observers_;
};
