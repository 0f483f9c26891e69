/*
 * Identifies the application around this helper from a JSON file located relative to the running
 * executable. A file that is missing, malformed or without a non-empty bundle_id gives nullopt.
 */
#include "mcphelper/owning_app.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <system_error>

namespace {

constexpr const char* kAppInfoInResources = "share/zoved/app-info.json";

}  // namespace

std::optional<OwningApp> readAppInfo(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  const nlohmann::json info = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (info.is_discarded() || !info.is_object()) return std::nullopt;
  const auto id = info.find("bundle_id");
  if (id == info.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
  const auto version = info.find("version");
  // Only bundle_id is required; a missing or non-string version becomes "0".
  return OwningApp{id->get<std::string>(),
                   version != info.end() && version->is_string() ? version->get<std::string>() : "0"};
}

std::optional<OwningApp> owningApp() {
  std::error_code error;
  // Linux's link to the running executable, so the result depends neither on the working directory
  // nor on argv[0].
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const std::filesystem::path dir = program.parent_path();
  // The same two places, in the same order, as the application's own
  // resources folder.
  const std::filesystem::path beside = dir / kAppInfoInResources;
  // From /usr/bin this tries /usr/bin/share/zoved first, then /usr/bin/../share/zoved. An existing
  // first file settles it, even if unreadable.
  if (std::filesystem::exists(beside, error)) return readAppInfo(beside);
  return readAppInfo(dir / ".." / kAppInfoInResources);
}
