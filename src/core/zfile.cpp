// Transparent compressed files (first stage: plain files and gzip).
#include "core/zfile.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <zlib.h>

#include "core/lib.hpp"
#include "core/log.hpp"

namespace {

// Record of one open stream, kept in a doubly linked list headed by g_list. The record owns its
// three strings.
struct zfile_entry_t {
  char *tmp_name;
  char *orig_name;
  int write;
  FILE *stream;
  int type;
  zfile_entry_t *prev, *next;
  int action;
  char *request_string;
};

bool g_ready = false;
log_channel_t g_log = LOG_CHANNEL_NONE;
zfile_entry_t *g_list = nullptr;

// Puts the new record at the head. orig must not be null, as mem_strdup would end the program,
// while tmp may be. The zeroed allocation leaves prev, action and request_string empty.
void entry_add(const char *tmp, const char *orig, int type, int write, FILE *stream) {
  auto *e = static_cast<zfile_entry_t *>(mem_calloc(1, sizeof(zfile_entry_t)));
  e->tmp_name = tmp ? mem_strdup(tmp) : nullptr;
  e->orig_name = mem_strdup(orig);
  e->type = type;
  e->write = write;
  e->stream = stream;
  e->next = g_list;
  if (g_list) g_list->prev = e;
  g_list = e;
}

// A record without prev is the head, so g_list itself moves on. The stream is not closed here.
void entry_free(zfile_entry_t *e) {
  if (e->prev) e->prev->next = e->next; else g_list = e->next;
  if (e->next) e->next->prev = e->prev;
  mem_free(e->tmp_name);
  mem_free(e->orig_name);
  mem_free(e->request_string);
  mem_free(e);
}

}  // namespace

// Repeated calls do nothing until zfile_release clears the flag, so zfile_open can call this each
// time.
int zfile_setup(void) {
  if (!g_ready) {
    g_log = log_open("ZFile");
    g_list = nullptr;
    g_ready = true;
  }
  return 0;
}

void zfile_release(void) {
  while (g_list) entry_free(g_list);
  g_ready = false;
}

FILE *zfile_open(const char *name, const char *mode) {
  zfile_setup();
  if (!name || !*name || !mode) return nullptr;
  int write = strchr(mode, 'w') || strchr(mode, '+');
  // access also fails for a missing file, so modes with 'w' or '+' open existing writable files
  // only.
  if (write && access(name, W_OK) != 0) return nullptr;
  FILE *f = fopen(name, mode);
  if (!f) return nullptr;
  entry_add(nullptr, name, ZFILE_TYPE_NONE, write, f);
  return f;
}

int zfile_close(FILE *stream) {
  if (!g_ready) {
    errno = EBADF;
    return -1;
  }
  zfile_entry_t *e = g_list;
  while (e && e->stream != stream) e = e->next;
  // Streams that were not opened through zfile_open are simply closed.
  if (!e) return fclose(stream);
  int r = fclose(stream);
  // The record goes even when fclose failed, because the stream is unusable afterwards either way.
  entry_free(e);
  return r == 0 ? 0 : -1;
}

int zfile_request_on_close(const char *name, int action, const char *text) {
  // The newest record comes first, so if a name is open twice the latest one takes the request.
  // Names must match exactly.
  for (zfile_entry_t *e = g_list; e; e = e->next) {
    if (strcmp(e->orig_name, name) == 0) {
      e->action = action;
      // A later request replaces the earlier text; mem_free accepts the null of a first request.
      mem_free(e->request_string);
      e->request_string = text ? mem_strdup(text) : nullptr;
      return 0;
    }
  }
  return -1;
}

int compress(const char *, const char *, int) { return -1; }
