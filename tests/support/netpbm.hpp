// Reading pictures back through Debian's netpbm (bmptopnm), the independent reader the
// printer and screenshot tests cross-check against: a picture as rows of ink dots.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace okra_test {

struct dot_picture_t {
  unsigned int width = 0;
  unsigned int height = 0;
  std::vector<std::string> rows;  // '*' dark (ink), ' ' light (paper)
  bool dark(unsigned int x, unsigned int y) const { return y < rows.size() && x < rows[y].size() && rows[y][x] == '*'; }
};

inline bool have_bmptopnm() { return file_exists("/usr/bin/bmptopnm"); }

// Converts the BMP with bmptopnm into a PNM file and reads that (P4, P5 or P6). False on
// any failure.
inline bool read_bmp_dots(const std::string &bmp, dot_picture_t *out) {
  const std::string pnm = bmp + ".pnm";
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int fd = open(pnm.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null_fd = open("/dev/null", O_WRONLY);
    if (fd < 0 || null_fd < 0) _exit(127);
    dup2(fd, 1);
    dup2(null_fd, 2);
    execlp("bmptopnm", "bmptopnm", bmp.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  const std::string data = read_file(pnm);
  std::istringstream in(data);
  std::string magic;
  unsigned int w = 0, h = 0, maxval = 1;
  in >> magic >> w >> h;
  if (magic != "P4") in >> maxval;
  in.get();
  size_t at = static_cast<size_t>(in.tellg());
  out->width = w;
  out->height = h;
  out->rows.assign(h, std::string(w, ' '));
  for (unsigned int y = 0; y < h; y++) {
    for (unsigned int x = 0; x < w; x++) {
      bool ink = false;
      if (magic == "P4") {
        const size_t i = at + y * ((w + 7) / 8) + x / 8;
        if (i >= data.size()) return false;
        ink = (static_cast<unsigned char>(data[i]) >> (7 - x % 8)) & 1;
      } else if (magic == "P5") {
        const size_t i = at + static_cast<size_t>(y) * w + x;
        if (i >= data.size()) return false;
        ink = static_cast<unsigned char>(data[i]) < maxval / 2;
      } else if (magic == "P6") {
        const size_t i = at + (static_cast<size_t>(y) * w + x) * 3;
        if (i + 2 >= data.size()) return false;
        ink = static_cast<unsigned char>(data[i]) + static_cast<unsigned char>(data[i + 1]) +
                  static_cast<unsigned char>(data[i + 2]) <
              3 * maxval / 2;
      } else {
        return false;
      }
      if (ink) out->rows[y][x] = '*';
    }
  }
  return true;
}

}  // namespace okra_test
