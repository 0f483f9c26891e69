#pragma once

#include "meetings/store/meet_prompt_template.h"
#include "platform/base/notification_center.h"

#include <QDialog>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class MeetTemplateEditor;
class OutlinedTextButton;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;
class TokenLabel;
class ZovedChangeButton;
class ZovedKeyChip;
class ZovedSwitch;

// What the notetaker sheet shows and does, apart from its widgets. It
// stores nothing of its own: the switch writes through the call-offer
// coordinator, styles come from and are deleted through the template store,
// and the key is changed in the capture window. Values are read when the
// model is made; afterwards only the key (on keyBindingDidChange), the
// styles (on each store reload) and the retention hours (on
// meetConfigDidChange) follow changes made elsewhere. Main thread only.
class MeetNotetakerSettingsModel : public QObject {
  Q_OBJECT

 public:
  // Fixed values for pictures of the sheet: nothing is read or written.
  struct Fixture {
    QList<MeetPromptTemplate> templates;
    std::optional<QString> defaultTemplateID;
    QString hotkeyLabel = QStringLiteral("Not set");
    bool detectionEnabled = false;
    double retentionHours = 24;
  };

  MeetNotetakerSettingsModel();
  explicit MeetNotetakerSettingsModel(Fixture fixture);
  ~MeetNotetakerSettingsModel() override;

  // The meeting key's chip text, "Not set" without one.
  static QString currentHotkeyLabel();
  // The note under the cards for a configured number of hours.
  static QString retentionNote(double hours);
  // What Duplicate hands the editor: an unsaved user style.
  static MeetPromptTemplate duplicateOf(const MeetPromptTemplate& style);

  const QString& hotkeyLabel() const { return hotkeyLabel_; }
  bool detectionEnabled() const { return detectionEnabled_; }
  // Writes through only when the value differs from the shown one.
  void setDetectionEnabled(bool enabled);

  QList<MeetPromptTemplate> templates() const;
  // The id of the style marked "Default" (the meeting default), if any.
  std::optional<QString> defaultTemplateID() const;
  QString retentionText() const;

  const std::optional<MeetPromptTemplate>& editing() const { return editing_; }
  bool isCreating() const { return isCreating_; }
  void setEditing(std::optional<MeetPromptTemplate> style);
  void setCreating(bool creating);

  // The row actions.
  void duplicate(const MeetPromptTemplate& style);
  void edit(const MeetPromptTemplate& style);
  void remove(const QString& id);

 Q_SIGNALS:
  void hotkeyLabelChanged();
  void templatesChanged();
  void retentionChanged();
  void editingChanged();
  void creatingChanged();

 private:
  void refreshHotkey();

  std::optional<Fixture> fixture_;
  QString hotkeyLabel_;
  bool detectionEnabled_ = false;
  std::optional<MeetPromptTemplate> editing_;
  bool isCreating_ = false;
  ObserverToken bindingObserver_;
  ObserverToken configObserver_;
};

// One summary style in the styles card: its name, the "Default" badge, and
// "Duplicate" for a built-in style or "Edit" and "Delete" for the user's.
class MeetNotetakerTemplateRow : public QWidget {
  Q_OBJECT

 public:
  MeetNotetakerTemplateRow(MeetPromptTemplate style, bool isDefault, QWidget* parent = nullptr);

  const MeetPromptTemplate& style() const { return style_; }
  TokenLabel* nameText() const { return name_; }
  TokenLabel* defaultBadge() const { return badge_; }
  bool showsDefault() const { return isDefault_; }
  // "Duplicate" or "Edit".
  OutlinedTextButton* primaryButton() const { return primary_; }
  // Only for the user's styles.
  OutlinedTextButton* deleteButton() const { return delete_; }

 private:
  MeetPromptTemplate style_;
  bool isDefault_;
  TokenLabel* name_;
  TokenLabel* badge_;
  OutlinedTextButton* primary_;
  OutlinedTextButton* delete_ = nullptr;
};

// The window-modal sheet of the Meetings tab's settings button: the meeting
// key, the call offer, the summary styles and the retention note, 520 × 520.
// "Done" and Return close it; it deletes itself on closing. The style editor
// opens over it as a nested sheet.
class MeetNotetakerSettingsView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kSide = 520;
  static inline const QString kKeyWindowTitle = QStringLiteral("Change Meeting Notetaker Key");

  explicit MeetNotetakerSettingsView(QWidget* parent = nullptr);
  explicit MeetNotetakerSettingsView(MeetNotetakerSettingsModel::Fixture fixture, QWidget* parent = nullptr);
  ~MeetNotetakerSettingsView() override;

  MeetNotetakerSettingsModel* model() const { return model_; }

  // Opens the meeting key's capture window.
  QDialog* openKeyWindow();

  OutlinedTextButton* doneButton() const { return done_; }
  ZovedKeyChip* keyChip() const { return keyChip_; }
  ZovedChangeButton* changeButton() const { return changeButton_; }
  ZovedSwitch* detectionSwitch() const { return detectionSwitch_; }
  OutlinedTextButton* newButton() const { return newButton_; }
  QList<MeetNotetakerTemplateRow*> templateRows() const;
  TokenLabel* retentionText() const { return retention_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // The style editor while one is open.
  MeetTemplateEditor* editor() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  QWidget* makeRecordingCard();
  QWidget* makeTemplatesCard();
  void refreshHotkey();
  void rebuildTemplateRows();
  void refreshRetention();
  void presentEditor();

  MeetNotetakerSettingsModel* model_;
  OutlinedTextButton* done_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QHBoxLayout* chipRow_ = nullptr;
  ZovedKeyChip* keyChip_ = nullptr;
  ZovedChangeButton* changeButton_ = nullptr;
  ZovedSwitch* detectionSwitch_ = nullptr;
  OutlinedTextButton* newButton_ = nullptr;
  QVBoxLayout* templatesColumn_ = nullptr;
  QList<QWidget*> templateWidgets_;
  TokenLabel* retention_ = nullptr;
  QPointer<MeetTemplateEditor> editor_;
};
