// Host serial ports on POSIX: open(2) and termios, nothing through a shell.
#include "storage/rs232/rs232.hpp"

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"

namespace {

// Opens host devices by their configured names and moves single bytes through them without
// waiting. Settings fill the name table, rs232_open_device turns an entry into a file descriptor,
// and that descriptor is the handle for sending, receiving and closing. The names are the only
// per-device state kept here, so the caller must hold on to each handle and close it.
char *device_name[RS232_NUM_DEVICES];
log_channel_t rs232_log = LOG_CHANNEL_DEFAULT;

// Open handles are the file descriptors themselves.
constexpr int MAX_FD = 1 << 20;

void *int_param(int n) { return reinterpret_cast<void *>(static_cast<intptr_t>(n)); }

// Only stores the name, so a handle already open is unaffected and the new name counts at the next
// open.
int set_device_name(const char *value, void *param) {
  const int d = static_cast<int>(reinterpret_cast<intptr_t>(param));
  if (d < 0 || d >= RS232_NUM_DEVICES) return -1;
  replace_string(&device_name[d], value ? value : "");
  return 0;
}

// Names count from 1 and indexes from 0: "RsDevice1" is device 0. The slot and the param of a row
// must agree.
const resource_string_row_t resources[] = {
    {"RsDevice1", "", RESOURCE_EVENT_NONE, nullptr, &device_name[0], set_device_name, int_param(0)},
    {"RsDevice2", "", RESOURCE_EVENT_NONE, nullptr, &device_name[1], set_device_name, int_param(1)},
    {"RsDevice3", "", RESOURCE_EVENT_NONE, nullptr, &device_name[2], set_device_name, int_param(2)},
    {"RsDevice4", "", RESOURCE_EVENT_NONE, nullptr, &device_name[3], set_device_name, int_param(3)},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

const cmdline_option_row_t options[] = {
    {"-rsdev1", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "RsDevice1", 0, "<name>",
     "Specify name of the first RS232 device (a serial port, terminal or FIFO)"},
    {"-rsdev2", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "RsDevice2", 0, "<name>",
     "Specify name of the second RS232 device (a serial port, terminal or FIFO)"},
    {"-rsdev3", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "RsDevice3", 0, "<name>",
     "Specify name of the third RS232 device (a serial port, terminal or FIFO)"},
    {"-rsdev4", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "RsDevice4", 0, "<name>",
     "Specify name of the fourth RS232 device (a serial port, terminal or FIFO)"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

void rs232_init(void) { rs232_log = log_open("RS232"); }
void rs232_reset(void) {}
int rs232_resources_register(void) { return resource_add_string_table(resources); }
int rs232_options_register(void) { return cmdline_options_add(options); }

void rs232_resources_release(void) {
  for (char *&n : device_name) {
    mem_free(n);
    // Null is what rs232_open_device checks for, so a later open fails cleanly instead of reading
    // freed text.
    n = nullptr;
  }
}

int rs232_open_device(int device) {
  if (device < 0 || device >= RS232_NUM_DEVICES) {
    log_error(rs232_log, "Illegal RS232 device number %d.", device);
    return -1;
  }
  const char *name = device_name[device] ? device_name[device] : "";
  // O_NOCTTY keeps a terminal from becoming the process's controlling one, O_NONBLOCK keeps later
  // reads and writes from stalling the emulation, and O_CLOEXEC keeps the descriptor out of
  // programs started later. An empty name is not tried and ends in the same error as a failed
  // open.
  const int fd = name[0] ? open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (fd < 0 || fd >= MAX_FD) {
    // A descriptor of 1048576 or more is refused, and must be closed here because the caller never
    // sees it.
    if (fd >= 0) close(fd);
    log_error(rs232_log, "Cannot open RS232 device %d (`%s').", device, name);
    return -1;
  }
  struct termios tio;
  // FIFOs and plain files have no terminal settings and skip this. Raw mode stops echo, line
  // buffering and newline translation, so bytes pass unchanged.
  if (isatty(fd) && tcgetattr(fd, &tio) == 0) {
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
  }
  return fd;
}

// Negative handles are ignored, so the -1 of a failed open may be passed in.
void rs232_close_device(int handle) {
  if (handle >= 0) close(handle);
}

// A write interrupted by a signal is repeated. A full buffer gives -1 at once, and the byte has
// not been sent.
int rs232_send_byte(int handle, uint8_t b) {
  if (handle < 0) return -1;
  ssize_t n;
  do {
    n = write(handle, &b, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? 0 : -1;
}

// Returns -1 for no data yet, end of file and real errors alike, so -1 alone does not mean the
// device is gone. The byte is valid only when 0 is returned.
int rs232_receive_byte(int handle, uint8_t *b) {
  if (handle < 0) return -1;
  ssize_t n;
  do {
    n = read(handle, b, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? 0 : -1;
}
