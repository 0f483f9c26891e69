/*
 * Builds in-memory release archives, install trees on disk, Ed25519 keys and signatures, and RSS
 * update feeds for tests. Entries, written by hand or taken from treeEntries, pass through tarGz,
 * while tarGzOfTree packs a real folder. The archive's bytes can then go to sign, and the base64
 * result into a FeedItem that feed turns into XML. Archived and written trees share infoPlist, so
 * both describe themselves in the same form. A key pair comes first, because makeKeyPair
 * initialises libsodium and sign does not.
 */
#pragma once

#include "install/install_tree.h"
#include "install/update_framework.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// Fixtures of the updater's tests: archives, trees, keys and feeds.
namespace UpdateFixtures {

// With only a path and content given, an entry is a plain 0644 file. A folder's content is
// ignored.
struct Entry {
  enum class Kind { file, folder, symlink, hardlink };
  QString path;
  QByteArray content;  // a file's bytes, a link's target
  Kind kind = Kind::file;
  // Octal permission bits. tarGz applies them to files and links, but gives a folder 0755 whatever
  // stands here.
  int mode = 0644;
};


struct KeyPair {
  QString publicKeyBase64;
  // Raw bytes rather than base64. sign hands the pointer to libsodium without looking at the
  // length, so this must be a full secret key, not the empty one of a failed makeKeyPair.
  QByteArray secretKey;
};

// An empty string leaves its element or attribute out of the feed, so a test can produce
// incomplete items.
struct FeedItem {
  QString shortVersion;
  QString version;
  QString url;
  // Written to the feed as it stands and not derived from an archive: an item that never sets it
  // gets length="-1".
  qint64 length = -1;
  QString signature;
  QString minimumAutoupdateVersion;
};



namespace detail {

// libarchive's write callback. The buffer is the QByteArray given to archive_write_open, and
// returning the full size reports the whole block as consumed; a smaller number would mean a
// partial write.
inline la_ssize_t appendToBuffer(archive*, void* buffer, const void* data, size_t size) {
  static_cast<QByteArray*>(buffer)->append(static_cast<const char*>(data), static_cast<qsizetype>(size));
  return static_cast<la_ssize_t>(size);
}

// Replaces angle brackets, ampersands and double quotes, which covers both the element text and
// the double-quoted attributes that feed writes.
inline QString xmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

}  // namespace detail

// Writes the entries in the order given, with paths unchanged and duplicates kept, so the caller
// decides exactly what the archive holds.
inline QByteArray tarGz(const std::vector<Entry>& entries) {
  QByteArray out;
  // The writer is declared after the output buffer and so destroyed before it, since releasing a
  // writer may still call appendToBuffer.
  std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), archive_write_free);
  archive_write_add_filter_gzip(writer.get());
  // Restricted pax keeps to plain ustar headers unless an entry needs more, such as a very long
  // path.
  archive_write_set_format_pax_restricted(writer.get());
  archive_write_open(writer.get(), &out, nullptr, detail::appendToBuffer, nullptr);
  for (const Entry& e : entries) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_copy_pathname(entry.get(), e.path.toUtf8().constData());
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
    if (e.kind == Entry::Kind::folder) {
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
      // Overrides the mode set above: Entry's default 0644 would leave the folder without search
      // permission.
      archive_entry_set_perm(entry.get(), 0755);
    } else if (e.kind == Entry::Kind::symlink) {
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_copy_symlink(entry.get(), e.content.constData());
    } else if (e.kind == Entry::Kind::hardlink) {
      // A tar hard link is marked by its link name, not by a file type of its own, so it goes in
      // as a regular file without size or data.
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_copy_hardlink(entry.get(), e.content.constData());
    } else {
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      // The size has to be known before the header is written, because it precedes the data in a
      // tar stream.
      archive_entry_set_size(entry.get(), e.content.size());
    }
    archive_write_header(writer.get(), entry.get());
    // A link's content has already gone into its header as the target and must not follow as data.
    if (e.kind == Entry::Kind::file && !e.content.isEmpty()) {
      archive_write_data(writer.get(), e.content.constData(), static_cast<size_t>(e.content.size()));
    }
  }
  // Closing flushes the last compressed bytes and the end of the archive into the buffer, so it
  // must come before the return.
  archive_write_close(writer.get());
  return out;
}

// A gzip tar of the folder `tree` under the name `root`, as a release
// archive is made: every entry by lstat, files read in pieces, `replaced`
// (paths relative to the tree) written with the given bytes instead. Fast
// compression: the tests' trees hold a sanitizer build's program.
inline QByteArray tarGzOfTree(const QString& tree, const QString& root, const std::map<QString, QByteArray>& replaced) {
  QByteArray out;
  std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), archive_write_free);
  archive_write_add_filter_gzip(writer.get());
  archive_write_set_filter_option(writer.get(), "gzip", "compression-level", "1");
  archive_write_set_format_pax_restricted(writer.get());
  archive_write_open(writer.get(), &out, nullptr, detail::appendToBuffer, nullptr);
  // The empty path stands for the tree itself. It sorts first and becomes the entry named by root
  // alone.
  QStringList paths{QString()};
  // Symlinks are listed but not followed, so a linked folder is stored as a link. The System
  // filter also brings in links whose target does not exist.
  QDirIterator it(tree, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) paths << QDir(tree).relativeFilePath(it.next());
  paths.sort();  // a folder before what it holds
  for (const QString& relative : paths) {
    const QString path = relative.isEmpty() ? tree : tree + QLatin1Char('/') + relative;
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) continue;
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_copy_pathname(entry.get(), (relative.isEmpty() ? root : root + QLatin1Char('/') + relative).toUtf8().constData());
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type,
    // which is set separately below.
    archive_entry_set_perm(entry.get(), status.st_mode & 07777);
    // Keys look like "share/zoved/Info.plist". Folders and symlinks are tested first, so a
    // replacement takes effect only for other entries, and a key that matches no path is ignored.
    const auto swap = replaced.find(relative);
    if (S_ISDIR(status.st_mode)) {
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
      archive_write_header(writer.get(), entry.get());
    } else if (S_ISLNK(status.st_mode)) {
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_copy_symlink(entry.get(), QFile::encodeName(QFileInfo(path).symLinkTarget()).constData());
      archive_write_header(writer.get(), entry.get());
    } else if (swap != replaced.end()) {
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      // The size comes from the replacement, not from the disk, while the permission bits are
      // still those of the file on disk.
      archive_entry_set_size(entry.get(), swap->second.size());
      archive_write_header(writer.get(), entry.get());
      archive_write_data(writer.get(), swap->second.constData(), static_cast<size_t>(swap->second.size()));
    } else {
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_size(entry.get(), status.st_size);
      archive_write_header(writer.get(), entry.get());
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) continue;
      while (!file.atEnd()) {
        // Pieces of 1 MiB (1 << 20 = 1048576 bytes) keep a large program from being loaded whole.
        // An empty piece ends the loop if a read fails before the end.
        const QByteArray piece = file.read(1 << 20);
        if (piece.isEmpty()) break;
        archive_write_data(writer.get(), piece.constData(), static_cast<size_t>(piece.size()));
      }
    }
  }
  archive_write_close(writer.get());
  return out;
}

// Fills the three values in a single arg call, so a "%2" inside one value is not taken for a
// placeholder. Without a public key the key element is missing altogether, not empty.
inline QByteArray infoPlist(const QString& identifier, const QString& shortVersion, const QString& buildVersion,
                     const QString& publicKey = QString()) {
  QString xml = QStringLiteral(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "<key>CFBundleIdentifier</key><string>%1</string>\n"
      "<key>CFBundleShortVersionString</key><string>%2</string>\n"
      "<key>CFBundleVersion</key><string>%3</string>\n")
                    .arg(identifier, shortVersion, buildVersion);
  if (!publicKey.isEmpty()) xml += QStringLiteral("<key>ZovedPublicEDKey</key><string>%1</string>\n").arg(publicKey);
  xml += QStringLiteral("</dict>\n</plist>\n");
  return xml.toUtf8();
}

// Lists each folder before its contents. Root "Zoved" gives "Zoved/bin/zoved"; an empty root gives
// "bin/zoved" and no root entry. The property list carries no public key, and the program prints
// its short version, which shows which build is in place.
inline std::vector<Entry> treeEntries(const QString& root, const QString& identifier, const QString& shortVersion,
                               const QString& buildVersion) {
  const QString prefix = root.isEmpty() ? QString() : root + QLatin1Char('/');
  std::vector<Entry> entries;
  if (!root.isEmpty()) entries.push_back({root, {}, Entry::Kind::folder});
  entries.push_back({prefix + "bin", {}, Entry::Kind::folder});
  entries.push_back({prefix + "bin/zoved", "#!/bin/sh\necho " + shortVersion.toUtf8() + "\n", Entry::Kind::file, 0755});
  entries.push_back({prefix + "share", {}, Entry::Kind::folder});
  entries.push_back({prefix + "share/zoved", {}, Entry::Kind::folder});
  entries.push_back({prefix + "share/zoved/Info.plist", infoPlist(identifier, shortVersion, buildVersion)});
  return entries;
}

// A tree as Zoved's own install leaves it, marker included.
inline void writeTree(const QString& tree, const QString& identifier, const QString& shortVersion,
               const QString& buildVersion, const QString& publicKey = QString()) {
  // mkpath creates missing parents and accepts existing folders, so a second call on the same tree
  // overwrites the program and the property list.
  QDir().mkpath(tree + "/bin");
  QDir().mkpath(tree + "/share/zoved");
  QFile program(tree + "/bin/zoved");
  program.open(QIODevice::WriteOnly | QIODevice::Truncate);
  program.write("#!/bin/sh\necho " + shortVersion.toUtf8() + "\n");
  program.close();
  // A newly created file has no execute bit, so the script could not be started without this. Only
  // the owner gets access here, unlike the 0755 in treeEntries.
  program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QFile info(tree + "/share/zoved/Info.plist");
  info.open(QIODevice::WriteOnly | QIODevice::Truncate);
  info.write(infoPlist(identifier, shortVersion, buildVersion, publicKey));
  info.close();
  InstallTree::markOwn(tree);
}

inline KeyPair makeKeyPair() {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure; that
  // yields an empty pair.
  if (sodium_init() < 0) return {};
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(publicKey, secretKey);
  return {QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toBase64()),
          QByteArray(reinterpret_cast<const char*>(secretKey), sizeof secretKey)};
}

// Makes a detached Ed25519 signature over the whole data. Its 64 bytes become 88 base64
// characters, the form FeedItem carries. The length pointer may be null because the size is fixed.
inline QString sign(const QByteArray& data, const KeyPair& keys) {
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.constData()),
                       static_cast<unsigned long long>(data.size()),
                       reinterpret_cast<const unsigned char*>(keys.secretKey.constData()));
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(signature), sizeof signature).toBase64());
}

// Keeps the order of the items. An empty list still gives a well-formed feed, with a channel that
// holds only its title.
inline QByteArray feed(const std::vector<FeedItem>& items) {
  QString xml = QStringLiteral(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<rss version=\"2.0\" xmlns:zoved=\"https://zoved.invalid/xml-namespaces/update\">\n<channel>\n"
      "<title>Zoved</title>\n");
  for (const FeedItem& item : items) {
    xml += QStringLiteral("<item>\n<title>Version %1</title>\n").arg(detail::xmlEscaped(item.shortVersion));
    if (!item.version.isEmpty()) xml += QStringLiteral("<zoved:version>%1</zoved:version>\n").arg(detail::xmlEscaped(item.version));
    if (!item.shortVersion.isEmpty()) {
      xml += QStringLiteral("<zoved:shortVersionString>%1</zoved:shortVersionString>\n").arg(detail::xmlEscaped(item.shortVersion));
    }
    if (!item.minimumAutoupdateVersion.isEmpty()) {
      xml += QStringLiteral("<zoved:minimumAutoupdateVersion>%1</zoved:minimumAutoupdateVersion>\n")
                 .arg(detail::xmlEscaped(item.minimumAutoupdateVersion));
    }
    // Without a URL there is no enclosure, so the item's length and signature are dropped too.
    if (!item.url.isEmpty()) {
      xml += QStringLiteral("<enclosure url=\"%1\" length=\"%2\" type=\"application/gzip\"").arg(detail::xmlEscaped(item.url)).arg(item.length);
      // The enclosure tag is still open at this point, so the signature can be added as one more
      // attribute before the tag is closed.
      if (!item.signature.isEmpty()) xml += QStringLiteral(" zoved:edSignature=\"%1\"").arg(detail::xmlEscaped(item.signature));
      xml += QStringLiteral("/>\n");
    }
    xml += QStringLiteral("</item>\n");
  }
  xml += QStringLiteral("</channel>\n</rss>\n");
  return xml.toUtf8();
}

}  // namespace UpdateFixtures
