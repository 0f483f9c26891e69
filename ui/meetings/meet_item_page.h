#pragma once

#include "meetings/store/meet_item.h"

#include <functional>

class QWidget;

// Makes the page of one item that replaces a tab's list; `onBack` returns to
// the list. Set once by the meeting page; the Meetings and Transcriber tabs
// share it, and while it is unset each shows a page with a way back.
using MeetItemPageFactory = std::function<QWidget*(const MeetItem& item, std::function<void()> onBack)>;

MeetItemPageFactory& meetItemPageFactory();
