// Files of any content opened through the compressed-file layer under the names that
// pick each of its ways: gzip (zlib), bzip2, zip and lha archives (through unzip and
// lha), zipcode sets and Lynx archives (through zip2disk and cbmconvert), TZX (refused),
// plain files. The layer runs at most a few tools per file, one after the other, each of
// them on a file of the fuzzer's own and within the tool time limit (cbmconvert loops for
// ever on some damaged Lynx archives: corpus entry lynx_tool_loops); its temporary files go to the fuzzer's own
// directory, which must be empty again once the stream is closed (and after a refused
// open). A plain file reads back as it was (one that starts as a Lynx archive is one).
//
// Input: byte 0 picks the way (modulo 8). For a zipcode set bytes 1 to 6 are the lengths
// (little-endian 16 bits) of the parts "1!" to "3!"; the rest, after them, is part "4!".
// For the others the rest is the file.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log_settings.hpp"
#include "core/resources.hpp"
#include "core/zfile.hpp"
#include "fuzz_quiet_log.hpp"
#include "fuzz_setup.hpp"
#include "fuzz_snapshot.hpp"
#include "host/platform.hpp"

namespace {

std::string dir, tmp;

void setup() {
  dir = okra_fuzz::work_dir("zfile");
  // The layer's temporary files, and the tools', go where the check below can see them.
  tmp = okra_fuzz::private_temp_dir("zfile");
  resource_registry_create("C64");
  log_resources_register();
  if (resource_assign_factory_all() < 0) std::abort();
  okra_fuzz::quiet_log();
  // A tool that loops on a damaged archive is stopped after 300 ms, not the program's 20 s
  // (the fuzzer's own limit for an input is 10 s): the tools take milliseconds here.
  platform_set_tool_time_limit(300);
  zfile_setup();
}

void remove_inputs() {
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_type == DT_REG) std::remove((dir + "/" + e->d_name).c_str());
    closedir(d);
  }
}

}  // namespace

OKRA_FUZZ_SETUP(setup)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static const char *const names[8] = {"fuzz.d64.gz", "fuzz.d64.bz2", "fuzz.zip", "fuzz.lzh",
                                       "1!fuzz",      "fuzz",         "fuzz.tzx", "fuzz.d64"};
  const unsigned int way = data[0] % 8;
  const std::string name = dir + "/" + names[way];
  const uint8_t *body = data + 1;
  size_t rest = size - 1;
  if (way == 4) {
    // Parts 1 to 3 with their lengths, part 4 whatever follows.
    if (rest < 6) return 0;
    size_t lengths[3], pos = 6;
    for (int i = 0; i < 3; i++) lengths[i] = body[2 * i] | (body[2 * i + 1] << 8);
    for (int part = 0; part < 4; part++) {
      const size_t n = part < 3 ? std::min(lengths[part], rest - pos) : rest - pos;
      const std::string part_name = dir + "/" + std::to_string(part + 1) + "!fuzz";
      if (!okra_fuzz::write_bytes(part_name, body + pos, n)) std::abort();
      pos += n;
    }
  } else if (!okra_fuzz::write_bytes(name, body, rest)) {
    std::abort();
  }
  // A file that starts as a Lynx archive is one, whatever its name.
  const bool plain = way == 7 && !(rest >= 2 && body[0] == 0x01 && body[1] == 0x08);
  if (FILE *f = zfile_open(name.c_str(), "rb")) {
    std::string got;
    char buf[16384];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) got.append(buf, n);
    if (zfile_close(f) != 0) std::abort();
    if (plain && got != std::string(reinterpret_cast<const char *>(body), rest)) std::abort();
  } else if (plain) {
    std::abort();  // a plain file always opens
  }
  if (!okra_fuzz::dir_is_empty(tmp)) std::abort();  // a temporary file was left behind
  remove_inputs();
  return 0;
}
