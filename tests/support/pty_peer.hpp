// A pseudo-terminal whose far end a test holds: the emulator opens the slave by its path
// as a host serial device, the test reads and writes the master.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace okra_test {

class PtyPeer {
 public:
  PtyPeer() {
    fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0 || grantpt(fd_) != 0 || unlockpt(fd_) != 0) return;
    const char *name = ptsname(fd_);
    if (name) path_ = name;
    struct termios tio;
    if (tcgetattr(fd_, &tio) == 0) {
      cfmakeraw(&tio);
      tcsetattr(fd_, TCSANOW, &tio);
    }
  }
  ~PtyPeer() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0 && !path_.empty(); }
  const std::string &path() const { return path_; }
  // Everything there is to read now.
  std::string read_all() {
    std::string out;
    char buf[256];
    for (;;) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  bool write_all(const std::string &data) {
    return write(fd_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace okra_test
