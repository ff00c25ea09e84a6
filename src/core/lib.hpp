// Memory helpers and the program's own text formatter. Allocation never returns null
// for a non-zero size: running out of memory ends the program.
#pragma once

#include <cstdarg>
#include <cstddef>

void *mem_alloc(size_t size);
void *mem_calloc(size_t count, size_t size);
void *mem_realloc(void *block, size_t size);
void mem_free(void *block);
char *mem_strdup(const char *str);

// Formatted text into a new heap string (free with mem_free). Integer and string
// conversions only, no floating point.
char *mem_vsprintf(const char *fmt, va_list args);
char *mem_sprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Shutdown step of the memory layer (nothing to release).
void mem_shutdown(void);
