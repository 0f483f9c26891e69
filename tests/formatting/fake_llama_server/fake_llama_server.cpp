// A stand-in for the local model server, driven by the environment it
// inherits from the test:
//   FAKE_LLAMA_RECORD     file that receives one line per argument, then
//                         "request <authorization> <body>" per /completion
//   FAKE_LLAMA_EXIT_CODE  exit at once with this status after writing a
//                         line to standard error
//   FAKE_LLAMA_REPLY      the "content" of every answer (default "Formatted.")
// Like the real server it refuses requests without "Bearer <--api-key>".
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::string option(const std::vector<std::string>& args, const std::string& name) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return {};
}

std::string jsonQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const char* recordPath = std::getenv("FAKE_LLAMA_RECORD");
  std::mutex recordLock;
  auto record = [&](const std::string& line) {
    if (!recordPath) return;
    std::lock_guard guard(recordLock);
    std::ofstream(recordPath, std::ios::app) << line << "\n";
  };
  for (const std::string& arg : args) record("arg " + arg);

  if (const char* code = std::getenv("FAKE_LLAMA_EXIT_CODE")) {
    std::cerr << "error: failed to load model" << std::endl;
    return std::atoi(code);
  }
  std::cout << "fake llama server starting" << std::endl;

  const std::string apiKey = option(args, "--api-key");
  const char* replyText = std::getenv("FAKE_LLAMA_REPLY");
  const std::string reply = replyText ? replyText : "Formatted.";

  httplib::Server server;
  // SO_REUSEADDR rather than the library's SO_REUSEPORT: the next test's
  // server (or squatter) binds the port while this one's connections are
  // still in TIME_WAIT.
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.Post("/completion", [&](const httplib::Request& request, httplib::Response& response) {
    const std::string authorization = request.get_header_value("Authorization");
    record("request " + authorization + " " + request.body);
    if (apiKey.empty() || authorization != "Bearer " + apiKey) {
      response.status = 401;
      response.set_content(R"({"error":"invalid api key"})", "application/json");
      return;
    }
    response.set_content("{\"content\":" + jsonQuoted(reply) + "}", "application/json");
  });
  // The terminate signal keeps its default action, as for the real server.
  if (!server.listen(option(args, "--host"), std::atoi(option(args, "--port").c_str()))) {
    std::cerr << "error: cannot listen" << std::endl;
    return 2;
  }
  return 0;
}
