// Replay of the 1541 DOS idle loop; see driveidle.hpp.
#include "drive/driveidle.hpp"

#include <cstring>

#include "base/lib.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecpu.hpp"
#include "drive/drivemem.hpp"

bool drive_idle_replay_enabled = true;
unsigned long drive_idle_replays;

namespace {

// The pass: from the landing of the trapped jump to the jump itself.
constexpr uint32_t PASS_START = 0xebff;
constexpr uint32_t PASS_END = 0xec9b;
// The 1541's RAM; the stack page is part of it.
constexpr unsigned int RAM_SIZE = 0x800;
// The idle pass touches the chips twice (port B of VIA2 read, then written); a pass
// touching them more often is not worth recording.
constexpr int MAX_ACCESSES = 8;

struct access_t {
  cpu_clock_t offset;  // drive cycles after the pass started
  uint16_t addr;
  uint8_t value;
  uint8_t store;
  uint8_t rmw;
};

struct pass_t {
  mos6510_regs_t regs_before;
  mos6510_regs_t regs_after;  // PC on the trapped jump
  unsigned int opcode_info_after;
  cpu_clock_t cycles;  // up to the trapped jump, its fetch included
  access_t access[MAX_ACCESSES];
  int accesses;
  uint8_t ram_before[RAM_SIZE];
  uint8_t ram_after[RAM_SIZE];
};

}  // namespace

struct drive_idle_t {
  pass_t known;  // the last pass recorded whole
  bool known_valid;
  unsigned int known_generation;
  pass_t rec;  // the pass being recorded
  cpu_clock_t rec_start;
  bool rec_spoiled;
  // Accesses already made for real that the instruction loop is handed on its way through
  // the same pass again.
  access_t feed[MAX_ACCESSES];
  int feed_count;
  int feed_pos;
  bool wrapped;  // the chips' pages go through the wrappers below
};

namespace {

unsigned int generation = 1;

bool same_regs(const mos6510_regs_t &a, const mos6510_regs_t &b) {
  return a.a == b.a && a.x == b.x && a.y == b.y && a.sp == b.sp && a.p == b.p && a.n == b.n && a.z == b.z;
}

bool plain_read(drive_read_func_t f) { return f == drive_ram2k_read || f == drive_zp_read || f == drive_rom_read; }
bool plain_store(drive_store_func_t f) { return f == drive_ram2k_store || f == drive_zp_store || f == drive_store_ignore; }

void note(drive_unit_t *unit, uint16_t addr, uint8_t value, bool store) {
  drive_idle_t *ip = unit->cpu->idle;
  if (!unit->cpu->idle_recording) return;
  if (ip->rec.accesses == MAX_ACCESSES) {
    ip->rec_spoiled = true;
    return;
  }
  access_t &a = ip->rec.access[ip->rec.accesses++];
  a.offset = unit->cpu->ctx.clk - ip->rec_start;
  a.addr = addr;
  a.value = value;
  a.store = store ? 1 : 0;
  a.rmw = static_cast<uint8_t>(unit->cpu->ctx.rmw_active);
}

void unwrap(drive_unit_t *unit);

// The next fed access, when it is this one.
const access_t *fed(drive_unit_t *unit, uint16_t addr, bool store) {
  drive_idle_t *ip = unit->cpu->idle;
  if (ip->feed_pos >= ip->feed_count) return nullptr;
  const access_t *a = &ip->feed[ip->feed_pos];
  if (a->addr != addr || (a->store != 0) != store) {
    // The pass went another way than the one recorded: nothing more is fed.
    ip->feed_count = ip->feed_pos = 0;
    return nullptr;
  }
  ip->feed_pos++;
  return a;
}

void after_access(drive_unit_t *unit) {
  drive_idle_t *ip = unit->cpu->idle;
  if (ip->feed_pos >= ip->feed_count && !unit->cpu->idle_recording) unwrap(unit);
}

uint8_t wrapped_read(drive_unit_t *unit, uint16_t addr) {
  const access_t *a = fed(unit, addr, false);
  const uint8_t v = a ? a->value : unit->memory->read_normal_table[addr >> 8](unit, addr);
  note(unit, addr, v, false);
  after_access(unit);
  return v;
}

void wrapped_store(drive_unit_t *unit, uint16_t addr, uint8_t value) {
  if (!fed(unit, addr, true)) unit->memory->store_normal_table[addr >> 8](unit, addr, value);
  note(unit, addr, value, true);
  after_access(unit);
}

void wrap(drive_unit_t *unit) {
  drive_idle_t *ip = unit->cpu->idle;
  if (ip->wrapped) return;
  drivecpu_memory_t *m = unit->memory;
  for (unsigned int p = 0; p < DRIVECPU_PAGES; p++) {
    if (!plain_read(m->read_normal_table[p])) m->read_table[p] = wrapped_read;
    if (!plain_store(m->store_normal_table[p])) m->store_table[p] = wrapped_store;
  }
  ip->wrapped = true;
}

void unwrap(drive_unit_t *unit) {
  drive_idle_t *ip = unit->cpu->idle;
  if (!ip->wrapped) return;
  std::memcpy(unit->memory->read_table, unit->memory->read_normal_table, sizeof unit->memory->read_table);
  std::memcpy(unit->memory->store_table, unit->memory->store_normal_table, sizeof unit->memory->store_table);
  ip->wrapped = false;
}

// A pass can be recorded or replayed only where nothing else takes part in it.
bool pass_possible(drive_unit_t *unit) {
  drivecpu_state_t *cpu = unit->cpu;
  const mos6510_context_t &c = cpu->ctx;
  const drive_state_t *d = unit->drive;
  return drive_idle_replay_enabled && (c.regs.pc & 0xffff) == PASS_START && d->idle_method == DRIVE_IDLE_TRAP_IDLE &&
         (d->type == DRIVE_TYPE_1541 || d->type == DRIVE_TYPE_1541II) && !cpu->watching &&
         c.interrupts->pending == 0 && !cpu->stop_requested && c.clk < cpu->stop_clock && c.clk < c.alarms->next_clk;
}

void start_recording(drive_unit_t *unit) {
  drivecpu_state_t *cpu = unit->cpu;
  drive_idle_t *ip = cpu->idle;
  ip->rec.regs_before = cpu->ctx.regs;
  std::memcpy(ip->rec.ram_before, unit->memory->ram, RAM_SIZE);
  ip->rec.accesses = 0;
  ip->rec_start = cpu->ctx.clk;
  ip->rec_spoiled = false;
  cpu->idle_recording = true;
  wrap(unit);
}

// Replays the known pass; false when it does not apply here (cut set when it would, but
// something comes due before its end: recording it would be in vain). A replay that went
// astray hands the pass to the instruction loop with what was done fed to it.
bool replay(drive_unit_t *unit, bool &cut) {
  drivecpu_state_t *cpu = unit->cpu;
  drive_idle_t *ip = cpu->idle;
  mos6510_context_t &c = cpu->ctx;
  const pass_t &k = ip->known;
  if (!ip->known_valid || ip->known_generation != generation) return false;
  // The boundary before the trapped jump's fetch must come before anything due.
  const cpu_clock_t start = c.clk;
  const cpu_clock_t last_boundary = start + k.cycles - 2;
  if (!same_regs(c.regs, k.regs_before) || std::memcmp(unit->memory->ram, k.ram_before, RAM_SIZE) != 0) return false;
  if (last_boundary >= cpu->stop_clock || last_boundary >= c.alarms->next_clk) {
    cut = true;
    return false;
  }

  // Each access is made at its clock; from the first one that reads another value or
  // makes a chip ask for something, the instruction loop takes over.
  int done = 0;
  bool astray = false;
  while (done < k.accesses && !astray) {
    const access_t &a = k.access[done];
    access_t &f = ip->feed[done++];
    f = a;
    c.clk = start + a.offset;
    c.rmw_active = a.rmw;
    if (a.store) {
      unit->memory->store_normal_table[a.addr >> 8](unit, a.addr, a.value);
    } else {
      f.value = unit->memory->read_normal_table[a.addr >> 8](unit, a.addr);
      astray = f.value != a.value;
    }
    astray = astray || c.interrupts->pending != 0 || c.alarms->next_clk <= last_boundary || cpu->stop_requested;
  }
  c.rmw_active = 0;
  if (astray) {
    c.clk = start;
    ip->feed_count = done;
    ip->feed_pos = 0;
    start_recording(unit);
    return false;
  }
  std::memcpy(unit->memory->ram, k.ram_after, RAM_SIZE);
  c.regs = k.regs_after;
  c.opcode_info = k.opcode_info_after;
  c.clk = start + k.cycles;
  drive_idle_replays++;
  return true;
}

}  // namespace

void drive_idle_setup(drive_unit_t *unit) {
  unit->cpu->idle = static_cast<drive_idle_t *>(mem_calloc(1, sizeof(drive_idle_t)));
}

void drive_idle_teardown(drive_unit_t *unit) {
  mem_free(unit->cpu->idle);
  unit->cpu->idle = nullptr;
}

void drive_idle_forget_all(void) { generation++; }

void drive_idle_burst_start(drive_unit_t *unit) {
  drivecpu_state_t *cpu = unit->cpu;
  drive_idle_t *ip = cpu->idle;
  if (ip->feed_pos < ip->feed_count || cpu->idle_recording || !pass_possible(unit)) return;
  bool cut = false;
  // A replayed pass ends on the trapped jump, which may land before the burst's end.
  while (replay(unit, cut))
    if (drivecpu_idle_trap(unit) != 0 || !pass_possible(unit)) return;
  if (!cut && !cpu->idle_recording && ip->feed_pos >= ip->feed_count && pass_possible(unit)) start_recording(unit);
}

void drive_idle_pass_end(drive_unit_t *unit) {
  drivecpu_state_t *cpu = unit->cpu;
  drive_idle_t *ip = cpu->idle;
  if (!cpu->idle_recording) return;
  cpu->idle_recording = false;
  if ((cpu->ctx.regs.pc & 0xffff) == PASS_END && !ip->rec_spoiled && ip->feed_pos >= ip->feed_count) {
    ip->rec.regs_after = cpu->ctx.regs;
    ip->rec.opcode_info_after = cpu->ctx.opcode_info;
    ip->rec.cycles = cpu->ctx.clk - ip->rec_start;
    std::memcpy(ip->rec.ram_after, unit->memory->ram, RAM_SIZE);
    ip->known = ip->rec;
    ip->known_valid = true;
    ip->known_generation = generation;
  }
  if (ip->feed_pos >= ip->feed_count) unwrap(unit);
}

void drive_idle_drop(drive_unit_t *unit) {
  drive_idle_t *ip = unit->cpu->idle;
  if (!ip) return;
  unit->cpu->idle_recording = false;
  ip->feed_count = ip->feed_pos = 0;
  ip->known_valid = false;
  unwrap(unit);
}

void drive_idle_interrupted(drive_unit_t *unit) {
  drive_idle_t *ip = unit->cpu->idle;
  unit->cpu->idle_recording = false;
  if (ip->feed_pos >= ip->feed_count) unwrap(unit);
}
