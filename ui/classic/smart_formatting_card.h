#pragma once

#include <QString>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class PasteableSecureTextField;
class SetupSymbol;

// The smart-formatting card: switch, backend choice, and, when on with the
// cloud backend, the provider and the user's own key. It keeps no copy of a
// setting: it reads them at set-up and writes each change at once.
class SmartFormattingCardView : public QWidget {
  Q_OBJECT

 public:
  explicit SmartFormattingCardView(QWidget* parent = nullptr);
  ~SmartFormattingCardView() override;

  // The "source" of the toggle event.
  QString analyticsSource = QStringLiteral("main_window");

  // Stores the key field's text now, e.g. a key still being typed.
  void flushCloudAPIKey();

  // The controls' actions.
  void checkboxChanged();
  void backendChanged();
  void providerChanged();
  void apiKeyChanged();

  SetupSymbol* iconView() const { return iconView_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* subtitleLabel() const { return subtitleLabel_; }
  QAbstractButton* checkbox() const { return checkbox_; }
  // Segment 0 is local, 1 is cloud.
  QWidget* backendSegmented() const { return backendSegmented_; }
  QButtonGroup* backendSegments() const { return backendGroup_; }
  QComboBox* providerPopup() const { return providerPopup_; }
  PasteableSecureTextField* apiField() const { return apiField_; }
  // Holds the pop-up and the key field side by side.
  QWidget* cloudRowStack() const { return cloudRowStack_; }
  // 96, or 120 while on with the cloud backend.
  int heightConstant() const { return heightConstant_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void updateVisibility();

  SetupSymbol* iconView_;
  QLabel* titleLabel_;
  QLabel* subtitleLabel_;
  QAbstractButton* checkbox_;
  QWidget* backendSegmented_;
  QButtonGroup* backendGroup_;
  QComboBox* providerPopup_;
  PasteableSecureTextField* apiField_;
  QWidget* cloudRowStack_;
  int heightConstant_ = 96;
};

// The stacked variant of the same controls; it sends no telemetry.
class SmartFormattingRowView : public QWidget {
  Q_OBJECT

 public:
  explicit SmartFormattingRowView(QWidget* parent = nullptr);
  ~SmartFormattingRowView() override;

  // The smart-formatting setting itself; the row stores nothing.
  bool isEnabled() const;
  void setEnabled(bool on);

  void flushCloudAPIKey();

  void checkboxChanged();
  void backendChanged();
  void providerChanged();
  void apiKeyChanged();

  QAbstractButton* checkbox() const { return checkbox_; }
  QLabel* subtitleLabel() const { return subtitleLabel_; }
  QWidget* backendSegmented() const { return backendSegmented_; }
  QButtonGroup* backendSegments() const { return backendGroup_; }
  QComboBox* providerPopup() const { return providerPopup_; }
  QLabel* apiLabel() const { return apiLabel_; }
  PasteableSecureTextField* apiField() const { return apiField_; }
  // 80 when off, 120 when on with the local backend, 160 with the cloud.
  int rowHeightConstant() const { return rowHeightConstant_; }

 private:
  void updateVisibility();

  QAbstractButton* checkbox_;
  QLabel* subtitleLabel_;
  QWidget* backendSegmented_;
  QButtonGroup* backendGroup_;
  QComboBox* providerPopup_;
  QLabel* apiLabel_;
  PasteableSecureTextField* apiField_;
  int rowHeightConstant_ = 160;
};
