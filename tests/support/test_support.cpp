/*
 * Gives tests their surroundings: paths built on directories fixed at compile time, whole-file
 * reading and writing, child processes, label lookup and a simulated full disk. Most paths for
 * written files start from one scratch directory, created during static initialization, cached in
 * g_scratch and removed at exit by the process that made it. Failures mostly come back as an empty
 * string, false or -1, so callers must check results.
 */
#include "test_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

extern char **environ;

namespace okra_test {

std::string shared_path(const std::string &rel) { return std::string(OKRA_SHARED_DIR) + "/" + rel; }

std::string asm_path(const std::string &file) { return std::string(OKRA_ASM_DIR) + "/" + file; }

bool file_exists(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

// An unreadable file and an empty one give the same result; use file_exists() to tell them apart.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool write_file(const std::string &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  return static_cast<bool>(out);
}

namespace {
std::string g_scratch;
pid_t g_scratch_owner = 0;
// A forked child that ends through exit() must not take its parent's directory with it.
void remove_scratch() {
  if (!g_scratch.empty() && getpid() == g_scratch_owner) {
    std::error_code ec;
    std::filesystem::remove_all(g_scratch, ec);
  }
}
}  // namespace

std::string scratch_dir() {
  if (g_scratch.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "okra-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    g_scratch = tmpl;
    g_scratch_owner = getpid();
    // Registered once g_scratch has been constructed, so at exit the handler runs before that
    // string is destroyed.
    std::atexit(remove_scratch);
  }
  return g_scratch;
}

namespace {
// Made before any test runs so that cases run in forked children (which end with _exit)
// share the parent's directory instead of leaving one of their own behind.
const std::string g_eager_scratch = scratch_dir();
}  // namespace

std::string scratch_path(const std::string &name) { return scratch_dir() + "/" + name; }

std::string c64_rom_dir() { return shared_path("roms/C64"); }

std::string user_rom_dir() { return c64_rom_dir() + ";" + shared_path("roms/DRIVES"); }

std::string sh(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool have(const char *tool) { return !sh(std::string("command -v ") + tool + " 2>/dev/null").empty(); }

std::string program_in(const std::string &dir) {
  const std::string src = OKRA_BINARY_DIR "/okra";
  const std::string exe = dir + "/okra";
  if (!file_exists(src)) return "";
  // A hard link fails across file systems or when the target already exists; the program is then
  // copied and made executable.
  if (link(src.c_str(), exe.c_str()) == 0) return exe;
  if (!write_file(exe, read_file(src)) || chmod(exe.c_str(), 0755) != 0) return "";
  return exe;
}

int spawn_program(const std::vector<std::string> &words, const std::string &dir) {
  // argv needs writable, null-terminated strings, and its pointers refer into this copy, which
  // must not change before the spawn.
  std::vector<std::string> copy = words;
  std::vector<char *> argv;
  for (std::string &w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, (dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, (dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so words[0] must be a path, and words must not be empty. The
  // caller has to wait for the returned child.
  const int result = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return result == 0 ? pid : -1;
}

long asm_label(const std::string &lbl_file, const std::string &name) {
  // 64tass label files hold lines of the form "name = $1234" (blanks may vary).
  std::ifstream in(lbl_file);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    size_t b = line.find_first_not_of(" \t");
    // Trims blanks before the equals sign: in "loop = $c010" eq is 5, b is 0 and e is 3, so the
    // four characters "loop" are compared and 0xc010 is returned.
    size_t e = line.find_last_not_of(" \t", eq - 1);
    if (b == std::string::npos || e == std::string::npos || b > e) continue;
    if (line.compare(b, e - b + 1, name) != 0 || e - b + 1 != name.size()) continue;
    size_t d = line.find('$', eq);
    if (d == std::string::npos) continue;
    return std::strtol(line.c_str() + d + 1, nullptr, 16);
  }
  return -1;
}

full_disk_t::full_disk_t(unsigned long bytes) {
  rlimit r;
  getrlimit(RLIMIT_FSIZE, &r);
  old_soft_ = r.rlim_cur;
  // By default SIGXFSZ ends the process; ignored, an oversized write fails with EFBIG instead. The
  // hard limit stays as it was, so the destructor may raise the soft one again.
  old_handler_ = signal(SIGXFSZ, SIG_IGN);
  r.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &r);
}

full_disk_t::~full_disk_t() {
  rlimit r;
  getrlimit(RLIMIT_FSIZE, &r);
  r.rlim_cur = old_soft_;
  // The limit goes back before the handler, so the signal is still ignored while the low limit
  // applies.
  setrlimit(RLIMIT_FSIZE, &r);
  signal(SIGXFSZ, old_handler_);
}

}  // namespace okra_test
