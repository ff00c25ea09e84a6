// Setters for test settings tables, and the lines that reach the console logger while
// no log stream is open.
#pragma once

#include <string>
#include <vector>

namespace okra_test {

// Stores the value in the int the parameter points at.
int store_int(int value, void *param);
// Like store_int, but accepts 0 to 9 only.
int store_digit(int value, void *param);
// Frees the old string before copying the new one, as component setters do.
int store_string(const char *value, void *param);

// The settings a component test starts from, as start-up has them. settings_begin: the
// registry for machine "C64", the option table (unless `with_options` is false) and the
// log's own settings; the test's own registrations follow. settings_finish_with_log: every
// setting at its factory value, then the log opened on <scratch>/okra.log. 0 or -1.
int settings_begin(bool with_options = true);
int settings_finish_with_log();
// That log file and what it holds so far.
std::string log_file();
std::string log_text();

// Every line handed to the console logger, prefix and text joined. The first call puts
// the recorder in place of the program's console logger (which discards).
std::vector<std::string> &console_lines();

}  // namespace okra_test
