// Search of a file along a list of directories (the system-file locator's path), and
// normalisation of names that carry their own directory.
#pragma once

// A name holding "/" is made absolute (current directory in front when relative) and
// normalised ("//", "./" and "../" resolved) without an access test. Any other name is
// tried in each directory of the ";"-separated search path, first match wins, with
// hostfs_access and the mode (HOSTFS_ACCESS_*). A new string, or null when nothing is
// found or the path would reach hostfs_max_path - 5 characters.
char *path_find_file(const char *name, const char *search_path, int mode);
