// The printer framework: driver and output lists, each printer's selection, and the
// serial-bus and userport interfaces.
#include "storage/printer/printer.hpp"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "core/serial.hpp"
#include "storage/printer/printer_internal.hpp"
#include "video/palette.hpp"

namespace {

// Bytes reach a printer either through the serial callbacks or through a strobe on the userport,
// and both paths end in printer_driver_putc, which calls the driver selected for that printer. The
// printer_output_ functions dispatch in the same way to the selected output. A name can be
// selected only once its record is in these lists, so registration has to come before any setting
// that names a driver or output. The selections, their chosen flags and the open flags are shared
// by the setters, the dispatchers and the shutdown code. Shutdown closes the serial printers while
// the selections still stand.
std::vector<printer_driver_t> drivers;
std::vector<printer_output_t> outputs;

// Each printer's selection: copies of the records and the names as set.
printer_driver_t selected_driver[PRINTER_COUNT];
printer_output_t selected_output[PRINTER_COUNT];
// The setters replace these strings and printer_resources_release frees them. An entry is null
// until a setter first succeeds.
char *driver_name[PRINTER_COUNT];
char *output_name[PRINTER_COUNT];
// The dispatchers test these flags before using a record. The record of a printer without a
// selection holds only null function pointers, so calling through it would crash.
bool driver_chosen[PRINTER_COUNT];
bool output_chosen[PRINTER_COUNT];

log_channel_t driver_select_log = LOG_CHANNEL_DEFAULT;
log_channel_t serial_log = LOG_CHANNEL_DEFAULT;

// The printer number travels inside the pointer value itself, so nothing is allocated. Printer 0
// becomes a null pointer, which is why the setters must not take a null param for a missing one.
void *printer_param(unsigned int prnr) { return reinterpret_cast<void *>(static_cast<uintptr_t>(prnr)); }
unsigned int param_printer(void *param) { return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(param)); }

// Looks the name up by exact, case-sensitive comparison, and the first match wins, so a later
// record with the same name is not reached. An unknown name gives -1 and leaves the earlier
// selection untouched.
int set_driver(const char *name, void *param) {
  const unsigned int prnr = param_printer(param);
  if (prnr >= PRINTER_COUNT || name == nullptr) return -1;
  for (const printer_driver_t &d : drivers) {
    if (std::strcmp(d.name, name) != 0) continue;
    // The name is stored only after a match, so the setting's text and the selected record change
    // together.
    replace_string(&driver_name[prnr], name);
    selected_driver[prnr] = d;
    driver_chosen[prnr] = true;
    return 0;
  }
  return -1;
}

// Works as set_driver does, but on the output list. Driver and output are chosen independently, so
// a printer can have one without the other.
int set_output(const char *name, void *param) {
  const unsigned int prnr = param_printer(param);
  if (prnr >= PRINTER_COUNT || name == nullptr) return -1;
  for (const printer_output_t &o : outputs) {
    if (std::strcmp(o.name, name) != 0) continue;
    replace_string(&output_name[prnr], name);
    selected_output[prnr] = o;
    output_chosen[prnr] = true;
    return 0;
  }
  return -1;
}

// In each row the string slot and the param must carry the same index, or a name would be stored
// for one printer and its record for another. "Printer5Driver" uses index 1 in both places, and
// unit_of(1) gives 5.
const resource_string_row_t selection_resources[] = {
    {"Printer4Driver", "ascii", RESOURCE_EVENT_NONE, nullptr, &driver_name[0], set_driver, printer_param(0)},
    {"Printer5Driver", "ascii", RESOURCE_EVENT_NONE, nullptr, &driver_name[1], set_driver, printer_param(1)},
    {"PrinterUserportDriver", "ascii", RESOURCE_EVENT_NONE, nullptr, &driver_name[2], set_driver, printer_param(2)},
    {"Printer4Output", "text", RESOURCE_EVENT_NONE, nullptr, &output_name[0], set_output, printer_param(0)},
    {"Printer5Output", "text", RESOURCE_EVENT_NONE, nullptr, &output_name[1], set_output, printer_param(1)},
    {"PrinterUserportOutput", "text", RESOURCE_EVENT_NONE, nullptr, &output_name[2], set_output, printer_param(2)},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

// Each option passes its argument to the named setting, so names from the command line go through
// the same lookup in set_driver or set_output.
const cmdline_option_row_t selection_options[] = {
    {"-pr4drv", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "Printer4Driver", 0, "<name>",
     "Specify name of printer driver for device #4"},
    {"-pr5drv", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "Printer5Driver", 0, "<name>",
     "Specify name of printer driver for device #5"},
    {"-pruserdrv", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "PrinterUserportDriver", 0, "<name>",
     "Specify name of printer driver for the userport printer"},
    {"-pr4output", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "Printer4Output", 0, "<name>",
     "Specify name of output device for device #4"},
    {"-pr5output", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "Printer5Output", 0, "<name>",
     "Specify name of output device for device #5"},
    {"-pruseroutput", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "PrinterUserportOutput", 0, "<name>",
     "Specify name of output device for the userport printer"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

// ---------------------------------------------------------------------------------------
// Serial printers (units 4 and 5)

int serial_setting[2];
// One flag per printer, not per secondary address: set when the driver opens, cleared when it
// closes or the printer is attached afresh.
bool serial_open[2];

// Unit 4 + printer number.
int unit_of(unsigned int prnr) { return static_cast<int>(prnr) + 4; }

// The printer number is a template parameter because the callback's arguments do not carry it;
// each unit gets its own instance. A second open, even with another secondary address, is logged
// and answered with 0 without reaching the driver. After a failed open the flag stays false, so
// the next write tries again.
template <unsigned int P>
int serial_open_cb(struct vdrive_unit_s *, const uint8_t *, unsigned int, unsigned int secondary,
                   struct cbmdisk_open_request_s *) {
  if (serial_open[P]) {
    log_error(serial_log, "Open printer #%i while still open - ignoring.", unit_of(P));
    return 0;
  }
  if (printer_driver_open(P, secondary) < 0) {
    log_error(serial_log, "Couldn't open device #%i.", unit_of(P));
    return -1;
  }
  serial_open[P] = true;
  return 0;
}

template <unsigned int P>
int serial_write_cb(struct vdrive_unit_s *ctx, uint8_t b, unsigned int secondary) {
  if (!serial_open[P]) {
    log_message(serial_log, "Auto-opening printer #%i.", unit_of(P));
    // The open callback ignores the name and its length, so null and 0 will do. The secondary
    // address of this write is the one the driver is opened with.
    const int st = serial_open_cb<P>(ctx, nullptr, 0, secondary, nullptr);
    if (st < 0) return st;
  }
  // A byte the output refused is a failed write on the bus, not a status with every bit set.
  return printer_driver_putc(P, secondary, b) < 0 ? SERIAL_DEVICE_NOT_PRESENT : SERIAL_OK;
}

// The printers only take data: every read is refused and the caller's byte is left unwritten.
int serial_read_cb(struct vdrive_unit_s *, uint8_t *, unsigned int) { return SERIAL_DEVICE_NOT_PRESENT; }

// A single close ends the printer's open state whatever secondary address it names. Closing a
// printer that is not open is logged and still returns 0.
template <unsigned int P>
int serial_close_cb(struct vdrive_unit_s *, unsigned int secondary) {
  if (serial_open[P]) {
    printer_driver_close(P, secondary);
    serial_open[P] = false;
  } else {
    log_error(serial_log, "Close printer #%i while being closed - ignoring.", unit_of(P));
  }
  return 0;
}

template <unsigned int P>
void serial_flush_cb(struct vdrive_unit_s *, unsigned int secondary) {
  if (serial_open[P])
    printer_driver_flush(P, secondary);
  else
    log_error(serial_log, "Flush printer #%i while being closed - ignoring.", unit_of(P));
}

// Accepts only 0 and 1, and only for the two serial printers. The new value is stored after the
// attach or detach has succeeded, so a failure leaves the old setting in place.
int set_serial_printer(int value, void *param) {
  const unsigned int prnr = param_printer(param);
  if (prnr > 1 || value < 0 || value > 1) return -1;
  // Setting the same value again must not attach again, since printer_serial_attach clears the
  // open flag and the driver's open state would be forgotten.
  if (serial_setting[prnr] == value) return 0;
  if (value == 1) {
    if (printer_serial_attach(prnr) < 0) return -1;
  } else {
    if (printer_serial_detach(prnr) < 0) return -1;
  }
  serial_setting[prnr] = value;
  return 0;
}

const resource_int_row_t serial_resources[] = {
    {"Printer4", 0, RESOURCE_EVENT_STRICT, 0, &serial_setting[0], set_serial_printer, printer_param(0)},
    {"Printer5", 0, RESOURCE_EVENT_STRICT, 0, &serial_setting[1], set_serial_printer, printer_param(1)},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

const cmdline_option_row_t serial_options[] = {
    {"-device4", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "Printer4", 0, "<type>",
     "Set device type for device #4 (0: NONE, 1: FS, 2: REAL)"},
    {"-device5", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "Printer5", 0, "<type>",
     "Set device type for device #5 (0: NONE, 1: FS, 2: REAL)"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

// ---------------------------------------------------------------------------------------
// Userport printer

int userport_setting;
// Tells whether the driver is really open, which can differ from the setting: after a failed open
// the setting is 1 and this is false. Setting 1 again then retries the open.
bool userport_on;
uint8_t userport_data = 0xff;
// Starts high, so the first low level already counts as a falling edge.
int userport_strobe = 1;
void (*userport_busy)(int flag);

// Any nonzero value means on and is stored as given. The driver is opened or closed only when the
// state changes, and always with secondary address 4, the one printer_userport_strobe writes with.
int set_userport_printer(int value, void *) {
  const bool on = value != 0;
  if (on && !userport_on) {
    // A driver that cannot open leaves the printer off; the setting still takes.
    userport_on = printer_driver_open(PRINTER_USERPORT, 4) >= 0;
  } else if (!on && userport_on) {
    printer_driver_close(PRINTER_USERPORT, 4);
    userport_on = false;
  }
  userport_setting = value;
  return 0;
}

const resource_int_row_t userport_resources[] = {
    {"PrinterUserport", 0, RESOURCE_EVENT_STRICT, 0, &userport_setting, set_userport_printer, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

// These options take no argument; the row supplies the value, 1 to switch on and 0 to switch off.
const cmdline_option_row_t userport_options[] = {
    {"-pruser", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "PrinterUserport", 1, nullptr,
     "Enable the userport printer emulation"},
    {"+pruser", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "PrinterUserport", 0, nullptr,
     "Disable the userport printer emulation"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Lists and dispatch

int printer_driver_register(const printer_driver_t *driver) {
  if (driver == nullptr || driver->name == nullptr) return -1;
  // The copy holds the name pointer, not the text, so the string must outlive both the list and
  // any selection made from it.
  drivers.push_back(*driver);
  return 0;
}

int printer_output_register(const printer_output_t *output) {
  if (output == nullptr || output->name == nullptr) return -1;
  outputs.push_back(*output);
  return 0;
}

// A printer whose selection never took (no registry) has nothing to call.
int printer_driver_open(unsigned int prnr, unsigned int secondary) {
  // The range test comes first, so a bad printer number never indexes the arrays. The other
  // dispatchers keep the same order; those that return nothing simply do nothing.
  if (prnr >= PRINTER_COUNT || !driver_chosen[prnr]) return -1;
  return selected_driver[prnr].open(prnr, secondary);
}
void printer_driver_close(unsigned int prnr, unsigned int secondary) {
  if (prnr < PRINTER_COUNT && driver_chosen[prnr]) selected_driver[prnr].close(prnr, secondary);
}
int printer_driver_putc(unsigned int prnr, unsigned int secondary, uint8_t b) {
  if (prnr >= PRINTER_COUNT || !driver_chosen[prnr]) return -1;
  return selected_driver[prnr].putc(prnr, secondary, b);
}
void printer_driver_flush(unsigned int prnr, unsigned int secondary) {
  if (prnr < PRINTER_COUNT && driver_chosen[prnr]) selected_driver[prnr].flush(prnr, secondary);
}
void printer_driver_formfeed(unsigned int prnr) {
  if (prnr < PRINTER_COUNT && driver_chosen[prnr]) selected_driver[prnr].formfeed(prnr);
}
int printer_output_open(unsigned int prnr, output_parameter_t *param) {
  // Depends on the output's own flag: a printer with a driver but no output gets -1 here.
  if (prnr >= PRINTER_COUNT || !output_chosen[prnr]) return -1;
  return selected_output[prnr].open(prnr, param);
}
void printer_output_close(unsigned int prnr) {
  if (prnr < PRINTER_COUNT && output_chosen[prnr]) selected_output[prnr].close(prnr);
}
int printer_output_putc(unsigned int prnr, uint8_t b) {
  if (prnr >= PRINTER_COUNT || !output_chosen[prnr]) return -1;
  return selected_output[prnr].putc(prnr, b);
}
int printer_output_flush(unsigned int prnr) {
  if (prnr >= PRINTER_COUNT || !output_chosen[prnr]) return -1;
  return selected_output[prnr].flush(prnr);
}

// ---------------------------------------------------------------------------------------
// Serial interface

int printer_serial_attach(unsigned int prnr) {
  // Only printers 0 and 1 have a serial slot; the userport printer, number 2, is refused.
  if (prnr > 1) return -1;
  serial_open[prnr] = false;
  // A template argument must be known at compile time, so the run-time number chooses between two
  // ready-made sets of callbacks: 0 goes to unit 4 and 1 to unit 5.
  const int rc = prnr == 0 ? serial_device_attach(4, "Printer #4 device", serial_read_cb, serial_write_cb<0>,
                                                  serial_open_cb<0>, serial_close_cb<0>, serial_flush_cb<0>, nullptr)
                           : serial_device_attach(5, "Printer #5 device", serial_read_cb, serial_write_cb<1>,
                                                  serial_open_cb<1>, serial_close_cb<1>, serial_flush_cb<1>, nullptr);
  // Any nonzero result becomes -1, because the callers test for a negative value.
  if (rc != 0) {
    log_error(serial_log, "Cannot attach serial printer #%i.", unit_of(prnr));
    return -1;
  }
  return 0;
}

int printer_serial_detach(unsigned int prnr) {
  if (prnr > 1) return -1;
  // A printer still open is flushed and closed before its slot goes away, as no close from the bus
  // can reach it afterwards.
  if (serial_open[prnr]) {
    printer_driver_flush(prnr, 0);
    printer_driver_close(prnr, 0);
    serial_open[prnr] = false;
  }
  serial_device_detach(static_cast<unsigned int>(unit_of(prnr)));
  return 0;
}

// A failure is remembered but does not stop the loop, so the second printer is still attached when
// the first one fails.
int printer_serial_attach_enabled(void) {
  int rc = 0;
  for (unsigned int prnr = 0; prnr < 2; prnr++)
    if (serial_setting[prnr] == 1 && printer_serial_attach(prnr) < 0) rc = -1;
  return rc;
}

int printer_serial_resources_register(void) { return resource_add_int_table(serial_resources); }
int printer_serial_options_register(void) { return cmdline_options_add(serial_options); }
void printer_serial_init(void) { serial_log = log_open("Serial Interface"); }

// Detaches directly instead of through set_serial_printer, so the settings keep their values.
void printer_serial_shutdown(void) {
  for (unsigned int prnr = 0; prnr < 2; prnr++)
    if (serial_setting[prnr] == 1) printer_serial_detach(prnr);
}

// ---------------------------------------------------------------------------------------
// Userport interface

void printer_userport_latch_data(uint8_t b) { userport_data = b; }

// Prints on the change from high to low only: levels 1, 0, 0, 1 send one byte. The data must be
// latched before the strobe falls.
void printer_userport_strobe(int level) {
  const bool falling = userport_strobe != 0 && level == 0;
  // Stored before the early return, so the level is followed even while the printer is off and
  // switching it on does not produce a false edge.
  userport_strobe = level;
  if (!falling || !userport_on) return;
  printer_driver_putc(PRINTER_USERPORT, 4, userport_data);
  if (userport_busy) {
    // The busy pulse runs inside the strobe call. c64_printer_busy acts on the 1 alone, so each
    // byte gives one FLAG edge, and the 0 ends the pulse.
    userport_busy(1);
    userport_busy(0);
  }
}

void printer_userport_set_busy_handler(void (*handler)(int flag)) { userport_busy = handler; }
int printer_userport_resources_register(void) { return resource_add_int_table(userport_resources); }
int printer_userport_options_register(void) { return cmdline_options_add(userport_options); }

// ---------------------------------------------------------------------------------------
// Life cycle

int printer_resources_register(void) {
  // Outputs and drivers are registered first because set_driver and set_output search those lists.
  // The first failure ends the sequence, and what was already registered stays.
  if (output_graphics_register() < 0) return -1;
  if (output_text_register() < 0 || output_text_resources_register() < 0) return -1;
  if (drv_ascii_register() < 0 || drv_mps803_register() < 0 || drv_nl10_register() < 0) return -1;
  if (resource_add_string_table(selection_resources) < 0) return -1;
  // Comes after the selections because switching on the userport printer opens its driver at once,
  // which needs a chosen one.
  return c64_printer_resources_register();
}

// The interfaces' options come first: an exact option name loses to two longer names
// registered before it, and "-pruser" prefixes "-prusertxtdev", "-pruserdrv" and
// "-pruseroutput".
int printer_options_register(void) {
  if (c64_printer_options_register() < 0) return -1;
  if (output_text_options_register() < 0) return -1;
  return cmdline_options_add(selection_options);
}

void printer_init(void) {
  output_graphics_init();
  output_text_init();
  drv_ascii_init();
  drv_mps803_init();
  drv_nl10_init();
  driver_select_log = log_open("Driver Select");
  (void)driver_select_log;
  // Comes last, since it connects the CIA2 userport lines and strobes can reach the drivers from
  // then on.
  c64_printer_init();
}

// Selections, open flags and the latched userport byte are kept across a machine reset.
void printer_machine_reset(void) {
  output_text_reset();
  output_graphics_reset();
  drv_nl10_reset();
}

void printer_release(void) {
  // Has to come first: detaching a serial printer flushes and closes it through its selected
  // driver, so the drivers and outputs must still be working.
  c64_printer_shutdown();
  drv_mps803_shutdown();
  drv_nl10_shutdown();
  output_graphics_release();
  outputs.clear();
  drivers.clear();
  // From here the dispatchers refuse every call. The names stay until printer_resources_release.
  for (unsigned int prnr = 0; prnr < PRINTER_COUNT; prnr++) driver_chosen[prnr] = output_chosen[prnr] = false;
}

void printer_resources_release(void) {
  output_text_release();
  for (unsigned int prnr = 0; prnr < PRINTER_COUNT; prnr++) {
    mem_free(driver_name[prnr]);
    // Null lets printer_driver_chosen skip the entry instead of reading freed text.
    driver_name[prnr] = nullptr;
    mem_free(output_name[prnr]);
    output_name[prnr] = nullptr;
  }
}

void printer_feed_page(unsigned int prnr) { printer_driver_formfeed(prnr); }

// Goes by the setting names, not the chosen flags, and is true if any one of the printers uses the
// driver. The name passed in must not be null.
bool printer_driver_chosen(const char *name) {
  for (const char *chosen : driver_name)
    if (chosen != nullptr && std::strcmp(chosen, name) == 0) return true;
  return false;
}

// The dot drivers' page colours.
palette_t *printer_page_palette_create(const char *file_name) {
  static const char *const names[] = {"Black", "White"};
  palette_t *p = palette_create(2, names);
  // The built-in colours go in before the file is tried, so a null file name still gives black ink
  // on white paper.
  palette_set_entry(p, 0, 0, 0, 0, 0);
  palette_set_entry(p, 1, 255, 255, 255, 0);
  // The built-in colours serve without the file: nothing the terminal needs to show.
  if (file_name != nullptr && palette_load(file_name, p) < 0)
    log_error_quiet(LOG_CHANNEL_DEFAULT, "Cannot load palette file `%s'.", file_name);
  return p;
}
