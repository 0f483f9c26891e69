#pragma once

#include <QString>

// Per-user folders, keyed by the bundle identifier. Each getter reads the
// environment at the call, so a test that points HOME or XDG_* elsewhere
// gets its own folders.
namespace AppPaths {

QString bundleIdentifier();           // the bundle's, or "com.zoved.radodar"
QString configDir();                  // $XDG_CONFIG_HOME/<bundle id>  (user defaults)
QString applicationSupportDir();      // $XDG_DATA_HOME/<bundle id>
QString cacheDir();                   // $XDG_CACHE_HOME/<bundle id>
QString logsDir();                    // $XDG_STATE_HOME/zoved
QString runtimeDir();                 // $XDG_RUNTIME_DIR/<bundle id>, else under the cache

// Creates `path` (and its parents) with owner-only access when missing.
bool ensureDir(const QString& path);

}  // namespace AppPaths
