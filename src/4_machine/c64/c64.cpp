/*
 * Keeps the machine's running timing and chip contexts and answers simple questions from them. The
 * raster position is worked out from the main CPU's clock and the running timing, not asked of the
 * video chip. c64_chips_setup has both CIA modules create their contexts and record them in
 * c64_machine_context. A RESTORE key change becomes a level on the NMI source that c64_input_init
 * registers.
 */
#include "c64/c64.hpp"

#include "c64/c64cia1.hpp"
#include "c64/c64cia2.hpp"
#include "c64/maincpu.hpp"
#include "core/interrupt.hpp"
#include "core/romset.hpp"

c64_machine_context_t c64_machine_context = {};
machine_timing_t c64_machine_timing = {63, 19656, 985248, 985248.0 / 19656.0, 312};

namespace {

struct standard_row_t {
  int standard;
  machine_timing_t timing;
};

constexpr standard_row_t standards[] = {
    {MACHINE_VIDEO_STANDARD_PAL, {63, 19656, 985248, 985248.0 / 19656.0, 312}},
    {MACHINE_VIDEO_STANDARD_NTSC, {65, 17095, 1022730, 1022730.0 / 17095.0, 263}},
    {MACHINE_VIDEO_STANDARD_NTSC_OLD, {64, 16768, 1022730, 1022730.0 / 16768.0, 262}},
};

static_assert(63 * 312 == 19656 && 65 * 263 == 17095 && 64 * 262 == 16768);

}  // namespace

// The result points into a static constant table, so it stays valid; the running timing is a
// separate copy that this lookup leaves alone.
const machine_timing_t *c64_timing_of_standard(int standard) {
  for (const auto &row : standards)
    if (row.standard == standard) return &row.timing;
  return nullptr;
}

void c64_chips_setup(void) {
  c64cia1_create(&c64_machine_context);
  c64cia2_create(&c64_machine_context);
}

uint32_t c64_clock_rate(void) { return c64_machine_timing.cycles_per_second; }

void c64_raster_position(unsigned int *line, unsigned int *cycle, int *third) {
  const cpu_clock_t clk = maincpu_clock;
  if (line) *line = (clk / c64_machine_timing.cycles_per_line) % c64_machine_timing.lines_per_frame;
  if (cycle) *cycle = clk % c64_machine_timing.cycles_per_line;
  if (third) *third = -1;
}

int c64_check_sid_stereo_address(int address) {
  if (address >= 0xd420 && address <= 0xd7e0) return 0;
  if (address >= 0xde00 && address <= 0xdfe0) return 0;
  return -1;
}

// ---------------------------------------------------------------------------------------
// RESTORE key

int c64_restore_key_present(void) { return 1; }

int c64_keymap_count(void) { return 3; }

void c64_restore_key_changed(int pressed) {
  unsigned int source = 0;
  // Before the NMI source is registered a key change is dropped.
  if (c64_restore_source(&source) < 0) return;
  interrupt_set_nmi(maincpu_interrupts, source, pressed ? 1 : 0, maincpu_clock);
}

// ---------------------------------------------------------------------------------------
// ROM sets

const char *const c64_romset_list[] = {
    "ChargenName",  "KernalName",  "BasicName",   "DosName1541", "DosName1541ii",
    "DosName1570",  "DosName1571", "DosName1581", "DosName2031", "DosName2040",
    "DosName3040",  "DosName4040", "DosName1001", nullptr,
};

int c64_romset_load(const char *path) { return romset_read_file(path); }
int c64_romset_save(const char *path) { return romset_write_file(path, c64_romset_list); }
char *c64_romset_text(void) { return romset_list_text(c64_romset_list); }
