// Memory helpers and the program's own text formatter. Allocation never returns null
// for a non-zero size: running out of memory ends the program (exit status -1), so no
// caller tests the result.
#pragma once

#include <cstdarg>
#include <cstddef>

void *mem_alloc(size_t size);
void *mem_calloc(size_t count, size_t size);
void *mem_realloc(void *block, size_t size);
void mem_free(void *block);
char *mem_strdup(const char *str);

// Formatted text into a new heap string (free with mem_free).
// Conversions: % c s d i u o x X p; flags "-+ #0"; width and precision (also "*");
// lengths "h" (16 bits), "l" (long), "L" (long long). No floating point: any other
// conversion character is printed after a "%" as it is and takes no argument.
// A null string prints "<NULL>"; "%p" without a width shows at least 8 hex digits.
// The compiler's printf check stays on, so each supported conversion is read with the
// type it checked. Conversions the compiler knows but this formatter does not
// (floating point, "ll", "z", "j", "t", "n") print as text and consume no argument,
// which shifts every later argument: never use them here.
char *mem_vsprintf(const char *fmt, va_list args);
char *mem_sprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Shutdown step of the memory layer (nothing to release).
void mem_shutdown(void);
