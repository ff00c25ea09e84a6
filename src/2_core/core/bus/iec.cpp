// The serial bus: its lines, its devices and the computer's port operations; see iec.hpp.
#include "core/bus/iec.hpp"

namespace {

constexpr unsigned int DEVICES = 16;
// Each number may hold one device of each kind (a true drive and a line-level device).
constexpr unsigned int CAPACITY = 2 * DEVICES;

iec_bus_lines_t bus = {};
uint8_t last_atn = 0x10;

struct entry_t {
  unsigned int device;
  const iec_bus_device_t *record;
};

// The devices, true drives first, each kind by number: the order they are caught up in.
entry_t entries[CAPACITY];
unsigned int entry_count;

// Derived from the list whenever it changes.
int state[DEVICES];
const iec_bus_device_t *answering[DEVICES];
void (*catch_ups[CAPACITY])(cpu_clock_t);
unsigned int catch_up_count;
// The numbers whose device hears ATN or takes its lines from its port, in list order.
unsigned int listeners[CAPACITY];
unsigned int listener_count;

inline void catch_up_all(cpu_clock_t clock) {
  for (unsigned int i = 0; i < catch_up_count; i++) catch_ups[i](clock);
}

// True when ATN changed since the last write (which then takes it).
inline bool atn_changed() {
  const uint8_t atn = bus.computer_lines & 0x10;
  if (atn == last_atn) return false;
  last_atn = atn;
  return true;
}

// The device at the number hears the edge, if there was one, and takes its lines again.
inline void tell(unsigned int device, bool edge) {
  const iec_bus_device_t *r = answering[device];
  if (edge && r->atn_edge) r->atn_edge(device, last_atn == 0);
  if (r->lines)
    bus.device_lines[device] = r->lines(device, bus.device_port[device], static_cast<uint8_t>(bus.computer_lines & 0x10));
}

inline void write_one(unsigned int device, uint8_t byte, cpu_clock_t clock) {
  const iec_bus_device_t *r = answering[device];
  r->catch_up(clock);
  c64_bus_cpu_write(byte);
  tell(device, atn_changed());
  c64_bus_recompute();
}

bool before(const entry_t &a, const entry_t &b) {
  if (a.record->kind != b.record->kind) return a.record->kind < b.record->kind;
  return a.device < b.device;
}

void choose_operations() {
  bool any = false;
  bool others = false;
  for (unsigned int d = 4; d < 12; d++) {
    if (state[d] == BUS_DEVICE_NONE) continue;
    any = true;
    if (d != 8 && d != 9) others = true;
  }
  const int s8 = state[8];
  const int s9 = state[9];
  if (!any) {
    c64_bus_port = {.read = iec_bus_read_none, .write = iec_bus_write_none};
  } else if (!others && s8 == BUS_DEVICE_TRUE_DRIVE && s9 == BUS_DEVICE_NONE && answering[8]->catch_up) {
    c64_bus_port = {.read = iec_bus_read_unit8, .write = iec_bus_write_unit8};
  } else if (!others && s9 == BUS_DEVICE_TRUE_DRIVE && s8 == BUS_DEVICE_NONE && answering[9]->catch_up) {
    c64_bus_port = {.read = iec_bus_read_unit9, .write = iec_bus_write_unit9};
  } else {
    c64_bus_port = {.read = iec_bus_read_all, .write = iec_bus_write_all};
  }
}

void derive() {
  for (unsigned int d = 0; d < DEVICES; d++) {
    state[d] = BUS_DEVICE_NONE;
    answering[d] = nullptr;
  }
  for (unsigned int i = 0; i < entry_count; i++) {
    const entry_t &e = entries[i];
    if (state[e.device] == BUS_DEVICE_LINE_LEVEL) continue;
    state[e.device] = e.record->kind;
    answering[e.device] = e.record;
  }
  catch_up_count = 0;
  listener_count = 0;
  for (unsigned int i = 0; i < entry_count; i++) {
    const entry_t &e = entries[i];
    void (*f)(cpu_clock_t) = e.record->catch_up;
    bool known = f == nullptr;
    for (unsigned int k = 0; k < catch_up_count && !known; k++) known = catch_ups[k] == f;
    if (!known) catch_ups[catch_up_count++] = f;
    if (answering[e.device] == e.record && (e.record->atn_edge || e.record->lines)) listeners[listener_count++] = e.device;
  }
  choose_operations();
}

}  // namespace

c64_bus_port_t c64_bus_port = {.read = c64_bus_read_lines, .write = c64_bus_write_lines};

iec_bus_lines_t *c64_bus_lines(void) { return &bus; }

int iec_bus_attach(unsigned int device, const iec_bus_device_t *record) {
  if (device >= DEVICES || record == nullptr) return -1;
  for (unsigned int i = 0; i < entry_count; i++) {
    if (entries[i].device == device && entries[i].record == record) {
      derive();
      return 0;
    }
  }
  // A number holds one device of each kind: a second one of a kind takes the first's place.
  for (unsigned int i = 0; i < entry_count; i++) {
    if (entries[i].device != device || entries[i].record->kind != record->kind) continue;
    for (unsigned int k = i; k + 1 < entry_count; k++) entries[k] = entries[k + 1];
    entry_count--;
    break;
  }
  if (entry_count == CAPACITY) return -1;
  const entry_t added = {device, record};
  unsigned int at = entry_count;
  while (at > 0 && before(added, entries[at - 1])) {
    entries[at] = entries[at - 1];
    at--;
  }
  entries[at] = added;
  entry_count++;
  derive();
  return 0;
}

void iec_bus_detach(unsigned int device, const iec_bus_device_t *record) {
  for (unsigned int i = 0; i < entry_count; i++) {
    if (entries[i].device != device || entries[i].record != record) continue;
    for (unsigned int k = i; k + 1 < entry_count; k++) entries[k] = entries[k + 1];
    entry_count--;
    break;
  }
  derive();
}

int iec_bus_device_state(unsigned int device) { return device < DEVICES ? state[device] : BUS_DEVICE_NONE; }

// ---- The operation pairs

uint8_t c64_bus_read_lines(cpu_clock_t) { return bus.computer_view; }

void c64_bus_write_lines(uint8_t byte, cpu_clock_t) {
  bus.idle_latch = byte;
  c64_bus_cpu_write(byte);
  c64_bus_recompute();
}

// Nobody else on the bus: the computer reads its own CLK and DATA back. Its outputs are
// recorded as well, so that a device joining the bus later sees where they stand.
uint8_t iec_bus_read_none(cpu_clock_t) { return static_cast<uint8_t>((bus.idle_latch & 0x30) << 2); }
void iec_bus_write_none(uint8_t byte, cpu_clock_t clock) {
  c64_bus_write_lines(byte, clock);
  last_atn = bus.computer_lines & 0x10;
}

uint8_t iec_bus_read_unit8(cpu_clock_t clock) {
  answering[8]->catch_up(clock);
  return bus.computer_view;
}
uint8_t iec_bus_read_unit9(cpu_clock_t clock) {
  answering[9]->catch_up(clock);
  return bus.computer_view;
}
void iec_bus_write_unit8(uint8_t byte, cpu_clock_t clock) { write_one(8, byte, clock); }
void iec_bus_write_unit9(uint8_t byte, cpu_clock_t clock) { write_one(9, byte, clock); }

uint8_t iec_bus_read_all(cpu_clock_t clock) {
  catch_up_all(clock);
  return bus.computer_view;
}

void iec_bus_write_all(uint8_t byte, cpu_clock_t clock) {
  catch_up_all(clock);
  c64_bus_cpu_write(byte);
  const bool edge = atn_changed();
  for (unsigned int i = 0; i < listener_count; i++) tell(listeners[i], edge);
  c64_bus_recompute();
}

// ---- Lines

uint8_t iec_bus_read_drive_port(void) { return bus.drive_view; }
uint8_t c64_bus_drive_view(void) { return bus.drive_view; }

int iec_bus_set_device_lines(unsigned int device, uint8_t byte) {
  if (device >= DEVICES) return 0;
  bus.device_lines[device] = byte;
  c64_bus_recompute();
  return 1;
}

void c64_bus_cpu_write(uint8_t value) {
  bus.computer_lines = static_cast<uint8_t>(((value & 0x08) << 1) | ((value & 0x10) << 2) | ((value & 0x20) << 2));
}

void c64_bus_recompute(void) {
  uint8_t view = bus.computer_lines;
  for (int d = 4; d < 12; d++) view &= bus.device_lines[d];
  bus.computer_view = view;
  bus.drive_view = static_cast<uint8_t>(((view & 0x80) >> 7) | ((view & 0x40) >> 4) | ((bus.computer_lines & 0x10) << 3));
}

// A drive pulls DATA as its ATN acknowledge while its ATNA output (bit 4) disagrees with ATN.
void c64_bus_drive_write(uint8_t byte, int unit) {
  if (unit < 0 || unit > 3) return;
  int d = 8 + unit;
  bus.device_port[d] = byte;
  uint8_t line = static_cast<uint8_t>((byte & 0x08) << 3);
  if ((byte & 0x02) && ((byte & 0x10) == (bus.computer_lines & 0x10))) line |= 0x80;
  bus.device_lines[d] = line;
  c64_bus_recompute();
}

void c64_bus_lines_reset(void) {
  for (auto &l : bus.device_lines) l = 0xff;
  for (auto &p : bus.device_port) p = 0xff;
  bus.computer_lines = 0xff;
  bus.idle_latch = 0xff;
  c64_bus_recompute();
}

void iec_bus_lines_reset(void) {
  c64_bus_lines_reset();
  last_atn = 0x10;
}
