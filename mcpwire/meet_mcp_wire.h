#pragma once

// What zoved and zoved-mcp must agree on: the wire version, the operations
// and error codes, the request and reply records, the JSON rules, the
// socket's path and address, the MCP server name. Plain C++ without Qt: the
// helper program compiles the same source as the application.

#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace MeetMCPWire {

inline constexpr std::int64_t version = 2;
// Most bytes of one unfinished request line the application buffers.
inline constexpr std::size_t maxRequestBytes = 65536;
// Most bytes of one answer line the helper buffers. A page's result stays
// within the configuration's response budget (at most 1,000,000 bytes), but
// its first row or line piece is kept whole even when it is larger, so the
// cap leaves room for that.
inline constexpr std::size_t maxResponseBytes = 16 * 1024 * 1024;
// Longest socket path in UTF-8 bytes (kept at the narrowest platform's
// limit, so a path that works here works everywhere).
inline constexpr std::size_t maxSocketPathBytes = 103;
inline constexpr std::string_view defaultBundleID = "com.zoved.radodar";
// The helper's file name; it lies in the same folder as the zoved program.
inline constexpr std::string_view helperFileName = "zoved-mcp";
// search_meetings counts matching meetings up to this many and says when
// there are more: counting every one would read the whole index.
inline constexpr std::int64_t searchCountCap = 100;

enum class Op { hello, listMeetings, searchMeetings, getMeeting };

std::string_view rawValue(Op op);
// Exact, case-sensitive match of the wire name.
std::optional<Op> opFromRawValue(std::string_view name);
const std::vector<Op>& allOps();  // hello, list, search, get
const std::vector<Op>& tools();   // every op but hello

enum class ErrorCode {
  notFound,
  notReady,
  invalidArgument,
  signedOut,
  rateLimited,
  versionMismatch,
  unavailable,
  internalError,
};

std::string_view rawValue(ErrorCode code);
std::optional<ErrorCode> errorCodeFromRawValue(std::string_view name);

struct Args {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> query;
  std::optional<std::int64_t> limit;
  std::optional<std::string> cursor;
  std::optional<std::string> id;
  std::optional<std::int64_t> wireVersion;
  std::optional<std::string> helperVersion;
  bool operator==(const Args&) const = default;
};

struct Request {
  std::int64_t id = 0;
  std::string op;  // text, so a line with an unknown operation still reads
  Args args;
  bool operator==(const Request&) const = default;
};

struct ErrorBody {
  ErrorCode code = ErrorCode::internalError;
  std::string message;
  std::optional<std::int64_t> appWireVersion;
  bool operator==(const ErrorBody&) const = default;
};

// The head of a reply line; a success's "result" is read from the same line
// separately (resultObject).
struct Response {
  std::int64_t id = 0;
  bool ok = false;
  std::optional<ErrorBody> error;
  bool operator==(const Response&) const = default;
};

struct Hello {
  std::int64_t wireVersion = version;
  std::int64_t requestTimeoutMs = 0;
  bool operator==(const Hello&) const = default;
};

// Writing: compact, keys of every object in ascending order, snake_case keys,
// absent optionals left out, "/" not escaped, invalid UTF-8 replaced.
std::string encode(const nlohmann::json& value);
nlohmann::json toJSON(const Args& args);
nlohmann::json toJSON(const Request& request);
nlohmann::json toJSON(const ErrorBody& body);
nlohmann::json toJSON(const Hello& hello);

// Reading: keys are matched after snake_case to lowerCamelCase (so
// "wire_version" and "wireVersion" read alike), unknown keys are ignored, a
// required field missing, null or of the wrong type makes the record
// unreadable, an optional one missing or null reads as none (of the wrong
// type: unreadable). Integers must be whole numbers.
// `parse` refuses text nested deeper than `maxNestingDepth` arrays and
// objects: copying or writing such a value would recurse until the stack
// runs out, and no message of this protocol comes near it.
inline constexpr int maxNestingDepth = 64;
std::optional<nlohmann::json> parse(std::string_view text);
std::optional<Args> decodeArgs(const nlohmann::json& value);
std::optional<Request> decodeRequest(std::string_view line);
std::optional<ErrorBody> decodeErrorBody(const nlohmann::json& value);
std::optional<Response> decodeResponse(std::string_view line);
std::optional<Response> decodeParsedResponse(const nlohmann::json& value);
std::optional<Hello> decodeHello(const nlohmann::json& value);
// The "result" member of a success line when it is an object, else {}.
nlohmann::json resultObject(std::string_view line);
// The same of a line already parsed, moved out of it.
nlohmann::json takeResultObject(nlohmann::json&& value);

// The folder that stands for the application's data: $XDG_DATA_HOME when
// it is an absolute path, else <home>/.local/share. `home` is $HOME, else the
// password database's entry of the real user.
std::string currentHome();
std::string dataHome(const std::optional<std::string>& home = std::nullopt);
// <data home>/<bundle id>/mcp/zoved.sock
std::string socketPath(std::string_view bundleID, const std::optional<std::string>& home = std::nullopt);

// Calls `body(address, length)` with a Unix-domain address for `path`, or
// gives none (without calling) when the path has more than
// maxSocketPathBytes UTF-8 bytes.
template <typename Body>
auto withSocketAddress(std::string_view path, Body&& body)
    -> std::optional<std::invoke_result_t<Body, const sockaddr*, socklen_t>> {
  if (path.size() > maxSocketPathBytes) return std::nullopt;
  sockaddr_un address{};
  static_assert(sizeof(address.sun_path) > maxSocketPathBytes);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return body(reinterpret_cast<const sockaddr*>(&address), length);
}

// "zoved-dev" for a bundle id ending in ".dev" (case-sensitive), else "zoved".
std::string serverName(std::string_view bundleID);
// The identifier the application demands of its helper: "<bundle id>.mcp".
std::string helperIdentifier(std::string_view appBundleID);

}  // namespace MeetMCPWire
