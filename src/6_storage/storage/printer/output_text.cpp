// The "text" printer output: the driver's bytes unchanged into one of three host files or
// devices shared by all printers.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "storage/attach.hpp"
#include "storage/printer/printer_internal.hpp"

namespace {

constexpr int DEVICES = 3;

char *device_name[DEVICES];
// Null also for a device whose writing failed: its printout is dropped (a file of it
// removed) and the printers still using it get errors, told once, until the last of them
// closes.
FILE *device_stream[DEVICES];
// Printers that have the device open: the stream closes when the last of them closes, so
// that one printer's close does not cut off another printer still writing to it.
int device_users[DEVICES];
int printer_device[PRINTER_COUNT];
bool printer_has_device[PRINTER_COUNT];

void *int_param(int n) { return reinterpret_cast<void *>(static_cast<intptr_t>(n)); }
int param_int(void *param) { return static_cast<int>(reinterpret_cast<intptr_t>(param)); }

int set_device_name(const char *value, void *param) {
  const int d = param_int(param);
  if (d < 0 || d >= DEVICES) return -1;
  replace_string(&device_name[d], value ? value : "");
  return 0;
}

int set_printer_device(int value, void *param) {
  const int prnr = param_int(param);
  if (prnr < 0 || prnr >= PRINTER_COUNT || value < 0 || value >= DEVICES) return -1;
  printer_device[prnr] = value;
  return 0;
}

// On this host the parallel ports are the kernel's printer devices.
const resource_string_row_t string_resources[] = {
    {"PrinterTextDevice1", "okraprnt.out", RESOURCE_EVENT_NONE, nullptr, &device_name[0], set_device_name,
     int_param(0)},
    {"PrinterTextDevice2", "/dev/lp0", RESOURCE_EVENT_NONE, nullptr, &device_name[1], set_device_name, int_param(1)},
    {"PrinterTextDevice3", "/dev/lp1", RESOURCE_EVENT_NONE, nullptr, &device_name[2], set_device_name, int_param(2)},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_row_t int_resources[] = {
    {"Printer4TextDevice", 0, RESOURCE_EVENT_NONE, 0, &printer_device[0], set_printer_device, int_param(0)},
    {"Printer5TextDevice", 0, RESOURCE_EVENT_NONE, 0, &printer_device[1], set_printer_device, int_param(1)},
    {"PrinterUserportTextDevice", 0, RESOURCE_EVENT_NONE, 0, &printer_device[2], set_printer_device, int_param(2)},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

const cmdline_option_row_t options[] = {
    {"-prtxtdev1", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "PrinterTextDevice1", 0, "<name>",
     "Specify name of printer text device or dump file"},
    {"-prtxtdev2", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "PrinterTextDevice2", 0, "<name>",
     "Specify name of printer text device or dump file"},
    {"-prtxtdev3", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "PrinterTextDevice3", 0, "<name>",
     "Specify name of printer text device or dump file"},
    {"-pr4txtdev", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "Printer4TextDevice", 0, "<0-2>",
     "Specify printer text output device for IEC printer #4"},
    {"-pr5txtdev", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "Printer5TextDevice", 0, "<0-2>",
     "Specify printer text output device for IEC printer #5"},
    {"-prusertxtdev", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "PrinterUserportTextDevice", 0,
     "<0-2>", "Specify printer text output device for userport printer"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

FILE *stream_of(unsigned int prnr) {
  if (prnr >= PRINTER_COUNT || !printer_has_device[prnr]) return nullptr;
  return device_stream[printer_device[prnr]];
}

// The user hears of a printout that could not be written (a full disk, a gone device);
// what reached a file of it is removed, so no cut printout is taken for a whole one.
void fail_device(int d, int err) {
  if (device_stream[d]) fclose(device_stream[d]);
  device_stream[d] = nullptr;
  struct stat st;
  const bool removed = stat(device_name[d], &st) == 0 && S_ISREG(st.st_mode) && unlink(device_name[d]) == 0;
  char *text = mem_sprintf("Cannot write the printer output to `%s': %s.%s", device_name[d], strerror(err),
                           removed ? " The unfinished printout was removed." : "");
  log_error(LOG_CHANNEL_DEFAULT, "%s", text);
  attach_hooks.report_error(text);
  mem_free(text);
}

// The result of a stream operation on the printer's device: 0, or -1 with the device
// failed.
int checked(unsigned int prnr, bool ok) {
  const int d = printer_device[prnr];
  if (ok && !ferror(device_stream[d])) return 0;
  fail_device(d, errno ? errno : EIO);
  return -1;
}

int text_open(unsigned int prnr, output_parameter_t *) {
  if (prnr >= PRINTER_COUNT) return -1;
  if (printer_has_device[prnr]) return 0;
  const int d = printer_device[prnr];
  if (d < 0 || d >= DEVICES || device_name[d] == nullptr || device_name[d][0] == '\0') return -1;
  if (device_stream[d] == nullptr && device_users[d] == 0) {
    device_stream[d] = fopen(device_name[d], "wb");
    if (device_stream[d] == nullptr) return -1;
    // A job without a secondary address never closes on the bus (the Kernal sends no
    // CLOSE for it), so each finished line goes out at once rather than at the next close.
    setvbuf(device_stream[d], nullptr, _IOLBF, BUFSIZ);
  }
  device_users[d]++;
  printer_has_device[prnr] = true;
  return 0;
}

void text_close(unsigned int prnr) {
  if (prnr >= PRINTER_COUNT || !printer_has_device[prnr]) return;
  const int d = printer_device[prnr];
  printer_has_device[prnr] = false;
  FILE *f = device_stream[d];
  if (--device_users[d] > 0) {
    if (f) checked(prnr, fflush(f) == 0);
    return;
  }
  device_users[d] = 0;
  if (f == nullptr) return;
  // The last line of a job often reaches the file only here.
  errno = 0;
  if (fflush(f) != 0 || ferror(f)) {
    fail_device(d, errno ? errno : EIO);
    return;
  }
  device_stream[d] = nullptr;
  if (fclose(f) != 0) fail_device(d, errno ? errno : EIO);
}

int text_putc(unsigned int prnr, uint8_t b) {
  FILE *f = stream_of(prnr);
  if (f == nullptr) return -1;
  errno = 0;
  return checked(prnr, fputc(b, f) != EOF);
}

int text_flush(unsigned int prnr) {
  FILE *f = stream_of(prnr);
  if (f == nullptr) return -1;
  errno = 0;
  return checked(prnr, fflush(f) == 0);
}

const printer_output_t text_output = {
    .name = "text",
    .open = text_open,
    .close = text_close,
    .putc = text_putc,
    .flush = text_flush,
};

}  // namespace

int output_text_register(void) { return printer_output_register(&text_output); }
int output_text_resources_register(void) {
  if (resource_add_string_table(string_resources) < 0) return -1;
  return resource_add_int_table(int_resources);
}
int output_text_options_register(void) { return cmdline_options_add(options); }
void output_text_init(void) {}
void output_text_reset(void) {}

void output_text_release(void) {
  for (int d = 0; d < DEVICES; d++) {
    if (device_stream[d] && (fflush(device_stream[d]) != 0 || ferror(device_stream[d])))
      fail_device(d, errno ? errno : EIO);
    if (device_stream[d]) fclose(device_stream[d]);
    device_stream[d] = nullptr;
    device_users[d] = 0;
    mem_free(device_name[d]);
    device_name[d] = nullptr;
  }
  for (bool &h : printer_has_device) h = false;
}

const char *output_text_device_name(unsigned int prnr) {
  if (prnr >= PRINTER_COUNT) return nullptr;
  const int d = printer_device[prnr];
  return d >= 0 && d < DEVICES ? device_name[d] : nullptr;
}
