// Storage wiring of the machine.
#include "app/storage_glue.hpp"

#include "app/event.hpp"
#include "app/netplay.hpp"
#include "c64/c64mem.hpp"
#include "core/cmdline_media.hpp"
#include "core/traps.hpp"
#include "drive/c64drive.hpp"
#include "platform/ui_component.hpp"
#include "app/machine.hpp"
#include "storage/attach.hpp"
#include "storage/autostart.hpp"
#include "storage/fsdrive.hpp"
#include "storage/serial_bus.hpp"
#include "storage/vdrive/vdrive.hpp"

namespace {

// The Kernal routines the serial traps replace; each resumes where the routines return.
const trap_record_t c64_serial_traps[] = {
    {"SerialListen", 0xed24, 0xedab, {0x20, 0x97, 0xee}, serial_trap_attention, c64mem_trap_rom_read,
     c64mem_trap_rom_store},
    {"SerialSaListen", 0xed37, 0xedab, {0x20, 0x8e, 0xee}, serial_trap_attention, c64mem_trap_rom_read,
     c64mem_trap_rom_store},
    {"SerialSendByte", 0xed41, 0xedab, {0x20, 0x97, 0xee}, serial_trap_send, c64mem_trap_rom_read,
     c64mem_trap_rom_store},
    {"SerialReceiveByte", 0xee14, 0xedab, {0xa9, 0x00, 0x85}, serial_trap_receive, c64mem_trap_rom_read,
     c64mem_trap_rom_store},
    {"SerialReady", 0xeea9, 0xedab, {0xad, 0x00, 0xdd}, serial_trap_ready, c64mem_trap_rom_read,
     c64mem_trap_rom_store},
    {nullptr, 0, 0, {0, 0, 0}, nullptr, nullptr, nullptr},
};

void report_error(const char *text) { ui_report_error("%s", text); }

int autostart_from_command_line(const char *image, const char *file, unsigned int index, int mode) {
  return autostart_detect_and_run(image, file, index, mode);
}

int restore_snapshot(const char *name) { return c64_machine_snapshot_read(name, 0); }

int attach_disk_from_command_line(int unit, const char *name) {
  return unit < 0 ? -1 : attach_disk(static_cast<unsigned int>(unit), name);
}

// The virtual drives answer a memory read of the DOS ROM with the true drives' ROMs, and
// have the true drives write their changed tracks back before an image is opened twice.
const vdrive_drive_services_t true_drive_services = {
    .rom_byte = [](unsigned int drive_type, uint16_t address, uint8_t *value) {
      return c64_drive_rom_byte(static_cast<int>(drive_type), address, value);
    },
    .write_back = c64_drive_write_back,
};

}  // namespace

void storage_glue_init(void) {
  serial_init(c64_serial_traps);
  serial_bus_setup(0xa4);
  fsdrive_init();
  vdrive_set_drive_services(&true_drive_services);
  attach_hooks.capture_image = event_capture_image;
  attach_hooks.queue_image_attach = netplay_queue_image_attach;
  attach_hooks.report_error = report_error;
  cmdline_media_entries.attach_disk = attach_disk_from_command_line;
  // Three seconds of PAL clock reach READY.; the true drives are switched off for the load
  // (the traps serve it) and handed the disk afterwards, since a true drive answering the
  // LOAD would never reach the bus hooks that type RUN; the screen editor's blink switch,
  // line pointer, column and line length.
  autostart_init(3 * 985248, 1, 204, 209, 211, 213);
  autostart_hooks.snapshot_read = restore_snapshot;
  autostart_hooks.report_error = report_error;
  cmdline_media_entries.autostart = autostart_from_command_line;
}
