#include "platform/x11/x11_clipboard_reader.h"

#include "platform/base/log.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <xcb/xcb.h>

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const Log& readerLog() {
  static const Log instance(QStringLiteral("pasteboard"));
  return instance;
}

// xcb allocates replies and events with malloc.
struct XcbFree {
  void operator()(void* p) const { std::free(p); }  // NOLINT(cppcoreguidelines-no-malloc)
};
template <class T>
using XcbReply = std::unique_ptr<T, XcbFree>;

// How long each wait for an event sleeps at most before looking at the
// cancel flag again.
constexpr auto cancelLook = 100ms;

enum class ReadAnswer { data, refused, silent };

}  // namespace

struct X11ClipboardReader::Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t window = XCB_NONE;
  xcb_atom_t clipboard = XCB_NONE, targets = XCB_NONE, multiple = XCB_NONE, timestamp = XCB_NONE,
             saveTargets = XCB_NONE, incr = XCB_NONE, utf8 = XCB_NONE, text = XCB_NONE, property = XCB_NONE,
             timeProbe = XCB_NONE, uriList = XCB_NONE, mozUrl = XCB_NONE;

  ~Connection() {
    if (c) xcb_disconnect(c);
  }

  bool open() {
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return false;
    window = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, &events);
    const struct {
      xcb_atom_t* atom;
      const char* name;
    } names[] = {{&clipboard, "CLIPBOARD"},         {&targets, "TARGETS"},
                 {&multiple, "MULTIPLE"},           {&timestamp, "TIMESTAMP"},
                 {&saveTargets, "SAVE_TARGETS"},    {&incr, "INCR"},
                 {&utf8, "UTF8_STRING"},            {&text, "TEXT"},
                 {&property, "_ZOVED_CLIPBOARD"},   {&timeProbe, "_ZOVED_TIME_PROBE"},
                 {&uriList, "text/uri-list"},       {&mozUrl, "text/x-moz-url"}};
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const auto& n : names) cookies.push_back(xcb_intern_atom(c, 0, std::strlen(n.name), n.name));
    for (std::size_t i = 0; i < cookies.size(); ++i) {
      const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
      if (!reply) return false;
      *names[i].atom = reply->atom;
    }
    return !xcb_connection_has_error(c);
  }

  // The next event that `wanted` takes, before `deadline`; none after it,
  // on a cancel or a broken connection. Others are dropped: nothing else is
  // asked of this window.
  template <class F>
  XcbReply<xcb_generic_event_t> waitFor(F wanted, SteadyClock::time_point deadline, const std::atomic<bool>& cancelled) {
    for (;;) {
      while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
        XcbReply<xcb_generic_event_t> event(raw);
        if (wanted(event.get())) return event;
      }
      if (xcb_connection_has_error(c) || cancelled) return nullptr;
      const auto now = SteadyClock::now();
      if (now >= deadline) return nullptr;
      const auto wait = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now), cancelLook);
      pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(wait.count()) + 1);
    }
  }

  // The server's time now: a property change on our window comes back
  // stamped with it. An owner refuses a request older than its claim.
  std::optional<xcb_timestamp_t> serverTime(std::chrono::milliseconds limit, const std::atomic<bool>& cancelled) {
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, timeProbe, XCB_ATOM_CARDINAL, 8, 0, nullptr);
    xcb_flush(c);
    const auto event = waitFor(
        [this](xcb_generic_event_t* e) {
          if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
          const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
          return notify->window == window && notify->atom == timeProbe;
        },
        SteadyClock::now() + limit, cancelled);
    if (!event) return std::nullopt;
    return reinterpret_cast<xcb_property_notify_event_t*>(event.get())->time;
  }

  xcb_window_t owner() {
    const XcbReply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
    return reply ? reply->owner : XCB_NONE;
  }

  // The whole of our property, deleted once read; its type.
  std::optional<QByteArray> takeProperty(xcb_atom_t* type) {
    QByteArray data;
    uint32_t offset = 0;
    for (;;) {
      const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
          c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, offset, 0x1fffffff), nullptr));
      if (!reply) return std::nullopt;
      if (type) *type = reply->type;
      const int length = xcb_get_property_value_length(reply.get());
      if (data.size() + length > formatLimitBytes) return std::nullopt;
      data.append(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
      if (reply->bytes_after == 0) return data;
      offset += static_cast<uint32_t>(length) / 4;
    }
  }

  // `target` of the clipboard, converted into our property at `time`.
  ReadAnswer convert(xcb_atom_t target, xcb_timestamp_t time, std::chrono::milliseconds limit,
                 const std::atomic<bool>& cancelled, QByteArray* out) {
    xcb_delete_property(c, window, property);
    xcb_convert_selection(c, window, clipboard, target, property, time);
    xcb_flush(c);
    const auto notified = waitFor(
        [&](xcb_generic_event_t* e) {
          if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
          const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(e);
          // A late answer to an earlier read names an older time.
          return notify->requestor == window && notify->selection == clipboard && notify->target == target &&
                 notify->time == time;
        },
        SteadyClock::now() + limit, cancelled);
    if (!notified) return ReadAnswer::silent;
    if (reinterpret_cast<xcb_selection_notify_event_t*>(notified.get())->property == XCB_NONE) return ReadAnswer::refused;
    xcb_atom_t type = XCB_NONE;
    std::optional<QByteArray> data = takeProperty(&type);
    if (!data) return ReadAnswer::refused;
    if (type != incr) {
      *out = std::move(*data);
      return ReadAnswer::data;
    }
    // In pieces: each one a new value of the property, deleted as read,
    // until an empty one.
    QByteArray whole;
    for (;;) {
      const auto piece = waitFor(
          [this](xcb_generic_event_t* e) {
            if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
            return notify->window == window && notify->atom == property && notify->state == XCB_PROPERTY_NEW_VALUE;
          },
          SteadyClock::now() + limit, cancelled);
      if (!piece) return ReadAnswer::silent;
      std::optional<QByteArray> part = takeProperty(nullptr);
      if (!part || whole.size() + part->size() > formatLimitBytes) {
        xcb_delete_property(c, window, property);
        return ReadAnswer::refused;
      }
      if (part->isEmpty()) break;
      whole.append(*part);
    }
    *out = std::move(whole);
    return ReadAnswer::data;
  }

  QList<QByteArray> atomNames(const std::vector<xcb_atom_t>& atoms) {
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (const xcb_atom_t atom : atoms) cookies.push_back(xcb_get_atom_name(c, atom));
    QList<QByteArray> names;
    for (const auto& cookie : cookies) {
      const XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, cookie, nullptr));
      names.append(reply ? QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()))
                         : QByteArray());
    }
    return names;
  }
};

namespace {

// Qt's name for a target (QXcbMime): the string types are plain text, a
// Mozilla URL is a URI list, the rest go by the atom's name.
QString qtFormatName(xcb_atom_t atom, const QByteArray& name, const X11ClipboardReader::Connection& x) {
  if (atom == XCB_ATOM_STRING || atom == x.utf8 || atom == x.text) return QStringLiteral("text/plain");
  if (atom == XCB_ATOM_PIXMAP) return QStringLiteral("image/ppm");
  if (name == "text/x-moz-url") return QStringLiteral("text/uri-list");
  return QString::fromLatin1(name);
}

// The target asked for a format, as Qt chooses it.
xcb_atom_t qtTargetFor(const QString& format, const std::vector<xcb_atom_t>& offered, const QList<QByteArray>& names,
                     const X11ClipboardReader::Connection& x) {
  const auto has = [&](xcb_atom_t atom) { return atom != XCB_NONE && std::ranges::find(offered, atom) != offered.end(); };
  if (format == QLatin1String("text/plain")) {
    for (const xcb_atom_t atom : {x.utf8, xcb_atom_t(XCB_ATOM_STRING), x.text}) {
      if (has(atom)) return atom;
    }
  }
  if (format == QLatin1String("text/uri-list")) {
    if (has(x.uriList)) return x.uriList;
    if (has(x.mozUrl)) return x.mozUrl;
  }
  for (std::size_t i = 0; i < offered.size(); ++i) {
    if (QString::fromLatin1(names[qsizetype(i)]) == format) return offered[i];
  }
  return XCB_NONE;
}

// The bytes Qt's QMimeData::data() gives for the format: plain text in
// UTF-8, HTML and URI lists sent in UTF-16 (browsers) in UTF-8 too.
std::optional<QByteArray> asQtGivesIt(const QString& format, xcb_atom_t target, QByteArray data,
                                    const X11ClipboardReader::Connection& x) {
  if (format == QLatin1String("text/plain") && (target == x.utf8 || target == XCB_ATOM_STRING || target == x.text)) {
    if (data.endsWith('\0')) data.chop(1);
    return target == x.utf8 ? QString::fromUtf8(data).toUtf8() : QString::fromLatin1(data).toUtf8();
  }
  if ((format == QLatin1String("text/html") || format == QLatin1String("text/uri-list")) && data.size() > 1) {
    const auto byte0 = quint8(data.at(0)), byte1 = quint8(data.at(1));
    if ((byte0 == 0xff && byte1 == 0xfe) || (byte0 == 0xfe && byte1 == 0xff) || (byte0 != 0 && byte1 == 0) ||
        (byte0 == 0 && byte1 != 0)) {
      const QString text =
          QStringView(reinterpret_cast<const char16_t*>(data.constData()), data.size() / 2).toString();
      if (format == QLatin1String("text/html")) return text.toUtf8();
      QList<QUrl> urls;
      for (const QStringView line : QStringView(text).split(u'\n')) {
        const QUrl url(line.trimmed().toString());
        if (url.isValid()) urls.append(url);
      }
      // A Mozilla URL is <url> and <title> lines: the titles go.
      if (target == x.mozUrl && urls.size() > 1 && urls.size() % 2 == 0) {
        QList<QUrl> only;
        for (qsizetype i = 0; i < urls.size(); i += 2) only.append(urls[i]);
        urls = only;
      }
      QByteArray list;
      for (const QUrl& url : urls) list += url.toEncoded() + "\r\n";
      return list;
    }
    if (data.endsWith('\0')) data.chop(1);
  }
  // A pixmap's id is no contents of its own.
  if (target == XCB_ATOM_PIXMAP) return std::nullopt;
  return data;
}

}  // namespace

X11ClipboardReader::X11ClipboardReader(std::chrono::milliseconds limit) : limit_(limit) {}

X11ClipboardReader::~X11ClipboardReader() = default;

PasteboardSnapshot X11ClipboardReader::read(const std::atomic<bool>& cancelled) {
  if (connection_ && xcb_connection_has_error(connection_->c)) connection_.reset();
  if (!connection_) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) return {};
    connection_ = std::make_unique<Connection>();
    if (!connection_->open()) {
      connection_.reset();
      return {};
    }
  }
  Connection& x = *connection_;
  if (x.owner() == XCB_NONE) return {};
  const std::optional<xcb_timestamp_t> time = x.serverTime(limit_, cancelled);
  if (!time) return {};
  QByteArray list;
  const ReadAnswer listed = x.convert(x.targets, *time, limit_, cancelled, &list);
  if (listed == ReadAnswer::silent) {
    if (!cancelled) {
      readerLog().error(QStringLiteral("The clipboard's owner did not answer within %1 ms: nothing of it is kept")
                            .arg(limit_.count()));
    }
    return {};
  }
  if (listed == ReadAnswer::refused) return {};
  std::vector<xcb_atom_t> offered;
  for (qsizetype i = 0; i + 4 <= list.size(); i += 4) {
    xcb_atom_t atom = XCB_NONE;
    std::memcpy(&atom, list.constData() + i, 4);
    if (atom != XCB_NONE) offered.push_back(atom);
  }
  const QList<QByteArray> names = x.atomNames(offered);
  const QSet<xcb_atom_t> aboutTheSelection{x.targets, x.multiple, x.timestamp, x.saveTargets};
  QStringList formats;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    // The owner answers these about the selection itself, whatever it
    // holds; restored alone they would leave a clipboard without contents.
    if (aboutTheSelection.contains(offered[i])) continue;
    const QString format = qtFormatName(offered[i], names[qsizetype(i)], x);
    if (!format.isEmpty() && !formats.contains(format)) formats.append(format);
  }
  PasteboardItem item;
  for (const QString& format : formats) {
    const xcb_atom_t target = qtTargetFor(format, offered, names, x);
    QByteArray data;
    const ReadAnswer answer = target == XCB_NONE ? ReadAnswer::refused : x.convert(target, *time, limit_, cancelled, &data);
    if (answer == ReadAnswer::silent) {
      if (cancelled) return {};
      readerLog().error(QStringLiteral("The clipboard's owner did not answer for %1 within %2 ms: nothing more of "
                                       "it is kept")
                            .arg(format)
                            .arg(limit_.count()));
      break;
    }
    std::optional<QByteArray> bytes =
        answer == ReadAnswer::data ? asQtGivesIt(format, target, std::move(data), x) : std::nullopt;
    if (!bytes) {
      readerLog().error(QStringLiteral("The clipboard's %1 could not be read: it is not kept").arg(format));
      continue;
    }
    item.formats.append({format, std::move(*bytes)});
  }
  if (item.formats.isEmpty()) return {};
  return {item};
}
