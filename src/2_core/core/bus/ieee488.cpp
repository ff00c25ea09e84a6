// IEEE-488 bus lines: wired-AND control lines, data drivers and their events.
#include "core/bus/ieee488.hpp"

// Static storage starts at zero, so no source pulls a control line before the first attach or set
// call.
uint8_t ieee488_eoi;
uint8_t ieee488_ndac;
uint8_t ieee488_nrfd;
uint8_t ieee488_dav;
uint8_t ieee488_atn;

// All ones is the neutral value for the AND in recompute_bus; a driver left at zero would hold all
// eight data lines low.
uint8_t ieee488_bus_emu = 0xff;
uint8_t ieee488_bus_cpu = 0xff;
uint8_t ieee488_bus_drv0 = 0xff;
uint8_t ieee488_bus_drv1 = 0xff;
uint8_t ieee488_bus = 0xff;

int ieee488_traps_enabled = 1;

namespace {

// Four entries are enough for one device per source bit, since attach refuses overlapping bits.
// The list keeps pointers only, so a record must outlive its stay here.
constexpr unsigned int CAPACITY = 4;
const ieee488_bus_device_t *devices[CAPACITY];
unsigned int device_count;

inline void line_event(int event) {
  for (unsigned int i = 0; i < device_count; i++)
    if (devices[i]->line_event) devices[i]->line_event(event);
}

inline void atn_edge(int asserted) {
  for (unsigned int i = 0; i < device_count; i++)
    if (devices[i]->atn_edge) devices[i]->atn_edge(asserted);
}

// Pulls the line low for the sources in mask; the event when it was released.
inline void assert_line(uint8_t &line, uint8_t mask, int low_event) {
  const uint8_t before = line;
  line = static_cast<uint8_t>(line | mask);
  // Only the first source to pull makes an edge: with drive 0 holding the line (0x04), the
  // computer's 0x02 gives 0x06 and no event. The new value is stored before the event goes out, so
  // a handler that reads the line sees it low.
  if (ieee488_traps_enabled && before == 0 && line != 0) line_event(low_event);
}

// Lets go for the sources outside mask; the event when the last one let go.
inline void release_line(uint8_t &line, uint8_t mask, int high_event) {
  const uint8_t before = line;
  // The mask names the sources to keep: 0x06 with mask 0xFD leaves 0x04, still low and without an
  // event; a later 0xFB leaves 0 and raises it.
  line = static_cast<uint8_t>(line & mask);
  if (ieee488_traps_enabled && before != 0 && line == 0) line_event(high_event);
}

// A sender of $41 drives $BE; with the other three at $FF the bus is $BE, and its complement gives
// $41 back. Two senders at once merge, each zero bit winning.
inline void recompute_bus() {
  ieee488_bus = static_cast<uint8_t>(ieee488_bus_emu & ieee488_bus_cpu & ieee488_bus_drv0 & ieee488_bus_drv1);
}

// Turns a drive's level into a set or clear with its fixed source bit, so the table entries need
// no unit argument. The complement is computed as an int and cast back to a byte: 0x04 becomes
// 0xFB.
template <uint8_t Source>
struct drive_side {
  static void eoi(int level) { level ? set_eoi(Source) : clr_eoi(static_cast<uint8_t>(~Source)); }
  static void dav(int level) { level ? set_dav(Source) : clr_dav(static_cast<uint8_t>(~Source)); }
  static void ndac(int level) { level ? set_ndac(Source) : clr_ndac(static_cast<uint8_t>(~Source)); }
  static void nrfd(int level) { level ? set_nrfd(Source) : clr_nrfd(static_cast<uint8_t>(~Source)); }
};

using drive0 = drive_side<IEEE488_SOURCE_DRIVE0>;
using drive1 = drive_side<IEEE488_SOURCE_DRIVE1>;

constexpr ieee488_drive_lines_t drive0_lines = {
    .bus = drv0_set_bus, .eoi = drive0::eoi, .dav = drive0::dav, .ndac = drive0::ndac, .nrfd = drive0::nrfd};
constexpr ieee488_drive_lines_t drive1_lines = {
    .bus = drv1_set_bus, .eoi = drive1::eoi, .dav = drive1::dav, .ndac = drive1::ndac, .nrfd = drive1::nrfd};

}  // namespace

int ieee488_bus_attach(const ieee488_bus_device_t *record) {
  if (record == nullptr) return -1;
  for (unsigned int i = 0; i < device_count; i++) {
    // Identity is tested before the source bits because a record with any source bit overlaps
    // itself, and attaching it again must succeed.
    if (devices[i] == record) return 0;
    // A source bit is one device's.
    if (devices[i]->source & record->source) return -1;
  }
  if (device_count == CAPACITY) return -1;
  devices[device_count++] = record;
  return 0;
}

// Later entries move down one place, which keeps the joining order for events and catch-up. The
// control lines and data drivers are left untouched, so a line the device still pulls stays low
// until its bit is cleared.
void ieee488_bus_detach(const ieee488_bus_device_t *record) {
  for (unsigned int i = 0; i < device_count; i++) {
    if (devices[i] != record) continue;
    for (unsigned int k = i; k + 1 < device_count; k++) devices[k] = devices[k + 1];
    device_count--;
    return;
  }
}

void ieee488_bus_catch_up(cpu_clock_t clock) {
  for (unsigned int i = 0; i < device_count; i++)
    if (devices[i]->catch_up) devices[i]->catch_up(clock);
}

void set_eoi(uint8_t mask) { ieee488_eoi = static_cast<uint8_t>(ieee488_eoi | mask); }
void clr_eoi(uint8_t mask) { ieee488_eoi = static_cast<uint8_t>(ieee488_eoi & mask); }
void set_dav(uint8_t mask) { assert_line(ieee488_dav, mask, IEEE488_DAV_LOW); }
void clr_dav(uint8_t mask) { release_line(ieee488_dav, mask, IEEE488_DAV_HIGH); }
void set_nrfd(uint8_t mask) { assert_line(ieee488_nrfd, mask, IEEE488_NRFD_LOW); }
void clr_nrfd(uint8_t mask) { release_line(ieee488_nrfd, mask, IEEE488_NRFD_HIGH); }
void set_ndac(uint8_t mask) { assert_line(ieee488_ndac, mask, IEEE488_NDAC_LOW); }
void clr_ndac(uint8_t mask) { release_line(ieee488_ndac, mask, IEEE488_NDAC_HIGH); }

void set_atn(uint8_t mask) {
  const uint8_t before = ieee488_atn;
  ieee488_atn = static_cast<uint8_t>(ieee488_atn | mask);
  // A second source joining, such as 0x02 growing to 0x03, is no edge, and neither is an empty
  // mask on a released line.
  if (before != 0 || ieee488_atn == 0) return;
  // The trap device reacts first; the drives see the edge after it.
  if (ieee488_traps_enabled) line_event(IEEE488_ATN_LOW);
  atn_edge(1);
}

void clr_atn(uint8_t mask) {
  const uint8_t before = ieee488_atn;
  ieee488_atn = static_cast<uint8_t>(ieee488_atn & mask);
  // ATN rises only when its last source lets go; clearing a line already released ends here too.
  if (before == 0 || ieee488_atn != 0) return;
  if (ieee488_traps_enabled) line_event(IEEE488_ATN_HIGH);
  atn_edge(0);
}

void set_atn_quiet(uint8_t mask) { ieee488_atn = static_cast<uint8_t>(ieee488_atn | mask); }
void clr_atn_quiet(uint8_t mask) { ieee488_atn = static_cast<uint8_t>(ieee488_atn & mask); }

void emu_set_bus(uint8_t value) {
  ieee488_bus_emu = value;
  recompute_bus();
}
void cpu_set_bus(uint8_t value) {
  ieee488_bus_cpu = value;
  recompute_bus();
}
void drv0_set_bus(uint8_t value) {
  ieee488_bus_drv0 = value;
  recompute_bus();
}
void drv1_set_bus(uint8_t value) {
  ieee488_bus_drv1 = value;
  recompute_bus();
}

void ieee488_cpu_write_atn(int level, cpu_clock_t clock) {
  // Runs even if the level turns out not to change ATN; set_atn and clr_atn decide afterwards
  // whether there is an edge.
  ieee488_bus_catch_up(clock);
  if (level)
    set_atn(IEEE488_SOURCE_CPU);
  else
    clr_atn(static_cast<uint8_t>(~IEEE488_SOURCE_CPU));
}

// Switching raises no events for lines already low, so a listener hears only of changes made after
// the switch is on.
void ieee488_set_traps_enabled(int flag) { ieee488_traps_enabled = flag ? 1 : 0; }

const ieee488_drive_lines_t *ieee488_drive_lines_of(int unit_index) {
  return unit_index == 0 ? &drive0_lines : &drive1_lines;
}

void ieee488_drive_lines_fill(ieee488_drive_lines_t *lines, int unit_index) {
  *lines = *ieee488_drive_lines_of(unit_index);
}

void ieee488_bus_lines_init(void) {
  // Stored directly rather than through the clear calls, so no device hears an edge. The device
  // list and the trap switch keep their state.
  ieee488_eoi = ieee488_ndac = ieee488_nrfd = ieee488_dav = ieee488_atn = 0;
  ieee488_bus_emu = ieee488_bus_cpu = ieee488_bus_drv0 = ieee488_bus_drv1 = 0xff;
  ieee488_bus = 0xff;
}
