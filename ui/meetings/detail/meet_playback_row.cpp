#include "ui/meetings/detail/meet_playback_row.h"

MeetPlaybackRow::MeetPlaybackRow(MeetAudioPlayer& player, QWidget* parent) : QWidget(parent), player_(player) {}

MeetPlaybackRow::~MeetPlaybackRow() = default;
