// Snapshot container speed: a machine-sized snapshot (64 KB RAM, colour RAM, ROMs and a
// few chip modules of small fields) written and read back, plain and gzip-compressed;
// and a D81-sized gzip image opened and packed again through zfile.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "core/snapshot.hpp"
#include "core/zfile.hpp"

namespace {

// Times writing and reading one fixed snapshot layout, and a gzip open-and-repack cycle, on files
// in a temporary directory of its own. write_machine and read_machine mirror each other field by
// field, so a change to one needs the same change in the other. The read benchmarks write their
// input before the timed loop, and gzip_file packs it where a compressed file is wanted. The
// directory is made on the first call, with mkdtemp filling in the name in place, and a failure
// aborts the program; later calls return the same path.
std::string bench_dir() {
  static std::string dir = [] {
    std::string tmpl = "/tmp/okra-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    return tmpl;
  }();
  return dir;
}

// write_machine saves these buffers and read_machine loads into them, so their sizes set the byte
// counts on both sides.
std::vector<uint8_t> ram(65536, 0x55), colour(1024, 0x0e), roms(20480, 0xea);

int write_machine(const char *path) {
  snapshot_file_t *s = snapshot_file_create(path, 1, 0, "C64");
  if (!s) return -1;
  snapshot_module_handle_t *m = snapshot_module_new(s, "C64MEM", 0, 0);
  snapshot_module_put_bytes(m, ram.data(), static_cast<unsigned>(ram.size()));
  snapshot_module_put_bytes(m, colour.data(), static_cast<unsigned>(colour.size()));
  snapshot_module_finish(m);
  m = snapshot_module_new(s, "C64ROM", 0, 0);
  snapshot_module_put_bytes(m, roms.data(), static_cast<unsigned>(roms.size()));
  snapshot_module_finish(m);
  for (const char *chip : {"MAINCPU", "CIA1", "CIA2", "SID", "VIC-II"}) {
    m = snapshot_module_new(s, chip, 1, 0);
    // Each chip module takes 120 separate calls for only 180 bytes, so here the cost per call
    // counts for more than the copying.
    for (int i = 0; i < 100; i++) snapshot_module_put_byte(m, static_cast<uint8_t>(i));
    for (int i = 0; i < 20; i++) snapshot_module_put_dword(m, static_cast<uint32_t>(i));
    snapshot_module_finish(m);
  }
  return snapshot_file_close(s);
}

int read_machine(const char *path) {
  snapshot_file_t *s = snapshot_file_open(path, nullptr, nullptr, "C64");
  if (!s) return -1;
  snapshot_module_handle_t *m = snapshot_module_find(s, "C64MEM", nullptr, nullptr);
  snapshot_module_get_bytes(m, ram.data(), static_cast<unsigned>(ram.size()));
  snapshot_module_get_bytes(m, colour.data(), static_cast<unsigned>(colour.size()));
  snapshot_module_finish(m);
  m = snapshot_module_find(s, "C64ROM", nullptr, nullptr);
  snapshot_module_get_bytes(m, roms.data(), static_cast<unsigned>(roms.size()));
  snapshot_module_finish(m);
  for (const char *chip : {"MAINCPU", "CIA1", "CIA2", "SID", "VIC-II"}) {
    m = snapshot_module_find(s, chip, nullptr, nullptr);
    uint8_t b;
    uint32_t d;
    // The reads follow the order of the writes, 100 bytes and then 20 dwords; another order would
    // split the fields wrongly. The values are dropped, as only the reading is timed.
    for (int i = 0; i < 100; i++) snapshot_module_get_byte(m, &b);
    for (int i = 0; i < 20; i++) snapshot_module_get_dword(m, &d);
    snapshot_module_finish(m);
  }
  return snapshot_file_close(s);
}

void gzip_file(const std::string &src, const std::string &dest) {
  FILE *in = fopen(src.c_str(), "rb");
  // Level 9 is zlib's strongest compression; its cost stays out of the timings because the callers
  // pack before their loops.
  gzFile out = gzopen(dest.c_str(), "wb9");
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) gzwrite(out, buf, static_cast<unsigned>(n));
  fclose(in);
  // Writes out what zlib still buffers and the gzip trailer, so the file is complete only after
  // this call.
  gzclose(out);
}

void BM_SnapshotWrite(benchmark::State &state) {
  std::string path = bench_dir() + "/w.osn";
  for (auto _ : state)
    if (write_machine(path.c_str()) < 0) state.SkipWithError("write failed");
}
BENCHMARK(BM_SnapshotWrite)->Unit(benchmark::kMillisecond);

void BM_SnapshotRead(benchmark::State &state) {
  std::string path = bench_dir() + "/r.osn";
  write_machine(path.c_str());
  for (auto _ : state)
    if (read_machine(path.c_str()) < 0) state.SkipWithError("read failed");
}
BENCHMARK(BM_SnapshotRead)->Unit(benchmark::kMillisecond);

void BM_SnapshotReadGzipped(benchmark::State &state) {
  std::string path = bench_dir() + "/g.osn";
  write_machine(path.c_str());
  // The same content as in BM_SnapshotRead, so the difference between the two times is the cost of
  // unpacking.
  gzip_file(path, path + ".gz");
  std::string gz = path + ".gz";
  for (auto _ : state)
    if (read_machine(gz.c_str()) < 0) state.SkipWithError("read failed");
}
BENCHMARK(BM_SnapshotReadGzipped)->Unit(benchmark::kMillisecond);

// A D81 image (819200 bytes) opened for writing and packed again on close.
void BM_ZfileGzipOpenRepack(benchmark::State &state) {
  // Set before the first zfile_open, replacing any earlier value, and it stays set for the rest of
  // the process.
  setenv("TMPDIR", bench_dir().c_str(), 1);
  std::string plain = bench_dir() + "/disk.d81";
  FILE *f = fopen(plain.c_str(), "wb");
  std::vector<uint8_t> disk(819200);
  // The product's low byte repeats every 256 bytes and the shifted part changes every 512, so the
  // data is neither constant nor random: byte 1 is 13 and byte 512 is 1.
  for (size_t i = 0; i < disk.size(); i++) disk[i] = static_cast<uint8_t>((i * 13) ^ (i >> 9));
  fwrite(disk.data(), 1, disk.size(), f);
  fclose(f);
  std::string gz = plain + ".gz";
  gzip_file(plain, gz);
  for (auto _ : state) {
    FILE *z = zfile_open(gz.c_str(), "r+b");
    // A failed open skips the close, so zfile_close never gets a null pointer.
    if (!z || zfile_close(z) < 0) state.SkipWithError("zfile failed");
  }
  // Counts the unpacked 819200 bytes for each iteration, not the size of the gzip file.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(disk.size()));
}
BENCHMARK(BM_ZfileGzipOpenRepack)->Unit(benchmark::kMillisecond);

}  // namespace
