#include "ui/meetings/detail/meet_audio_player.h"

std::unique_ptr<MeetAudioPlayer> MeetAudioPlayer::open(const QString&) { return nullptr; }

MeetAudioPlayer::~MeetAudioPlayer() = default;

void MeetAudioPlayer::toggle() {}
void MeetAudioPlayer::play() {}
void MeetAudioPlayer::pause() {}
void MeetAudioPlayer::seek(double) {}
