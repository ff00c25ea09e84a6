/*
 * Wraps the C heap so that callers need not check for failure: a null result for a non-zero
 * request ends the process. The string helpers build on the same allocator, so their results are
 * released with mem_free. Formatting runs in two passes, one to measure and one to write.
 */
#include "core/lib.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Provisional: the real formatter replaces the vsnprintf-based one below.

void *mem_alloc(size_t size) {
  void *p = std::malloc(size);
  if (!p && size) std::exit(-1);
  return p;
}

void *mem_calloc(size_t count, size_t size) {
  void *p = std::calloc(count, size);
  if (!p && count * size) std::exit(-1);
  return p;
}

void *mem_realloc(void *block, size_t size) {
  void *p = std::realloc(block, size);
  if (!p) std::exit(-1);
  return p;
}

void mem_free(void *block) { std::free(block); }

char *mem_strdup(const char *str) {
  if (!str) std::exit(-1);
  size_t n = std::strlen(str) + 1;
  char *p = static_cast<char *>(mem_alloc(n));
  std::memcpy(p, str, n);
  return p;
}

char *mem_vsprintf(const char *fmt, va_list args) {
  // Measuring uses up a va_list, so it works on a copy and args stays fresh for the second pass.
  // "%d" with 42 measures 2 and allocates 3 bytes.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  char *p = static_cast<char *>(mem_alloc(static_cast<size_t>(n) + 1));
  std::vsnprintf(p, static_cast<size_t>(n) + 1, fmt, args);
  return p;
}

char *mem_sprintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char *p = mem_vsprintf(fmt, ap);
  va_end(ap);
  return p;
}

void mem_shutdown(void) {}
