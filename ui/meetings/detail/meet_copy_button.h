#pragma once

#include "ui/meetings/detail/meet_item_page_model.h"

#include <QAbstractButton>
#include <QString>

#include <functional>

// A copy button of the page: copies the text `text` gives at the click and
// reads "Copied" while the page's feedback names its target.
QAbstractButton* makeMeetCopyButton(MeetItemPageModel& model, std::function<QString()> text,
                                    MeetItemPageModel::CopyTarget target, const QString& title, QWidget* parent);
