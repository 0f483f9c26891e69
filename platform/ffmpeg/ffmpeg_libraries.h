#pragma once

// FFmpeg's container and codec libraries (libavformat, libavcodec) are
// loaded the first time one of their functions is called, not at launch:
// they and the ~65 libraries they pull in (every codec, TLS, SVG) cost
// about 13 MB of resident memory in a program that records or plays
// nothing. platform/ffmpeg/ffmpeg_libraries.cpp defines the functions our code
// calls under FFmpeg's own names; each looks up the real one once. Code
// keeps including FFmpeg's headers and calling FFmpeg as usual; a
// function that is used for the first time gets a line in that file.
// libavutil and libswresample (small; the microphone's resampler) are
// linked as usual.
//
// When a library cannot be loaded, the error is logged once and every
// function of it fails as FFmpeg's own do: AVERROR(ENOSYS) for a status,
// null for an object, nothing for a function without a result.
namespace FfmpegLibraries {

// Whether libavformat and libavcodec are in this process yet (a process
// that never recorded, played or read a track has neither).
bool loaded();

}  // namespace FfmpegLibraries
