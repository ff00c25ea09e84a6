// The VIC-II video chip: registers, memory fetches in step with the main CPU (bad lines
// steal the bus), the display and idle states, the raster interrupt and the drawing of
// each line through the raster engine. The chip keeps no raster counter: line and cycle
// come from the main clock, and the chip runs only from its three alarms on `MainCPU`
// and from the catch-up that every CPU access to its state makes first.
#pragma once

#include <cstdint>

#include "core/cpu_clock.hpp"

struct machine_timing_s;
typedef struct snapshot_file_s snapshot_file_t;
typedef struct raster_s raster_t;
typedef struct canvas_s canvas_t;
typedef struct screenshot_s screenshot_t;
typedef struct raster_refresh_info_s raster_refresh_info_t;

// The frame end: the canvas and whether this frame was skipped; answers whether the next is.
typedef int (*vicii_frame_hook_t)(canvas_t *canvas, int frame_was_skipped);

// Life cycle (machine). vicii_init returns the chip's raster, or none on failure.
raster_t *vicii_init(int vicii_e_flag);
void vicii_reset(void);
void vicii_reset_registers(void);
void vicii_shutdown(void);
// Timing of the standard that the record describes (PAL unless 65 or 64 cycles a line)
// with border mode 0 normal, 1 full, 2 debug.
void vicii_change_timing(const struct machine_timing_s *timing, int border_mode);
// Clock-guard callback of the main clock (the machine registers it).
void vicii_clock_guard_adjust(cpu_clock_t amount, void *data);
// Every frame ends through the hook the application installs (the speed control): it gets
// the canvas and whether the frame was skipped and answers whether the next frame is
// skipped. A machine run without the speed control installs its own; with none, every
// frame is drawn.
void vicii_set_frame_hook(vicii_frame_hook_t hook);

// Catch-up: runs every fetch and draw event that is due. n trailing write cycles make the
// chip stop at the instruction's last read (it cannot take the bus while the CPU writes).
void vicii_catch_up(int n);
void vicii_catch_up_for_read(void);
// Draws the lines that ended by the main CPU's clock and still wait to be drawn: before
// anything outside the chip looks at the picture or the chip's state at an instruction
// boundary (screenshots, snapshots, timing changes).
void vicii_draw_due_lines(void);
void vicii_catch_up_for_store(void);
// The catch-up a bus access to another chip makes first: for a store when cycles_ahead > 0,
// for a read otherwise.
void vicii_catch_up_for_access(int cycles_ahead);
// The cartridge port changed the lines the chip sees (Ultimax in either phase): the
// memory pointers follow.
void vicii_cartridge_lines_changed(void);

// Memory map: store handlers for the RAM the chip sees, its view of memory, and the byte
// it leaves on the bus in the first clock phase (the value of unmapped reads).
void vicii_ram_store(uint16_t address, uint8_t value);
void vicii_ram_store_idle(uint16_t address, uint8_t value);
void vicii_ram_store_idle_ecm(uint16_t address, uint8_t value);
void vicii_set_vbank(int bank);
void vicii_set_ram_base(uint8_t *ram);
void vicii_set_chargen_mask(unsigned int mask, unsigned int value);
uint8_t vicii_phi1_value(void);
uint8_t vicii_read_phi1(void);

// Registers ($D000-$D3FF, low 6 address bits).
void vicii_store(uint16_t address, uint8_t value);
uint8_t vicii_read(uint16_t address);
uint8_t vicii_peek(uint16_t address);

void vicii_trigger_light_pen(cpu_clock_t clock);

// Raster line and cycle of a main clock value under the current timing.
unsigned int vicii_raster_line(cpu_clock_t clock);
unsigned int vicii_raster_cycle(cpu_clock_t clock);

// Canvas and screenshots.
canvas_t *vicii_get_canvas(void);
void vicii_fill_screenshot(screenshot_t *screenshot);

// Settings ("VICIIBorderMode", "VICIICheckSsColl", "VICIICheckSbColl",
// "VICIINewLuminances", with the video cache and the per-chip video settings) and options.
int vicii_resources_register(void);
int vicii_options_register(void);
int vicii_border_mode(void);
// A new border mode re-times the whole machine: the hook gets the video standard with the
// mode folded in (standard ^ mode * 4096). The application installs it with the settings;
// with none, the mode is kept and the machine says once that it cannot be re-timed.
typedef void (*vicii_retime_hook_t)(int encoded_standard);
void vicii_set_retime_hook(vicii_retime_hook_t hook);
// Recomputes the canvas palette from the luminance table the settings choose.
int vicii_update_palette(canvas_t *canvas);

// Snapshot module "VIC-II". prepare clears the chip's alarms before a machine snapshot
// is read.
void vicii_snapshot_prepare(void);
int vicii_snapshot_write(snapshot_file_t *s);
int vicii_snapshot_read(snapshot_file_t *s);
