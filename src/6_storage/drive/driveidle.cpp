// Replay of the 1541 DOS idle loop; see driveidle.hpp.
#include "drive/driveidle.hpp"

#include <cstddef>
#include <cstring>

#include "base/lib.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecpu.hpp"
#include "drive/drivemem.hpp"

bool drive_idle_replay_enabled = true;
unsigned long drive_idle_replays;
unsigned long drive_idle_interrupt_replays;
unsigned long drive_idle_reruns;
unsigned long drive_idle_pauses;
unsigned long drive_idle_resumes;

namespace {

// The trapped jump that ends a stretch.
constexpr uint32_t PASS_END = 0xec9b;
// Its fetch: two cycles, as for every opcode $00.
constexpr cpu_clock_t TRAP_FETCH_CYCLES = 2;
// The 1541's RAM; the stack page is part of it.
constexpr unsigned int RAM_SIZE = 0x800;
constexpr unsigned int STACK = 0x100;
// The timer interrupt's stretch touches the chips about a dozen times, the pass alone
// twice; a stretch touching them more often is not worth recording.
constexpr int MAX_ACCESSES = 24;
// RAM bytes a stretch reads before it writes them, and RAM bytes it writes.
constexpr int MAX_RAM_BYTES = 192;
// Of them, those a replay looks at: the words the bytes read lie in, and the bytes written
// (a stretch with more is not kept).
constexpr int MAX_READ_WORDS = 48;
constexpr int MAX_STORES = 48;
// Interrupt sources a unit may have registered (its chips of every family), each with its
// two lines.
constexpr unsigned int MAX_SOURCES = INTERRUPT_LINE_BITS_SOURCES;
constexpr unsigned int LINE_BITS = INTERRUPT_LINE_NMI | INTERRUPT_LINE_IRQ;
// Stretches kept per unit: those from the loop's head (the pass alone and the pass with the
// timer interrupt, each as it starts after the other and after itself), and those from the
// entry of an interrupt taken inside the pass, one for each place the timer meets it.
constexpr int KNOWN_AT_HEAD = 8;
constexpr int KNOWN_AT_ENTRY = 184;
constexpr int KNOWN = KNOWN_AT_HEAD + KNOWN_AT_ENTRY;
// Recordings in a row that no replay followed after which fewer are tried: one in 2, 4, ...
// up to one in 64 chances.
constexpr int MISSES_BEFORE_BACKOFF = 4;
constexpr int MAX_BACKOFF = 6;
constexpr unsigned int LET_GO = INTERRUPT_FLAG_IRQ_LET_GO;
// The only requests a boundary inside a stretch may find pending. An interrupt sequence takes
// this many cycles, and the alarms due by its end run in the same boundary.
constexpr unsigned int LINE_FLAGS = INTERRUPT_FLAG_IRQ | INTERRUPT_FLAG_IRQ_LET_GO;
constexpr cpu_clock_t INTERRUPT_SEQUENCE_CYCLES = 7;
constexpr unsigned int INTERRUPT_SEQUENCE_PUSHES = 3;
// Boundaries and RAM writes a stretch may have for a replay to stop at any of them: the
// timer interrupt's stretch has about two hundred of each.
constexpr int MAX_POINTS = 384;
constexpr int MAX_LOGGED = 384;
// RAM bytes one instruction and the boundary before it write at most: an interrupt's three
// pushes, a BRK's three, a read-modify-write's two stores.
constexpr int MAX_RECENT = 12;

// What of the interrupt status decides what the CPU does next, clocks counted from the
// start of a stretch (wrapping below it).
struct lines_t {
  unsigned int pending;
  int irq_count;
  int nmi_count;
  cpu_clock_t irq_clk;
  cpu_clock_t irq_release_clk;
  cpu_clock_t nmi_clk;
  uint32_t lines;  // each source's two line bits, source 0 lowest
};

struct access_t {
  cpu_clock_t offset;  // drive cycles after the stretch started
  uint16_t addr;
  uint8_t value;
  uint8_t store;
  uint8_t rmw;
  // A read whose value the stretch never uses: the next instruction loads the register it
  // went to, and its flags, afresh.
  uint8_t unused;
  // The bits of the value a replay compares: none for a store or an unused read.
  uint8_t check;
  // The let-go flag just before the access: a boundary since the access before may have
  // looked at it and put it down.
  uint8_t let_go;
  lines_t after;  // the lines the access left
};

// An instruction boundary inside a stretch, before its services: the drive as the stretch
// left it there.
struct point_t {
  cpu_clock_t offset;
  mos6510_regs_t regs;
  unsigned int opcode_info;
  lines_t lines;
  uint16_t accesses;  // made before it
  uint16_t logged;    // RAM writes before it
  bool unused_value;  // a register holds a value read but not used: no replay stops here
};

struct logged_t {
  uint16_t at;
  uint8_t value;
};

struct ram_bytes_t {
  int count;
  uint16_t at[MAX_RAM_BYTES];
  uint8_t value[MAX_RAM_BYTES];
};

// The same bytes as aligned words of the RAM, each with the mask of the bytes that count:
// a check of a few words instead of a byte at a time.
struct ram_word_t {
  uint64_t mask;
  uint64_t value;
  uint16_t at;  // first byte of the word
};
struct ram_words_t {
  int count;
  ram_word_t word[MAX_READ_WORDS];
};

// A point's offset with this bit set: a register holds a value read but not used there.
constexpr uint32_t OFFSET_UNUSED_VALUE = 0x80000000u;

// What a whole replay looks at comes first and close together, the most of it in the
// lines its first bytes take: a pass is looked at once in a while, between long runs of
// everything else.
struct pass_t {
  bool valid;
  unsigned int generation;
  mos6510_regs_t regs_before;
  lines_t lines_before;
  mos6510_regs_t regs_after;  // PC on the trapped jump, not fetched yet
  unsigned int opcode_info_after;
  unsigned int let_go_after;
  cpu_clock_t cycles;  // up to the trapped jump's fetch
  int accesses;
  int points;
  int logged;
  unsigned long serial;  // tells a stretch from the one that took its slot
  int slot;              // its place in drive_idle_t::known, without a division by the record's size
  // From the loop's head with no line active, it leaves the registers, the lines and the
  // bytes it reads as it found them: replayed whole, it may start again as it is.
  bool repeats;
  // The bytes it writes with the values it left there, as words like read_words.
  ram_words_t write_words;
  // The RAM the stretch depends on, the bytes it reads before it writes them, as words.
  // Nothing else of the RAM can change what it does.
  ram_words_t read_words;
  access_t access[MAX_ACCESSES];
  // The offsets of the points below, with OFFSET_UNUSED_VALUE.
  uint32_t point_offset[MAX_POINTS];
  // The same bytes as they were recorded.
  ram_bytes_t reads;
  ram_bytes_t writes;
  // Every boundary of the stretch after its first instruction, and every RAM write in
  // order with the value it left, so that a replay can stop at any boundary.
  point_t point[MAX_POINTS];
  logged_t log[MAX_LOGGED];
};

// Marks of the RAM bytes while a stretch is recorded.
constexpr uint8_t READ_FIRST = 1;
constexpr uint8_t WRITTEN = 2;

}  // namespace

struct drive_idle_t {
  // What every burst and every replay looks at comes first, in the lines the record starts
  // with: between bursts the rest of the machine has run and pushed all of it out.
  //
  // A stretch that repeats, replayed whole at the end of the last burst: the next burst of
  // the same run, nothing having run in between, starts it again with the RAM as it left it.
  const pass_t *again;
  unsigned long again_serial;
  // A replay stopped by the burst's end (paused_* below).
  const pass_t *paused;
  // Recordings in a row that no replay followed, and chances let go since the last one.
  int misses;
  int skipped;
  // The slot of the stretch last found from the loop's head with no line active and with
  // one, and from an interrupt's entry.
  int hint[3];
  // Accesses fed to the instruction loop (feed below).
  int feed_count;
  int feed_pos;
  bool wrapped;  // the chips' pages (and while recording the RAM's) go through the wrappers below
  // The slots that hold a stretch, a bit each, the registers each starts from in one word,
  // and for one from an interrupt's entry the three bytes above the stack pointer there when
  // it reads them first (else 0): a search looks at these before it reaches into a stretch.
  // The slot last found for a hash of both.
  uint64_t live[(KNOWN + 63) / 64];
  uint64_t key[KNOWN];
  uint32_t stack_key[KNOWN];
  uint8_t guess[256];
  // Of each slot's stretch, when it was last replayed or kept, and its generation: a new
  // stretch's slot is chosen by these, which a look into every stretch would take far longer
  // to find (each lies in pages of its own, long out of the caches).
  unsigned long used[KNOWN];
  unsigned int generation_of[KNOWN];

  pass_t known[KNOWN];
  pass_t rec;     // the stretch being recorded
  cpu_clock_t rec_start;
  bool rec_spoiled;
  // While recording, every instruction boundary is served, so that each instruction is seen
  // before it runs: the chunk's stop clock is kept here and the CPU's is put just ahead.
  cpu_clock_t stop_clock;
  uint8_t sp_at_boundary;  // before the boundary's services: an interrupt taken pushes
  uint8_t mark[RAM_SIZE];
  // Accesses already made for real that the instruction loop is handed on its way through
  // the same stretch again, each with the lines it left (clocks from feed_base).
  access_t feed[MAX_ACCESSES];
  cpu_clock_t feed_base;
  // While recording: the RAM bytes written since the last boundary, logged at the next.
  uint16_t recent[MAX_RECENT];
  int recent_count;
  // The instruction about to run loads the accumulator from a chip, and the next one
  // loads it afresh; the access of such a read, while the boundary after it is to come.
  bool value_unused;
  int unused_access;
  // A replay stopped by the burst's end: the stretch (paused above), the boundary it stopped
  // at and the RAM bytes the stretch reads or writes as it left them (nothing else of the RAM
  // can change what the rest of it does), for the next burst to go on from there.
  unsigned long paused_serial;
  int paused_at;
  cpu_clock_t paused_start;
  uint64_t paused_reads[MAX_READ_WORDS];  // by the stretch's read_words and write_words
  uint64_t paused_writes[MAX_READ_WORDS];
};

namespace {

unsigned int generation = 1;
unsigned long serials;

static_assert(KNOWN < 256, "a slot number and one more in a byte of drive_idle_t::guess");

// The three bytes above the stack pointer, with a bit that no stretch's 0 has.
OKRA_MOS6510_INLINE inline uint32_t stack_bytes(const uint8_t *ram, uint8_t sp) {
  return 0x1000000u | ram[STACK + static_cast<uint8_t>(sp + 1)] | ram[STACK + static_cast<uint8_t>(sp + 2)] << 8 |
         ram[STACK + static_cast<uint8_t>(sp + 3)] << 16;
}

OKRA_MOS6510_INLINE inline unsigned int guess_index(uint64_t key, uint32_t stack) {
  const uint64_t h = (key ^ stack) * 0x9e3779b97f4a7c15ull;
  return static_cast<unsigned int>(h >> 56);
}

// The registers in one word, the PC's low byte with them: equal registers give equal words.
OKRA_MOS6510_INLINE inline uint64_t regs_key(const mos6510_regs_t &r) {
  return uint64_t{r.a} | uint64_t{r.x} << 8 | uint64_t{r.y} << 16 | uint64_t{r.sp} << 24 | uint64_t{r.p} << 32 |
         uint64_t{r.n} << 40 | uint64_t{r.z} << 48 | uint64_t{r.pc & 0xff} << 56;
}

OKRA_MOS6510_INLINE inline bool same_regs(const mos6510_regs_t &a, const mos6510_regs_t &b) {
  return a.a == b.a && a.x == b.x && a.y == b.y && a.sp == b.sp && a.p == b.p && a.n == b.n && a.z == b.z;
}

OKRA_MOS6510_INLINE inline lines_t take_lines(const interrupt_status_t *st, cpu_clock_t base) {
  lines_t l{};
  l.pending = st->pending;
  l.irq_count = st->irq_count;
  l.nmi_count = st->nmi_count;
  l.irq_clk = st->irq_clk - base;
  l.irq_release_clk = st->irq_release_clk - base;
  l.nmi_clk = st->nmi_clk - base;
  l.lines = st->line_bits;
  return l;
}

// A line that became active (or was let go) this long before the start of a stretch is due
// (or out of view) at every boundary of it, whenever exactly that was. Far older clocks, which
// wrap, are compared as they are.
constexpr int32_t LONG_BEFORE = -8;
constexpr int32_t WRAP_LIMIT = -(1 << 30);
OKRA_MOS6510_INLINE inline bool same_clock(cpu_clock_t a, cpu_clock_t b) {
  const int32_t sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
  return a == b || (sa <= LONG_BEFORE && sa > WRAP_LIMIT && sb <= LONG_BEFORE && sb > WRAP_LIMIT);
}

// The same lines, clocks compared where a pending flag makes them count.
OKRA_MOS6510_INLINE inline bool same_lines(const lines_t &a, const lines_t &b) {
  if (a.pending != b.pending || a.irq_count != b.irq_count || a.nmi_count != b.nmi_count) return false;
  if ((a.pending & (INTERRUPT_FLAG_IRQ | LET_GO)) && !same_clock(a.irq_clk, b.irq_clk)) return false;
  if ((a.pending & LET_GO) && !same_clock(a.irq_release_clk, b.irq_release_clk)) return false;
  if ((a.pending & INTERRUPT_FLAG_NMI) && !same_clock(a.nmi_clk, b.nmi_clk)) return false;
  return a.lines == b.lines;
}

// The lines of the status (clocks from base) are the recorded ones, as same_lines compares
// them.
OKRA_MOS6510_INLINE inline bool lines_are(const interrupt_status_t *st, cpu_clock_t base, const lines_t &rec) {
  const unsigned int pending = st->pending;
  if ((pending ^ rec.pending) | static_cast<unsigned int>(st->irq_count ^ rec.irq_count) |
      static_cast<unsigned int>(st->nmi_count ^ rec.nmi_count) | (st->line_bits ^ rec.lines))
    return false;
  // Mostly no line is active: no clock counts.
  if (!(pending & (INTERRUPT_FLAG_IRQ | LET_GO | INTERRUPT_FLAG_NMI))) return true;
  if ((pending & (INTERRUPT_FLAG_IRQ | LET_GO)) && !same_clock(st->irq_clk - base, rec.irq_clk)) return false;
  if ((pending & LET_GO) && !same_clock(st->irq_release_clk - base, rec.irq_release_clk)) return false;
  if ((pending & INTERRUPT_FLAG_NMI) && !same_clock(st->nmi_clk - base, rec.nmi_clk)) return false;
  return true;
}

void put_lines(interrupt_status_t *st, const lines_t &l, cpu_clock_t base) {
  st->pending = l.pending;
  st->irq_count = l.irq_count;
  st->nmi_count = l.nmi_count;
  st->irq_clk = base + l.irq_clk;
  st->irq_release_clk = base + l.irq_release_clk;
  st->nmi_clk = base + l.nmi_clk;
  for (unsigned int i = 0; i < st->num_sources; i++) st->lines[i] = (l.lines >> (2 * i)) & LINE_BITS;
  st->line_bits = l.lines;
}

void set_let_go(interrupt_status_t *st, unsigned int let_go) { st->pending = (st->pending & ~LET_GO) | let_go; }

bool feeding(const drive_idle_t *ip) { return ip->feed_pos < ip->feed_count; }

OKRA_MOS6510_INLINE inline uint64_t ram_word(const uint8_t *ram, unsigned int at) {
  uint64_t w;
  std::memcpy(&w, ram + at, sizeof w);
  return w;
}

bool ram_matches(const uint8_t *ram, const ram_words_t &b) {
  uint64_t differ = 0;
  for (int i = 0; i < b.count; i++) differ |= (ram_word(ram, b.word[i].at) ^ b.word[i].value) & b.word[i].mask;
  return differ == 0;
}

// The bytes of the words put in the RAM, the others of each word left as they are.
void store_words(uint8_t *ram, const ram_words_t &b) {
  const int count = b.count;
  for (int i = 0; i < count; i++) {
    const ram_word_t &w = b.word[i];
    const uint64_t v = (ram_word(ram, w.at) & ~w.mask) | w.value;
    std::memcpy(ram + w.at, &v, sizeof v);
  }
}

// The bytes of the words as the RAM holds them now, and whether it still does.
void take_words(const uint8_t *ram, const ram_words_t &b, uint64_t *into) {
  for (int i = 0; i < b.count; i++) into[i] = ram_word(ram, b.word[i].at) & b.word[i].mask;
}
bool words_are(const uint8_t *ram, const ram_words_t &b, const uint64_t *taken) {
  uint64_t differ = 0;
  for (int i = 0; i < b.count; i++) differ |= (ram_word(ram, b.word[i].at) & b.word[i].mask) ^ taken[i];
  return differ == 0;
}

// The words of the bytes, in the order of their addresses; false when they are too many.
bool make_words(const ram_bytes_t &b, ram_words_t &w) {
  w.count = 0;
  uint8_t seen[RAM_SIZE / 8] = {};
  for (int i = 0; i < b.count; i++) seen[b.at[i] / 8] = 1;
  int slot[RAM_SIZE / 8];
  for (unsigned int j = 0; j < RAM_SIZE / 8; j++)
    if (seen[j]) {
      if (w.count == MAX_READ_WORDS) return false;
      slot[j] = w.count;
      w.word[w.count++] = {0, 0, static_cast<uint16_t>(j * 8)};
    }
  for (int i = 0; i < b.count; i++) {
    ram_word_t &x = w.word[slot[b.at[i] / 8]];
    uint64_t byte_mask = 0, byte_value = 0;
    // The byte's place in the word as it lies in memory.
    uint8_t m[8] = {}, v[8] = {};
    m[b.at[i] % 8] = 0xff;
    v[b.at[i] % 8] = b.value[i];
    std::memcpy(&byte_mask, m, sizeof byte_mask);
    std::memcpy(&byte_value, v, sizeof byte_value);
    x.mask |= byte_mask;
    x.value |= byte_value;
  }
  return true;
}

bool is_live(const drive_idle_t *ip, int slot) { return (ip->live[slot / 64] >> (slot % 64)) & 1; }

// What drive_idle_t::stack_key holds for a stretch from an interrupt's entry: the three bytes
// above its stack pointer when it reads all of them before it writes them, else 0.
uint32_t recorded_stack_key(const pass_t &r) {
  uint32_t v = 0x1000000u;
  for (int n = 1; n <= 3; n++) {
    const unsigned int at = STACK + static_cast<uint8_t>(r.regs_before.sp + n);
    int i = 0;
    while (i < r.reads.count && r.reads.at[i] != at) i++;
    if (i == r.reads.count) return 0;
    v |= static_cast<uint32_t>(r.reads.value[i]) << (8 * (n - 1));
  }
  return v;
}

bool same_ram_bytes(const ram_bytes_t &a, const ram_bytes_t &b) {
  return a.count == b.count && std::memcmp(a.at, b.at, a.count * sizeof a.at[0]) == 0 &&
         std::memcmp(a.value, b.value, a.count) == 0;
}

// ---- What a recorded stretch does with the RAM

void add_byte(drive_idle_t *ip, ram_bytes_t &b, unsigned int at, uint8_t value) {
  if (b.count == MAX_RAM_BYTES) {
    ip->rec_spoiled = true;
    return;
  }
  b.at[b.count] = static_cast<uint16_t>(at);
  b.value[b.count++] = value;
}

void ram_read(drive_unit_t *unit, unsigned int at) {
  drive_idle_t *ip = unit->cpu->idle;
  if (ip->mark[at] != 0) return;
  ip->mark[at] = READ_FIRST;
  add_byte(ip, ip->rec.reads, at, unit->memory->ram[at]);
}

void ram_written(drive_unit_t *unit, unsigned int at) {
  drive_idle_t *ip = unit->cpu->idle;
  if (ip->recent_count == MAX_RECENT)
    ip->rec_spoiled = true;
  else
    ip->recent[ip->recent_count++] = static_cast<uint16_t>(at);
  if (ip->mark[at] & WRITTEN) return;
  ip->mark[at] |= WRITTEN;
  add_byte(ip, ip->rec.writes, at, 0);  // the value is the one left at the end
}

unsigned int stack_byte(uint8_t sp, int from_sp) { return STACK + static_cast<uint8_t>(sp + from_sp); }

// The stack bytes the instruction at PC pulls or pushes, which the core reaches straight in
// RAM. Code outside the ROM's fetch window is not recorded: its bytes are RAM the stretch
// would depend on.
void see_instruction(drive_unit_t *unit) {
  drive_idle_t *ip = unit->cpu->idle;
  const mos6510_context_t &c = unit->cpu->ctx;
  const uint32_t pc = c.regs.pc & 0xffff;
  if (pc < 0x2000 || static_cast<int>(pc) >= c.fetch_limit) {
    ip->rec_spoiled = true;
    return;
  }
  const uint8_t sp = c.regs.sp;
  ip->value_unused = false;
  const uint8_t op = c.fetch_base[pc];
  const int length = op == 0xad ? 3 : op == 0xa5 ? 2 : 0;  // LDA absolute, zero page
  if (length != 0 && static_cast<int>(pc) + length < c.fetch_limit) {
    switch (c.fetch_base[pc + length]) {
      case 0xa9: case 0xa5: case 0xb5: case 0xad: case 0xbd: case 0xb9: case 0xa1: case 0xb1:  // LDA
      case 0x68:  // PLA
      case 0x8a:  // TXA
      case 0x98:  // TYA
        ip->value_unused = true;
        break;
      default:
        break;
    }
  }
  switch (op) {
    case 0x08:  // PHP
    case 0x48:  // PHA
      ram_written(unit, stack_byte(sp, 0));
      break;
    case 0x20:  // JSR
      ram_written(unit, stack_byte(sp, 0));
      ram_written(unit, stack_byte(sp, -1));
      break;
    case 0x00:  // BRK, unless it is the trap that ends the stretch, which pushes nothing
      if (pc == PASS_END) break;
      ram_written(unit, stack_byte(sp, 0));
      ram_written(unit, stack_byte(sp, -1));
      ram_written(unit, stack_byte(sp, -2));
      break;
    case 0x28:  // PLP
    case 0x68:  // PLA
      ram_read(unit, stack_byte(sp, 1));
      break;
    case 0x60:  // RTS
      ram_read(unit, stack_byte(sp, 1));
      ram_read(unit, stack_byte(sp, 2));
      break;
    case 0x40:  // RTI
      ram_read(unit, stack_byte(sp, 1));
      ram_read(unit, stack_byte(sp, 2));
      ram_read(unit, stack_byte(sp, 3));
      break;
    default:
      break;
  }
}

uint8_t tracked_ram2k_read(drive_unit_t *unit, uint16_t addr) {
  ram_read(unit, addr & 0x7ff);
  return drive_ram2k_read(unit, addr);
}
void tracked_ram2k_store(drive_unit_t *unit, uint16_t addr, uint8_t value) {
  drive_ram2k_store(unit, addr, value);
  ram_written(unit, addr & 0x7ff);
}
uint8_t tracked_zp_read(drive_unit_t *unit, uint16_t addr) {
  ram_read(unit, addr & 0xff);
  return drive_zp_read(unit, addr);
}
void tracked_zp_store(drive_unit_t *unit, uint16_t addr, uint8_t value) {
  drive_zp_store(unit, addr, value);
  ram_written(unit, addr & 0xff);
}

// Every instruction boundary is served from the next one on (any instruction takes two
// cycles or more).
void see_every_boundary(drive_unit_t *unit) { unit->cpu->stop_clock = unit->cpu->ctx.clk + 1; }

void end_recording(drive_unit_t *unit) {
  drivecpu_state_t *cpu = unit->cpu;
  cpu->idle_recording = false;
  cpu->stop_clock = cpu->idle->stop_clock;
}

// A boundary inside the recorded stretch, before its services: the writes since the last
// one logged with their values, and the drive as it is here.
void add_point(drive_unit_t *unit) {
  drive_idle_t *ip = unit->cpu->idle;
  pass_t &r = ip->rec;
  const uint8_t *ram = unit->memory->ram;
  if (r.points == MAX_POINTS || r.logged + ip->recent_count > MAX_LOGGED) {
    ip->rec_spoiled = true;
    return;
  }
  for (int i = 0; i < ip->recent_count; i++) r.log[r.logged++] = {ip->recent[i], ram[ip->recent[i]]};
  ip->recent_count = 0;
  const mos6510_context_t &c = unit->cpu->ctx;
  point_t &p = r.point[r.points++];
  p.offset = c.clk - ip->rec_start;
  p.regs = c.regs;
  p.opcode_info = c.opcode_info;
  p.lines = take_lines(c.interrupts, ip->rec_start);
  p.accesses = static_cast<uint16_t>(r.accesses);
  p.logged = static_cast<uint16_t>(r.logged);
  p.unused_value = ip->unused_access >= 0;
}

// ---- The chips' accesses

bool plain_read(drive_read_func_t f) { return f == drive_ram2k_read || f == drive_zp_read || f == drive_rom_read; }
bool plain_store(drive_store_func_t f) { return f == drive_ram2k_store || f == drive_zp_store || f == drive_store_ignore; }

void note(drive_unit_t *unit, uint16_t addr, uint8_t value, bool store, unsigned int let_go) {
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
  a.let_go = static_cast<uint8_t>(let_go);
  a.after = take_lines(unit->cpu->ctx.interrupts, ip->rec_start);
  a.unused = !store && ip->value_unused;
  if (a.unused) ip->unused_access = ip->rec.accesses - 1;
}

void rewrap(drive_unit_t *unit);

// The next fed access, when it is this one; the lines become those it left.
const access_t *fed(drive_unit_t *unit, uint16_t addr, bool store) {
  drive_idle_t *ip = unit->cpu->idle;
  if (!feeding(ip)) return nullptr;
  const access_t *a = &ip->feed[ip->feed_pos];
  if (a->addr != addr || (a->store != 0) != store) {
    // The stretch went another way than the one recorded: nothing more is fed.
    ip->feed_count = ip->feed_pos = 0;
    return nullptr;
  }
  ip->feed_pos++;
  put_lines(unit->cpu->ctx.interrupts, a->after, ip->feed_base);
  return a;
}

void after_access(drive_unit_t *unit) {
  if (!feeding(unit->cpu->idle) && !unit->cpu->idle_recording) rewrap(unit);
}

uint8_t wrapped_read(drive_unit_t *unit, uint16_t addr) {
  const unsigned int let_go = unit->cpu->ctx.interrupts->pending & LET_GO;
  const access_t *a = fed(unit, addr, false);
  const uint8_t v = a ? a->value : unit->memory->read_normal_table[addr >> 8](unit, addr);
  note(unit, addr, v, false, let_go);
  after_access(unit);
  return v;
}

void wrapped_store(drive_unit_t *unit, uint16_t addr, uint8_t value) {
  const unsigned int let_go = unit->cpu->ctx.interrupts->pending & LET_GO;
  if (!fed(unit, addr, true)) unit->memory->store_normal_table[addr >> 8](unit, addr, value);
  note(unit, addr, value, true, let_go);
  after_access(unit);
}

// The page tables as recording and feeding need them now: the chips' pages wrapped while
// either goes on, the RAM's tracked while recording.
void rewrap(drive_unit_t *unit) {
  drive_idle_t *ip = unit->cpu->idle;
  drivecpu_memory_t *m = unit->memory;
  const bool recording = unit->cpu->idle_recording;
  if (ip->wrapped || recording || feeding(ip)) {
    std::memcpy(m->read_table, m->read_normal_table, sizeof m->read_table);
    std::memcpy(m->store_table, m->store_normal_table, sizeof m->store_table);
    ip->wrapped = false;
  }
  if (!recording && !feeding(ip)) return;
  for (unsigned int p = 0; p < DRIVECPU_PAGES; p++) {
    const drive_read_func_t r = m->read_normal_table[p];
    const drive_store_func_t s = m->store_normal_table[p];
    if (!plain_read(r))
      m->read_table[p] = wrapped_read;
    else if (recording && r == drive_ram2k_read)
      m->read_table[p] = tracked_ram2k_read;
    else if (recording && r == drive_zp_read)
      m->read_table[p] = tracked_zp_read;
    if (!plain_store(s))
      m->store_table[p] = wrapped_store;
    else if (recording && s == drive_ram2k_store)
      m->store_table[p] = tracked_ram2k_store;
    else if (recording && s == drive_zp_store)
      m->store_table[p] = tracked_zp_store;
  }
  ip->wrapped = true;
}

// ---- Recording and replaying

// A stretch can be recorded or replayed only where nothing else takes part in it: at the
// loop's head or, with `entered`, where an interrupt was just taken.
// What a replay needs wherever in a stretch it starts.
bool replay_allowed(const drive_unit_t *unit) {
  const drivecpu_state_t *cpu = unit->cpu;
  const mos6510_context_t &c = cpu->ctx;
  const drive_state_t *d = unit->drive;
  // The burst's end and the next alarm first: after a replay they are what stops the next.
  return c.clk < cpu->stop_clock && c.clk < c.alarms->next_clk && drive_idle_replay_enabled &&
         d->idle_method == DRIVE_IDLE_TRAP_IDLE && (d->type == DRIVE_TYPE_1541 || d->type == DRIVE_TYPE_1541II) &&
         !cpu->watching && !cpu->stop_requested && !cpu->idle_recording && !feeding(cpu->idle) &&
         (c.interrupts->pending & ~LINE_FLAGS) == 0 && c.interrupts->num_sources <= MAX_SOURCES;
}

bool stretch_possible(drive_unit_t *unit, bool entered) {
  return (entered || (unit->cpu->ctx.regs.pc & 0xffff) == DRIVE_IDLE_PASS_START) && replay_allowed(unit);
}

// At the start of a burst the first boundary has nothing to serve only with no line active.
bool burst_stretch_possible(drive_unit_t *unit) {
  return stretch_possible(unit, false) && unit->cpu->ctx.interrupts->pending == 0;
}

[[gnu::cold]] [[gnu::noinline]] void start_recording(drive_unit_t *unit) {
  drivecpu_state_t *cpu = unit->cpu;
  drive_idle_t *ip = cpu->idle;
  ip->rec.regs_before = cpu->ctx.regs;
  ip->rec.lines_before = take_lines(cpu->ctx.interrupts, cpu->ctx.clk);
  ip->rec.reads.count = ip->rec.writes.count = 0;
  std::memset(ip->mark, 0, sizeof ip->mark);
  ip->rec.accesses = 0;
  ip->rec.points = ip->rec.logged = 0;
  ip->recent_count = 0;
  ip->unused_access = -1;
  ip->rec_start = cpu->ctx.clk;
  ip->rec_spoiled = false;
  ip->stop_clock = cpu->stop_clock;
  cpu->idle_recording = true;
  rewrap(unit);
  // The first instruction comes without a boundary before it.
  see_instruction(unit);
  see_every_boundary(unit);
}

// The next chance to record, unless recordings have been in vain lately.
bool record_now(drive_idle_t *ip) {
  if (ip->misses < MISSES_BEFORE_BACKOFF) return true;
  const int shift = ip->misses - MISSES_BEFORE_BACKOFF + 1;
  if (++ip->skipped < (1 << (shift < MAX_BACKOFF ? shift : MAX_BACKOFF))) return false;
  ip->skipped = 0;
  return true;
}

// The slots of the stretches starting at PC.
struct slots_t {
  int first, end;
};
slots_t slots_for(uint32_t pc) {
  if ((pc & 0xffff) == DRIVE_IDLE_PASS_START) return {0, KNOWN_AT_HEAD};
  return {KNOWN_AT_HEAD, KNOWN};
}

pass_t *find(drive_unit_t *unit, const lines_t &now) {
  drive_idle_t *ip = unit->cpu->idle;
  const mos6510_regs_t &r = unit->cpu->ctx.regs;
  const slots_t s = slots_for(r.pc);
  // Only after may_fit: its key holds the registers, PC's high byte aside.
  auto fits = [&](const pass_t &k) {
    return k.valid && k.generation == generation && k.regs_before.pc == r.pc && same_lines(now, k.lines_before) &&
           ram_matches(unit->memory->ram, k.read_words);
  };
  // A stretch that fits has the key of its slot: the slots that start otherwise are passed
  // over without a look into their stretches, which lie far apart, out of the caches.
  const uint64_t key = regs_key(r);
  const uint32_t stack = s.first != 0 ? stack_bytes(unit->memory->ram, r.sp) : 0;
  auto may_fit = [&](int i) { return ip->key[i] == key && (ip->stack_key[i] == 0 || ip->stack_key[i] == stack); };
  // Mostly the one found last time (from an interrupt's entry seldom: the timer meets the
  // pass elsewhere each time).
  int &hint = ip->hint[s.first != 0 ? 2 : now.pending != 0 ? 1 : 0];
  if (hint >= s.first && hint < s.end && may_fit(hint) && fits(ip->known[hint])) return &ip->known[hint];
  // Then the one last found for these registers and stack bytes, then the others in the order
  // of their slots.
  uint8_t &guess = ip->guess[guess_index(key, stack)];
  const int g = guess - 1;
  if (g >= s.first && g < s.end && g != hint && is_live(ip, g) && may_fit(g) && fits(ip->known[g])) {
    hint = g;
    return &ip->known[g];
  }
  for (int w = s.first / 64; w * 64 < s.end; w++) {
    for (uint64_t left = ip->live[w]; left != 0; left &= left - 1) {
      const int i = w * 64 + __builtin_ctzll(left);
      if (i < s.first || i >= s.end || i == hint || i == g || !may_fit(i) || !fits(ip->known[i])) continue;
      hint = i;
      guess = static_cast<uint8_t>(i + 1);
      return &ip->known[i];
    }
  }
  return nullptr;
}

// What pass_t::repeats says of a stretch just recorded.
bool repeats(const pass_t &r) {
  const lines_t &before = r.lines_before;
  if ((r.regs_before.pc & 0xffff) != DRIVE_IDLE_PASS_START || before.pending != 0 ||
      !same_regs(r.regs_after, r.regs_before))
    return false;
  // The lines the last access left, the let-go flag as the stretch ended.
  lines_t after = r.accesses > 0 ? r.access[r.accesses - 1].after : before;
  after.pending = (after.pending & ~LET_GO) | r.let_go_after;
  if (!same_lines(after, before)) return false;
  // A byte it reads and then writes gets the value it read back.
  for (int i = 0; i < r.reads.count; i++)
    for (int j = 0; j < r.writes.count; j++)
      if (r.writes.at[j] == r.reads.at[i] && r.writes.value[j] != r.reads.value[i]) return false;
  return true;
}

void copy_words(ram_words_t &to, const ram_words_t &from) {
  to.count = from.count;
  std::memcpy(to.word, from.word, from.count * sizeof from.word[0]);
}

void copy_bytes(ram_bytes_t &to, const ram_bytes_t &from) {
  to.count = from.count;
  std::memcpy(to.at, from.at, from.count * sizeof from.at[0]);
  std::memcpy(to.value, from.value, from.count * sizeof from.value[0]);
}

// A stretch into a slot: what it holds, not the whole of every array (most of a record is
// room that a stretch leaves unused, and a slot's pages may never have been touched yet).
// Nothing reads an array of a stretch past its count.
void copy_stretch(pass_t &to, const pass_t &from) {
  std::memcpy(&to, &from, offsetof(pass_t, write_words));
  copy_words(to.write_words, from.write_words);
  copy_words(to.read_words, from.read_words);
  std::memcpy(to.access, from.access, from.accesses * sizeof from.access[0]);
  std::memcpy(to.point_offset, from.point_offset, from.points * sizeof from.point_offset[0]);
  copy_bytes(to.reads, from.reads);
  copy_bytes(to.writes, from.writes);
  std::memcpy(to.point, from.point, from.points * sizeof from.point[0]);
  std::memcpy(to.log, from.log, from.logged * sizeof from.log[0]);
}

// The recording just ended becomes a known stretch, in place of one that started the same.
void keep(drive_unit_t *unit) {
  drive_idle_t *ip = unit->cpu->idle;
  pass_t &r = ip->rec;
  for (int i = 0; i < r.writes.count; i++) r.writes.value[i] = unit->memory->ram[r.writes.at[i]];
  if (!make_words(r.reads, r.read_words) || r.writes.count > MAX_STORES || !make_words(r.writes, r.write_words)) return;
  r.repeats = repeats(r);
  for (int i = 0; i < r.accesses; i++) r.access[i].check = r.access[i].store || r.access[i].unused ? 0 : 0xff;
  for (int i = 0; i < r.points; i++)
    r.point_offset[i] = r.point[i].offset | (r.point[i].unused_value ? OFFSET_UNUSED_VALUE : 0);
  r.valid = true;
  r.generation = generation;
  r.serial = ++serials;
  const slots_t s = slots_for(r.regs_before.pc);
  const uint64_t key = regs_key(r.regs_before);
  const uint32_t stack = s.first != 0 ? recorded_stack_key(r) : 0;
  int slot = -1;
  for (int i = s.first; i < s.end && slot < 0; i++) {
    if (!is_live(ip, i) || ip->key[i] != key || ip->stack_key[i] != stack) continue;
    const pass_t &k = ip->known[i];
    if (k.valid && k.generation == generation && k.regs_before.pc == r.regs_before.pc &&
        same_regs(k.regs_before, r.regs_before) && same_lines(k.lines_before, r.lines_before) &&
        same_ram_bytes(k.reads, r.reads))
      slot = i;
  }
  // Else the one replayed longest ago: the stretches of every pass must not be pushed out by
  // a run of new ones.
  for (int i = s.first; i < s.end && slot < 0; i++)
    if (!is_live(ip, i) || ip->generation_of[i] != generation) slot = i;
  if (slot < 0) {
    slot = s.first;
    for (int i = s.first + 1; i < s.end; i++)
      if (ip->used[i] < ip->used[slot]) slot = i;
  }
  copy_stretch(ip->known[slot], r);
  ip->known[slot].slot = slot;
  ip->used[slot] = ++serials;
  ip->generation_of[slot] = generation;
  ip->key[slot] = key;
  ip->stack_key[slot] = stack;
  ip->live[slot / 64] |= uint64_t{1} << (slot % 64);
}

enum class outcome { none, done, paused };

void mark_used(drive_idle_t *ip, const pass_t *k) { ip->used[k->slot] = ++serials; }

// The first boundary of k after point `from` (-1: its start) that the burst's end or an
// alarm reaches, the alarm counted after an interrupt sequence there; -1 when the stretch
// ends before both.
int cut_point(const drivecpu_state_t *cpu, const pass_t *k, cpu_clock_t start, int from) {
  const cpu_clock_t stop = cpu->stop_clock, alarm = cpu->ctx.alarms->next_clk;
  const cpu_clock_t end = start + k->cycles;
  if (end < stop && end < alarm) return -1;
  // The offsets grow: the first point at or past the earlier of the two limits.
  const int64_t by_stop = static_cast<int64_t>(stop) - start;
  const int64_t by_alarm = static_cast<int64_t>(alarm) - start - INTERRUPT_SEQUENCE_CYCLES;
  const int64_t limit = by_stop < by_alarm ? by_stop : by_alarm;
  int lo = from + 1, hi = k->points;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (static_cast<int64_t>(k->point_offset[mid] & ~OFFSET_UNUSED_VALUE) >= limit)
      hi = mid;
    else
      lo = mid + 1;
  }
  if (lo == k->points) return -2;  // not recorded: no replay
  int j = lo;
  while (j > from && (k->point_offset[j] & OFFSET_UNUSED_VALUE)) j--;
  return j;
}

// What a replay made of the accesses up to where it went astray (the one that did last):
// the value each read gave and the clocks of the lines each access left. Kept for every
// access, as plain stores: cheaper than looking whether the access moved them.
struct replay_log_t {
  uint8_t got[MAX_ACCESSES];
  cpu_clock_t irq[MAX_ACCESSES], release[MAX_ACCESSES], nmi[MAX_ACCESSES];
  int done;
  bool lines_taken;
};

// Makes the accesses [first, last) of k started at `start`, each at its clock, as long as each
// reads the value recorded and leaves the lines recorded and no alarm comes due by `clear`.
// The number made, or -1 when one went astray (the log then holds what was done up to it).
// Only what may differ from the record is kept, on the stack, for the feed.
OKRA_MOS6510_INLINE inline int make_accesses(drive_unit_t *unit, const pass_t *k, cpu_clock_t start, int first,
                                              int last, cpu_clock_t clear, replay_log_t &log) {
  drivecpu_state_t *const cpu = unit->cpu;
  mos6510_context_t &c = cpu->ctx;
  // None of these records moves while the stretch runs.
  interrupt_status_t *const st = c.interrupts;
  const alarm_context_t *const alarms = c.alarms;
  drivecpu_memory_t *const m = unit->memory;
  const access_t *a = k->access + first;
  const access_t *const end = k->access + last;
  for (int i = 0; a != end; i++) {
    c.clk = start + a->offset;
    c.rmw_active = a->rmw;
    st->pending = (st->pending & ~LET_GO) | a->let_go;
    uint8_t value = a->value;
    if (a->store)
      m->store_normal_table[a->addr >> 8](unit, a->addr, value);
    else
      value = m->read_normal_table[a->addr >> 8](unit, a->addr);
    log.got[i] = value;
    log.irq[i] = st->irq_clk;
    log.release[i] = st->irq_release_clk;
    log.nmi[i] = st->nmi_clk;
    const bool lines_differ = !lines_are(st, start, a->after);
    const bool differs = ((value ^ a->value) & a->check) != 0;
    a++;
    if (lines_differ | differs | (alarms->next_clk <= clear) | cpu->stop_requested) {
      c.rmw_active = 0;
      log.lines_taken = lines_differ;
      log.done = static_cast<int>(a - k->access);
      return -1;
    }
  }
  c.rmw_active = 0;
  return last - first;
}

// A replay that went astray: the instruction loop takes the stretch at `from`, with the lines
// put back and what was done fed to it, the feed made from the record and what the log kept;
// the last access's lines, when they were not the recorded ones, as they are now.
[[gnu::cold]] [[gnu::noinline]] void go_astray(drive_unit_t *unit, const pass_t *k, cpu_clock_t start, int from,
                                               int first, cpu_clock_t at, const lines_t &now, const replay_log_t &log) {
  drive_idle_t *ip = unit->cpu->idle;
  mos6510_context_t &c = unit->cpu->ctx;
  interrupt_status_t *st = c.interrupts;
  for (int i = first; i < log.done; i++) {
    const access_t &a = k->access[i];
    access_t &f = ip->feed[i - first];
    f = a;
    f.value = log.got[i - first];
    f.after.irq_clk = log.irq[i - first] - start;
    f.after.irq_release_clk = log.release[i - first] - start;
    f.after.nmi_clk = log.nmi[i - first] - start;
    if (i == log.done - 1 && log.lines_taken) f.after = take_lines(st, start);
  }
  c.clk = at;
  put_lines(st, now, start);
  ip->feed_count = log.done - first;
  ip->feed_pos = 0;
  ip->feed_base = start;
  drive_idle_reruns++;
  if (from < 0)
    start_recording(unit);
  else
    rewrap(unit);
}

// A replay that the burst's end or an alarm cut short, its accesses made: the drive as the
// stretch left it at point `to`, and, when the burst's end stopped it, what the next burst
// needs to go on from there.
[[gnu::cold]] [[gnu::noinline]] outcome stop_at_point(drive_unit_t *unit, const pass_t *k, cpu_clock_t start,
                                                      int from, int to) {
  drivecpu_state_t *cpu = unit->cpu;
  drive_idle_t *ip = cpu->idle;
  mos6510_context_t &c = cpu->ctx;
  uint8_t *ram = unit->memory->ram;
  const point_t &p = k->point[to];
  const int logged = p.logged;
  for (int i = from < 0 ? 0 : k->point[from].logged; i < logged; i++) ram[k->log[i].at] = k->log[i].value;
  c.regs = p.regs;
  c.opcode_info = p.opcode_info;
  set_let_go(c.interrupts, p.lines.pending & LET_GO);
  c.clk = start + p.offset;
  drive_idle_pauses++;
  if (c.clk >= cpu->stop_clock) {
    ip->paused = k;
    ip->paused_serial = k->serial;
    ip->paused_at = to;
    ip->paused_start = start;
    take_words(ram, k->read_words, ip->paused_reads);
    take_words(ram, k->write_words, ip->paused_writes);
  }
  return outcome::paused;
}

// Replays k started at `start` from point `from` (-1: its start, the CPU at start; else the
// CPU at that point, its services not done yet), with the lines `now` (clocks from start),
// up to its end, or up to the boundary where the burst ends or an alarm is due. A replay
// that went astray hands the stretch to the instruction loop at `from` with the lines put
// back and what was done fed to it.
outcome replay_from(drive_unit_t *unit, const pass_t *k, cpu_clock_t start, int from, const lines_t &now, bool &cut,
                    bool ram_as_left = false) {
  drivecpu_state_t *cpu = unit->cpu;
  mos6510_context_t &c = cpu->ctx;
  const cpu_clock_t at = c.clk;
  const int to = cut_point(cpu, k, start, from);
  if (to == -2 || (to >= 0 && to <= from + 1)) {
    cut = true;
    return outcome::none;
  }
  const int first = from < 0 ? 0 : k->point[from].accesses;
  const int last = to < 0 ? k->accesses : k->point[to].accesses;
  // No alarm may come due at a boundary served on the way (the point's offset taken from
  // the offsets the cut was just found in, not from the point's own record).
  const cpu_clock_t clear =
      to < 0 ? start + k->cycles : start + (k->point_offset[to - 1] & ~OFFSET_UNUSED_VALUE) + INTERRUPT_SEQUENCE_CYCLES;

  // From the first access that reads another value or leaves other lines, the instruction
  // loop takes over.
  replay_log_t log;
  if (make_accesses(unit, k, start, first, last, clear, log) < 0) {
    go_astray(unit, k, start, from, first, at, now, log);
    return outcome::none;
  }
  cpu->idle->misses = 0;
  if (to >= 0) return stop_at_point(unit, k, start, from, to);
  if (!ram_as_left) store_words(unit->memory->ram, k->write_words);
  c.regs = k->regs_after;
  c.opcode_info = k->opcode_info_after;
  set_let_go(c.interrupts, k->let_go_after);
  c.clk = start + k->cycles;
  drive_idle_replays++;
  if (from < 0 && now.pending != 0) drive_idle_interrupt_replays++;
  return outcome::done;
}

// Replays the known stretch starting here, or the first part of it.
outcome replay(drive_unit_t *unit, bool &cut, const pass_t *&replayed) {
  const mos6510_context_t &c = unit->cpu->ctx;
  const lines_t now = take_lines(c.interrupts, c.clk);
  pass_t *k = find(unit, now);
  if (!k) return outcome::none;
  mark_used(unit->cpu->idle, k);
  replayed = k;
  return replay_from(unit, k, c.clk, -1, now, cut);
}

// Whether the stretch that repeats starts here again: the registers and lines are looked
// at, the RAM is as it left it.
bool starts_again(const pass_t *k, const mos6510_context_t &c, const lines_t &now) {
  return k->valid && k->generation == generation && k->regs_before.pc == c.regs.pc && same_regs(c.regs, k->regs_before) &&
         same_lines(now, k->lines_before);
}

// The stretch that repeats, again (the one find would take, the last it found).
outcome replay_again(drive_unit_t *unit, pass_t *k, bool &cut, const pass_t *&replayed) {
  const mos6510_context_t &c = unit->cpu->ctx;
  const lines_t now = take_lines(c.interrupts, c.clk);
  if (!starts_again(k, c, now)) return replay(unit, cut, replayed);
  mark_used(unit->cpu->idle, k);
  replayed = k;
  return replay_from(unit, k, c.clk, -1, now, cut, true);
}

// At the start of a burst: the stretch the last one stopped in goes on where it stopped,
// when nothing touched the drive in between.
[[gnu::cold]] [[gnu::noinline]] outcome resume_paused(drive_unit_t *unit) {
  drivecpu_state_t *cpu = unit->cpu;
  drive_idle_t *ip = cpu->idle;
  const pass_t *k = ip->paused;
  ip->paused = nullptr;
  const mos6510_context_t &c = cpu->ctx;
  if (!k->valid || k->serial != ip->paused_serial || k->generation != generation || !replay_allowed(unit))
    return outcome::none;
  const point_t &p = k->point[ip->paused_at];
  const cpu_clock_t start = ip->paused_start;
  if (c.clk != start + p.offset || c.regs.pc != p.regs.pc || !same_regs(c.regs, p.regs) ||
      c.opcode_info != p.opcode_info || c.clk + INTERRUPT_SEQUENCE_CYCLES >= c.alarms->next_clk)
    return outcome::none;
  const lines_t now = take_lines(c.interrupts, start);
  if (!same_lines(now, p.lines)) return outcome::none;
  const uint8_t *ram = unit->memory->ram;
  if (!words_are(ram, k->read_words, ip->paused_reads) || !words_are(ram, k->write_words, ip->paused_writes))
    return outcome::none;
  bool cut = false;
  const outcome o = replay_from(unit, k, start, ip->paused_at, now, cut);
  if (o != outcome::none) drive_idle_resumes++;
  return o;
}

// Mostly no replay stopped in the last burst.
outcome resume(drive_unit_t *unit) { return unit->cpu->idle->paused ? resume_paused(unit) : outcome::none; }

// A stretch replayed whole leaves the CPU on the trapped jump, not fetched yet: its fetch
// and the trap, as the loop would take them. The trap at the jump always succeeds, moves PC to
// the loop's head in the same ROM, so the fetch window stays, and with trap idle (which every
// replay has) moves the clock to the burst's end or the next alarm.
void take_trap(drive_unit_t *unit) {
  drivecpu_state_t *cpu = unit->cpu;
  mos6510_context_t &c = cpu->ctx;
  c.clk += TRAP_FETCH_CYCLES;
  c.opcode_info = 0;
  c.regs.pc = DRIVE_IDLE_PASS_START;
  const cpu_clock_t next = c.alarms->next_clk < cpu->stop_clock ? c.alarms->next_clk : cpu->stop_clock;
  if (next > c.clk) c.clk = next;
}

// At the start of a burst that follows the one in which the stretch that repeats was replayed
// whole up to the burst's end: nothing has run since, so it starts here again as it did there.
// The registers, the lines and the RAM it depends on are as it left them, which is as it found
// them, and of what decides whether a replay may run only the clock has moved. When it ends
// before the burst's end and the next alarm it is replayed with no more ado, its trap taken.
// False when it does not, nothing done: the burst starts as any other.
bool replay_repeating(drive_unit_t *unit, pass_t *k) {
  drivecpu_state_t *cpu = unit->cpu;
  mos6510_context_t &c = cpu->ctx;
  const cpu_clock_t start = c.clk;
  const cpu_clock_t end = start + k->cycles;
  if (!(end < cpu->stop_clock && end < c.alarms->next_clk) || !k->valid || k->generation != generation) return false;
  mark_used(cpu->idle, k);
  const lines_t now = take_lines(c.interrupts, start);
  replay_log_t log;
  if (make_accesses(unit, k, start, 0, k->accesses, end, log) < 0) {
    go_astray(unit, k, start, -1, 0, start, now, log);
    return true;
  }
  cpu->idle->misses = 0;
  set_let_go(c.interrupts, k->let_go_after);
  drive_idle_replays++;
  // The registers are those the stretch started from again, PC on the loop's head.
  c.clk = end;
  take_trap(unit);
  if (c.clk >= cpu->stop_clock) {
    drive_idle_t *ip = cpu->idle;
    ip->again = k;
    ip->again_serial = k->serial;
  }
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

void drive_idle_burst_start(drive_unit_t *unit, bool follows) {
  mos6510_context_t &c = unit->cpu->ctx;
  drive_idle_t *ip = unit->cpu->idle;
  pass_t *again = follows && ip->again && ip->again->serial == ip->again_serial ? const_cast<pass_t *>(ip->again) : nullptr;
  ip->again = nullptr;
  if (again && !ip->paused && replay_repeating(unit, again)) return;
  bool cut = false;
  outcome o = resume(unit);
  for (;;) {
    const pass_t *replayed = nullptr;
    if (o == outcome::none) {
      if (!burst_stretch_possible(unit)) return;
      o = again ? replay_again(unit, again, cut, replayed) : replay(unit, cut, replayed);
      again = nullptr;
      if (o == outcome::none) break;
    }
    if (o == outcome::paused) {
      drivecpu_update_fetch_window(unit);
      return;
    }
    // A replayed stretch ends before the trapped jump, which the loop would fetch and take
    // next; it may land before the burst's end.
    take_trap(unit);
    if (replayed && replayed->repeats && c.clk >= unit->cpu->stop_clock) {
      ip->again = replayed;
      ip->again_serial = replayed->serial;
    }
    o = outcome::none;
  }
  if (!cut && burst_stretch_possible(unit) && record_now(unit->cpu->idle)) start_recording(unit);
}

bool drive_idle_boundary_served(drive_unit_t *unit, bool entered) {
  drivecpu_state_t *cpu = unit->cpu;
  drive_idle_t *ip = cpu->idle;
  if (cpu->idle_recording) {
    // An interrupt taken pushed the return address and the flags.
    const uint8_t sp = ip->sp_at_boundary;
    if (cpu->ctx.regs.sp != sp) {
      for (unsigned int i = 0; i < INTERRUPT_SEQUENCE_PUSHES; i++) ram_written(unit, stack_byte(sp, -static_cast<int>(i)));
      // The handler may save the accumulator: the value is used after all.
      if (ip->unused_access >= 0) ip->rec.access[ip->unused_access].unused = 0;
    }
    ip->unused_access = -1;
    see_instruction(unit);
    see_every_boundary(unit);
    return false;
  }
  if (!stretch_possible(unit, entered)) return false;
  bool cut = false;
  const pass_t *replayed = nullptr;
  const outcome o = replay(unit, cut, replayed);
  if (o == outcome::paused) {
    drivecpu_update_fetch_window(unit);
    return true;
  }
  if (o == outcome::done) {
    // The loop would fetch the trapped jump next and take it, which always brings a
    // boundary right after it: the jump is taken here, and that boundary is served next.
    take_trap(unit);
    return true;
  }
  if (!cut && stretch_possible(unit, entered) && record_now(ip)) start_recording(unit);
  return false;
}

void drive_idle_boundary(drive_unit_t *unit) {
  drivecpu_state_t *cpu = unit->cpu;
  const mos6510_context_t &c = cpu->ctx;
  cpu->stop_clock = cpu->idle->stop_clock;
  cpu->idle->sp_at_boundary = c.regs.sp;
  // Served alike whenever the lines are alike: no alarm due, even after an interrupt's
  // sequence, no other request, the burst not over.
  const bool lines_only = !cpu->stop_requested && c.clk < cpu->stop_clock &&
                          (c.interrupts->pending & ~LINE_FLAGS) == 0 &&
                          c.clk + INTERRUPT_SEQUENCE_CYCLES < c.alarms->next_clk;
  if (!lines_only)
    drive_idle_interrupted(unit);
  else
    add_point(unit);
}

void drive_idle_pass_end(drive_unit_t *unit) {
  drivecpu_state_t *cpu = unit->cpu;
  drive_idle_t *ip = cpu->idle;
  if (!cpu->idle_recording) return;
  end_recording(unit);
  pass_t &r = ip->rec;
  // The jump was fetched straight from the ROM, with no access of its own to record.
  const bool fetched_direct = static_cast<int>(PASS_END) < cpu->ctx.fetch_limit;
  ip->misses++;
  if ((cpu->ctx.regs.pc & 0xffff) == PASS_END && !ip->rec_spoiled && !feeding(ip) && fetched_direct) {
    r.regs_after = cpu->ctx.regs;
    r.opcode_info_after = cpu->ctx.opcode_info;
    r.let_go_after = cpu->ctx.interrupts->pending & LET_GO;
    r.cycles = cpu->ctx.clk - TRAP_FETCH_CYCLES - ip->rec_start;
    keep(unit);
  }
  rewrap(unit);
}

void drive_idle_drop(drive_unit_t *unit) {
  drive_idle_t *ip = unit->cpu->idle;
  if (!ip) return;
  if (unit->cpu->idle_recording) end_recording(unit);
  ip->feed_count = ip->feed_pos = 0;
  ip->paused = nullptr;
  ip->again = nullptr;
  for (pass_t &k : ip->known) k.valid = false;
  std::memset(ip->live, 0, sizeof ip->live);
  ip->misses = ip->skipped = 0;
  rewrap(unit);
}

void drive_idle_interrupted(drive_unit_t *unit) {
  end_recording(unit);
  unit->cpu->idle->misses++;
  rewrap(unit);
}
