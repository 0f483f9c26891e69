#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The Zoved application this helper belongs to, read from the app-info file
// that the build writes into the resources folder beside the programs.
struct OwningApp {
  std::string bundleID;
  std::string version;
  bool operator==(const OwningApp&) const = default;
};

// Finds the resources folder from the program's own path (/proc/self/exe,
// so a symbolic link leads to the real program, and argv[0] plays no part):
// <program dir>/share/zoved in a build tree, <program dir>/../share/zoved
// when installed. Absent when no readable app-info file names a bundle id.
std::optional<OwningApp> owningApp();

// One app-info file, {"bundle_id": "...", "version": "..."}: absent when it
// cannot be read or its bundle id is missing, not text or empty; a version
// that is not text reads as "0".
std::optional<OwningApp> readAppInfo(const std::filesystem::path& file);
