#include "meetings/record/meet_track_reader.h"

#include "meetings/record/ffmpeg_support.h"
#include "platform/base/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <QFile>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <vector>

namespace {

const Log& trackReaderLog() {
  // Never destroyed, as the indexes.
  static const Log* l = new Log(QStringLiteral("meet.mixer"));
  return *l;
}

// Packets decoded before a seek target: an AAC frame needs its predecessor
// for the overlap of its transform, so a little more than that.
constexpr int64_t seekPrerollFrames = 4096;

// The end of the last whole top-level box of an MPEG-4 file, when a torn
// box follows it (a fragment being written, or cut off by a crash); none
// for a whole file or one that is not MPEG-4. The demuxer refuses a file
// whose last fragment header is torn, so such a file is read up to here.
std::optional<int64_t> wholeBoxesEnd(QFile& file) {
  const int64_t size = file.size();
  int64_t offset = 0;
  bool first = true;
  while (offset < size) {
    if (!file.seek(offset)) return offset;
    const QByteArray header = file.read(16);
    if (header.size() < 8) return offset;
    const auto byte = [&](int i) { return uint64_t(uint8_t(header[i])); };
    uint64_t length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    if (first && header.mid(4, 4) != "ftyp") return std::nullopt;
    first = false;
    if (length == 0) return std::nullopt;  // runs to the end of the file
    if (length == 1) {
      if (header.size() < 16) return offset;
      length = 0;
      for (int i = 8; i < 16; ++i) length = (length << 8) | byte(i);
    }
    if (length < 8 || int64_t(length) > size - offset) return offset;
    offset += int64_t(length);
  }
  return std::nullopt;
}

// A file read only up to `limit` bytes; with a skip, the bytes from
// `skipFrom` up to `skipTo` read as one `free` box, which the demuxer passes
// over, so every other byte keeps its offset (fragment headers may give
// their data's place in the file).
struct BoundedFile {
  QFile file;
  int64_t limit = 0;
  int64_t skipFrom = 0;
  int64_t skipTo = 0;
  int64_t position = 0;

  // The box header that stands for the skipped bytes: a 64-bit size when
  // they do not fit 32 bits.
  QByteArray skipHeader() const {
    const auto length = uint64_t(skipTo - skipFrom);
    QByteArray header;
    const auto put = [&header](uint64_t value, int bytes) {
      for (int i = bytes - 1; i >= 0; --i) header.append(char((value >> (8 * i)) & 0xff));
    };
    if (length <= 0xffffffffull) {
      put(length, 4);
      header.append("free", 4);
    } else {
      put(1, 4);
      header.append("free", 4);
      put(length, 8);
    }
    return header;
  }

  static int read(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<BoundedFile*>(opaque);
    const int64_t left = self->limit - self->position;
    if (left <= 0 || size <= 0) return AVERROR_EOF;
    int64_t wanted = std::min<int64_t>(size, left);
    if (self->position >= self->skipFrom && self->position < self->skipTo) {
      // Inside the stand-in box: its header, then zeros the demuxer skips.
      const QByteArray header = self->skipHeader();
      wanted = std::min(wanted, self->skipTo - self->position);
      for (int64_t i = 0; i < wanted; ++i) {
        const int64_t at = self->position - self->skipFrom + i;
        buffer[i] = at < header.size() ? uint8_t(header[qsizetype(at)]) : 0;
      }
      self->position += wanted;
      return int(wanted);
    }
    if (self->position < self->skipFrom) wanted = std::min(wanted, self->skipFrom - self->position);
    if (self->file.pos() != self->position && !self->file.seek(self->position)) return AVERROR(EIO);
    const qint64 got = self->file.read(reinterpret_cast<char*>(buffer), wanted);
    if (got <= 0) return AVERROR_EOF;
    self->position += got;
    return int(got);
  }
  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<BoundedFile*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return self->limit;
    int64_t target = offset;
    if (whence == SEEK_CUR) target += self->position;
    if (whence == SEEK_END) target += self->limit;
    if (target < 0) return AVERROR(EIO);
    self->position = std::min(target, self->limit);
    return target;
  }
};

struct OpenedInput {
  AVFormatContext* format = nullptr;
  int stream = -1;
  std::unique_ptr<BoundedFile> bounded;
  AVIOContext* io = nullptr;
  ~OpenedInput() {
    avformat_close_input(&format);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

// The part of a file the demuxer is shown: all of it up to `limit`, less
// the bytes from `skipFrom` to `skipTo` (see BoundedFile).
struct FileView {
  int64_t limit = 0;
  int64_t skipFrom = 0;
  int64_t skipTo = 0;
};

std::optional<int64_t> believableSamplesEnd(QFile& file, const FileView& view, int64_t limitFrames);
void logTimelineDamage(const QString& path, const char* what);

// Opens `path` for its best audio stream, through `view` when given (else
// the whole file, or up to its last whole box when a torn one follows); a
// description of the failure otherwise. No sample is believed at or past
// `limitFrames`, which bounds how many samples the fragments may declare.
QString openInput(const QString& path, OpenedInput& input, int64_t limitFrames,
                  std::optional<FileView> view = std::nullopt) {
  quietFfmpeg();
  auto bounded = std::make_unique<BoundedFile>();
  bounded->file.setFileName(path);
  if (!bounded->file.open(QIODevice::ReadOnly)) return bounded->file.errorString();
  int ret = 0;
  if (!view) {
    if (const std::optional<int64_t> end = wholeBoxesEnd(bounded->file)) view = FileView{*end, 0, 0};
  }
  // The demuxer indexes every sample a fragment declares before it hands
  // out a packet: a damaged count is not shown to it.
  if (const std::optional<int64_t> end =
          believableSamplesEnd(bounded->file, view.value_or(FileView{bounded->file.size(), 0, 0}), limitFrames)) {
    logTimelineDamage(path, "a header or fragment declaring more samples than its file and length hold");
    view = FileView{*end, view ? std::min(view->skipFrom, *end) : 0, view ? std::min(view->skipTo, *end) : 0};
  }
  if (view) {
    bounded->limit = view->limit;
    bounded->skipFrom = view->skipFrom;
    bounded->skipTo = view->skipTo;
    bounded->file.seek(0);
    constexpr int bufferSize = 32768;
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    input.io = buffer ? avio_alloc_context(buffer, bufferSize, 0, bounded.get(), &BoundedFile::read, nullptr,
                                           &BoundedFile::seek)
                      : nullptr;
    input.format = avformat_alloc_context();
    if (!input.io || !input.format) {
      if (!input.io) av_free(buffer);
      return QStringLiteral("out of memory");
    }
    input.format->pb = input.io;
    input.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    input.bounded = std::move(bounded);
    ret = avformat_open_input(&input.format, nullptr, nullptr, nullptr);
  } else {
    bounded.reset();
    const QByteArray name = QFile::encodeName(path);
    ret = avformat_open_input(&input.format, name.constData(), nullptr, nullptr);
  }
  if (ret < 0) return ffmpegErrorText(ret);
  input.stream = av_find_best_stream(input.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (input.stream >= 0 && input.format->streams[input.stream]->codecpar->sample_rate <= 0) {
    // Files without a header that says it (raw streams): probe the packets.
    avformat_find_stream_info(input.format, nullptr);
    input.stream = av_find_best_stream(input.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  }
  if (input.stream < 0) return QStringLiteral("no audio stream");
  if (input.format->streams[input.stream]->codecpar->sample_rate <= 0) return QStringLiteral("no sample rate");
  return {};
}

// Where each fragment of a fragmented MPEG-4 track lies and the decode time
// it starts at, so that a window of a long track is read from its own
// fragments instead of the demuxer going through all of them. Only the
// recorder's shape is indexed: ftyp, a moov of one track, then moof and
// mdat pairs; anything else, or fragment times that do not rise, ends the
// index there, and reading past its end goes the whole file's way.
struct FragmentIndex {
  struct Fragment {
    int64_t offset = 0;  // of its moof
    int64_t end = 0;     // after its mdat
    int64_t time = 0;    // its decode time, in the track's timescale
    size_t head = 0;     // a hash of its first bytes (sizes, sequence number)
  };
  static constexpr qint64 headBytes = 32;
  QByteArray header;  // ftyp and moov, to tell a file written anew
  int64_t timescale = 0;
  std::vector<Fragment> fragments;
  int64_t scanned = 0;       // where the next unindexed box starts
  bool closed = false;       // nothing after `scanned` is indexed
  bool finished = false;     // a whole box other than a fragment follows them
  QByteArray lastFragmentHead;  // the first bytes of the last fragment indexed

  struct Box {
    QByteArray type;
    int64_t headerSize = 0;
    int64_t size = 0;
  };

  static uint64_t bigEndian(const char* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | uint8_t(bytes[i]);
    return value;
  }

  // The box at `offset` of `bytes` (a whole buffer) or none when it does
  // not fit.
  static std::optional<Box> boxIn(const QByteArray& bytes, int64_t offset) {
    if (offset + 8 > bytes.size()) return std::nullopt;
    Box box{bytes.mid(qsizetype(offset) + 4, 4), 8, int64_t(bigEndian(bytes.constData() + offset, 4))};
    if (box.size == 1) {
      if (offset + 16 > bytes.size()) return std::nullopt;
      const uint64_t large = bigEndian(bytes.constData() + offset + 8, 8);
      if (large > uint64_t(INT64_MAX)) return std::nullopt;
      box.size = int64_t(large);
      box.headerSize = 16;
    }
    if (box.size < box.headerSize || box.size > bytes.size() - offset) return std::nullopt;
    return box;
  }

  // The first child of type `type` among the boxes of bytes[from, to).
  static std::optional<std::pair<int64_t, Box>> child(const QByteArray& bytes, int64_t from, int64_t to,
                                                     const char* type) {
    while (from < to) {
      const std::optional<Box> box = boxIn(bytes, from);
      if (!box || from + box->size > to) return std::nullopt;
      if (box->type == type) return std::pair{from, *box};
      from += box->size;
    }
    return std::nullopt;
  }

  // The box at `offset` among children that end at `parentEnd`, as the
  // demuxer reads it: one of size 0 reaches its parent's end, and one that
  // claims more than its parent holds is read up to that end. None where
  // the demuxer stops: under 8 bytes left, or a size shorter than its header.
  static std::optional<Box> demuxedBoxIn(const QByteArray& bytes, int64_t offset, int64_t parentEnd) {
    parentEnd = std::min<int64_t>(parentEnd, bytes.size());
    if (offset < 0 || offset + 8 > parentEnd) return std::nullopt;
    Box box{bytes.mid(qsizetype(offset) + 4, 4), 8, int64_t(bigEndian(bytes.constData() + offset, 4))};
    if (box.size == 1 && offset + 16 <= parentEnd) {
      const uint64_t large = bigEndian(bytes.constData() + offset + 8, 8);
      if (large > uint64_t(INT64_MAX)) return std::nullopt;
      box.headerSize = 16;
      // A large size of 8 leaves a body of size 0: to the parent's end too.
      box.size = large == 8 ? 0 : int64_t(large);
    }
    if (box.size == 0) box.size = parentEnd - offset;
    if (box.size < box.headerSize) return std::nullopt;
    box.size = std::min(box.size, parentEnd - offset);
    return box;
  }

  // Every child of type `type` among the boxes of bytes[from, to), as the
  // demuxer walks them (it reads each one, not only the first).
  static std::vector<std::pair<int64_t, Box>> demuxedChildren(const QByteArray& bytes, int64_t from, int64_t to,
                                                              const char* type) {
    std::vector<std::pair<int64_t, Box>> found;
    while (const std::optional<Box> box = demuxedBoxIn(bytes, from, to)) {
      if (box->type == type) found.emplace_back(from, *box);
      from += box->size;
    }
    return found;
  }

  // The box whose header starts at `offset` in the file; none when the
  // file ends inside it (a torn tail).
  static std::optional<Box> boxAt(QFile& file, int64_t offset, int64_t size) {
    if (offset + 8 > size || !file.seek(offset)) return std::nullopt;
    const QByteArray head = file.read(16);
    if (head.size() < 8) return std::nullopt;
    Box box{head.mid(4, 4), 8, int64_t(bigEndian(head.constData(), 4))};
    if (box.size == 1) {
      if (head.size() < 16) return std::nullopt;
      const uint64_t large = bigEndian(head.constData() + 8, 8);
      if (large > uint64_t(INT64_MAX)) return std::nullopt;
      box.size = int64_t(large);
      box.headerSize = 16;
    }
    if (box.size == 0) box.size = size - offset;  // runs to the end
    if (box.size < box.headerSize || box.size > size - offset) return std::nullopt;
    return box;
  }

  // Reads ftyp and moov; false for a file of another shape.
  bool readHeader(QFile& file, int64_t size) {
    const std::optional<Box> type = boxAt(file, 0, size);
    if (!type || type->type != "ftyp") return false;
    const std::optional<Box> movie = boxAt(file, type->size, size);
    constexpr int64_t longestHeader = 1 << 20;
    if (!movie || movie->type != "moov" || movie->size > longestHeader) return false;
    const int64_t end = type->size + movie->size;
    if (!file.seek(0)) return false;
    header = file.read(end);
    if (header.size() != end) return false;
    // One track, and its media timescale from mdia/mdhd.
    const int64_t moovFrom = type->size + movie->headerSize;
    const auto track = child(header, moovFrom, end, "trak");
    if (!track) return false;
    const int64_t trackEnd = track->first + track->second.size;
    if (child(header, trackEnd, end, "trak")) return false;
    const auto media = child(header, track->first + track->second.headerSize, trackEnd, "mdia");
    if (!media) return false;
    const auto mediaHeader =
        child(header, media->first + media->second.headerSize, media->first + media->second.size, "mdhd");
    if (!mediaHeader) return false;
    const int64_t at = mediaHeader->first + mediaHeader->second.headerSize;
    const bool wide = at < header.size() && header[qsizetype(at)] == 1;
    const int64_t scaleAt = at + 4 + (wide ? 16 : 8);
    if (scaleAt + 4 > mediaHeader->first + mediaHeader->second.size) return false;
    timescale = int64_t(bigEndian(header.constData() + scaleAt, 4));
    scanned = end;
    return timescale > 0;
  }

  // The decode time of a moof's track fragment; none without one.
  static std::optional<int64_t> fragmentTime(const QByteArray& moof, int64_t headerSize) {
    const auto trackFragment = child(moof, headerSize, moof.size(), "traf");
    if (!trackFragment) return std::nullopt;
    const int64_t trafEnd = trackFragment->first + trackFragment->second.size;
    if (child(moof, trafEnd, moof.size(), "traf")) return std::nullopt;
    const auto decodeTime = child(moof, trackFragment->first + trackFragment->second.headerSize, trafEnd, "tfdt");
    if (!decodeTime) return std::nullopt;
    const int64_t at = decodeTime->first + decodeTime->second.headerSize;
    const int64_t boxEnd = decodeTime->first + decodeTime->second.size;
    if (at + 8 > boxEnd) return std::nullopt;
    const bool wide = moof[qsizetype(at)] == 1;
    if (at + 4 + (wide ? 8 : 4) > boxEnd) return std::nullopt;
    const uint64_t time = bigEndian(moof.constData() + at + 4, wide ? 8 : 4);
    if (time > uint64_t(INT64_MAX)) return std::nullopt;
    return int64_t(time);
  }

  // Indexes the whole fragments written since the last call.
  void extend(QFile& file, int64_t size) {
    constexpr int64_t longestFragmentHeader = 1 << 20;
    while (!closed) {
      const std::optional<Box> box = boxAt(file, scanned, size);
      if (!box) return;  // torn: the file may still be growing
      if (box->type != "moof") {
        // Past the fragments: a finished file's index box, or something
        // this index does not know.
        closed = true;
        finished = true;
        return;
      }
      const std::optional<Box> data = boxAt(file, scanned + box->size, size);
      if (!data) return;
      if (data->type != "mdat" || box->size > longestFragmentHeader || !file.seek(scanned)) {
        closed = true;
        return;
      }
      const QByteArray moof = file.read(box->size);
      const std::optional<int64_t> time = moof.size() == box->size ? fragmentTime(moof, box->headerSize)
                                                                     : std::nullopt;
      if (!time || (!fragments.empty() && *time <= fragments.back().time)) {
        closed = true;
        return;
      }
      fragments.push_back(Fragment{scanned, scanned + box->size + data->size, *time, qHash(moof.left(headBytes))});
      lastFragmentHead = moof.left(headBytes);
      scanned = fragments.back().end;
    }
  }

  // Whether `fragment` still starts where the index has it.
  static bool stillAt(QFile& file, const Fragment& fragment) {
    return file.seek(fragment.offset) && qHash(file.read(headBytes)) == fragment.head;
  }

  // Whether `file` is still the file indexed, grown or not.
  bool stillDescribes(QFile& file, int64_t size) const {
    if (size < scanned || !file.seek(0) || file.read(header.size()) != header) return false;
    if (fragments.empty()) return true;
    return file.seek(fragments.back().offset) && file.read(lastFragmentHead.size()) == lastFragmentHead;
  }
};

// The indexes of the tracks read lately, kept between reads: a live
// meeting cuts a piece of each track every half minute, and each cut
// indexes only the fragments written since the one before.
class FragmentIndexes {
 public:
  // The view of `path` that holds [from, to) (frames on the timeline) with
  // `preroll` frames before; none when the file is not a fragmented track
  // the index knows, or the window reaches past what it indexed.
  std::optional<FileView> viewOf(const QString& path, int64_t from, int64_t to, int64_t preroll) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return std::nullopt;
    std::lock_guard lock(mutex_);
    // Once more with a new index when the fragments the view starts and
    // ends with are not where the index has them (another file written in
    // its place with the same start).
    for (int attempt = 0; attempt < 2; ++attempt) {
      bool moved = false;
      std::optional<FileView> view = viewLocked(path, file, from, to, preroll, moved);
      if (!moved) return view;
      std::erase_if(entries_, [&](const Entry& e) { return e.path == path; });
    }
    return std::nullopt;
  }

 private:
  std::optional<FileView> viewLocked(const QString& path, QFile& file, int64_t from, int64_t to, int64_t preroll,
                                     bool& moved) {
    const int64_t size = file.size();
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; });
    if (found != entries_.end() && !found->index.stillDescribes(file, size)) {
      entries_.erase(found);
      found = entries_.end();
    }
    if (found == entries_.end()) {
      FragmentIndex index;
      if (!index.readHeader(file, size)) return std::nullopt;
      if (entries_.size() >= keptIndexes) entries_.erase(entries_.begin());
      entries_.push_back(Entry{path, std::move(index)});
      found = entries_.end() - 1;
    } else {
      // The most recently used goes last; the least is dropped first.
      std::rotate(found, found + 1, entries_.end());
      found = entries_.end() - 1;
    }
    FragmentIndex& index = found->index;
    index.extend(file, size);
    const std::vector<FragmentIndex::Fragment>& fragments = index.fragments;
    if (fragments.empty() || index.finished) return std::nullopt;
    const auto inTrackTime = [&](int64_t frames) {
      return av_rescale(std::max<int64_t>(frames, 0), index.timescale, MeetTrackReader::sampleRate);
    };
    const int64_t start = inTrackTime(from - preroll);
    const int64_t end = inTrackTime(to);
    // A window that may reach past the indexed fragments (the index
    // stopped at something it does not know) is read the whole way.
    if (index.closed && fragments.back().time < end) return std::nullopt;
    // The last fragment starting at or before the preroll, and one more
    // after the one the window ends in.
    auto first = std::upper_bound(fragments.begin(), fragments.end(), start,
                                  [](int64_t t, const FragmentIndex::Fragment& f) { return t < f.time; });
    if (first != fragments.begin()) --first;
    auto last = std::lower_bound(fragments.begin(), fragments.end(), end,
                                 [](const FragmentIndex::Fragment& f, int64_t t) { return f.time < t; });
    if (last != fragments.end()) ++last;
    if (last == fragments.end()) --last;
    if (!FragmentIndex::stillAt(file, *first) || !FragmentIndex::stillAt(file, *last)) {
      moved = true;
      return std::nullopt;
    }
    const int64_t headerEnd = int64_t(index.header.size());
    FileView view{last->end, 0, 0};
    if (first->offset > headerEnd) view = FileView{last->end, headerEnd, first->offset};
    return view;
  }

  static constexpr size_t keptIndexes = 8;
  struct Entry {
    QString path;
    FragmentIndex index;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

FragmentIndexes& fragmentIndexes() {
  // Never destroyed: a reader on a thread the process has not joined yet
  // may still use it during the exit.
  static FragmentIndexes* indexes = new FragmentIndexes;
  return *indexes;
}

// The fewest frames an AAC packet holds (its short form; the usual one
// holds 1024).
constexpr int64_t aacLeastFramesPerSample = 960;

// The sample rate an AAC (`mp4a`) track of one track's movie header (whose
// own header is `headerSize` long) declares; none for any other shape.
std::optional<int64_t> aacSampleRate(const QByteArray& movie, int64_t headerSize) {
  using Index = FragmentIndex;
  using Found = std::optional<std::pair<int64_t, Index::Box>>;
  const auto only = [&](int64_t from, int64_t to, const char* type) -> Found {
    const auto all = Index::demuxedChildren(movie, from, to, type);
    return all.size() == 1 ? Found(all.front()) : std::nullopt;
  };
  const Found track = only(headerSize, movie.size(), "trak");
  const auto inside = [&](const Found& box, const char* type) -> Found {
    return box ? only(box->first + box->second.headerSize, box->first + box->second.size, type) : std::nullopt;
  };
  const Found table = inside(inside(inside(track, "mdia"), "minf"), "stbl");
  const Found descriptions = inside(table, "stsd");
  if (!descriptions) return std::nullopt;
  // A full box with its entry count, then the first entry: its size and
  // type, 8 bytes of the sample entry, 16 of the audio entry up to the
  // rate (16.16 fixed point).
  const int64_t entry = descriptions->first + descriptions->second.headerSize + 8;
  if (entry + 36 > descriptions->first + descriptions->second.size) return std::nullopt;
  if (movie.mid(qsizetype(entry) + 4, 4) != "mp4a") return std::nullopt;
  const int64_t rate = int64_t(Index::bigEndian(movie.constData() + entry + 32, 4) >> 16);
  return rate > 0 ? std::optional<int64_t>(rate) : std::nullopt;
}

// The most samples the sample tables of a movie header (whose own header is
// `headerSize` long) declare: the count of its sample sizes (stsz or stz2)
// and the sum of its time-to-sample runs (stts), for every track, walked
// the demuxer's way. The demuxer builds an index entry for each, a constant
// sample size needing no table behind the count.
int64_t tableDeclaredSamples(const QByteArray& movie, int64_t headerSize) {
  using Index = FragmentIndex;
  using Found = std::pair<int64_t, Index::Box>;
  int64_t most = 0;
  const auto within = [&](const Found& box, const char* type) {
    return Index::demuxedChildren(movie, box.first + box.second.headerSize, box.first + box.second.size, type);
  };
  const auto counted = [&](const Found& box, int64_t at) {
    return int64_t(Index::bigEndian(movie.constData() + box.first + box.second.headerSize + at, 4));
  };
  for (const Found& track : Index::demuxedChildren(movie, headerSize, movie.size(), "trak")) {
    for (const Found& media : within(track, "mdia")) {
      for (const Found& info : within(media, "minf")) {
        for (const Found& table : within(info, "stbl")) {
          // Full boxes: version and flags first. stsz: size, count; stz2:
          // reserved and field size, count; stts: entry count, then pairs
          // of sample count and delta.
          for (const char* sizes : {"stsz", "stz2"}) {
            for (const Found& box : within(table, sizes)) {
              if (box.second.size >= box.second.headerSize + 12) most = std::max(most, counted(box, 8));
            }
          }
          for (const Found& box : within(table, "stts")) {
            if (box.second.size < box.second.headerSize + 8) continue;
            const int64_t entries = counted(box, 4);
            int64_t sum = 0;
            for (int64_t i = 0, entry = 8; i < entries && entry + 8 <= box.second.size - box.second.headerSize;
                 ++i, entry += 8) {
              sum += counted(box, entry);
            }
            most = std::max(most, sum);
          }
        }
      }
    }
  }
  return most;
}

// Where the part of a file a view shows stops being believable: the offset
// of the movie header (moov) whose sample tables, or of the first fragment
// (moof) whose runs (trun), with those before it, declare more samples than
// the file has bytes (each takes at least one) or, for an AAC track, than
// fit the recording's length. None when every fragment is believable.
std::optional<int64_t> believableSamplesEnd(QFile& file, const FileView& view, int64_t limitFrames) {
  using Index = FragmentIndex;
  const int64_t size = file.size();
  const int64_t end = std::min(view.limit, size);
  int64_t allowed = size;
  int64_t declared = 0;
  int64_t offset = 0;
  while (offset < end) {
    if (offset >= view.skipFrom && offset < view.skipTo) {
      offset = view.skipTo;
      continue;
    }
    const std::optional<Index::Box> box = Index::boxAt(file, offset, end);
    if (!box) break;
    const bool counted = box->type == "moov" || box->type == "moof";
    // One this long is no header of audio, and reading it to count would
    // cost what the demuxer's reading does: what it declares is not known.
    constexpr int64_t longestHeader = 64 << 20;
    if (counted && box->size > longestHeader) return offset;
    if (counted && file.seek(offset)) {
      const QByteArray bytes = file.read(box->size);
      if (bytes.size() != box->size) break;
      if (box->type == "moov") {
        if (const std::optional<int64_t> rate = aacSampleRate(bytes, box->headerSize)) {
          const double seconds = double(limitFrames) / MeetTrackReader::sampleRate;
          const double fit = std::ceil(seconds * double(*rate) / aacLeastFramesPerSample);
          allowed = std::min<int64_t>(allowed, int64_t(fit) + 16);
        }
        // A plain file lists its samples here: shown without the header,
        // it is no audio at all.
        if (tableDeclaredSamples(bytes, box->headerSize) > allowed) return offset;
      } else {
        for (const auto& [at, traf] : Index::demuxedChildren(bytes, box->headerSize, box->size, "traf")) {
          for (const auto& [in, run] : Index::demuxedChildren(bytes, at + traf.headerSize, at + traf.size, "trun")) {
            // A full box: version and flags, then the sample count.
            if (run.size >= run.headerSize + 8) {
              declared += int64_t(Index::bigEndian(bytes.constData() + in + run.headerSize + 4, 4));
            }
          }
        }
        if (declared > allowed) return offset;
      }
    }
    offset += box->size;
  }
  return std::nullopt;
}

// A torn or unfinished tail reads as one of these: the end of the file.
bool endsTheFile(int averror) { return averror == AVERROR_EOF || averror == AVERROR_INVALIDDATA; }

// Samples decoded but not handed out until the next packet or the end is
// known: the last packet of a fragmented track decodes to a whole frame,
// and only the end of the stream tells how much of it the track holds.
constexpr int64_t tailHoldFrames = 2048;

// Where the stream's samples end on the timeline (in its time base): the
// demuxer's duration counts every sample its headers list, which for the
// last packet is exact where the packet's own duration is not, but it also
// counts samples of a torn fragment, which no packet delivers.
// After a jump the stream's start time is the first packet read there, so
// the jump keeps the first indexed packet's time as the start instead.
// A sum that does not fit (timestamps a damaged file made up) is none.
std::optional<int64_t> declaredEnd(const AVStream* stream, std::optional<int64_t> indexStart) {
  if (stream->duration <= 0 || stream->duration == AV_NOPTS_VALUE) return std::nullopt;
  const int64_t start = indexStart ? *indexStart : stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  int64_t end = 0;
  if (__builtin_add_overflow(start, stream->duration, &end)) return std::nullopt;
  return end;
}

// Where a packet ends in its time base; none when the sum overflows.
std::optional<int64_t> packetEnd(int64_t ts, int64_t duration) {
  int64_t end = 0;
  if (__builtin_add_overflow(ts, duration, &end)) return std::nullopt;
  return end;
}

// A timestamp in the time base `from` on the 16000 Hz timeline, or none
// when it lies outside what 64 bits hold there.
std::optional<int64_t> onTimeline(int64_t ts, AVRational from) {
  const int64_t rescaled = av_rescale_q_rnd(ts, from, AVRational{1, MeetTrackReader::sampleRate},
                                            AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  if (rescaled == INT64_MIN || rescaled == INT64_MAX) return std::nullopt;
  return rescaled;
}

void logTimelineDamage(const QString& path, const char* what) {
  trackReaderLog().error(QStringLiteral("meet track %1 damaged: %2, read up to there").arg(path, QLatin1String(what)));
}

// The MPEG-4 demuxer, whose packet index holds every packet's own time.
bool isIndexedMpeg4(const AVFormatContext* format) {
  return format->iformat && QByteArray(format->iformat->name).split(',').contains("mp4");
}

}  // namespace

struct MeetTrackReader::Impl {
  OpenedInput input;
  QString path;
  int64_t limitFrames = defaultLimitFrames;  // no sample is placed at or after this
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* resampler = nullptr;
  bool needsResampling = false;
  AVRational timeBase{1, sampleRate};
  int sourceRate = sampleRate;

  // Placed on the timeline, not yet handed out: runs of silence or samples.
  struct Segment {
    int64_t silence = 0;
    std::vector<float> samples;
    size_t offset = 0;
  };
  std::deque<Segment> ready;
  int64_t readyFrames = 0;
  int64_t placedEnd = 0;  // timeline position after the last placed sample
  int64_t delivered = 0;  // position of the next sample handed out
  bool decodedAny = false;
  bool readAny = false;
  bool atEnd = false;
  int64_t seekTarget = 0;
  std::optional<int64_t> jumpedFrom;  // the first indexed packet's time, after a jump
  int64_t resampledNext = -1;  // with resampling, the position of its next output
  bool decodeErrorLogged = false;
  std::vector<float> converted;

  ~Impl() {
    avcodec_free_context(&codec);
    av_packet_free(&packet);
    av_frame_free(&frame);
    swr_free(&resampler);
  }

  int64_t toTimeline(int64_t ts) const { return av_rescale_q(ts, timeBase, AVRational{1, sampleRate}); }

  // The file's timestamps stop being believed here: the rest of the track
  // is passed over, and nothing reaches past the limit.
  std::expected<void, QString> stopAtDamage(const char* what) {
    logTimelineDamage(path, what);
    return finishDecoding();
  }

  void placeSilence(int64_t count) {
    if (count <= 0) return;
    if (!ready.empty() && ready.back().samples.empty()) {
      ready.back().silence += count;
    } else {
      ready.push_back(Segment{count, {}, 0});
    }
    readyFrames += count;
  }

  // Puts `count` samples that belong at `start` on the timeline: a gap
  // before them is silence, anything before what is already placed (the
  // priming, an overlap, a sought-over stretch) is dropped.
  void place(const float* samples, int64_t count, int64_t start) {
    if (start >= limitFrames) return;
    count = std::min(count, limitFrames - start);
    if (start > placedEnd) {
      placeSilence(start - placedEnd);
      placedEnd = start;
    }
    if (start < placedEnd) {
      const int64_t skip = std::min(count, placedEnd - start);
      samples += skip;
      count -= skip;
    }
    if (count <= 0) return;
    ready.push_back(Segment{0, std::vector<float>(samples, samples + count), 0});
    readyFrames += count;
    placedEnd += count;
  }

  bool prepareResampler() {
    if (resampler) return true;
    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    const int ret = swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_FLT, sampleRate, &frame->ch_layout,
                                        AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&mono);
    return ret >= 0 && swr_init(resampler) >= 0;
  }

  // Places one decoded frame; `end` is its packet's end on the timeline.
  std::expected<void, QString> takeFrame(std::optional<int64_t> end) {
    const int64_t pts = frame->pts != AV_NOPTS_VALUE ? toTimeline(frame->pts) : placedEnd;
    const bool direct = frame->ch_layout.nb_channels == 1 && frame->sample_rate == sampleRate &&
                        (frame->format == AV_SAMPLE_FMT_FLT || frame->format == AV_SAMPLE_FMT_FLTP);
    if (direct && !needsResampling) {
      int64_t count = frame->nb_samples;
      // The last packet of a track covers fewer samples than its frame.
      if (end) count = std::clamp<int64_t>(*end - pts, 0, count);
      place(reinterpret_cast<const float*>(frame->data[0]), count, pts);
      return {};
    }
    needsResampling = true;
    if (!prepareResampler()) return std::unexpected(QStringLiteral("could not convert the audio format"));
    const int capacity = swr_get_out_samples(resampler, frame->nb_samples);
    if (capacity < 0) return std::unexpected(QStringLiteral("could not convert the audio format"));
    converted.resize(size_t(capacity));
    auto* out = reinterpret_cast<uint8_t*>(converted.data());
    const int made = swr_convert(resampler, &out, capacity, const_cast<const uint8_t**>(frame->extended_data),
                                 frame->nb_samples);
    if (made < 0) return std::unexpected(ffmpegErrorText(made));
    // A resampled stream is placed by its first timestamp, then contiguously.
    if (resampledNext < 0) resampledNext = pts;
    place(converted.data(), made, resampledNext);
    resampledNext += made;
    return {};
  }

  std::expected<void, QString> receiveFrames(std::optional<int64_t> end) {
    for (;;) {
      const int ret = avcodec_receive_frame(codec, frame);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return {};
      if (ret < 0) return std::unexpected(ffmpegErrorText(ret));
      decodedAny = true;
      auto taken = takeFrame(end);
      av_frame_unref(frame);
      if (!taken) return taken;
    }
  }

  std::expected<void, QString> finishDecoding() {
    atEnd = true;
    if (avcodec_send_packet(codec, nullptr) >= 0) {
      if (auto received = receiveFrames(std::nullopt); !received) return received;
    }
    if (const auto end = declaredEnd(input.format->streams[input.stream], jumpedFrom)) {
      if (const auto timelineEnd = onTimeline(*end, timeBase)) trimTail(*timelineEnd);
    }
    return {};
  }

  // Drops placed samples at and after `end`.
  void trimTail(int64_t end) {
    int64_t excess = placedEnd - std::max(end, delivered);
    while (excess > 0 && !ready.empty()) {
      Segment& back = ready.back();
      const int64_t length = back.samples.empty() ? back.silence : int64_t(back.samples.size() - back.offset);
      const int64_t cut = std::min(excess, length);
      if (back.samples.empty()) {
        back.silence -= cut;
      } else {
        back.samples.resize(back.samples.size() - size_t(cut));
      }
      if (cut == length) ready.pop_back();
      readyFrames -= cut;
      placedEnd -= cut;
      excess -= cut;
    }
  }

  // Reads and decodes one packet of the stream.
  std::expected<void, QString> step() {
    const int ret = av_read_frame(input.format, packet);
    if (ret < 0) {
      if (endsTheFile(ret)) return finishDecoding();
      return std::unexpected(ffmpegErrorText(ret));
    }
    struct Unref {
      AVPacket* p;
      ~Unref() { av_packet_unref(p); }
    } unref{packet};
    if (packet->stream_index != input.stream) return {};
    // A packet cut short by the end of the file: the fragment was torn.
    if (packet->flags & AV_PKT_FLAG_CORRUPT) return finishDecoding();
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    // A gap longer than the recording can be is damage (an edited or
    // corrupted fragment header), not silence to hand out.
    if (ts != AV_NOPTS_VALUE) {
      const std::optional<int64_t> start = onTimeline(ts, timeBase);
      if (!start) return stopAtDamage("a timestamp out of range");
      if (*start >= limitFrames) return stopAtDamage("a timestamp past the recording's length");
    }
    std::optional<int64_t> end;
    if (ts != AV_NOPTS_VALUE && packet->duration > 0) {
      const std::optional<int64_t> packetStop = packetEnd(ts, packet->duration);
      const std::optional<int64_t> timelineStop = packetStop ? onTimeline(*packetStop, timeBase) : std::nullopt;
      if (!timelineStop) return stopAtDamage("a packet length out of range");
      end = *timelineStop;
    }
    if (!decodedAny && end && *end <= seekTarget - seekPrerollFrames) {
      placedEnd = std::max(placedEnd, *end);
      return {};
    }
    const int sent = avcodec_send_packet(codec, packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      // A damaged packet: its stretch reads as silence (the next packet's
      // timestamp leaves the gap), the rest of the track still counts.
      if (!decodeErrorLogged) {
        decodeErrorLogged = true;
        trackReaderLog().error(QStringLiteral("meet track packet undecodable: %1").arg(ffmpegErrorText(sent)));
      }
      return {};
    }
    return receiveFrames(end);
  }
};

MeetTrackReader::MeetTrackReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MeetTrackReader::~MeetTrackReader() = default;

std::expected<std::unique_ptr<MeetTrackReader>, QString> MeetTrackReader::open(const QString& path,
                                                                              int64_t limitFrames,
                                                                              std::optional<Window> window) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->limitFrames = std::max<int64_t>(limitFrames, 0);
  std::optional<FileView> view;
  if (window) view = fragmentIndexes().viewOf(path, window->from, window->to, seekPrerollFrames);
  if (QString failure = openInput(path, impl->input, impl->limitFrames, view); !failure.isEmpty()) {
    return std::unexpected(failure);
  }
  const AVStream* stream = impl->input.format->streams[impl->input.stream];
  // Everything else in the file is passed over by the demuxer.
  for (unsigned i = 0; i < impl->input.format->nb_streams; ++i) {
    if (int(i) != impl->input.stream) impl->input.format->streams[i]->discard = AVDISCARD_ALL;
  }
  impl->timeBase = stream->time_base;
  impl->sourceRate = stream->codecpar->sample_rate;
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder) return std::unexpected(QStringLiteral("no decoder for the audio"));
  impl->codec = avcodec_alloc_context3(decoder);
  impl->packet = av_packet_alloc();
  impl->frame = av_frame_alloc();
  if (!impl->codec || !impl->packet || !impl->frame) return std::unexpected(QStringLiteral("out of memory"));
  int ret = avcodec_parameters_to_context(impl->codec, stream->codecpar);
  if (ret >= 0) {
    impl->codec->pkt_timebase = stream->time_base;
    ret = avcodec_open2(impl->codec, decoder, nullptr);
  }
  if (ret < 0) return std::unexpected(ffmpegErrorText(ret));
  return std::unique_ptr<MeetTrackReader>(new MeetTrackReader(std::move(impl)));
}

std::expected<void, QString> MeetTrackReader::seek(int64_t frame) {
  Impl& d = *impl_;
  if (d.readAny) return std::unexpected(QStringLiteral("seek after reading"));
  d.seekTarget = std::max<int64_t>(frame, 0);
  d.delivered = d.seekTarget;
  d.placedEnd = d.seekTarget;
  // An MPEG-4 file (the recorder's tracks) indexes every packet with its
  // exact time: jump through the index to a packet at or before the
  // preroll, so a late window does not read all the file's packets first.
  // Other formats only estimate their seek positions and are passed over
  // packet by packet; a failed jump leaves the demuxer where it was.
  const int64_t jumpTo = d.seekTarget - seekPrerollFrames;
  if (jumpTo > 0 && isIndexedMpeg4(d.input.format)) {
    AVStream* stream = d.input.format->streams[d.input.stream];
    const AVIndexEntry* first = avformat_index_get_entries_count(stream) > 0 ? avformat_index_get_entry(stream, 0)
                                                                             : nullptr;
    const int64_t timestamp = av_rescale_q(jumpTo, AVRational{1, sampleRate}, stream->time_base);
    if (first && timestamp > first->timestamp &&
        av_seek_frame(d.input.format, d.input.stream, timestamp, AVSEEK_FLAG_BACKWARD) >= 0) {
      d.jumpedFrom = first->timestamp;
    }
  }
  return {};
}

std::expected<int64_t, QString> MeetTrackReader::read(std::span<float> out) {
  Impl& d = *impl_;
  d.readAny = true;
  while (d.readyFrames < int64_t(out.size()) + tailHoldFrames && !d.atEnd) {
    if (auto stepped = d.step(); !stepped) return std::unexpected(stepped.error());
  }
  const int64_t deliverable = d.atEnd ? d.readyFrames : std::max<int64_t>(0, d.readyFrames - tailHoldFrames);
  const int64_t limit = std::min<int64_t>(int64_t(out.size()), deliverable);
  int64_t written = 0;
  while (written < limit && !d.ready.empty()) {
    Impl::Segment& front = d.ready.front();
    const int64_t wanted = limit - written;
    if (front.samples.empty()) {
      const int64_t take = std::min(wanted, front.silence);
      std::fill_n(out.begin() + written, take, 0.0f);
      front.silence -= take;
      written += take;
      if (front.silence == 0) d.ready.pop_front();
    } else {
      const int64_t take = std::min<int64_t>(wanted, int64_t(front.samples.size() - front.offset));
      std::copy_n(front.samples.begin() + int64_t(front.offset), take, out.begin() + written);
      front.offset += size_t(take);
      written += take;
      if (front.offset == front.samples.size()) d.ready.pop_front();
    }
  }
  d.readyFrames -= written;
  d.delivered += written;
  return written;
}

int64_t MeetTrackReader::position() const { return impl_->delivered; }

std::optional<int64_t> MeetTrackReader::measureFrames(const QString& path, int64_t limitFrames) {
  limitFrames = std::max<int64_t>(limitFrames, 0);
  OpenedInput input;
  if (!openInput(path, input, limitFrames).isEmpty()) return std::nullopt;
  AVStream* stream = input.format->streams[input.stream];
  const int64_t guessedDuration = stream->codecpar->frame_size > 0 ? stream->codecpar->frame_size : 1024;
  const AVRational samples{1, stream->codecpar->sample_rate};
  AVPacket* packet = av_packet_alloc();
  if (!packet) return std::nullopt;
  int64_t end = 0;  // on the timeline
  bool seen = false;
  bool damaged = false;
  while (av_read_frame(input.format, packet) >= 0) {
    const bool torn = packet->flags & AV_PKT_FLAG_CORRUPT;
    if (!torn && packet->stream_index == input.stream) {
      const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (ts != AV_NOPTS_VALUE) {
        const int64_t duration =
            packet->duration > 0 ? packet->duration : av_rescale_q(guessedDuration, samples, stream->time_base);
        // As the reader does: past the limit or out of range, the
        // timestamps are damage and the length ends before them.
        const std::optional<int64_t> start = onTimeline(ts, stream->time_base);
        const std::optional<int64_t> stop = packetEnd(ts, duration);
        const std::optional<int64_t> packetStop = stop ? onTimeline(*stop, stream->time_base) : std::nullopt;
        if (!start || !packetStop || *start >= limitFrames) {
          damaged = true;
          av_packet_unref(packet);
          break;
        }
        end = seen ? std::max(end, *packetStop) : *packetStop;
        seen = true;
      }
    }
    av_packet_unref(packet);
    if (torn) break;
  }
  av_packet_free(&packet);
  if (damaged) logTimelineDamage(path, "a timestamp past the recording's length or out of range");
  if (!seen) return int64_t(0);
  if (const auto declared = declaredEnd(stream, std::nullopt)) {
    if (const auto declaredStop = onTimeline(*declared, stream->time_base)) end = std::min(end, *declaredStop);
  }
  return std::clamp<int64_t>(end, 0, limitFrames);
}

std::optional<int64_t> MeetTrackReader::heldFrames(const QString& path) {
  OpenedInput input;
  if (!openInput(path, input, defaultLimitFrames).isEmpty()) return std::nullopt;
  AVStream* stream = input.format->streams[input.stream];
  const int64_t guessedDuration = stream->codecpar->frame_size > 0 ? stream->codecpar->frame_size : 1024;
  const AVRational samples{1, stream->codecpar->sample_rate};
  AVPacket* packet = av_packet_alloc();
  if (!packet) return std::nullopt;
  int64_t held = 0;  // in the stream's time base
  std::optional<int64_t> firstStart;
  while (av_read_frame(input.format, packet) >= 0) {
    const bool torn = packet->flags & AV_PKT_FLAG_CORRUPT;
    if (!torn && packet->stream_index == input.stream) {
      const int64_t duration =
          packet->duration > 0 ? packet->duration : av_rescale_q(guessedDuration, samples, stream->time_base);
      if (!firstStart) firstStart = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (__builtin_add_overflow(held, duration, &held)) held = INT64_MAX;
    }
    av_packet_unref(packet);
    if (torn) break;
  }
  av_packet_free(&packet);
  // The encoder's priming lies before 0 and is no audio of the track.
  if (firstStart && *firstStart != AV_NOPTS_VALUE && *firstStart < 0 && *firstStart > INT64_MIN) held += *firstStart;
  const std::optional<int64_t> frames = onTimeline(std::max<int64_t>(held, 0), stream->time_base);
  return std::clamp<int64_t>(frames.value_or(defaultLimitFrames), 0, defaultLimitFrames);
}
