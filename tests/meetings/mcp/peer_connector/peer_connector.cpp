// peer_connector <socket path> [line]
// Connects, sends the line (with a newline) when given, then copies what it
// receives to standard output until the other end closes. Exit status 2 when
// it can't connect.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof(address.sun_path)) return 2;
  std::strcpy(address.sun_path, argv[1]);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 2;
  if (argc > 2) {
    const std::string line = std::string(argv[2]) + "\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return 3;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::recv(fd, buffer, sizeof(buffer), 0);
    if (count <= 0) break;
    std::fwrite(buffer, 1, static_cast<std::size_t>(count), stdout);
    std::fflush(stdout);
  }
  ::close(fd);
  return 0;
}
