/*
 * Takes an update from the feed to a swapped install tree: a check loads the feed, picks the
 * newest item above the running version and offers it, then the archive is downloaded, verified,
 * unpacked beside the install and held in pending_ until installPendingUpdate swaps it in.
 * beginSession lets one session run at a time through sessionRunning_, and endSession clears that
 * flag, so a session's ways out lead there. The network steps are coroutines that look at their
 * QPointer again after each co_await. Verifying, unpacking and swapping run on the serial worker_
 * with copies of their data.
 */
#include "install/update_framework.h"

#include "core/app_config.h"
#include "install/bundle_swap.h"
#include "install/install_tree.h"
#include "platform/base/bundle.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"
#include "platform/base/serial_queue.h"
#include "platform/base/user_defaults.h"
#include "platform/desktop/mounts.h"
#include "platform/net/http_client.h"

#include <QDir>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>
#include <QXmlStreamReader>

#include <qcoro/qcorofuture.h>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <utility>

namespace {

const Log& updaterLog() {
  static const Log log(QStringLiteral("UpdateFramework"));
  return log;
}

const QString kUpdatePrefix = QStringLiteral("zoved");

// A version read into its release numbers and its pre-release pieces.
struct UpdaterVersion {
  // Holds at least one number after a successful parse; "1.2.0" gives 1, 2, 0.
  std::vector<std::int64_t> release;
  QStringList preRelease;  // empty for a release
};

// Whole numbers of at most 18 digits, so every one fits 64 bits.
std::optional<std::int64_t> updaterNumber(QStringView piece) {
  if (piece.isEmpty() || piece.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const QChar c : piece) {
    // Compared with ASCII digits, since QChar::isDigit also takes digits of other scripts, which
    // the subtraction below would misread.
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c.unicode() - u'0');
  }
  return value;
}

// An empty piece fails, which is how doubled or trailing separators are refused: "1.0-a..b" has an
// empty piece between its dots.
bool updaterIsAlphanumeric(QStringView piece) {
  if (piece.isEmpty()) return false;
  return std::ranges::all_of(piece, [](QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  });
}

// Reads "1.2-beta.3" as release 1, 2 with pre-release beta, 3, and "2.0rc1" as release 2, 0 with
// pre-release rc1. Text that fits neither part makes the whole no version, so there is no
// half-read result.
std::optional<UpdaterVersion> updaterParseVersion(const QString& text) {
  UpdaterVersion version;
  qsizetype at = 0;
  // The release: numbers joined by dots, up to the first piece that is not one.
  for (;;) {
    qsizetype end = at;
    while (end < text.size() && text[end].isDigit() && text[end].unicode() < 128) ++end;
    // Text that does not begin with a digit, such as "v1.0", leaves an empty piece here and is
    // refused.
    const std::optional<std::int64_t> number = updaterNumber(QStringView(text).mid(at, end - at));
    if (!number) return std::nullopt;
    version.release.push_back(*number);
    at = end;
    // The dot is taken when a digit follows it; in "1.0.beta" it is left for the pre-release
    // below.
    if (at + 1 < text.size() && text[at] == u'.' && text[at + 1].isDigit() && text[at + 1].unicode() < 128) {
      ++at;
      continue;
    }
    break;
  }
  if (at == text.size()) return version;
  // The pre-release: after "-" or ".", or straight after a number ("2.0rc1").
  if (text[at] == u'-' || text[at] == u'.') ++at;
  const QStringView rest = QStringView(text).mid(at);
  for (const QStringView piece : rest.split(u'.')) {
    // A dash separates just as a dot does, so "1.0-beta-2" and "1.0-beta.2" compare as equal.
    for (const QStringView part : piece.split(u'-')) {
      if (!updaterIsAlphanumeric(part)) return std::nullopt;
      const bool numeric = std::ranges::all_of(part, [](QChar c) { return c >= u'0' && c <= u'9'; });
      // A row of digits too long for updaterNumber would later be compared as a word and rank
      // above every number, so it is refused here.
      if (numeric && !updaterNumber(part)) return std::nullopt;
      version.preRelease.append(part.toString());
    }
  }
  if (version.preRelease.isEmpty()) return std::nullopt;
  return version;
}

// Pre-release pieces: numbers by value and below words, words by their
// characters; more pieces rank above fewer when the others are equal.
std::strong_ordering updaterComparePreRelease(const QStringList& a, const QStringList& b) {
  // "rc.2" is below "rc.10" because 2 and 10 are pieces of their own and compare by value. "rc2"
  // and "rc10" are words, so there "rc10" comes first, as the character 1 is below 2.
  for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
    const std::optional<std::int64_t> x = updaterNumber(a[i]);
    const std::optional<std::int64_t> y = updaterNumber(b[i]);
    if (x && y) {
      if (*x != *y) return *x <=> *y;
    } else if (x || y) {
      return x ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (const int order = QString::compare(a[i], b[i], Qt::CaseSensitive); order != 0) {
      return order < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
  }
  return a.size() <=> b.size();
}

// Matches the prefix as written in the feed, not the namespace address it is bound to, so a feed
// must use this very prefix.
bool updaterIsPrefixed(QStringView prefix) { return prefix == kUpdatePrefix; }

// No dictionary, no such key and a value that is not a string all read as none, so callers handle
// one case for all three.
std::optional<QString> updaterInfoText(const std::optional<QVariantMap>& info, const QString& key) {
  if (!info) return std::nullopt;
  const QVariant value = info->value(key);
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

// Whether an archive path stays inside the folder it is unpacked into.
bool updaterPathStaysInside(const QString& path) {
  if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) return false;
  // A whole piece of ".." is refused, wherever it stands; a name such as "a..b" passes.
  for (const QString& piece : path.split(QLatin1Char('/'))) {
    if (piece == QLatin1String("..")) return false;
  }
  return true;
}

// lstat looks at the last piece itself and does not follow it. A path that does not exist yet
// counts as no link.
bool updaterIsLink(const QString& root, const QStringList& pieces) {
  struct stat status {};
  const QByteArray path = QFile::encodeName(root + QLatin1Char('/') + pieces.join(QLatin1Char('/')));
  return ::lstat(path.constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Whether none of the folders above an archive path is a link unpacked
// before it.
bool updaterParentHasNoLink(const QString& root, const QString& path) {
  QStringList pieces;
  const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // The last piece is the entry itself and is left out: for "a/b/c" the paths a and a/b are looked
  // at, as they are on disk at this moment.
  for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == QLatin1String(".")) continue;
    pieces.append(parts[i]);
    if (updaterIsLink(root, pieces)) return false;
  }
  return true;
}

// Whether a link's target stays at or below the link's own folder: relative
// and with no "..". A ".." is refused even where its text stays inside
// ("a/../b"): after a link that leads to its own folder ("up -> .") it
// climbs out, and the links of an archive may come in any order. A release
// needs none.
bool updaterLinkStaysInside(const QString& target) {
  if (target.isEmpty() || target.startsWith(QLatin1Char('/'))) return false;
  // "libfoo.so.1" and "lib/libfoo.so.1" pass, "../lib/libfoo.so.1" does not.
  return !target.split(QLatin1Char('/')).contains(QLatin1String(".."));
}

// How many folders deep an archive path goes.
int updaterDepth(const QString& path) {
  // Empty and "." pieces add no depth: "./zoved//bin" counts as 2.
  const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return static_cast<int>(std::ranges::count_if(pieces, [](const QString& piece) { return piece != QLatin1String("."); }));
}

UpdateError updaterError(int code, QString description) {
  UpdateError error;
  error.code = code;
  error.localizedDescription = std::move(description);
  return error;
}

}  // namespace

// --- versions ----------------------------------------------------------------

bool UpdateVersions::isVersion(const QString& text) { return updaterParseVersion(text).has_value(); }

// None when either text is no version; callers must choose what that means for them. Release
// numbers that one side lacks count as 0, so "1.2" equals "1.2.0", and "1.10" is above "1.9"
// because the numbers compare by value.
std::optional<std::strong_ordering> UpdateVersions::compare(const QString& first, const QString& second) {
  const std::optional<UpdaterVersion> a = updaterParseVersion(first);
  const std::optional<UpdaterVersion> b = updaterParseVersion(second);
  if (!a || !b) return std::nullopt;
  const std::size_t count = std::max(a->release.size(), b->release.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t x = i < a->release.size() ? a->release[i] : 0;
    const std::int64_t y = i < b->release.size() ? b->release[i] : 0;
    if (x != y) return x <=> y;
  }
  // A pre-release comes before its release.
  const bool aIsPreRelease = !a->preRelease.isEmpty();
  const bool bIsPreRelease = !b->preRelease.isEmpty();
  if (aIsPreRelease != bIsPreRelease) return aIsPreRelease ? std::strong_ordering::less : std::strong_ordering::greater;
  if (!aIsPreRelease) return std::strong_ordering::equal;
  return updaterComparePreRelease(a->preRelease, b->preRelease);
}

// --- feed ----------------------------------------------------------------------

std::optional<std::vector<UpdateItem>> UpdateFeed::parse(const QByteArray& xml) {
  if (xml.size() > maxFeedBytes) return std::nullopt;
  QXmlStreamReader reader(xml);
  std::vector<UpdateItem> items;
  std::optional<UpdateItem> item;
  // The field being read (a title or a version) and the depth of its
  // element: the text of everything inside it joins it, read as it comes
  // rather than by a recursive read, so a hostile nesting cannot exhaust
  // the stack.
  QString* field = nullptr;
  int fieldDepth = 0;
  int depth = 0;
  // Clearing first means that a repeated element replaces the earlier text instead of adding to
  // it. The pointer leads into `item`, so `item` must not be replaced while a field is open.
  const auto readField = [&](QString& into) {
    into.clear();
    field = &into;
    fieldDepth = depth;
  };
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      // Counted for each start element, even inside a field, so that it stays in step with the
      // decrement at each end element.
      if (++depth > maxFeedDepth) return std::nullopt;
      // Tags inside a field are counted and otherwise passed over. This also keeps a nested "item"
      // from replacing the object that `field` points into.
      if (field) continue;
      if (reader.name() == QLatin1String("item") && reader.prefix().isEmpty()) {
        item = UpdateItem{};
        continue;
      }
      if (!item) continue;
      if (reader.prefix().isEmpty() && reader.name() == QLatin1String("title")) {
        readField(item->title);
      } else if (updaterIsPrefixed(reader.prefix())) {
        const QStringView name = reader.name();
        if (name == QLatin1String("version")) {
          readField(item->version);
        } else if (name == QLatin1String("shortVersionString")) {
          readField(item->shortVersionString);
        } else if (name == QLatin1String("minimumAutoupdateVersion")) {
          // An element without text leaves an empty string here, which needsManualDownload takes
          // as no minimum.
          item->minimumAutoupdateVersion.emplace();
          readField(*item->minimumAutoupdateVersion);
        }
      } else if (reader.prefix().isEmpty() && reader.name() == QLatin1String("enclosure")) {
        for (const QXmlStreamAttribute& attribute : reader.attributes()) {
          const QString value = attribute.value().toString().trimmed();
          if (attribute.prefix().isEmpty()) {
            if (attribute.name() == QLatin1String("url")) {
              // An address that cannot be read becomes an empty QUrl; offer finds it invalid and
              // points to the product site instead of downloading.
              item->enclosureURL = HttpClient::urlFromString(value).value_or(QUrl());
            } else if (attribute.name() == QLatin1String("length")) {
              bool ok = false;
              const qint64 length = value.toLongLong(&ok);
              // -1 stands for no usable length. The item stays in the list, and choose refuses to
              // download it.
              item->enclosureLength = ok && length > 0 ? length : -1;
            }
          } else if (updaterIsPrefixed(attribute.prefix())) {
            // Attributes on the enclosure count where the item has no element.
            if (attribute.name() == QLatin1String("edSignature")) {
              item->edSignature = value;
            } else if (attribute.name() == QLatin1String("version") && item->version.isEmpty()) {
              item->version = value;
            } else if (attribute.name() == QLatin1String("shortVersionString") && item->shortVersionString.isEmpty()) {
              item->shortVersionString = value;
            }
          }
        }
      }
    } else if (reader.isCharacters()) {
      if (field) field->append(reader.text());
    } else if (reader.isEndElement()) {
      // `depth` is still that of the element being closed, so it equals fieldDepth at the field's
      // own end tag and not at those of tags within it. The decrement must therefore come after
      // this.
      if (field && depth == fieldDepth) {
        *field = field->trimmed();
        field = nullptr;
      }
      --depth;
      if (!field && reader.name() == QLatin1String("item") && reader.prefix().isEmpty()) {
        // An item with an empty display version has nothing to compare and is dropped, while the
        // rest of the feed still counts.
        if (item && !item->displayVersion().isEmpty()) items.push_back(*item);
        item.reset();
      }
    }
  }
  // XML that is cut short or malformed refuses the whole feed, even when complete items were read
  // before the error.
  if (reader.hasError()) return std::nullopt;
  return items;
}

// A comparison that gives none is not equal to greater, so items with unreadable versions fall out
// without a check of their own. With 1.2 running, 1.4 skipped and a feed of 1.1, 1.3 and 1.4, the
// result is 1.3. Of two equal versions the one earlier in the feed is kept.
std::optional<UpdateItem> UpdateFeed::newestItem(const std::vector<UpdateItem>& items, const QString& runningVersion,
                                                 const std::optional<QString>& skippedVersion) {
  std::optional<UpdateItem> best;
  for (const UpdateItem& item : items) {
    const QString version = item.displayVersion();
    if (UpdateVersions::compare(version, runningVersion) != std::strong_ordering::greater) continue;
    if (skippedVersion && UpdateVersions::compare(version, *skippedVersion) == std::strong_ordering::equal) continue;
    if (!best || UpdateVersions::compare(version, best->displayVersion()) == std::strong_ordering::greater) best = item;
  }
  return best;
}

bool UpdateFeed::needsManualDownload(const UpdateItem& item, const QString& runningVersion) {
  // With a minimum of 1.3, a running 1.2 needs the manual download and a running 1.3 does not.
  if (!item.minimumAutoupdateVersion || item.minimumAutoupdateVersion->isEmpty()) return false;
  // A minimum that cannot be compared is not taken as met.
  const std::optional<std::strong_ordering> order = UpdateVersions::compare(runningVersion, *item.minimumAutoupdateVersion);
  return !order || *order == std::strong_ordering::less;
}

// --- signature -----------------------------------------------------------------

bool UpdateSignature::verify(const QByteArray& data, const QString& signatureBase64, const QString& publicKeyBase64) {
  // sodium_init gives 0 the first time and 1 when it was already set up, so a negative value alone
  // is a failure. The static makes it run once, also when several threads arrive together.
  static const bool ready = sodium_init() >= 0;
  if (!ready) return false;
  const auto decode = [](const QString& text) {
    // Strict decoding: a stray character makes it fail instead of being passed over. toLatin1
    // turns characters outside Latin-1 into question marks, which are no Base64 and so fail too.
    return QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  };
  const auto signature = decode(signatureBase64);
  const auto key = decode(publicKeyBase64);
  if (!signature || !key) return false;
  // The call below takes bare pointers and reads fixed sizes from them, so a shorter signature or
  // key would be read past its end.
  if (signature.decoded.size() != crypto_sign_BYTES || key.decoded.size() != crypto_sign_PUBLICKEYBYTES) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.decoded.constData()),
                                     reinterpret_cast<const unsigned char*>(data.constData()),
                                     static_cast<unsigned long long>(data.size()),
                                     reinterpret_cast<const unsigned char*>(key.decoded.constData())) == 0;
}

// --- archive -------------------------------------------------------------------

std::optional<QString> UpdateArchive::extract(const QByteArray& tarGz, const QString& destination) {
  // Extracting through a symbolic link is refused, so the destination is
  // named by its real path.
  const QString root = QFileInfo(destination).canonicalFilePath();
  // canonicalFilePath is empty for a folder that does not exist, so the caller has to create the
  // destination first, as runDownload does.
  if (root.isEmpty()) return QStringLiteral("no destination folder");

  // The pointers free both handles on each early return below. What was written by then stays on
  // disk, and removing it is up to the caller.
  std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
  std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_disk_new(), archive_write_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // Entry paths are checked before they are joined to the (absolute)
  // destination, which is why absolute paths are refused here and not by
  // the writer's flag.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_memory(reader.get(), tarGz.constData(), static_cast<size_t>(tarGz.size())) != ARCHIVE_OK) {
    return QStringLiteral("not a gzip tar: ") + QString::fromUtf8(archive_error_string(reader.get()));
  }
  bool any = false;
  int entries = 0;
  qint64 unpacked = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // A mere warning from libarchive ends the extraction as well, as anything but ARCHIVE_OK
    // counts as failure here.
    if (status != ARCHIVE_OK) return QStringLiteral("unreadable archive: ") + QString::fromUtf8(archive_error_string(reader.get()));
    if (++entries > maxEntries) return QStringLiteral("more entries than an update holds");
    const char* rawPath = archive_entry_pathname(entry);
    // An entry without a readable name becomes empty text, which the next check refuses.
    const QString path = QString::fromUtf8(rawPath ? rawPath : "");
    if (!updaterPathStaysInside(path)) return QStringLiteral("entry outside the folder: ") + path;
    // A release's tree, below the folder that may hold it, is a few levels
    // deep; the copy at quit goes one level at a time.
    if (updaterDepth(path) > InstallTree::maxDepth + 1) return QStringLiteral("entry deeper than a release: ") + path;
    // A release has no hard links; taking one would need its target judged too.
    if (archive_entry_hardlink(entry)) return QStringLiteral("hard link: ") + path;
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) return QStringLiteral("entry of another kind: ") + path;
    // This has to run for each entry right before it is written, since the links it looks for are
    // those that earlier entries have put on disk.
    if (!updaterParentHasNoLink(root, path)) return QStringLiteral("entry through a link: ") + path;
    // Judged on the announced size, before a byte is written.
    const la_int64_t entrySize = archive_entry_size(entry);
    // Subtracted rather than added, because unpacked + entrySize could overflow with a huge
    // announced size. `unpacked` never goes above the limit, so the difference stays at 0 or more:
    // with a limit of 100 and 70 used, 30 passes and 31 is refused.
    if (entrySize < 0 || entrySize > maxUnpackedBytes - unpacked) return QStringLiteral("larger than an update unpacks to");
    unpacked += entrySize;
    if (type == AE_IFLNK) {
      // A link without a target reads as empty text and is refused.
      const char* rawTarget = archive_entry_symlink(entry);
      if (!updaterLinkStaysInside(QString::fromUtf8(rawTarget ? rawTarget : ""))) {
        return QStringLiteral("link outside its folder: ") + path;
      }
    }
    archive_entry_copy_pathname(entry, (root + QLatin1Char('/') + path).toUtf8().constData());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return QStringLiteral("cannot write ") + path + QStringLiteral(": ") +
             QString::fromUtf8(archive_error_string(writer.get()));
    }
    if (entrySize > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int r = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return QStringLiteral("unreadable data: ") + QString::fromUtf8(archive_error_string(reader.get()));
        // The offset is handed on with each block, so gaps in a sparse file stay where the archive
        // has them.
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
          return QStringLiteral("cannot write ") + path + QStringLiteral(": ") +
                 QString::fromUtf8(archive_error_string(writer.get()));
        }
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return QStringLiteral("cannot finish ") + path + QStringLiteral(": ") +
             QString::fromUtf8(archive_error_string(writer.get()));
    }
    any = true;
  }
  // The writer puts off some work on folders, such as their times, until it is closed, so a
  // failure here counts like one on an entry.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return QStringLiteral("cannot finish the archive");
  if (!any) return QStringLiteral("empty archive");
  return std::nullopt;
}

// The archive may hold the tree directly or inside one folder at its top. Hidden folders are
// counted too, so a second folder of either sort means none is chosen; loose files beside the
// folder do not matter.
std::optional<QString> UpdateArchive::findTree(const QString& unpacked) {
  const auto holdsInfo = [](const QString& dir) { return QFileInfo(dir + QStringLiteral("/share/zoved/Info.plist")).isFile(); };
  if (holdsInfo(unpacked)) return unpacked;
  const QStringList children = QDir(unpacked).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
  if (children.size() == 1 && holdsInfo(unpacked + QLatin1Char('/') + children.first())) {
    return unpacked + QLatin1Char('/') + children.first();
  }
  return std::nullopt;
}

// --- settings ------------------------------------------------------------------

UpdateFrameworkSettings UpdateFrameworkSettings::forRunningCopy() {
  UpdateFrameworkSettings settings;
  const Bundle& bundle = Bundle::main();
  settings.installTree = InstallTree::running();
  settings.info = bundle.infoDictionary();
  // An address in the Info.plist wins over the one from AppConfig when it parses as an absolute
  // URL; a relative or unreadable one is passed over and AppConfig's is used.
  if (const std::optional<QString> text = updaterInfoText(settings.info, UpdateFramework::feedURLInfoKey)) {
    const std::optional<QUrl> url = HttpClient::urlFromString(text->trimmed());
    if (url && url->isValid() && !url->isRelative()) settings.feedURL = *url;
  }
  if (!settings.feedURL) settings.feedURL = AppConfig::updateFeedURL();
  settings.productSite = AppConfig::websiteURL();
  settings.isInFocus = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
  return settings;
}

// --- updater -------------------------------------------------------------------

UpdateFramework::UpdateFramework(UpdateFrameworkSettings settings, UpdaterDelegate* delegate,
                                 UpdateUserDriver* driver, UpdateUserDriverDelegate* driverDelegate, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      delegate_(delegate),
      driver_(driver),
      driverDelegate_(driverDelegate),
      worker_(std::make_shared<SerialQueue>(QStringLiteral("zoved.update.worker"))) {}

UpdateFramework::~UpdateFramework() = default;

QString UpdateFramework::runningVersion() const {
  // A copy that does not know its version counts as 0, so each feed version above 0 is newer than
  // it.
  return updaterInfoText(settings_.info, QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("0"));
}

// A hidden neighbour of the install tree: "/opt/zoved" gives "/opt/.zoved-installing". In the same
// folder, the new tree can take its place by a rename instead of a copy across file systems.
QString UpdateFramework::installingPath() const {
  const QFileInfo tree(settings_.installTree);
  return tree.absolutePath() + QStringLiteral("/.") + tree.fileName() + QStringLiteral("-installing");
}

// Also beside the tree, but under a name of its own: start deletes this path outright, while what
// lies at installingPath goes to BundleSwap::recover.
QString UpdateFramework::stagingPath() const {
  const QFileInfo tree(settings_.installTree);
  return tree.absolutePath() + QStringLiteral("/.") + tree.fileName() + QStringLiteral("-update");
}

void UpdateFramework::start() {
  if (started_) return;
  started_ = true;
  // An install cut short at the last quit (a logout, a power cut) may have
  // left the old tree aside or a copy beside it.
  if (QFileInfo::exists(installingPath()) || QFileInfo::exists(BundleSwap::backupPath(settings_.installTree))) {
    SystemBundleFileOps ops;
    BundleSwap::recover(installingPath(), settings_.installTree, ops,
                        [](const QString& path) { return InstallTree::isOwn(path); });
  }
  // What an earlier run unpacked and never installed is stale.
  if (QFileInfo::exists(stagingPath())) QDir(stagingPath()).removeRecursively();
  timer_ = Clock::shared().makeTimer();
  QPointer<UpdateFramework> self(this);
  // The callback holds a QPointer and not `this`, so a timeout that comes after the updater is
  // gone does nothing.
  timer_->onTimeout = [self] {
    if (self) self->checkForUpdatesInBackground();
  };
  timer_->start(std::chrono::seconds(checkIntervalSeconds), true);
  updaterLog().info(QStringLiteral("Checking for updates at start and every 24 hours"));
  checkForUpdatesInBackground();
}

// The kind decides who hears of the outcome. A user check also offers a skipped version and shows
// "nothing newer" and errors through the driver. A background check leaves the driver alone unless
// there is an update to show. An information check ends once the delegate has been told of the
// item.
void UpdateFramework::checkForUpdates() { beginSession(UpdateCheckKind::user); }
void UpdateFramework::checkForUpdatesInBackground() { beginSession(UpdateCheckKind::background); }
void UpdateFramework::checkForUpdateInformation() { beginSession(UpdateCheckKind::information); }

// The gate for all three kinds of check. A call turned away here starts no session, so the
// delegate gets no didFinishUpdateCycle for it.
void UpdateFramework::beginSession(UpdateCheckKind kind) {
  if (sessionRunning_) {
    updaterLog().info(QStringLiteral("A check is already under way"));
    return;
  }
  if (pending_) {
    // The staged update goes in at quit; nothing newer is looked for before.
    if (kind == UpdateCheckKind::user && driver_) driver_->showReadyToInstallOnQuit(pending_->item);
    return;
  }
  // Set before the address is judged, because abortSession clears it again by way of endSession.
  sessionRunning_ = true;
  if (!settings_.feedURL || !HttpClient::isSecureOrLoopback(*settings_.feedURL)) {
    abortSession(kind, updaterError(UpdateError::insecureAddress, QStringLiteral("The update feed's address is not https.")));
    return;
  }
  runCheck(QPointer<UpdateFramework>(this), kind, *settings_.feedURL);
}

// The arguments are taken by value, since the caller has long returned when the coroutine goes on.
// The updater may be destroyed during the wait, so it is reached through `self`, and an empty one
// ends the coroutine without a word to anyone.
QCoro::Task<void> UpdateFramework::runCheck(QPointer<UpdateFramework> self, UpdateCheckKind kind, QUrl feed) {
  HttpRequest request;
  request.url = feed;
  request.ephemeral = true;
  request.timeout = std::chrono::seconds(60);
  request.maxBodyBytes = UpdateFeed::maxFeedBytes;
  request.setHeader("User-Agent", "Zoved/UpdateFramework");
  auto sending = HttpClient::shared().send(std::move(request));
  const HttpResponse response = co_await sending;
  if (!self) co_return;
  if (!response.ok()) {
    self->abortSession(kind, updaterError(UpdateError::feedFailed, QStringLiteral("The update feed could not be loaded: ") +
                                                                        response.errorDescription));
    co_return;
  }
  // The status is judged apart from ok(), so that the page sent with an answer such as 404 is not
  // parsed as a feed.
  if (response.status < 200 || response.status > 299) {
    self->abortSession(kind, updaterError(UpdateError::feedFailed, QStringLiteral("The update feed answered HTTP ") +
                                                                        QString::number(response.status) +
                                                                        QLatin1Char('.')));
    co_return;
  }
  self->handleFeed(kind, response.body);
}

void UpdateFramework::handleFeed(UpdateCheckKind kind, const QByteArray& body) {
  const std::optional<std::vector<UpdateItem>> items = UpdateFeed::parse(body);
  if (!items) {
    abortSession(kind, updaterError(UpdateError::feedUnreadable, QStringLiteral("The update feed is not readable.")));
    return;
  }
  if (delegate_) delegate_->didFinishLoadingFeed(static_cast<int>(items->size()));
  // A version the user skipped is offered again only when asked.
  std::optional<QString> skipped;
  if (kind != UpdateCheckKind::user) skipped = UserDefaults::standard().string(skippedVersionKey);
  const std::optional<UpdateItem> item = UpdateFeed::newestItem(*items, runningVersion(), skipped);
  if (!item) {
    // Finding nothing newer ends the session with an error value but not through abortSession: it
    // is not logged as an error, and the user sees showUpdateNotFound instead of showUpdaterError.
    // The delegate hears didNotFindUpdate, didAbortWithError and didFinishUpdateCycle, in that
    // order.
    const UpdateError error = updaterError(UpdateError::noUpdateFound, QStringLiteral("You’re up to date."));
    if (delegate_) delegate_->didNotFindUpdate(error);
    if (kind == UpdateCheckKind::user && driver_) driver_->showUpdateNotFound(runningVersion());
    if (delegate_) delegate_->didAbortWithError(error);
    endSession(kind, error);
    return;
  }
  if (delegate_) delegate_->didFindValidUpdate(*item);
  // Ends after the delegate has heard of the item; nothing is offered, so nothing can be
  // downloaded.
  if (kind == UpdateCheckKind::information) {
    endSession(kind, std::nullopt);
    return;
  }
  if (kind == UpdateCheckKind::background) {
    // Without a callback the application counts as being in focus, and without a driver delegate
    // the updater shows the item itself.
    const bool focus = settings_.isInFocus ? settings_.isInFocus() : true;
    const bool handle = driverDelegate_ ? driverDelegate_->shouldHandleShowingScheduledUpdate(*item, focus) : true;
    if (!handle) {
      // The owner brings it forward itself (as a check of the user's), so
      // this one ends first.
      endSession(kind, std::nullopt);
      if (driverDelegate_) driverDelegate_->willHandleShowingUpdate(false, *item);
      return;
    }
    if (driverDelegate_) driverDelegate_->willHandleShowingUpdate(true, *item);
  }
  offer(kind, *item);
}

bool UpdateFramework::treeIsReplaceable() const {
  // Only a folder that holds Zoved alone is replaced: the tree of a shared
  // prefix (~/.local, /usr) or a build folder holds other programs' files,
  // which the swap would take away with it.
  if (!InstallTree::mayReplace(settings_.installTree)) return false;
  // When set, this answers in place of the checks below, but it cannot lift the mayReplace rule
  // above.
  if (settings_.canReplaceTree) return settings_.canReplaceTree();
  const QFileInfo tree(settings_.installTree);
  // Packages own the system prefix, even where this user could write.
  const QString path = tree.absoluteFilePath();
  // The slash in "/usr/" keeps a neighbour such as "/usr2/zoved" from matching.
  if (path == QLatin1String("/usr") || path.startsWith(QLatin1String("/usr/"))) return false;
  // An unknown answer does not refuse the tree; the access checks below still have their say.
  if (Mounts::isReadOnlyVolume(tree.absolutePath()).value_or(false)) return false;
  const QByteArray parent = QFile::encodeName(tree.absolutePath());
  const QByteArray own = QFile::encodeName(settings_.installTree);
  // The parent must be writable for the staging folder, the copy and the renames made in it; write
  // access to the tree alone would not allow those.
  if (::access(parent.constData(), W_OK) != 0 || ::access(own.constData(), W_OK) != 0) return false;
  // The swap renames the tree in its folder, and in a sticky folder (such
  // as /tmp) only the owner of the tree or of the folder may, whatever else
  // the user can write there.
  struct stat folder {};
  struct stat self {};
  // stat follows a link to the parent, as the real folder's mode is what counts. lstat does not
  // follow the tree's own name, as a rename moves that name and not what it may point to.
  if (::stat(parent.constData(), &folder) != 0 || ::lstat(own.constData(), &self) != 0) return false;
  const uid_t user = ::geteuid();
  // In a folder of mode 1777, user 1000 passes when the tree or the folder belongs to 1000, and
  // user 0 passes in any case. Without the sticky bit the access checks above have already settled
  // it.
  return !(folder.st_mode & S_ISVTX) || user == 0 || self.st_uid == user || folder.st_uid == user;
}

void UpdateFramework::offer(UpdateCheckKind kind, const UpdateItem& item) {
  // Judged before the offer, so an item that this copy cannot put in place is never downloaded;
  // the driver gets the product site's address instead, and the session ends there.
  const bool canInstall = treeIsReplaceable() && !UpdateFeed::needsManualDownload(item, runningVersion()) &&
                          item.enclosureURL.isValid();
  if (!canInstall) {
    updaterLog().info(QStringLiteral("Update %1 is offered on the product site: this copy cannot install it")
                          .arg(item.displayVersion()));
    if (driver_) driver_->showUpdateOnWebsite(item, settings_.productSite);
    endSession(kind, std::nullopt);
    return;
  }
  if (!driver_) {
    // With no driver there is nobody to choose, so the session ends here instead of waiting for an
    // answer.
    endSession(kind, std::nullopt);
    return;
  }
  QPointer<UpdateFramework> self(this);
  // The session stays open until the driver calls back, and checks started meanwhile are turned
  // away, so a driver has to give a choice in the end, dismiss included. The item is captured by
  // value because the reference may be gone by then.
  driver_->showUpdateFound(item, runningVersion(), [self, kind, item](UpdateChoice choice) {
    if (self) self->choose(kind, item, choice);
  });
}

void UpdateFramework::choose(UpdateCheckKind kind, const UpdateItem& item, UpdateChoice choice) {
  if (delegate_) delegate_->userDidMakeChoice(choice, item);
  if (choice == UpdateChoice::skip) {
    // Stored as the display version, the same text that newestItem compares by. A later skip
    // replaces it, so one version is remembered at a time.
    UserDefaults::standard().setString(skippedVersionKey, item.displayVersion());
    endSession(kind, std::nullopt);
    return;
  }
  if (choice == UpdateChoice::dismiss) {
    endSession(kind, std::nullopt);
    return;
  }
  // Downloaded code runs only when it comes over https, within the size the
  // feed announced, and with a good signature.
  if (!HttpClient::isSecureOrLoopback(item.enclosureURL)) {
    abortSession(kind, updaterError(UpdateError::insecureAddress, QStringLiteral("The update's address is not https.")));
    return;
  }
  // The length is required, not a hint: runDownload uses it as the cap on the body and then
  // demands that the body match it to the byte.
  if (item.enclosureLength <= 0) {
    abortSession(kind, updaterError(UpdateError::downloadFailed, QStringLiteral("The update's size is not announced.")));
    return;
  }
  // The feed is not signed: its length alone would let it ask for any amount
  // of memory.
  if (item.enclosureLength > maxDownloadBytes) {
    abortSession(kind, updaterError(UpdateError::downloadFailed, QStringLiteral("The update is larger than Zoved takes.")));
    return;
  }
  runDownload(QPointer<UpdateFramework>(this), kind, item);
}

// What the worker made of a downloaded archive.
struct UpdateFramework::Staged {
  // Stays true when a later step fails, so finishStaging still tells the delegate of the download
  // before it reports the error.
  bool signatureValid = false;
  std::optional<UpdateError> error;
  QString tree;  // the unpacked tree, when no error
};

namespace {

// Whether the unpacked tree is the announced release of this application.
std::optional<UpdateError> updaterCheckUnpacked(const UpdateItem& item, const QString& tree,
                                                const std::optional<QString>& ourIdentifier) {
  // Used twice for an update: after unpacking, and again inside the swap on the path it hands to
  // its check. The plist is read afresh each time, so the second answer does not rest on the
  // first.
  const std::optional<QVariant> root = PropertyList::readFile(tree + QStringLiteral("/share/zoved/Info.plist"));
  std::optional<QVariantMap> info;
  if (root && root->typeId() == QMetaType::QVariantMap) info = root->toMap();
  const std::optional<QString> identifier = updaterInfoText(info, QStringLiteral("CFBundleIdentifier"));
  // When this copy has no identifier of its own nothing is accepted, since two absent values would
  // otherwise compare as equal.
  if (!identifier || !ourIdentifier || *identifier != *ourIdentifier) {
    return updaterError(UpdateError::wrongContents, QStringLiteral("The update is not this application."));
  }
  const std::optional<QString> shortVersion = updaterInfoText(info, QStringLiteral("CFBundleShortVersionString"));
  bool versionMatches = shortVersion && *shortVersion == item.displayVersion();
  // With version 140 and shortVersionString 1.4 in the feed, CFBundleVersion must be 140 as well.
  // These are matches of text: "1.4.0" does not match "1.4" here, although UpdateVersions::compare
  // calls them equal.
  if (versionMatches && !item.shortVersionString.isEmpty() && !item.version.isEmpty()) {
    versionMatches = updaterInfoText(info, QStringLiteral("CFBundleVersion")) == item.version;
  }
  if (!versionMatches) {
    return updaterError(UpdateError::wrongContents, QStringLiteral("The update is not the announced version."));
  }
  // What replaces the tree holds a release and nothing else, so that it
  // stays a tree the next update may replace.
  if (!InstallTree::holdsOnlyARelease(tree)) {
    return updaterError(UpdateError::wrongContents, QStringLiteral("The update holds more than Zoved."));
  }
  return std::nullopt;
}

}  // namespace

// As in runCheck, the arguments are copies and the updater is looked at again after each wait, of
// which there are two here: the download and the worker.
QCoro::Task<void> UpdateFramework::runDownload(QPointer<UpdateFramework> self, UpdateCheckKind kind, UpdateItem item) {
  HttpRequest request;
  request.url = item.enclosureURL;
  request.ephemeral = true;
  request.timeout = std::chrono::seconds(60);
  // choose has already made sure that this is above 0 and no more than maxDownloadBytes.
  request.maxBodyBytes = item.enclosureLength;
  request.setHeader("User-Agent", "Zoved/UpdateFramework");
  auto sending = HttpClient::shared().send(std::move(request));
  const HttpResponse response = co_await sending;
  if (!self) co_return;
  if (!response.ok() || response.status < 200 || response.status > 299) {
    const QString why = !response.ok() ? response.errorDescription
                                       : QStringLiteral("HTTP ") + QString::number(response.status);
    self->abortSession(kind, updaterError(UpdateError::downloadFailed, QStringLiteral("The update could not be downloaded: ") + why));
    co_return;
  }
  // The cap stops a body that is too long; this also catches one that is too short.
  if (response.body.size() != item.enclosureLength) {
    self->abortSession(kind, updaterError(UpdateError::downloadFailed,
                                          QStringLiteral("The update's size is not the announced one.")));
    co_return;
  }
  // Checking and unpacking tens of megabytes would stall the window: the
  // worker does it, with copies of all it needs.
  const QString key = updaterInfoText(self->settings_.info, publicKeyInfoKey).value_or(QString());
  const std::optional<QString> ours = updaterInfoText(self->settings_.info, QStringLiteral("CFBundleIdentifier"));
  const QString staging = self->stagingPath();
  // The lambda captures values and never `self`, because the updater may be destroyed on its own
  // thread while the worker is still busy.
  auto unpacking = self->worker_->submit([archive = response.body, item, key, ours, staging, gate = self->workerGate_] {
    Staged staged;
    // Verified over the archive as it was downloaded and before any of it is unpacked, so
    // libarchive is not given bytes whose signature failed. A copy without a public key in its
    // Info.plist takes no update.
    if (key.isEmpty() || !UpdateSignature::verify(archive, item.edSignature, key)) {
      staged.error = updaterError(UpdateError::signatureInvalid, QStringLiteral("The update's signature is not valid."));
      return staged;
    }
    staged.signatureValid = true;
    if (gate) gate(WorkerStep::unpack);
    const UpdateError unpackFailed =
        updaterError(UpdateError::unpackFailed, QStringLiteral("The update could not be unpacked."));
    // extract writes into the folder as it finds it, so files left from an earlier attempt would
    // mix with the new ones and be judged as part of the release.
    QDir(staging).removeRecursively();
    if (!QDir().mkpath(staging)) {
      staged.error = unpackFailed;
      return staged;
    }
    if (const std::optional<QString> failure = UpdateArchive::extract(archive, staging)) {
      updaterLog().error(QStringLiteral("Unpacking the update failed: ") + *failure);
      QDir(staging).removeRecursively();
      staged.error = unpackFailed;
      return staged;
    }
    const std::optional<QString> tree = UpdateArchive::findTree(staging);
    staged.error = tree ? updaterCheckUnpacked(item, *tree, ours)
                        : updaterError(UpdateError::wrongContents, QStringLiteral("The update holds no Zoved."));
    // The mark is set after the contents have been judged, so a tree that failed a check does not
    // carry it. The swap demands it again through isOwn.
    if (!staged.error && !InstallTree::markOwn(*tree)) staged.error = unpackFailed;
    if (staged.error) {
      QDir(staging).removeRecursively();
      return staged;
    }
    staged.tree = *tree;
    return staged;
  });
  const Staged staged = co_await unpacking;
  // The unpacked tree stays on disk in this case; start removes it in a later run.
  if (!self) co_return;
  self->finishStaging(kind, item, staged);
}

void UpdateFramework::finishStaging(UpdateCheckKind kind, const UpdateItem& item, const Staged& staged) {
  if (staged.signatureValid && delegate_) delegate_->didDownloadUpdate(item);
  if (staged.error) {
    abortSession(kind, *staged.error);
    return;
  }
  // Set before the delegate is told, because the delegate may call the install handler at once,
  // and installPendingUpdate does nothing without a pending update.
  pending_ = Pending{item, staged.tree};
  QPointer<UpdateFramework> self(this);
  const bool installsNow = delegate_ && delegate_->willInstallUpdateOnQuit(item, [self] {
    if (self) self->installPendingUpdate();
  });
  // After a background check the driver is not told here; the next check of the user's shows the
  // same notice from beginSession.
  if (!installsNow && kind == UpdateCheckKind::user && driver_) driver_->showReadyToInstallOnQuit(item);
  endSession(kind, std::nullopt);
}

bool UpdateFramework::installPendingUpdate() {
  if (!pending_) return false;
  // Taken out first, because the event loop below can lead back into this updater: a second call
  // then finds nothing pending and starts no second swap. It also means that a failed install is
  // not tried again, and a new check has to download the update anew.
  const Pending pending = *std::exchange(pending_, std::nullopt);
  const QString dest = settings_.installTree;
  // The tree may have changed hands since the update was offered.
  if (!InstallTree::mayReplace(dest)) {
    updaterLog().error(QStringLiteral("Installing update %1 refused: %2 is not a folder of Zoved's own")
                           .arg(pending.item.displayVersion(), dest));
    // pending_ is already empty, so nothing would use the staged tree any more.
    QDir(stagingPath()).removeRecursively();
    if (delegate_) {
      delegate_->didAbortWithError(updaterError(UpdateError::installFailed, QStringLiteral("The update could not be installed.")));
    }
    return false;
  }
  const QString temp = installingPath();
  const std::optional<QString> ours = updaterInfoText(settings_.info, QStringLiteral("CFBundleIdentifier"));
  auto installing = worker_->submit([pending, temp, dest, ours, staging = stagingPath(), gate = workerGate_] {
    if (gate) gate(WorkerStep::copy);
    SystemBundleFileOps ops;
    // A long time may pass between staging and quit, so the identifier, the version, the contents
    // and the mark are judged again here and not taken from the first check.
    auto swapped = BundleSwap::run(pending.tree, temp, dest, true, ops, [&pending, &ours](const QString& path) {
      return !updaterCheckUnpacked(pending.item, path, ours).has_value() && InstallTree::isOwn(path);
    });
    // Here too: unlinking a large staged tree takes a while.
    QDir(staging).removeRecursively();
    return swapped;
  });
  // At quit the windows are still up: they keep answering while the copy runs.
  if (!installing.isFinished()) {
    QEventLoop loop;
    QFutureWatcher<BundleSwap::Result> watcher;
    // Connected before setFuture, so that the end of the work cannot be reported while nobody is
    // listening.
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(installing);
    // Asked again, since the work may have ended while the watcher was set up. If it ends after
    // this, the watcher's signal is still delivered inside the loop and exec returns.
    if (!installing.isFinished()) loop.exec();
  }
  const BundleSwap::Result result = installing.result();
  // A reason marks the failure; the step is optional and is logged as empty text when there is
  // none.
  if (result.reason) {
    updaterLog().error(QStringLiteral("Installing update %1 failed: %2 at %3")
                           .arg(pending.item.displayVersion(), *result.reason, result.failedStep.value_or(QString())));
    if (delegate_) {
      delegate_->didAbortWithError(updaterError(UpdateError::installFailed, QStringLiteral("The update could not be installed.")));
    }
    return false;
  }
  updaterLog().info(QStringLiteral("Installed update %1").arg(pending.item.displayVersion()));
  return true;
}

// The way out for failures, "nothing newer" aside. The driver shows the error when the user asked
// for the check, while the delegate hears of it for each kind. Both are called while
// sessionRunning_ is still set, so a check they start from there is turned away.
void UpdateFramework::abortSession(UpdateCheckKind kind, const UpdateError& error) {
  updaterLog().error(QStringLiteral("Update check ended: ") + error.localizedDescription);
  if (kind == UpdateCheckKind::user && driver_) driver_->showUpdaterError(error);
  if (delegate_) delegate_->didAbortWithError(error);
  endSession(kind, error);
}

void UpdateFramework::endSession(UpdateCheckKind kind, const std::optional<UpdateError>& error) {
  // Cleared before the delegate is told, so that it can start another check from within
  // didFinishUpdateCycle.
  sessionRunning_ = false;
  if (delegate_) delegate_->didFinishUpdateCycle(kind, error);
}
