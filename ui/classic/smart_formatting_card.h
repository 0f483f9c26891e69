#pragma once

#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QCheckBox;
class PasteableSecureTextField;
class SetupSymbol;
class QButtonGroup;
class QPushButton;

// The smart-formatting card: switch, backend choice, and, when on with the
// cloud backend, the provider and the user's own key. It keeps no copy of a
// setting: it reads them at set-up and writes each change at once.
class SmartFormattingCardView : public QWidget {
  Q_OBJECT

 public:
  explicit SmartFormattingCardView(QWidget* parent = nullptr);

  // The "source" of the toggle event.
  QString analyticsSource = QStringLiteral("main_window");

  // Stores the key field's text now, e.g. a key still being typed.
  void flushCloudAPIKey();
};

// The stacked variant of the same controls; it sends no telemetry.
class SmartFormattingRowView : public QWidget {
  Q_OBJECT

 public:
  explicit SmartFormattingRowView(QWidget* parent = nullptr);

  bool isEnabled() const;
  void setEnabled(bool on);

  void flushCloudAPIKey();
};
