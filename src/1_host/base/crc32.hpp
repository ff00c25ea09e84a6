// CRC-32 (the reflected 0xEDB88320 polynomial of zip and PNG) of buffers and files.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32_buffer(const void *data, size_t length);
// The CRC-32 of the whole file, or 0 when the name is empty or the file cannot be
// opened or read completely.
uint32_t crc32_file(const char *name);
