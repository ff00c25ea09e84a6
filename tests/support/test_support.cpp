#include "test_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace okra_test {

std::string shared_path(const std::string &rel) { return std::string(OKRA_SHARED_DIR) + "/" + rel; }

std::string asm_path(const std::string &file) { return std::string(OKRA_ASM_DIR) + "/" + file; }

bool file_exists(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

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
void remove_scratch() {
  if (!g_scratch.empty()) {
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
    std::atexit(remove_scratch);
  }
  return g_scratch;
}

long asm_label(const std::string &lbl_file, const std::string &name) {
  std::ifstream in(lbl_file);
  std::string line;
  std::regex re("^\\s*([A-Za-z_][A-Za-z0-9_.]*)\\s*=\\s*\\$([0-9a-fA-F]+)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, re) && m[1] == name) return std::stol(m[2], nullptr, 16);
  }
  return -1;
}

}  // namespace okra_test
