// Zipcode disk sets and Lynx archives become 1541 images through the tools of Debian's
// cbmconvert package: zip2disk for the sets, cbmconvert for the archives. They run
// without a shell, names passed as argument words only.
#pragma once

enum disk_tool_result_t {
  DISK_TOOL_OK,
  DISK_TOOL_MISSING,  // the tool is not installed
  DISK_TOOL_FAILED,   // it ran and failed, or its image could not be kept
};

// The tools, as named in messages.
#define DISK_TOOL_ZIPCODE "zip2disk"
#define DISK_TOOL_LYNX "cbmconvert"

// Unpacks the zipcode set that `name` belongs to (the files "1!x" to "4!x" side by side;
// any of the four may be named) into a new temporary D64 image, whose name *image then
// holds (the caller frees it and removes the file). On failure nothing is left behind
// and *image is untouched.
disk_tool_result_t disk_tool_unpack_zipcode(const char *name, char **image);

// The same for a Lynx archive: its files written into a new temporary D64 image.
disk_tool_result_t disk_tool_unpack_lynx(const char *name, char **image);
