/*
 * Listens on a socket file in a temporary folder and accepts clients on a background thread that
 * never reads or writes. The constructor sets everything up before the thread starts; the
 * destructor wakes it through a pipe, joins it and only then closes the descriptors it was
 * polling.
 */
#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

// A sway IPC socket that takes every connection and never says a word:
// it holds each one open (`holds`), or closes it at once (`drops`).
class FakeSwaySocket {
 public:
  enum class Connections { holds, drops };

  explicit FakeSwaySocket(Connections connections = Connections::holds) {
    path_ = folder_.filePath("sway.sock");
    const QByteArray name = QFile::encodeName(path_);
    server_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    // Once this succeeds clients can connect, even before the thread runs: the kernel queues them
    // until accept().
    listening_ =
        ::bind(server_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(server_, 16) == 0;
    if (::pipe(stop_) != 0) listening_ = false;
    thread_ = std::thread([this, connections] {
      std::vector<int> held;
      for (;;) {
        pollfd p[2] = {{server_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        // Waits without a timeout; the stop pipe wins when a client is waiting as well.
        if (::poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) break;
        const int client = ::accept(server_, nullptr, nullptr);
        if (client >= 0 && connections == Connections::holds) held.push_back(client);
        else if (client >= 0) ::close(client);
        ++accepted;
      }
      // Held connections stay open until the thread ends, so clients see them close when the fake
      // is destroyed.
      for (const int fd : held) ::close(fd);
    });
  }
  ~FakeSwaySocket() {
    (void)::write(stop_[1], "x", 1);
    thread_.join();
    ::close(server_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  FakeSwaySocket(const FakeSwaySocket&) = delete;
  FakeSwaySocket& operator=(const FakeSwaySocket&) = delete;

  const QString& path() const { return path_; }
  bool listening() const { return listening_; }
  std::atomic<int> accepted = 0;

 private:
  // Declared first and so destroyed last, which removes the folder with the socket file.
  QTemporaryDir folder_;
  QString path_;
  int server_ = -1;
  int stop_[2] = {-1, -1};
  bool listening_ = false;
  std::thread thread_;
};
