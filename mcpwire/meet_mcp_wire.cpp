/*
 * Turns the protocol's records into JSON text and back, and derives paths and names from a bundle
 * id. Reading goes through parse, which checks nesting before the parser runs, then members, which
 * folds keys to lowerCamelCase, then the field readers, whose three outcomes let a decoder tell a
 * missing field from one of the wrong type. Writing goes the other way: toJSON builds an object
 * with snake_case keys and encode makes it one line. Malformed text gives none rather than an
 * exception.
 */
#include "mcpwire/meet_mcp_wire.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <utility>

namespace MeetMCPWire {

namespace {

using nlohmann::json;

// Both lookups scan this table, so a new operation needs a row here as well as its place in allOps
// and tools, which are written out separately. Without a row rawValue gives an empty view.
constexpr std::array<std::pair<Op, std::string_view>, 4> kOps{{
    {Op::hello, "hello"},
    {Op::listMeetings, "list_meetings"},
    {Op::searchMeetings, "search_meetings"},
    {Op::getMeeting, "get_meeting"},
}};

// The wire name need not follow the enumerator: internalError travels as "internal".
constexpr std::array<std::pair<ErrorCode, std::string_view>, 8> kCodes{{
    {ErrorCode::notFound, "not_found"},
    {ErrorCode::notReady, "not_ready"},
    {ErrorCode::invalidArgument, "invalid_argument"},
    {ErrorCode::signedOut, "signed_out"},
    {ErrorCode::rateLimited, "rate_limited"},
    {ErrorCode::versionMismatch, "version_mismatch"},
    {ErrorCode::unavailable, "unavailable"},
    {ErrorCode::internalError, "internal"},
}};

// Drops each underscore and raises a lower-case letter right after it: "wire_version" gives
// "wireVersion", and a key already in that form passes unchanged. A digit uses up the underscore,
// so "a_1b" gives "a1b".
std::string camelFromSnake(const std::string& key) {
  std::string out;
  out.reserve(key.size());
  bool upper = false;
  for (char c : key) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

// The object's members under their lowerCamelCase names.
std::optional<std::map<std::string, const json*>> members(const json& value) {
  if (!value.is_object()) return std::nullopt;
  std::map<std::string, const json*> out;
  // The pointers lead into `value`, which must outlive the map. When two keys fold to one name the
  // later in sorted order wins: with both "wireVersion" and "wire_version" present, the second is
  // read, since "V" sorts before "_".
  for (auto it = value.begin(); it != value.end(); ++it) out[camelFromSnake(it.key())] = &it.value();
  return out;
}

// A field's outcome: absent (missing or null), present, or unreadable.
template <typename T>
struct Field {
  // False only together with an empty value. Decoders therefore test `value` alone for a required
  // field and `readable` for an optional one.
  bool readable = true;
  std::optional<T> value;
};

std::optional<std::int64_t> asInteger(const json& v) {
  if (v.is_number_integer()) {
    // An unsigned number above the signed maximum, such as 9223372036854775808, would turn
    // negative in the conversion below, so it is refused.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return v.get<std::int64_t>();
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Whole numbers written with a fraction part still read as integers.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
      return std::nullopt;
    // 5.0 gives 5, while 5.5 was refused above. The upper bound is exclusive because 2^63 is one
    // past the largest std::int64_t and casting it would be undefined; -2^63 still fits.
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

Field<std::string> textField(const std::map<std::string, const json*>& m, const std::string& name) {
  auto it = m.find(name);
  if (it == m.end() || it->second->is_null()) return {};
  if (!it->second->is_string()) return {false, std::nullopt};
  return {true, it->second->get<std::string>()};
}

Field<std::int64_t> integerField(const std::map<std::string, const json*>& m, const std::string& name) {
  auto it = m.find(name);
  if (it == m.end() || it->second->is_null()) return {};
  auto number = asInteger(*it->second);
  if (!number) return {false, std::nullopt};
  return {true, number};
}

Field<bool> boolField(const std::map<std::string, const json*>& m, const std::string& name) {
  auto it = m.find(name);
  if (it == m.end() || it->second->is_null()) return {};
  if (!it->second->is_boolean()) return {false, std::nullopt};
  return {true, it->second->get<bool>()};
}

template <typename T>
void put(json& object, const char* key, const std::optional<T>& value) {
  // An absent value leaves the key out altogether; null is never written.
  if (value) object[key] = *value;
}

}  // namespace

std::string_view rawValue(Op op) {
  for (const auto& [candidate, name] : kOps)
    if (candidate == op) return name;
  return {};
}

std::optional<Op> opFromRawValue(std::string_view name) {
  for (const auto& [op, candidate] : kOps)
    if (candidate == name) return op;
  return std::nullopt;
}

const std::vector<Op>& allOps() {
  static const std::vector<Op> ops{Op::hello, Op::listMeetings, Op::searchMeetings, Op::getMeeting};
  return ops;
}

const std::vector<Op>& tools() {
  static const std::vector<Op> ops{Op::listMeetings, Op::searchMeetings, Op::getMeeting};
  return ops;
}

std::string_view rawValue(ErrorCode code) {
  for (const auto& [candidate, name] : kCodes)
    if (candidate == code) return name;
  return {};
}

std::optional<ErrorCode> errorCodeFromRawValue(std::string_view name) {
  for (const auto& [code, candidate] : kCodes)
    if (candidate == name) return code;
  return std::nullopt;
}

// Without indentation, and with line feeds inside strings escaped, the result is always a single
// line. The replace handler matters because the default one throws on invalid UTF-8.
std::string encode(const json& value) {
  // nlohmann's objects are ordered maps, so keys come out sorted; it never
  // escapes "/".
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json toJSON(const Args& args) {
  json object = json::object();
  put(object, "from", args.from);
  put(object, "to", args.to);
  put(object, "query", args.query);
  put(object, "limit", args.limit);
  put(object, "cursor", args.cursor);
  put(object, "id", args.id);
  put(object, "wire_version", args.wireVersion);
  put(object, "helper_version", args.helperVersion);
  return object;
}

// "args" is written even when no argument is set, as {}, because decodeRequest refuses a line
// without it.
json toJSON(const Request& request) {
  return json{{"id", request.id}, {"op", request.op}, {"args", toJSON(request.args)}};
}

json toJSON(const ErrorBody& body) {
  json object{{"code", std::string(rawValue(body.code))}, {"message", body.message}};
  put(object, "app_wire_version", body.appWireVersion);
  return object;
}

json toJSON(const Hello& hello) {
  return json{{"wire_version", hello.wireVersion}, {"request_timeout_ms", hello.requestTimeoutMs}};
}

namespace {

// True when no array or object in `text` opens deeper than the cap. A linear
// scan that skips strings; whatever else is wrong the parser reports.
bool nestingWithinCap(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the escaped character, so the quote in \" does not end the string and a bracket
      // after it still counts as text.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With a cap of 64, the 64th open bracket passes and the 65th fails.
      if (++depth > maxNestingDepth) return false;
    } else if (c == ']' || c == '}') {
      // A stray closer can take the depth below zero and let more openers through, but the parser
      // fails at that closer before it reaches them.
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<json> parse(std::string_view text) {
  if (!nestingWithinCap(text)) return std::nullopt;
  // With exceptions off, a syntax error comes back as a discarded value, tested next.
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<Args> decodeArgs(const json& value) {
  auto m = members(value);
  if (!m) return std::nullopt;
  Args args;
  auto from = textField(*m, "from");
  auto to = textField(*m, "to");
  auto query = textField(*m, "query");
  auto limit = integerField(*m, "limit");
  auto cursor = textField(*m, "cursor");
  auto id = textField(*m, "id");
  auto wire = integerField(*m, "wireVersion");
  auto helper = textField(*m, "helperVersion");
  // One field of the wrong type refuses the whole record: {"limit": "5"} gives none, not arguments
  // without a limit.
  if (!from.readable || !to.readable || !query.readable || !limit.readable || !cursor.readable || !id.readable ||
      !wire.readable || !helper.readable)
    return std::nullopt;
  // Filled by position, so the order must follow the declaration of Args; swapping two text fields
  // would still compile.
  return Args{from.value, to.value, query.value, limit.value, cursor.value, id.value, wire.value, helper.value};
}

std::optional<Request> decodeRequest(std::string_view line) {
  auto value = parse(line);
  if (!value) return std::nullopt;
  auto m = members(*value);
  if (!m) return std::nullopt;
  auto id = integerField(*m, "id");
  auto op = textField(*m, "op");
  if (!id.value || !op.value) return std::nullopt;
  auto argsIt = m->find("args");
  // Required, though it may be {}. A null also fails, since decodeArgs accepts only an object.
  if (argsIt == m->end()) return std::nullopt;
  auto args = decodeArgs(*argsIt->second);
  if (!args) return std::nullopt;
  return Request{*id.value, *op.value, *args};
}

std::optional<ErrorBody> decodeErrorBody(const json& value) {
  auto m = members(value);
  if (!m) return std::nullopt;
  auto code = textField(*m, "code");
  auto message = textField(*m, "message");
  auto wire = integerField(*m, "appWireVersion");
  if (!code.value || !message.value || !wire.readable) return std::nullopt;
  auto parsed = errorCodeFromRawValue(*code.value);
  // A code outside kCodes makes the body unreadable, and with it the whole reply in
  // decodeParsedResponse.
  if (!parsed) return std::nullopt;
  return ErrorBody{*parsed, *message.value, wire.value};
}

std::optional<Response> decodeResponse(std::string_view line) {
  auto value = parse(line);
  if (!value) return std::nullopt;
  return decodeParsedResponse(*value);
}

// `ok` and `error` are not checked against each other: {"id": 1, "ok": false} decodes with no
// error body, so callers must allow for that.
std::optional<Response> decodeParsedResponse(const json& value) {
  auto m = members(value);
  if (!m) return std::nullopt;
  auto id = integerField(*m, "id");
  auto ok = boolField(*m, "ok");
  if (!id.value || !ok.value) return std::nullopt;
  Response response{*id.value, *ok.value, std::nullopt};
  auto errorIt = m->find("error");
  if (errorIt != m->end() && !errorIt->second->is_null()) {
    response.error = decodeErrorBody(*errorIt->second);
    if (!response.error) return std::nullopt;
  }
  return response;
}

std::optional<Hello> decodeHello(const json& value) {
  auto m = members(value);
  if (!m) return std::nullopt;
  auto wire = integerField(*m, "wireVersion");
  auto timeout = integerField(*m, "requestTimeoutMs");
  if (!wire.value || !timeout.value) return std::nullopt;
  return Hello{*wire.value, *timeout.value};
}

json resultObject(std::string_view line) {
  auto value = parse(line);
  return value ? takeResultObject(std::move(*value)) : json::object();
}

// Moves the member out, so a large result is not copied; the caller's value is not to be read for
// its result afterwards. The key is matched exactly, without the folding that members does.
json takeResultObject(json&& value) {
  if (value.is_object()) {
    auto it = value.find("result");
    if (it != value.end() && it->is_object()) return std::move(*it);
  }
  return json::object();
}

std::string currentHome() {
  // An empty HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::string dataHome(const std::optional<std::string>& home) {
  // The base-directory rules ignore a relative XDG_DATA_HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return xdg;
  // `home` matters only here: an absolute XDG_DATA_HOME wins even over a home passed in.
  return (home ? *home : currentHome()) + "/.local/share";
}

// With no XDG_DATA_HOME, home "/home/u" and id "com.zoved.radodar" give
// "/home/u/.local/share/com.zoved.radodar/mcp/zoved.sock". The length is not checked here;
// withSocketAddress refuses a path that is too long.
std::string socketPath(std::string_view bundleID, const std::optional<std::string>& home) {
  return dataHome(home) + "/" + std::string(bundleID) + "/mcp/zoved.sock";
}

std::string serverName(std::string_view bundleID) { return bundleID.ends_with(".dev") ? "zoved-dev" : "zoved"; }

std::string helperIdentifier(std::string_view appBundleID) { return std::string(appBundleID) + ".mcp"; }

}  // namespace MeetMCPWire
