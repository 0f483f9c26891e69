#pragma once

#include "ui/kit/anchored_popover.h"
#include "ui/meetings/detail/meet_item_page_model.h"
#include "ui/meetings/meet_rename_form.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QtGlobal>

// The speaker's name above a run of bubbles: a rename button with its
// popover while the page may rename speakers, else plain text.
QWidget* makeMeetSpeakerLabel(MeetItemPageModel& model, const QString& name, const QString& key, qint64 line,
                              const QColor& color, QWidget* parent);

// The speaker's name as a rename button. Its popover (the speaker's rename
// form) is open exactly while the page's renaming line is this label's line.
class MeetSpeakerRenameLabel : public MeetRenameButton {
  Q_OBJECT

 public:
  MeetSpeakerRenameLabel(MeetItemPageModel& model, const QString& name, const QString& key, qint64 line,
                         const QColor& color, QWidget* parent = nullptr);
  ~MeetSpeakerRenameLabel() override;

  AnchoredPopover* popover() const { return popover_; }

 private:
  bool wantsPopover() const;
  void followPopover();
  void openPopover();

  QPointer<MeetItemPageModel> model_;
  QString key_;
  qint64 line_;
  QPointer<AnchoredPopover> popover_;
  bool dying_ = false;
};
