#include "ui/meetings/detail/meet_transcript_pane.h"

#include "ui/meetings/detail/meet_item_page_model.h"

MeetTranscriptPane::MeetTranscriptPane(MeetItemPageModel& model, QWidget* parent) : QWidget(parent), model_(model) {}

MeetTranscriptPane::~MeetTranscriptPane() = default;
