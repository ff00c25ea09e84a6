// Host platform layer: name rules, temporary files and external programs.
#include "host/platform.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/lib.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

namespace {

// Copies a heap string that the caller owns into a std::string and releases the original with
// mem_free. A null pointer becomes "", so a call that gave no name shows up as an empty string
// instead of a crash.
std::string take(char *s) {
  std::string r = s != nullptr ? s : "";
  mem_free(s);
  return r;
}

// Resolves the running test binary through /proc/self/exe and cuts at the last slash, so
// "/b/t/prog" gives "/b/t". readlink writes no terminating zero, hence the string is built from
// the returned length. A failed read gives "".
std::string exe_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string s(buf, static_cast<size_t>(n));
  return s.substr(0, s.rfind('/'));
}

// The rows pin two rules: letter case does not matter, and something must stand before the suffix,
// so "ab.z" counts while ".z" does not. "a.tgz" counts although its suffix has no dot directly
// before "gz".
TEST(Platform, GzippedNames) {
  struct Row {
    const char *name;
    int expected;
  } rows[] = {
      {"IMAGE.D64.GZ", 1}, {"disk.Z", 1}, {"game.KRZ", 1}, {"ab.z", 1}, {"x.gz", 1},
      {"game.krz", 1},     {".gz", 0},    {".z", 0},       {"a.d64", 0}, {"gz", 0},
      {"abc.zip", 0},      {"", 0},       {"a.tgz", 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(platform_name_is_gzipped(r.name), r.expected);
  }
  EXPECT_EQ(platform_name_is_gzipped(nullptr), 0);
}

// The last extension is replaced, not added to: "image.d64.gz" loses ".gz" and keeps ".d64". A dot
// in a directory name or at the start of the file name begins no extension, so "dir.x/file" and
// ".okrarc" get ".BAK" appended.
TEST(Platform, BackupNames) {
  struct Row {
    const char *name;
    const char *expected;
  } rows[] = {
      {"/emu/okrarc", "/emu/okrarc.BAK"},
      {"a/b.cfg", "a/b.BAK"},
      {"image.d64.gz", "image.d64.BAK"},
      {"dir.x/file", "dir.x/file.BAK"},
      {"/home/u/.okrarc", "/home/u/.okrarc.BAK"},
      {"plain", "plain.BAK"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(take(platform_backup_file_name(r.name)), r.expected);
  }
}

TEST(Platform, RelativePaths) {
  EXPECT_EQ(platform_path_is_relative("/usr/lib"), 0);
  EXPECT_EQ(platform_path_is_relative("C64"), 1);
  EXPECT_EQ(platform_path_is_relative("./C64"), 1);
  EXPECT_EQ(platform_path_is_relative("c:x"), 1);  // no drive letters on this host
  // Null counts as not relative, the same answer as for an absolute path.
  EXPECT_EQ(platform_path_is_relative(nullptr), 0);
}

// The expected names are built from the test binary's own directory, so the test holds wherever
// the build tree lies.
TEST(Platform, ProgramDirectoryAndDefaultNames) {
  std::string dir = exe_dir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(platform_program_dir(), dir);
  // "C64" has to be asked for before "VIC20": the first machine name in the process fixes the
  // list.
  EXPECT_EQ(std::string(platform_default_sysfile_pathlist("C64")),
            dir + "/C64;" + dir + "/DRIVES;" + dir + "/PRINTER");
  // Cached: a later machine name does not change it.
  EXPECT_EQ(std::string(platform_default_sysfile_pathlist("VIC20")),
            dir + "/C64;" + dir + "/DRIVES;" + dir + "/PRINTER");
  EXPECT_EQ(take(platform_default_settings_name()), dir + "/okrarc");
  EXPECT_EQ(take(platform_default_save_settings_name()), dir + "/okrarc");
  EXPECT_EQ(take(platform_default_fliplist_name()), dir + "/C64.ofz");
  // This is the file name of the test program itself; renaming the build target means changing it
  // here.
  EXPECT_EQ(std::string(platform_program_name()), "host_platform_test");
}

TEST(Platform, ExpandPath) {
  std::string dir = okra_test::scratch_dir();
  ASSERT_TRUE(okra_test::write_file(dir + "/f.d64", "x"));
  ASSERT_EQ(chdir(dir.c_str()), 0);
  char real[PATH_MAX];
  // Expansion resolves symbolic links, and the scratch directory may be reached through one, so
  // the expected paths start from its real path.
  ASSERT_NE(realpath(dir.c_str(), real), nullptr);
  std::string rdir = real;

  // A successful call stores a new heap string here without regard to the old value, so take() has
  // to free each result before the next call.
  char *out = nullptr;
  EXPECT_EQ(platform_expand_path(&out, "f.d64"), 0);
  EXPECT_EQ(take(out), rdir + "/f.d64");
  // The path is not shortened as text: that would turn "./sub/../f.d64" into "./f.d64", which
  // exists. As "sub" cannot be resolved, the input comes back unchanged, still with status 0.
  EXPECT_EQ(platform_expand_path(&out, "./sub/../f.d64"), 0);  // "sub" does not exist
  EXPECT_EQ(take(out), "./sub/../f.d64");
  EXPECT_EQ(platform_expand_path(&out, "new.d64"), 0);  // not there yet
  EXPECT_EQ(take(out), rdir + "/new.d64");
  EXPECT_EQ(platform_expand_path(&out, "/no/such/dir/x"), 0);  // cannot expand: a copy
  EXPECT_EQ(take(out), "/no/such/dir/x");
}

TEST(Platform, TempFilesAreFreshAndPrivate) {
  std::string dir = okra_test::scratch_dir();
  setenv("temp", dir.c_str(), 1);
  std::string a = take(platform_temp_file_name());
  std::string b = take(platform_temp_file_name());
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  // rfind with start position 0 can match at the very beginning and nowhere else, which makes it a
  // test for the prefix.
  EXPECT_EQ(a.rfind(dir + "/", 0), 0u) << a;
  // The file already exists when its name is returned. That reserves the name, and the permissions
  // can be checked before anything is written.
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  char *name = nullptr;
  // The caller gets two things to give back, the open stream and the heap-allocated name. Closing
  // the stream leaves the file in place, as the read below shows.
  FILE *f = platform_temp_file_create(&name, "w+b");
  ASSERT_NE(f, nullptr);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name).rfind(dir + "/", 0), 0u);
  std::fputs("hello", f);
  std::fclose(f);
  EXPECT_EQ(okra_test::read_file(name), "hello");
  mem_free(name);

  // "temp" wins over "tmp"; an unusable directory gives no file.
  setenv("temp", "/nonexistent-okra-dir", 1);
  EXPECT_EQ(platform_temp_file_name(), nullptr);
  // The pointer still holds the name freed above; it is cleared so that the check after the failed
  // create means something.
  name = nullptr;
  EXPECT_EQ(platform_temp_file_create(&name, "wb"), nullptr);
  EXPECT_EQ(name, nullptr);
  unsetenv("temp");
  setenv("tmp", dir.c_str(), 1);
  EXPECT_EQ(take(platform_temp_file_name()).rfind(dir + "/", 0), 0u);
  unsetenv("tmp");
}

TEST(Platform, SpawnRedirectsOutputAndReturnsStatus) {
  std::string dir = okra_test::scratch_dir();
  setenv("temp", dir.c_str(), 1);
  char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                        const_cast<char *>("echo out; echo err >&2; exit 3"), nullptr};
  // A null name asks for a temporary file, whose name comes back here for the caller to free.
  // "temp" is set above so that this file lands in the scratch directory.
  char *out_name = nullptr;
  std::string err = dir + "/e.txt";
  EXPECT_EQ(platform_spawn("sh", argv, &out_name, err.c_str()), 3);
  ASSERT_NE(out_name, nullptr);
  EXPECT_EQ(okra_test::read_file(out_name), "out\n");
  EXPECT_EQ(okra_test::read_file(err), "err\n");
  mem_free(out_name);

  // A given stdout name is truncated and reused.
  std::string out = dir + "/o.txt";
  // The old text is longer than the output on purpose: without truncation the file would read "new
  // contents that are longer".
  ASSERT_TRUE(okra_test::write_file(out, "old contents that are longer"));
  char *given = mem_strdup(out.c_str());
  char *const argv2[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                         const_cast<char *>("printf new"), nullptr};
  EXPECT_EQ(platform_spawn("sh", argv2, &given, nullptr), 0);
  EXPECT_EQ(std::string(given), out);
  EXPECT_EQ(okra_test::read_file(out), "new");
  mem_free(given);
  unsetenv("temp");
}

// A redirection done in the parent instead of the child would leave descriptors 1 and 2 pointing
// at other files, which their inode numbers would show.
TEST(Platform, SpawnLeavesOwnDescriptorsAlone) {
  std::string dir = okra_test::scratch_dir();
  struct stat before1, before2, after1, after2;
  ASSERT_EQ(fstat(1, &before1), 0);
  ASSERT_EQ(fstat(2, &before2), 0);
  char *out = mem_strdup((dir + "/o").c_str());
  char *const argv[] = {const_cast<char *>("true"), nullptr};
  EXPECT_EQ(platform_spawn("true", argv, &out, (dir + "/e").c_str()), 0);
  mem_free(out);
  ASSERT_EQ(fstat(1, &after1), 0);
  ASSERT_EQ(fstat(2, &after2), 0);
  EXPECT_EQ(before1.st_ino, after1.st_ino);
  EXPECT_EQ(before2.st_ino, after2.st_ino);
  // No redirection descriptor leaks into the parent.
  int probe = open("/dev/null", O_RDONLY);
  // open returns the lowest free number, so two opens in a row get neighbouring numbers unless a
  // descriptor left open lies between them.
  int next = open("/dev/null", O_RDONLY);
  EXPECT_EQ(next, probe + 1);
  close(probe);
  close(next);
}

// A redirection file that cannot be opened must make the call fail before the program starts. The
// script would create the marker file, so its absence proves that nothing ran.
TEST(Platform, SpawnFailures) {
  std::string dir = okra_test::scratch_dir();
  std::string marker = dir + "/ran";
  std::string script = "touch " + marker;
  char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                        const_cast<char *>(script.c_str()), nullptr};
  char *bad = mem_strdup("/nonexistent-okra-dir/x");
  EXPECT_EQ(platform_spawn("sh", argv, &bad, nullptr), -1);
  mem_free(bad);
  EXPECT_EQ(platform_spawn("sh", argv, nullptr, "/nonexistent-okra-dir/e"), -1);
  EXPECT_FALSE(okra_test::file_exists(marker));  // never started

  // A program that cannot be found gives -1 too, not an exit status such as the shell's 127.
  char *const none[] = {const_cast<char *>("okra-no-such-program"), nullptr};
  EXPECT_EQ(platform_spawn("okra-no-such-program", none, nullptr, nullptr), -1);

  // Words reach the program as they are: no shell sees them.
  std::string word = dir + "/a b;touch " + marker;
  char *const literal[] = {const_cast<char *>("touch"), const_cast<char *>(word.c_str()), nullptr};
  EXPECT_EQ(platform_spawn("touch", literal, nullptr, nullptr), 1);  // no such directory
  EXPECT_FALSE(okra_test::file_exists(marker));

  // The shell kills itself, so there is no exit status to return and the result is -1.
  char *const killed[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                          const_cast<char *>("kill -9 $$"), nullptr};
  EXPECT_EQ(platform_spawn("sh", killed, nullptr, nullptr), -1);
}

// A tool on a damaged archive may loop for ever, printing all the while: it is stopped at
// the time limit, and only the start of what it printed reaches the log. A tool that ends
// in time gives its status, its errors logged once.
TEST(Platform, ToolsAreStoppedAtTheTimeLimitWithTheirErrorsCut) {
  std::vector<std::string> &logged = okra_test::console_lines();
  // The limit is in milliseconds and holds for the whole process, so it is set back to 0 at the
  // end to keep 300 ms from reaching later tests.
  platform_set_tool_time_limit(300);
  // "exec" puts sleep in the shell's place, so the process to be stopped is the sleeping one
  // itself. The loop covers a tool that prints without end, and the last two rows finish in time
  // and keep their own status.
  struct row {
    const char *script;
    int status;
    const char *logged;  // a line holding this, or none
  } rows[] = {
      {"exec sleep 30", -1, "`sh' ran longer than 300 ms and was stopped."},
      {"while :; do echo looping >&2; done", -1, "`sh': looping"},
      {"echo damaged >&2; exit 2", 2, "`sh': damaged"},
      {"exit 0", 0, nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.script);
    logged.clear();
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(r.script), nullptr};
    EXPECT_EQ(platform_spawn_tool("sh", argv, nullptr, nullptr), r.status);
    size_t longest = 0;
    // A row that expects no line starts out as found; that its log stayed empty is checked
    // separately below.
    bool found = r.logged == nullptr;
    for (const std::string &line : logged) {
      longest = std::max(longest, line.size());
      if (r.logged && line.find(r.logged) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found);
    EXPECT_LT(longest, 600u);  // 512 bytes of the tool's and the prefix
    if (!r.logged) EXPECT_TRUE(logged.empty());
  }
  platform_set_tool_time_limit(0);
}

}  // namespace

namespace {

// An unpacking tool's output is held to a limit: up to it the program's own status
// counts, one byte more and the program is killed, however much it would still write.
TEST(Platform, CappedSpawnKillsAProgramThatWritesTooMuch) {
  const std::string dir = okra_test::scratch_dir();
  struct row_t {
    const char *script;
    uint64_t max;
    int status;
    size_t kept;  // bytes in the output file afterwards
  } rows[] = {
      {"head -c 5000 /dev/zero", 5000, 0, 5000},
      {"head -c 5000 /dev/zero; exit 4", 5000, 4, 5000},
      {"head -c 5001 /dev/zero", 5000, PLATFORM_SPAWN_TOO_LONG, 0},
      {"yes", 100000, PLATFORM_SPAWN_TOO_LONG, 0},  // writes without end
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.script);
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(r.script), nullptr};
    char *out = mem_strdup((dir + "/out").c_str());
    EXPECT_EQ(platform_spawn_capped("sh", argv, &out, r.max), r.status);
    const size_t size = okra_test::read_file(out).size();
    // How much a killed program got written depends on timing, so its file is held to the upper
    // bound and its "kept" value is not compared. A program that finished must have left exactly
    // its own bytes.
    if (r.status == PLATFORM_SPAWN_TOO_LONG)
      EXPECT_LE(size, r.max);
    else
      EXPECT_EQ(size, r.kept);
    mem_free(out);
  }
}

// Guarding enters a name in a list and removal deletes the files on it. Of the three files, a is
// still guarded and goes, b was taken off the list and stays, and c was not on it.
TEST(Platform, GuardedTempFilesGoWhenRemoved) {
  const std::string dir = okra_test::scratch_dir();
  const std::string a = dir + "/a", b = dir + "/b", c = dir + "/c";
  for (const std::string &f : {a, b, c}) ASSERT_TRUE(okra_test::write_file(f, "x"));
  ASSERT_EQ(platform_temp_file_guard(a.c_str()), 0);
  ASSERT_EQ(platform_temp_file_guard(b.c_str()), 0);
  platform_temp_file_unguard(b.c_str());  // to stay
  platform_temp_files_remove();
  EXPECT_FALSE(okra_test::file_exists(a));
  EXPECT_TRUE(okra_test::file_exists(b));
  EXPECT_TRUE(okra_test::file_exists(c));
  // The loop below needs all 64 slots, so a's name is given up here although its file is already
  // gone.
  platform_temp_file_unguard(a.c_str());
  // The slots are few and fixed (a signal handler reads them): past them a guard fails.
  std::vector<std::string> names;
  for (int i = 0; i < 64; i++) names.push_back(dir + "/g" + std::to_string(i));
  // None of these files exists: a name can be guarded before its file is made.
  for (const std::string &n : names) EXPECT_EQ(platform_temp_file_guard(n.c_str()), 0);
  EXPECT_EQ(platform_temp_file_guard(c.c_str()), -1);
  for (const std::string &n : names) platform_temp_file_unguard(n.c_str());
  // Unguarding has made the slots usable again, so the name refused above is now accepted.
  EXPECT_EQ(platform_temp_file_guard(c.c_str()), 0);
  platform_temp_file_unguard(c.c_str());
}

}  // namespace
