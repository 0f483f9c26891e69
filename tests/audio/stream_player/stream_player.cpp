// Another process's playback stream whose cork the test drives: plays a
// sine tone (amplitude from the first argument, 0 for silence) and reads
// "cork" / "uncork" lines on standard input. Prints "ready", then "corked"
// or "uncorked" once the server has applied each request. With
// --record=<application id> it is a recording stream of the default source
// instead, its client named by that id (a call application taking the
// microphone).
#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double rate = 44100;

struct Player {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  double amplitude = 0;
  double phase = 0;
  bool startCorked = false;
  std::string recordAs;  // empty: playback
  std::string input;
};

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void onWritable(pa_stream* stream, size_t bytes, void* userdata) {
  auto* player = static_cast<Player*>(userdata);
  std::vector<float> samples(bytes / sizeof(float));
  for (float& sample : samples) {
    sample = static_cast<float>(player->amplitude * std::sin(player->phase));
    player->phase += 2 * M_PI * 440 / rate;
  }
  pa_stream_write(stream, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
}

void onReadable(pa_stream* stream, size_t, void*) {
  const void* data = nullptr;
  size_t bytes = 0;
  while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
    pa_stream_drop(stream);
  }
}

void onCorked(pa_stream*, int success, void* userdata) {
  if (!success) std::exit(3);
  say(static_cast<const char*>(userdata));
}

void onStreamState(pa_stream* stream, void* userdata) {
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY) {
    auto* player = static_cast<Player*>(userdata);
    say(player->startCorked ? "ready corked" : "ready");
  } else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
    std::exit(2);
  }
}

void onContextState(pa_context* context, void* userdata) {
  auto* player = static_cast<Player*>(userdata);
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) std::exit(2);
  if (state != PA_CONTEXT_READY) return;
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(rate), 1};
  pa_proplist* properties = pa_proplist_new();
  if (!player->recordAs.empty()) pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, player->recordAs.c_str());
  player->stream = pa_stream_new_with_proplist(context, "test tone", &spec, nullptr, properties);
  pa_proplist_free(properties);
  pa_stream_set_state_callback(player->stream, onStreamState, player);
  const auto corked = player->startCorked ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS;
  if (!player->recordAs.empty()) {
    pa_stream_set_read_callback(player->stream, onReadable, player);
    if (pa_stream_connect_record(player->stream, nullptr, nullptr, corked) < 0) std::exit(2);
    return;
  }
  pa_stream_set_write_callback(player->stream, onWritable, player);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(50 * PA_USEC_PER_MSEC, &spec));
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                    (player->startCorked ? PA_STREAM_START_CORKED : 0));
  if (pa_stream_connect_playback(player->stream, nullptr, &attr, flags, nullptr, nullptr) < 0) std::exit(2);
}

void onInput(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* userdata) {
  auto* player = static_cast<Player*>(userdata);
  char buffer[256];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got <= 0) std::exit(0);  // the test went away
  player->input.append(buffer, static_cast<size_t>(got));
  for (size_t end; (end = player->input.find('\n')) != std::string::npos;) {
    const std::string line = player->input.substr(0, end);
    player->input.erase(0, end + 1);
    if (!player->stream) continue;
    const bool cork = line == "cork";
    if (!cork && line != "uncork") continue;
    pa_operation* op = pa_stream_cork(player->stream, cork ? 1 : 0, onCorked,
                                      const_cast<char*>(cork ? "corked" : "uncorked"));
    if (op) pa_operation_unref(op);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Player player;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--corked") == 0) {
      player.startCorked = true;
    } else if (std::strncmp(argv[i], "--record=", 9) == 0) {
      player.recordAs = argv[i] + 9;
    } else {
      player.amplitude = std::atof(argv[i]);
    }
  }
  player.loop = pa_mainloop_new();
  pa_mainloop_api* api = pa_mainloop_get_api(player.loop);
  api->io_new(api, STDIN_FILENO, PA_IO_EVENT_INPUT, onInput, &player);
  player.context = pa_context_new(api, "zoved-test-stream-player");
  pa_context_set_state_callback(player.context, onContextState, &player);
  if (pa_context_connect(player.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return 2;
  int result = 0;
  pa_mainloop_run(player.loop, &result);
  return result;
}
