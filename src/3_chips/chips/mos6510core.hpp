// The NMOS 6502/6510 instruction core shared by every emulated CPU: one loop over the 256
// opcodes, instantiated once per CPU over a traits struct that supplies the clock, the bus,
// the stack page, the fetch window and the instruction-boundary services.
//
// Bus timing follows the handler clock convention: a read happens with the clock at its own
// cycle (the opcode fetch being cycle 0); every store happens after the whole instruction's
// cycles are counted, so its own cycle is clock - 1; a read-modify-write makes a single store
// call with the traits' rmw flag set (a handler that models the write of the old value does
// so for clock - 2).
//
// Each CPU's state is a mos6510_context_t (below); the traits reach it.
//
// The traits struct T provides (all static, all expected to inline):
//   cpu_clock_t &clk();                   the CPU clock
//   unsigned int &opcode_info();          last-opcode information word
//   int &rmw_active();                    1 during the store of a read-modify-write
//   uint8_t read(uint32_t addr);          through the read table; addr may be up to $100FE
//   void store(uint32_t addr, uint8_t v); through the store table, same range
//   uint8_t read_zp(uint8_t addr);        the page-0 read handler, called directly
//   void store_zp(uint8_t addr, uint8_t); the page-0 store handler, called directly
//   uint8_t *stack();                     page 1 of the CPU's own RAM
//   const uint8_t *fetch_base(); int fetch_limit();  the fetch window; its limit is at
//                                         most $FFFD, so a direct fetch never wraps
//   void jump(uint32_t &pc, uint32_t target);        the jump rule
//   mos6510_regs_t &regs();               the exported register record
//   bool boundary_pending();              one cheap test, true when boundary() must run
//   bool boundary();                      alarms and requests; true ends the run
//   long opcode_00();                     -1 BRK, 0 trap ran, else the replacing bytes
//   bool jam();                           a JAM opcode; true ends the run
//   void end_instruction();
// Optional, for a CPU whose SO input is wired (the drives' byte-ready signal):
//   bool so_pending();                    before PHP, BVC and BVS: true sets V
//   void so_clear();                      V was cleared by CLV or by a result
// Optional, for a CPU whose bus reaches plain memory without a call on most accesses:
//   struct loop_state { ... };            what else the loop keeps in locals
//   void loop_load(cpu_clock_t &, loop_state &);  fills both: the clock from clk(), the
//                                         rest as the traits keep it
// The loop then counts cycles in a local of its own and keeps a loop_state, which the
// compiler keeps in registers, and passes both to read, store, read_zp, store_zp and
// boundary_pending as two last arguments. Those hooks write the clock to clk() before they
// call anything that may look at the clock or move it (a handler, a chip) and call
// loop_load afterwards. The loop itself writes the clock to clk() before boundary(),
// opcode_00() and jam() and on leaving, and calls loop_load after them.
// Optional, for a CPU whose page 0 has a shorter store path than its store table's:
//   void store_rmw_zp(uint8_t addr, uint8_t v);  the store of a read-modify-write of page 0
//                                         (zero page and zero page,X), with rmw_active()
//                                         set; it must do what store() does for that address
// Optional, for a CPU whose end of an instruction has work to do only now and then:
//   void end_instruction_late();          called, after end_instruction(), only when
//                                         boundary_pending() is true after an instruction
//                                         (and when a JAM ends the run); boundary() follows
// boundary_pending() must then also be true whenever that work is due, and boundary() may
// find nothing else to do.
// Optional, for a CPU with a loop_state whose boundary test may look past an IRQ held off
// by the I flag:
//   void boundary_idle(uint8_t p, loop_state &);  after a boundary() that did not end the
//                                         run, with the registers read back: p is the flag
//                                         byte the next instructions start from
//   void irq_unmasked(loop_state &);      an instruction cleared I (CLI, PLP, RTI): the
//                                         next boundary_pending() must be true
// Optional, for a CPU whose caller often finds the run over at the boundary before the
// first instruction:
//   static constexpr bool caller_serves_first_boundary = true;  the loop starts with the
//                                         fetch: the caller has run boundary_pending() and,
//                                         when it was true, boundary(), which did not end the run
// Before boundary(), opcode_00() and jam() the core writes its registers into regs() and reads
// them back afterwards; those hooks apply the jump rule themselves where the PC changes.
#pragma once

#include <cstdint>

#include "core/alarm.hpp"
#include "core/cpu_clock.hpp"
#include "core/interrupt.hpp"

// The core's helpers are small and called from hundreds of opcode cases; left to itself GCC
// keeps several of them ((zp),Y reads, ADC, branches, zero-page reads) out of line in every
// instantiation, which costs about an eighth of the run time on plain code.
#define OKRA_MOS6510_INLINE __attribute__((always_inline))

// The register record exchanged at the service points (monitor, traps, snapshots).
struct mos6510_regs_t {
  uint32_t pc;
  uint8_t a;
  uint8_t x;
  uint8_t y;
  uint8_t sp;
  uint8_t p;  // carry, I, D, B, bit 5 and V as held; N and Z are the two bytes below
  uint8_t n;  // bit 7 is the N flag
  uint8_t z;  // 0 exactly when the Z flag is set
};

constexpr uint8_t MOS6510_FLAG_C = 0x01;
constexpr uint8_t MOS6510_FLAG_Z = 0x02;
constexpr uint8_t MOS6510_FLAG_I = 0x04;
constexpr uint8_t MOS6510_FLAG_D = 0x08;
constexpr uint8_t MOS6510_FLAG_B = 0x10;
constexpr uint8_t MOS6510_FLAG_5 = 0x20;
constexpr uint8_t MOS6510_FLAG_V = 0x40;
constexpr uint8_t MOS6510_FLAG_N = 0x80;

// The bits the core leaves above the opcode for the interrupt check.
constexpr unsigned int MOS6510_OPINFO_DELAYS_INTERRUPT = INTERRUPT_OPINFO_DELAYS_INTERRUPT;
constexpr unsigned int MOS6510_OPINFO_LETS_IRQ_THROUGH = INTERRUPT_OPINFO_LETS_IRQ_THROUGH;
constexpr unsigned int MOS6510_OPINFO_HOLDS_IRQ_OFF = INTERRUPT_OPINFO_HOLDS_IRQ_OFF;
constexpr unsigned int MOS6510_OPINFO_BRK = INTERRUPT_OPINFO_BRK;

// Everything one 6510 owns: the main CPU and each drive CPU have one, and their traits
// reach it. Plain data, for the monitor and the snapshot modules.
struct mos6510_context_t {
  cpu_clock_t clk;
  alarm_context_t *alarms;
  interrupt_status_t *interrupts;  // set up with &opcode_info and &clk
  mos6510_regs_t regs;
  const uint8_t *fetch_base;  // base + PC is the opcode while PC < fetch_limit
  int fetch_limit;            // a signed compare; -1: never
  unsigned int opcode_info;   // the last opcode, MOS6510_OPINFO_* above it
  int rmw_active;             // 1 during the store of a read-modify-write
};

// 1 for the opcodes whose fetch reads a third byte: low nibble $C-$F, or $9/$B with an odd
// high nibble. JSR reads its high byte itself, after its pushes.
constexpr bool mos6510_fetches_third_byte(unsigned int op) {
  const unsigned int lo = op & 0x0f, hi = op >> 4;
  return lo >= 0x0c || ((lo == 0x09 || lo == 0x0b) && (hi & 1));
}

struct mos6510_tables_t {
  uint8_t third_byte[256];
  uint8_t write_cycles[256];
};

// The twelve opcodes that lock the NMOS part up.
constexpr bool mos6510_is_jam(unsigned int op) {
  return (op & 0x0f) == 0x02 && op != 0x82 && op != 0xa2 && op != 0xc2 && op != 0xe2;
}

// Bus write cycles per opcode, read by the VIC-II: the bus cannot be taken while the CPU writes.
constexpr unsigned int mos6510_write_cycles(unsigned int op) {
  if (op == 0x00) return 3;
  if (op == 0x20) return 2;
  if (op == 0x08 || op == 0x48) return 1;
  const unsigned int lo = op & 0x0f, hi = op >> 4;
  // Stores: STA/STX/STY/SAX and the store-high group live in rows 8 and 9.
  if (hi == 0x8 || hi == 0x9) {
    if (lo == 0x1 || lo == 0x3 || lo == 0x4 || lo == 0x5 || lo == 0x6 || lo == 0x7 || lo == 0xc ||
        lo == 0xd || lo == 0xe || lo == 0xf)
      return 1;
    if (hi == 0x9 && (lo == 0x9 || lo == 0xb)) return 1;  // STA abs,Y; TAS
    return 0;
  }
  // Read-modify-write: ASL/ROL/LSR/ROR/DEC/INC columns 6, E and the undocumented columns 3, 7,
  // B (rows 1,3,5,7,D,F only for B), F in rows 0-7 and C-F.
  if (hi <= 0x7 || hi >= 0xc) {
    if (lo == 0x6 || lo == 0xe || lo == 0x3 || lo == 0x7 || lo == 0xf) return 2;
    if (lo == 0xb && (hi & 1)) return 2;
  }
  return 0;
}

constexpr mos6510_tables_t mos6510_make_tables() {
  mos6510_tables_t t{};
  for (unsigned int op = 0; op < 256; op++) {
    t.third_byte[op] = mos6510_fetches_third_byte(op) ? 1 : 0;
    t.write_cycles[op] = static_cast<uint8_t>(mos6510_write_cycles(op));
  }
  return t;
}

inline constexpr mos6510_tables_t mos6510_tables = mos6510_make_tables();

static_assert(mos6510_tables.third_byte[0x20] == 0 && mos6510_tables.third_byte[0x4c] == 1);
static_assert(mos6510_tables.third_byte[0x19] == 1 && mos6510_tables.third_byte[0x09] == 0);
static_assert(mos6510_tables.write_cycles[0x00] == 3 && mos6510_tables.write_cycles[0xfe] == 2);
static_assert(mos6510_tables.write_cycles[0x9b] == 1 && mos6510_tables.write_cycles[0x8b] == 0);
static_assert(mos6510_tables.write_cycles[0x4b] == 0 && mos6510_tables.write_cycles[0xdb] == 2);
static_assert(mos6510_tables.write_cycles[0x40] == 0 && mos6510_tables.write_cycles[0x68] == 0);
static_assert(mos6510_is_jam(0x02) && mos6510_is_jam(0x72) && mos6510_is_jam(0x92) &&
              mos6510_is_jam(0xf2) && !mos6510_is_jam(0x82) && !mos6510_is_jam(0xe2));

// ---- Instruction-boundary service shared by the CPU loops; boundary() calls it. The
// registers in ctx().regs are current there. The traits add:
//   mos6510_context_t &ctx();
//   uint8_t read_vector(uint16_t addr);  a vector byte, through the page-$FF handler
//   void interrupt_entered();            an NMI or IRQ is about to be taken
//   void reset();                        the CPU's own reset, before the vector is read
//   void monitor();                      the monitor request
//   void dma();                          the DMA request, before its flag is cleared
// A change of PC made by a trap or a request goes through the jump rule afterwards.

// NMI and IRQ entry: PC and the flags (B cleared) pushed, I set, PC from the vector, seven
// cycles, and the timing bits of the last opcode forgotten.
template <class T>
void mos6510_interrupt_entry(uint16_t vector) {
  mos6510_context_t &c = T::ctx();
  mos6510_regs_t &r = c.regs;
  uint8_t *stack = T::stack();
  stack[r.sp] = static_cast<uint8_t>(r.pc >> 8);
  r.sp = static_cast<uint8_t>(r.sp - 1);
  stack[r.sp] = static_cast<uint8_t>(r.pc);
  r.sp = static_cast<uint8_t>(r.sp - 1);
  r.p &= ~MOS6510_FLAG_B;
  stack[r.sp] = static_cast<uint8_t>(r.p | MOS6510_FLAG_5 | (r.n & 0x80) | (r.z ? 0 : MOS6510_FLAG_Z));
  r.sp = static_cast<uint8_t>(r.sp - 1);
  r.p |= MOS6510_FLAG_I;
  const uint32_t hi = T::read_vector(static_cast<uint16_t>(vector + 1));
  T::jump(r.pc, (hi << 8) | T::read_vector(vector));
  c.opcode_info = 0;
  c.clk += 7;
}

// A reset taken: the request acknowledged, the CPU's own reset, then PC from $FFFC.
template <class T>
void mos6510_reset_entry() {
  mos6510_context_t &c = T::ctx();
  interrupt_ack_reset(c.interrupts);
  T::reset();
  const uint32_t hi = T::read_vector(0xfffd);
  T::jump(c.regs.pc, (hi << 8) | T::read_vector(0xfffc));
}

// The vector of an interrupt sequence (BRK or IRQ) is fetched in its sixth and seventh
// cycles; an NMI due by the first of them takes it over. The sequence has already pushed
// its own return address and flags (B set for BRK) and read its own vector, so the NMI is
// acknowledged and only the PC changes. The sequence ended at the current clock.
template <class T>
bool mos6510_nmi_takes_vector() {
  mos6510_context_t &c = T::ctx();
  interrupt_status_t *st = c.interrupts;
  if (!interrupt_nmi_due(st, c.clk - 2)) return false;
  interrupt_ack_nmi(st);
  const uint32_t hi = T::read_vector(0xfffb);
  T::jump(c.regs.pc, (hi << 8) | T::read_vector(0xfffa));
  c.opcode_info = 0;
  return true;
}

// The pending requests in their order: NMI or else IRQ, the trap (a reset it asks for is
// served at once), reset, monitor, DMA; then the alarms due after them. Right after an
// interrupt sequence (BRK, or the IRQ taken here) the NMI is polled only for its vector:
// one that came later waits until the handler's first instruction ran.
template <class T>
__attribute__((noinline)) void mos6510_serve_requests(unsigned int flags) {
  mos6510_context_t &c = T::ctx();
  interrupt_status_t *st = c.interrupts;
  bool nmi_taken = false, irq_taken = false;
  if (c.opcode_info & MOS6510_OPINFO_BRK) {
    if (flags & INTERRUPT_FLAG_NMI) mos6510_nmi_takes_vector<T>();
    nmi_taken = true;  // and no IRQ either: BRK set I
  }
  if (!nmi_taken && (flags & INTERRUPT_FLAG_NMI) && interrupt_nmi_due(st, c.clk)) {
    T::interrupt_entered();
    interrupt_ack_nmi(st);
    mos6510_interrupt_entry<T>(0xfffa);
    nmi_taken = true;
  }
  if (!nmi_taken && (flags & (INTERRUPT_FLAG_IRQ | INTERRUPT_FLAG_IRQ_LET_GO)) &&
      interrupt_irq_due(st, c.clk, c.regs.p & MOS6510_FLAG_I)) {
    T::interrupt_entered();
    mos6510_interrupt_entry<T>(0xfffe);
    irq_taken = true;
  }
  interrupt_irq_checked(st);
  if (flags & INTERRUPT_FLAG_TRAP) {
    interrupt_run_trap(st, c.regs.pc & 0xffff);
    T::jump(c.regs.pc, c.regs.pc);
    if (st->pending & INTERRUPT_FLAG_RESET) flags |= INTERRUPT_FLAG_RESET;
  }
  if (flags & INTERRUPT_FLAG_RESET) mos6510_reset_entry<T>();
  if (flags & INTERRUPT_FLAG_MONITOR) T::monitor();
  if (flags & INTERRUPT_FLAG_DMA) {
    T::dma();
    interrupt_clear_dma_flag(st);
    T::jump(c.regs.pc, c.regs.pc);
  }
  alarm_context_dispatch(c.alarms, &c.clk);
  // The alarms of the IRQ sequence's cycles have run: an NMI among them may take its vector.
  if (irq_taken && !(flags & INTERRUPT_FLAG_RESET) && (st->pending & INTERRUPT_FLAG_NMI))
    mos6510_nmi_takes_vector<T>();
}

// Due alarms, then the pending requests (mos6510_serve_requests). Most boundaries have
// only alarms to serve: that part is inline in the traits' boundary().
template <class T>
OKRA_MOS6510_INLINE inline void mos6510_serve_boundary() {
  mos6510_context_t &c = T::ctx();
  alarm_context_dispatch(c.alarms, &c.clk);
  const unsigned int flags = c.interrupts->pending;
  if (__builtin_expect(flags != 0, 0)) mos6510_serve_requests<T>(flags);
}

// The loop_state of traits that have one, else an empty record.
template <class T>
struct mos6510_loop_state_of {
  struct type {};
};
template <class T>
  requires requires { typename T::loop_state; }
struct mos6510_loop_state_of<T> {
  using type = typename T::loop_state;
};

// Runs instructions until a traits hook ends the run. Registers live in locals; the PC is
// kept as a 16-bit value in a 32-bit word.
template <class T>
void mos6510_run() {
  constexpr bool local_clock = requires { typename T::loop_state; };  // and a loop_state
  mos6510_regs_t &r = T::regs();
  uint32_t pc = r.pc & 0xffff;
  uint8_t a = r.a, x = r.x, y = r.y, sp = r.sp, p = r.p, nf = r.n, zf = r.z;
  cpu_clock_t own_clk = 0;
  typename mos6510_loop_state_of<T>::type st;
  if constexpr (local_clock) T::loop_load(own_clk, st);
  cpu_clock_t &clk = local_clock ? own_clk : T::clk();

  // With the registers goes the clock of a CPU that keeps it in the loop.
  auto export_regs = [&]() OKRA_MOS6510_INLINE {
    if constexpr (local_clock) T::clk() = clk;
    r.pc = pc;
    r.a = a;
    r.x = x;
    r.y = y;
    r.sp = sp;
    r.p = p;
    r.n = nf;
    r.z = zf;
  };
  auto import_regs = [&]() OKRA_MOS6510_INLINE {
    if constexpr (local_clock) T::loop_load(clk, st);
    pc = r.pc & 0xffff;
    a = r.a;
    x = r.x;
    y = r.y;
    sp = r.sp;
    p = r.p;
    nf = r.n;
    zf = r.z;
  };

  auto rd = [&](uint32_t addr) OKRA_MOS6510_INLINE -> uint8_t {
    if constexpr (local_clock)
      return T::read(addr, clk, st);
    else
      return T::read(addr);
  };
  auto wr = [&](uint32_t addr, uint8_t v) OKRA_MOS6510_INLINE {
    if constexpr (local_clock)
      T::store(addr, v, clk, st);
    else
      T::store(addr, v);
  };
  auto rd_zp = [&](uint8_t addr) OKRA_MOS6510_INLINE -> uint8_t {
    if constexpr (local_clock)
      return T::read_zp(addr, clk, st);
    else
      return T::read_zp(addr);
  };
  auto wr_zp = [&](uint8_t addr, uint8_t v) OKRA_MOS6510_INLINE {
    if constexpr (local_clock)
      T::store_zp(addr, v, clk, st);
    else
      T::store_zp(addr, v);
  };
  auto wr_rmw = [&](uint32_t addr, uint8_t v) OKRA_MOS6510_INLINE {
    T::rmw_active() = 1;
    wr(addr, v);
    T::rmw_active() = 0;
  };
  auto wr_rmw_zp = [&](uint8_t addr, uint8_t v) OKRA_MOS6510_INLINE {
    if constexpr (requires { &T::store_rmw_zp; }) {
      T::rmw_active() = 1;
      if constexpr (local_clock)
        T::store_rmw_zp(addr, v, clk, st);
      else
        T::store_rmw_zp(addr, v);
      T::rmw_active() = 0;
    } else {
      wr_rmw(addr, v);
    }
  };
  auto push = [&](uint8_t v) OKRA_MOS6510_INLINE {
    T::stack()[sp] = v;
    sp = static_cast<uint8_t>(sp - 1);
  };
  auto pull = [&]() OKRA_MOS6510_INLINE -> uint8_t {
    sp = static_cast<uint8_t>(sp + 1);
    return T::stack()[sp];
  };
  auto setnz = [&](uint8_t v) OKRA_MOS6510_INLINE { nf = zf = v; };
  auto status_byte = [&]() OKRA_MOS6510_INLINE -> uint8_t {
    return static_cast<uint8_t>(p | MOS6510_FLAG_5 | (nf & 0x80) | (zf ? 0 : MOS6510_FLAG_Z));
  };
  auto set_status = [&](uint8_t v) OKRA_MOS6510_INLINE {
    p = v & 0x7d;
    nf = v;
    zf = (v & MOS6510_FLAG_Z) ? 0 : 1;
  };
  auto setc = [&](bool c) OKRA_MOS6510_INLINE { p = static_cast<uint8_t>((p & ~MOS6510_FLAG_C) | (c ? MOS6510_FLAG_C : 0)); };
  auto setv = [&](bool v) OKRA_MOS6510_INLINE { p = static_cast<uint8_t>((p & ~MOS6510_FLAG_V) | (v ? MOS6510_FLAG_V : 0)); };
  auto carry = [&]() OKRA_MOS6510_INLINE -> unsigned int { return p & MOS6510_FLAG_C; };
  // The SO input: a pending edge sets V where V is looked at; clearing V takes it back.
  auto so_sample = [&]() OKRA_MOS6510_INLINE {
    if constexpr (requires { T::so_pending(); }) {
      if (T::so_pending()) p |= MOS6510_FLAG_V;
    }
  };
  auto so_cleared = [&]() OKRA_MOS6510_INLINE {
    if constexpr (requires { T::so_clear(); }) {
      if (!(p & MOS6510_FLAG_V)) T::so_clear();
    }
  };

  unsigned int op = 0;  // opcode | operand 1 << 8 | operand 2 << 16
  auto o1 = [&]() OKRA_MOS6510_INLINE -> uint32_t { return (op >> 8) & 0xff; };
  auto o16 = [&]() OKRA_MOS6510_INLINE -> uint32_t { return (op >> 8) & 0xffff; };

  // Effective addresses and operand reads. Each read mode leaves clk one past its last read.
  auto zp_r = [&]() OKRA_MOS6510_INLINE -> uint8_t {
    const uint8_t v = rd_zp(static_cast<uint8_t>(o1()));
    clk += 1;
    return v;
  };
  auto zpi_r = [&](uint8_t idx) OKRA_MOS6510_INLINE -> uint8_t {
    const uint8_t v = rd_zp(static_cast<uint8_t>(o1() + idx));
    clk += 2;
    return v;
  };
  auto abs_r = [&]() OKRA_MOS6510_INLINE -> uint8_t {
    const uint8_t v = rd(o16());
    clk += 1;
    return v;
  };
  auto absi_r = [&](uint8_t idx) OKRA_MOS6510_INLINE -> uint8_t {
    const uint32_t base = o16(), ea = base + idx;
    if ((base & 0xff) + idx > 0xff) {
      rd((base & 0xff00) | (ea & 0xff));
      clk += 1;
    }
    const uint8_t v = rd(ea);
    clk += 1;
    return v;
  };
  auto izx_ea = [&]() OKRA_MOS6510_INLINE -> uint32_t {
    const uint8_t ptr = static_cast<uint8_t>(o1() + x);
    return rd_zp(ptr) | (rd_zp(static_cast<uint8_t>(ptr + 1)) << 8);
  };
  auto izy_ptr = [&]() OKRA_MOS6510_INLINE -> uint32_t {
    const uint8_t zp = static_cast<uint8_t>(o1());
    return rd_zp(zp) | (rd_zp(static_cast<uint8_t>(zp + 1)) << 8);
  };
  auto izx_r = [&]() OKRA_MOS6510_INLINE -> uint8_t {
    clk += 3;
    const uint8_t v = rd(izx_ea());
    clk += 1;
    return v;
  };
  auto izy_r = [&]() OKRA_MOS6510_INLINE -> uint8_t {
    clk += 2;
    const uint32_t base = izy_ptr(), ea = base + y;
    if ((base & 0xff) + y > 0xff) {
      rd((base & 0xff00) | (ea & 0xff));
      clk += 1;
    }
    const uint8_t v = rd(ea);
    clk += 1;
    return v;
  };

  // Stores: the value is computed by the caller; the store runs after all cycles.
  auto zp_w = [&](uint8_t v) OKRA_MOS6510_INLINE {
    clk += 1;
    wr_zp(static_cast<uint8_t>(o1()), v);
  };
  auto zpi_w = [&](uint8_t idx, uint8_t v) OKRA_MOS6510_INLINE {
    clk += 2;
    wr_zp(static_cast<uint8_t>(o1() + idx), v);
  };
  auto abs_w = [&](uint8_t v) OKRA_MOS6510_INLINE {
    clk += 1;
    wr(o16(), v);
  };
  auto absi_w = [&](uint8_t idx, uint8_t v) OKRA_MOS6510_INLINE {
    const uint32_t base = o16(), ea = base + idx;
    rd((base & 0xff00) | (ea & 0xff));
    clk += 2;
    wr(ea, v);
  };
  auto izx_w = [&](uint8_t v) OKRA_MOS6510_INLINE {
    clk += 3;
    const uint32_t ea = izx_ea();
    clk += 1;
    wr(ea, v);
  };
  auto izy_w = [&](uint8_t v) OKRA_MOS6510_INLINE {
    clk += 2;
    const uint32_t base = izy_ptr(), ea = base + y;
    rd((base & 0xff00) | (ea & 0xff));
    clk += 2;
    wr(ea, v);
  };

  // Read-modify-write in every mode: f takes the operand and gives the byte to store.
  auto rmw_zp = [&](auto f) OKRA_MOS6510_INLINE {
    const uint8_t addr = static_cast<uint8_t>(o1());
    const uint8_t v = rd_zp(addr);
    clk += 3;
    wr_rmw_zp(addr, f(v));
  };
  auto rmw_zpx = [&](auto f, bool via_table) OKRA_MOS6510_INLINE {
    const uint8_t addr = static_cast<uint8_t>(o1() + x);
    if (via_table) {
      const uint8_t v = rd(addr);
      clk += 4;
      wr_rmw(addr, f(v));
    } else {
      const uint8_t v = rd_zp(addr);
      clk += 4;
      wr_rmw_zp(addr, f(v));
    }
  };
  auto rmw_abs = [&](auto f) OKRA_MOS6510_INLINE {
    const uint32_t addr = o16();
    const uint8_t v = rd(addr);
    clk += 3;
    wr_rmw(addr, f(v));
  };
  auto rmw_absi = [&](auto f, uint8_t idx) OKRA_MOS6510_INLINE {
    const uint32_t base = o16(), ea = base + idx;
    rd((base & 0xff00) | (ea & 0xff));
    clk += 1;
    const uint8_t v = rd(ea);
    clk += 3;
    wr_rmw(ea, f(v));
  };
  auto rmw_izx = [&](auto f) OKRA_MOS6510_INLINE {
    clk += 3;
    const uint32_t ea = izx_ea();
    const uint8_t v = rd(ea);
    clk += 3;
    wr_rmw(ea, f(v));
  };
  auto rmw_izy = [&](auto f) OKRA_MOS6510_INLINE {
    clk += 2;
    const uint32_t base = izy_ptr(), ea = base + y;
    rd((base & 0xff00) | (ea & 0xff));
    clk += 1;
    const uint8_t v = rd(ea);
    clk += 3;
    wr_rmw(ea, f(v));
  };

  // Arithmetic with the NMOS decimal-mode flags.
  auto adc = [&](uint8_t m) OKRA_MOS6510_INLINE {
    const unsigned int c = carry();
    if (!(p & MOS6510_FLAG_D)) {
      const unsigned int t = a + m + c;
      setv(!((a ^ m) & 0x80) && ((a ^ t) & 0x80));
      setc(t > 0xff);
      a = static_cast<uint8_t>(t);
      setnz(a);
    } else {
      unsigned int lo = (a & 0x0f) + (m & 0x0f) + c;
      if (lo > 9) lo += 6;
      unsigned int t = (lo & 0x0f) + (a & 0xf0) + (m & 0xf0) + (lo > 0x0f ? 0x10 : 0);
      zf = static_cast<uint8_t>(a + m + c);
      nf = (t & 0x80) ? 0x80 : 0;
      setv(((a ^ t) & 0x80) && !((a ^ m) & 0x80));
      if ((t & 0x1f0) > 0x90) t += 0x60;
      setc((t & 0xff0) > 0xf0);
      a = static_cast<uint8_t>(t);
    }
    so_cleared();
  };
  auto sbc = [&](uint8_t m) OKRA_MOS6510_INLINE {
    const int b = carry() ? 0 : 1;
    const unsigned int t = static_cast<unsigned int>(a - m - b) & 0xffff;
    setnz(static_cast<uint8_t>(t));
    setc(t <= 0xff);
    setv(((a ^ t) & 0x80) && ((a ^ m) & 0x80));
    if (!(p & MOS6510_FLAG_D)) {
      a = static_cast<uint8_t>(t);
    } else {
      const int lo = (a & 0x0f) - (m & 0x0f) - b;
      int res;
      if (lo & 0x10)
        res = ((lo - 6) & 0x0f) | ((a & 0xf0) - (m & 0xf0) - 0x10);
      else
        res = (lo & 0x0f) | ((a & 0xf0) - (m & 0xf0));
      if (res & 0x100) res -= 0x60;
      a = static_cast<uint8_t>(res);
    }
    so_cleared();
  };
  auto cmp = [&](uint8_t reg, uint8_t m) OKRA_MOS6510_INLINE {
    const int t = reg - m;
    setc(t >= 0);
    setnz(static_cast<uint8_t>(t));
  };
  auto bit = [&](uint8_t m) OKRA_MOS6510_INLINE {
    nf = m & 0x80;
    setv(m & 0x40);
    zf = (a & m) ? 1 : 0;
    so_cleared();
  };
  auto ora = [&](uint8_t m) OKRA_MOS6510_INLINE { setnz(a |= m); };
  auto and_ = [&](uint8_t m) OKRA_MOS6510_INLINE { setnz(a &= m); };
  auto eor = [&](uint8_t m) OKRA_MOS6510_INLINE { setnz(a ^= m); };
  auto lda = [&](uint8_t m) OKRA_MOS6510_INLINE { setnz(a = m); };
  auto ldx = [&](uint8_t m) OKRA_MOS6510_INLINE { setnz(x = m); };
  auto ldy = [&](uint8_t m) OKRA_MOS6510_INLINE { setnz(y = m); };
  auto lax = [&](uint8_t m) OKRA_MOS6510_INLINE { setnz(a = x = m); };

  auto asl = [&](uint8_t v) OKRA_MOS6510_INLINE -> uint8_t {
    setc(v & 0x80);
    v = static_cast<uint8_t>(v << 1);
    setnz(v);
    return v;
  };
  auto lsr = [&](uint8_t v) OKRA_MOS6510_INLINE -> uint8_t {
    setc(v & 0x01);
    v = static_cast<uint8_t>(v >> 1);
    setnz(v);
    return v;
  };
  auto rol = [&](uint8_t v) OKRA_MOS6510_INLINE -> uint8_t {
    const unsigned int t = (v << 1) | carry();
    setc(t & 0x100);
    v = static_cast<uint8_t>(t);
    setnz(v);
    return v;
  };
  auto ror = [&](uint8_t v) OKRA_MOS6510_INLINE -> uint8_t {
    const unsigned int t = v | (carry() << 8);
    setc(v & 0x01);
    v = static_cast<uint8_t>(t >> 1);
    setnz(v);
    return v;
  };
  auto inc = [&](uint8_t v) OKRA_MOS6510_INLINE -> uint8_t {
    v = static_cast<uint8_t>(v + 1);
    setnz(v);
    return v;
  };
  auto dec = [&](uint8_t v) OKRA_MOS6510_INLINE -> uint8_t {
    v = static_cast<uint8_t>(v - 1);
    setnz(v);
    return v;
  };
  auto slo = [&](uint8_t v) OKRA_MOS6510_INLINE -> uint8_t {
    setc(v & 0x80);
    v = static_cast<uint8_t>(v << 1);
    setnz(a |= v);
    return v;
  };
  auto rla = [&](uint8_t v) OKRA_MOS6510_INLINE -> uint8_t {
    const unsigned int t = (v << 1) | carry();
    setc(t & 0x100);
    v = static_cast<uint8_t>(t);
    setnz(a &= v);
    return v;
  };
  auto sre = [&](uint8_t v) OKRA_MOS6510_INLINE -> uint8_t {
    setc(v & 0x01);
    v = static_cast<uint8_t>(v >> 1);
    setnz(a ^= v);
    return v;
  };
  auto rra = [&](uint8_t v) OKRA_MOS6510_INLINE -> uint8_t {
    const uint8_t t = static_cast<uint8_t>((v >> 1) | (carry() << 7));
    setc(v & 0x01);
    adc(t);
    return t;
  };
  auto dcp = [&](uint8_t v) OKRA_MOS6510_INLINE -> uint8_t {
    v = static_cast<uint8_t>(v - 1);
    setc(a >= v);
    setnz(static_cast<uint8_t>(a - v));
    return v;
  };
  auto isb = [&](uint8_t v) OKRA_MOS6510_INLINE -> uint8_t {
    v = static_cast<uint8_t>(v + 1);
    sbc(v);
    return v;
  };

  auto branch = [&](bool taken) OKRA_MOS6510_INLINE {
    pc = (pc + 2) & 0xffff;
    if (!taken) return;
    const uint32_t target = (pc + static_cast<int8_t>(o1())) & 0xffff;
    rd(pc);
    clk += 1;
    if ((target ^ pc) & 0xff00) {
      rd((pc & 0xff00) | (target & 0xff));
      clk += 1;
    } else {
      T::opcode_info() |= MOS6510_OPINFO_DELAYS_INTERRUPT;
    }
    T::jump(pc, target);
  };

  // The store-high group: the high byte of the address plus one masks the stored value, and
  // on a page crossing the stored value replaces the address's high byte.
  auto store_high = [&](uint32_t base, uint8_t idx, uint8_t v) OKRA_MOS6510_INLINE {
    const uint32_t ea = base + idx;
    rd((base & 0xff00) | (ea & 0xff));
    clk += 2;
    wr(((base & 0xff) + idx > 0xff) ? ((v << 8) | (ea & 0xff)) : ea, v);
  };

  auto boundary_pending = [&]() OKRA_MOS6510_INLINE -> bool {
    if constexpr (local_clock)
      return T::boundary_pending(clk, st);
    else
      return T::boundary_pending();
  };
  // The work of an instruction boundary; true ends the run.
  auto boundary = [&]() OKRA_MOS6510_INLINE -> bool {
    export_regs();
    const bool stop = T::boundary();
    import_regs();
    if constexpr (requires { T::boundary_idle(p, st); }) {
      if (!stop) T::boundary_idle(p, st);
    }
    return stop;
  };
  auto i_cleared = [&](uint8_t old_p) OKRA_MOS6510_INLINE {
    if constexpr (requires { T::irq_unmasked(st); }) {
      if ((old_p & MOS6510_FLAG_I) && !(p & MOS6510_FLAG_I)) T::irq_unmasked(st);
    }
  };
  auto end_instruction_late = [&]() OKRA_MOS6510_INLINE {
    if constexpr (requires { T::end_instruction_late(); }) T::end_instruction_late();
  };

  if constexpr (!requires { requires T::caller_serves_first_boundary; }) {
    if (__builtin_expect(boundary_pending(), 0) && boundary()) return;
  }
  for (;;) {
    // Fetch: straight from the window below its limit, else through the page handlers.
    if (static_cast<int>(pc) < T::fetch_limit()) {
      const uint8_t *f = T::fetch_base() + pc;
      op = f[0] | (f[1] << 8) | (f[2] << 16);
      clk += 2 + mos6510_tables.third_byte[op & 0xff];
    } else {
      // Every window ends below $FFFF, so only this path meets an instruction at $FFFD-$FFFF,
      // which may run on past $FFFF into page 0: the window of the last jump must not follow
      // it there. Anchored on page 0, as a jump there would anchor it, the bytes past $FFFF
      // and the code after them come through the memory map; an instruction that ends below
      // $FFFF stays on this path, outside page 0's window.
      if (__builtin_expect(pc >= 0xfffd, 0)) {
        uint32_t page0 = 0;
        T::jump(page0, 0);
      }
      op = rd(pc);
      clk += 1;
      op |= rd((pc + 1) & 0xffff) << 8;
      clk += 1;
      if (mos6510_tables.third_byte[op & 0xff]) {
        op |= rd((pc + 2) & 0xffff) << 16;
        clk += 1;
      }
    }

  dispatch:
    T::opcode_info() = op & 0xff;

    switch (op & 0xff) {
      // ---- $00: ROM trap or BRK
      case 0x00: {
        export_regs();
        const long res = T::opcode_00();
        import_regs();
        if (res == 0) break;
        if (res > 0) {
          // The trap gave back the ROM bytes it replaced: run them as if just fetched. The
          // fetch of the $00 is taken back and the replacing opcode's own fetch is counted.
          op = static_cast<unsigned int>(res) & 0xffffff;
          clk += mos6510_tables.third_byte[op & 0xff];
          goto dispatch;
        }
        pc = (pc + 2) & 0xffff;
        push(static_cast<uint8_t>(pc >> 8));
        push(static_cast<uint8_t>(pc));
        clk += 5;
        p |= MOS6510_FLAG_B;
        push(status_byte());
        p |= MOS6510_FLAG_I;
        T::opcode_info() |= MOS6510_OPINFO_BRK;
        {
          const uint32_t hi = rd(0xffff);
          T::jump(pc, (hi << 8) | rd(0xfffe));
        }
        break;
      }

      // ---- JAM
      case 0x02: case 0x12: case 0x22: case 0x32: case 0x42: case 0x52:
      case 0x62: case 0x72: case 0x92: case 0xb2: case 0xd2: case 0xf2: {
        clk -= 2;
        export_regs();
        const bool stop = T::jam();
        import_regs();
        if (stop) {
          T::end_instruction();
          end_instruction_late();
          export_regs();
          return;
        }
        break;
      }

      // ---- ORA
      case 0x09: ora(static_cast<uint8_t>(o1())); pc += 2; break;
      case 0x05: ora(zp_r()); pc += 2; break;
      case 0x15: ora(zpi_r(x)); pc += 2; break;
      case 0x0d: ora(abs_r()); pc += 3; break;
      case 0x1d: ora(absi_r(x)); pc += 3; break;
      case 0x19: ora(absi_r(y)); pc += 3; break;
      case 0x01: ora(izx_r()); pc += 2; break;
      case 0x11: ora(izy_r()); pc += 2; break;
      // ---- AND
      case 0x29: and_(static_cast<uint8_t>(o1())); pc += 2; break;
      case 0x25: and_(zp_r()); pc += 2; break;
      case 0x35: and_(zpi_r(x)); pc += 2; break;
      case 0x2d: and_(abs_r()); pc += 3; break;
      case 0x3d: and_(absi_r(x)); pc += 3; break;
      case 0x39: and_(absi_r(y)); pc += 3; break;
      case 0x21: and_(izx_r()); pc += 2; break;
      case 0x31: and_(izy_r()); pc += 2; break;
      // ---- EOR
      case 0x49: eor(static_cast<uint8_t>(o1())); pc += 2; break;
      case 0x45: eor(zp_r()); pc += 2; break;
      case 0x55: eor(zpi_r(x)); pc += 2; break;
      case 0x4d: eor(abs_r()); pc += 3; break;
      case 0x5d: eor(absi_r(x)); pc += 3; break;
      case 0x59: eor(absi_r(y)); pc += 3; break;
      case 0x41: eor(izx_r()); pc += 2; break;
      case 0x51: eor(izy_r()); pc += 2; break;
      // ---- ADC
      case 0x69: adc(static_cast<uint8_t>(o1())); pc += 2; break;
      case 0x65: adc(zp_r()); pc += 2; break;
      case 0x75: adc(zpi_r(x)); pc += 2; break;
      case 0x6d: adc(abs_r()); pc += 3; break;
      case 0x7d: adc(absi_r(x)); pc += 3; break;
      case 0x79: adc(absi_r(y)); pc += 3; break;
      case 0x61: adc(izx_r()); pc += 2; break;
      case 0x71: adc(izy_r()); pc += 2; break;
      // ---- SBC (and the undocumented $EB)
      case 0xe9: case 0xeb: sbc(static_cast<uint8_t>(o1())); pc += 2; break;
      case 0xe5: sbc(zp_r()); pc += 2; break;
      case 0xf5: sbc(zpi_r(x)); pc += 2; break;
      case 0xed: sbc(abs_r()); pc += 3; break;
      case 0xfd: sbc(absi_r(x)); pc += 3; break;
      case 0xf9: sbc(absi_r(y)); pc += 3; break;
      case 0xe1: sbc(izx_r()); pc += 2; break;
      case 0xf1: sbc(izy_r()); pc += 2; break;
      // ---- CMP, CPX, CPY
      case 0xc9: cmp(a, static_cast<uint8_t>(o1())); pc += 2; break;
      case 0xc5: cmp(a, zp_r()); pc += 2; break;
      case 0xd5: cmp(a, zpi_r(x)); pc += 2; break;
      case 0xcd: cmp(a, abs_r()); pc += 3; break;
      case 0xdd: cmp(a, absi_r(x)); pc += 3; break;
      case 0xd9: cmp(a, absi_r(y)); pc += 3; break;
      case 0xc1: cmp(a, izx_r()); pc += 2; break;
      case 0xd1: cmp(a, izy_r()); pc += 2; break;
      case 0xe0: cmp(x, static_cast<uint8_t>(o1())); pc += 2; break;
      case 0xe4: cmp(x, zp_r()); pc += 2; break;
      case 0xec: cmp(x, abs_r()); pc += 3; break;
      case 0xc0: cmp(y, static_cast<uint8_t>(o1())); pc += 2; break;
      case 0xc4: cmp(y, zp_r()); pc += 2; break;
      case 0xcc: cmp(y, abs_r()); pc += 3; break;
      // ---- BIT
      case 0x24: bit(zp_r()); pc += 2; break;
      case 0x2c: bit(abs_r()); pc += 3; break;
      // ---- LDA, LDX, LDY, LAX
      case 0xa9: lda(static_cast<uint8_t>(o1())); pc += 2; break;
      case 0xa5: lda(zp_r()); pc += 2; break;
      case 0xb5: lda(zpi_r(x)); pc += 2; break;
      case 0xad: lda(abs_r()); pc += 3; break;
      case 0xbd: lda(absi_r(x)); pc += 3; break;
      case 0xb9: lda(absi_r(y)); pc += 3; break;
      case 0xa1: lda(izx_r()); pc += 2; break;
      case 0xb1: lda(izy_r()); pc += 2; break;
      case 0xa2: ldx(static_cast<uint8_t>(o1())); pc += 2; break;
      case 0xa6: ldx(zp_r()); pc += 2; break;
      case 0xb6: ldx(zpi_r(y)); pc += 2; break;
      case 0xae: ldx(abs_r()); pc += 3; break;
      case 0xbe: ldx(absi_r(y)); pc += 3; break;
      case 0xa0: ldy(static_cast<uint8_t>(o1())); pc += 2; break;
      case 0xa4: ldy(zp_r()); pc += 2; break;
      case 0xb4: ldy(zpi_r(x)); pc += 2; break;
      case 0xac: ldy(abs_r()); pc += 3; break;
      case 0xbc: ldy(absi_r(x)); pc += 3; break;
      case 0xa7: lax(zp_r()); pc += 2; break;
      case 0xb7: lax(zpi_r(y)); pc += 2; break;
      case 0xaf: lax(abs_r()); pc += 3; break;
      case 0xbf: lax(absi_r(y)); pc += 3; break;
      case 0xa3: lax(izx_r()); pc += 2; break;
      case 0xb3: lax(izy_r()); pc += 2; break;
      // ---- STA, STX, STY, SAX
      case 0x85: zp_w(a); pc += 2; break;
      case 0x95: zpi_w(x, a); pc += 2; break;
      case 0x8d: abs_w(a); pc += 3; break;
      case 0x9d: absi_w(x, a); pc += 3; break;
      case 0x99: absi_w(y, a); pc += 3; break;
      case 0x81: izx_w(a); pc += 2; break;
      case 0x91: izy_w(a); pc += 2; break;
      case 0x86: zp_w(x); pc += 2; break;
      case 0x96: zpi_w(y, x); pc += 2; break;
      case 0x8e: abs_w(x); pc += 3; break;
      case 0x84: zp_w(y); pc += 2; break;
      case 0x94: zpi_w(x, y); pc += 2; break;
      case 0x8c: abs_w(y); pc += 3; break;
      case 0x87: zp_w(a & x); pc += 2; break;
      case 0x97:  // SAX zp,Y stores through the store table
        clk += 2;
        wr(static_cast<uint8_t>(o1() + y), a & x);
        pc += 2;
        break;
      case 0x8f: abs_w(a & x); pc += 3; break;
      case 0x83: izx_w(a & x); pc += 2; break;
      // ---- Store-high group
      case 0x9f: {  // SHA abs,Y
        const uint32_t base = o16();
        const uint8_t v = a & x & static_cast<uint8_t>(((base + y) >> 8) + 1);
        store_high(base, y, v);
        pc += 3;
        break;
      }
      case 0x93: {  // SHA (zp),Y: masked with the pointer's own high byte plus one
        clk += 2;
        const uint32_t base = izy_ptr();
        const uint8_t v = a & x & static_cast<uint8_t>((base >> 8) + 1);
        const uint32_t ea = base + y;
        rd((base & 0xff00) | (ea & 0xff));
        clk += 2;
        wr(((base & 0xff) + y > 0xff) ? ((v << 8) | (ea & 0xff)) : ea, v);
        pc += 2;
        break;
      }
      case 0x9e: {  // SHX abs,Y
        const uint32_t base = o16();
        const uint8_t v = x & static_cast<uint8_t>(((base + y) >> 8) + 1);
        store_high(base, y, v);
        pc += 3;
        break;
      }
      case 0x9c: {  // SHY abs,X
        const uint32_t base = o16();
        const uint8_t v = y & static_cast<uint8_t>(((base + x) >> 8) + 1);
        store_high(base, x, v);
        pc += 3;
        break;
      }
      case 0x9b: {  // TAS abs,Y
        const uint32_t base = o16();
        sp = a & x;
        const uint8_t v = sp & static_cast<uint8_t>(((base + y) >> 8) + 1);
        store_high(base, y, v);
        pc += 3;
        break;
      }
      // ---- Read-modify-write: ASL, ROL, LSR, ROR, INC, DEC
      case 0x0a: a = asl(a); pc += 1; break;
      case 0x2a: a = rol(a); pc += 1; break;
      case 0x4a: a = lsr(a); pc += 1; break;
      case 0x6a: a = ror(a); pc += 1; break;
      case 0x06: rmw_zp(asl); pc += 2; break;
      case 0x16: rmw_zpx(asl, false); pc += 2; break;
      case 0x0e: rmw_abs(asl); pc += 3; break;
      case 0x1e: rmw_absi(asl, x); pc += 3; break;
      case 0x26: rmw_zp(rol); pc += 2; break;
      case 0x36: rmw_zpx(rol, false); pc += 2; break;
      case 0x2e: rmw_abs(rol); pc += 3; break;
      case 0x3e: rmw_absi(rol, x); pc += 3; break;
      case 0x46: rmw_zp(lsr); pc += 2; break;
      case 0x56: rmw_zpx(lsr, false); pc += 2; break;
      case 0x4e: rmw_abs(lsr); pc += 3; break;
      case 0x5e: rmw_absi(lsr, x); pc += 3; break;
      case 0x66: rmw_zp(ror); pc += 2; break;
      case 0x76: rmw_zpx(ror, false); pc += 2; break;
      case 0x6e: rmw_abs(ror); pc += 3; break;
      case 0x7e: rmw_absi(ror, x); pc += 3; break;
      case 0xe6: rmw_zp(inc); pc += 2; break;
      case 0xf6: rmw_zpx(inc, false); pc += 2; break;
      case 0xee: rmw_abs(inc); pc += 3; break;
      case 0xfe: rmw_absi(inc, x); pc += 3; break;
      case 0xc6: rmw_zp(dec); pc += 2; break;
      case 0xd6: rmw_zpx(dec, true); pc += 2; break;
      case 0xce: rmw_abs(dec); pc += 3; break;
      case 0xde: rmw_absi(dec, x); pc += 3; break;
      // ---- Undocumented read-modify-write: SLO, RLA, SRE, RRA, DCP, ISB
#define OKRA_MOS6510_RMW_FAMILY(base, fn, zpx_via_table)        \
  case base + 0x07: rmw_zp(fn); pc += 2; break;                 \
  case base + 0x17: rmw_zpx(fn, zpx_via_table); pc += 2; break; \
  case base + 0x03: rmw_izx(fn); pc += 2; break;                \
  case base + 0x13: rmw_izy(fn); pc += 2; break;                \
  case base + 0x0f: rmw_abs(fn); pc += 3; break;                \
  case base + 0x1f: rmw_absi(fn, x); pc += 3; break;            \
  case base + 0x1b: rmw_absi(fn, y); pc += 3; break;
      OKRA_MOS6510_RMW_FAMILY(0x00, slo, false)
      OKRA_MOS6510_RMW_FAMILY(0x20, rla, false)
      OKRA_MOS6510_RMW_FAMILY(0x40, sre, false)
      OKRA_MOS6510_RMW_FAMILY(0x60, rra, false)
      OKRA_MOS6510_RMW_FAMILY(0xc0, dcp, true)
      OKRA_MOS6510_RMW_FAMILY(0xe0, isb, false)
#undef OKRA_MOS6510_RMW_FAMILY
      // ---- Register transfers, increments, flags
      case 0xaa: setnz(x = a); pc += 1; break;
      case 0x8a: setnz(a = x); pc += 1; break;
      case 0xa8: setnz(y = a); pc += 1; break;
      case 0x98: setnz(a = y); pc += 1; break;
      case 0xba: setnz(x = sp); pc += 1; break;
      case 0x9a: sp = x; pc += 1; break;
      case 0xe8: setnz(++x); pc += 1; break;
      case 0xca: setnz(--x); pc += 1; break;
      case 0xc8: setnz(++y); pc += 1; break;
      case 0x88: setnz(--y); pc += 1; break;
      case 0x18: p &= ~MOS6510_FLAG_C; pc += 1; break;
      case 0x38: p |= MOS6510_FLAG_C; pc += 1; break;
      case 0xd8: p &= ~MOS6510_FLAG_D; pc += 1; break;
      case 0xf8: p |= MOS6510_FLAG_D; pc += 1; break;
      case 0xb8: p &= ~MOS6510_FLAG_V; so_cleared(); pc += 1; break;
      case 0x58: {  // CLI
        const uint8_t old_p = p;
        if (p & MOS6510_FLAG_I) T::opcode_info() |= MOS6510_OPINFO_HOLDS_IRQ_OFF;
        p &= ~MOS6510_FLAG_I;
        i_cleared(old_p);
        pc += 1;
        break;
      }
      case 0x78:  // SEI
        if (!(p & MOS6510_FLAG_I)) T::opcode_info() |= MOS6510_OPINFO_LETS_IRQ_THROUGH;
        p |= MOS6510_FLAG_I;
        pc += 1;
        break;
      // ---- Stack
      case 0x48: clk += 1; push(a); pc += 1; break;
      case 0x08: so_sample(); clk += 1; push(status_byte() | MOS6510_FLAG_B); pc += 1; break;
      case 0x68: clk += 2; setnz(a = pull()); pc += 1; break;
      case 0x28: {  // PLP
        clk += 2;
        const uint8_t old_i = p & MOS6510_FLAG_I;
        set_status(pull());
        const uint8_t new_i = p & MOS6510_FLAG_I;
        if (old_i && !new_i) T::opcode_info() |= MOS6510_OPINFO_HOLDS_IRQ_OFF;
        if (!old_i && new_i) T::opcode_info() |= MOS6510_OPINFO_LETS_IRQ_THROUGH;
        i_cleared(old_i);
        pc += 1;
        break;
      }
      // ---- Jumps and subroutines
      case 0x4c: T::jump(pc, o16()); break;
      case 0x6c: {
        const uint32_t ptr = o16();
        const uint32_t lo = rd(ptr);
        clk += 1;
        const uint32_t hi = rd((ptr & 0xff00) | ((ptr + 1) & 0xff));
        clk += 1;
        T::jump(pc, (hi << 8) | lo);
        break;
      }
      case 0x20: {  // JSR: the high byte is read after the pushes
        pc = (pc + 2) & 0xffff;
        push(static_cast<uint8_t>(pc >> 8));
        push(static_cast<uint8_t>(pc));
        clk += 3;
        const uint32_t hi = rd(pc);
        clk += 1;
        T::jump(pc, (hi << 8) | o1());
        break;
      }
      case 0x60: {  // RTS
        clk += 3;
        uint32_t addr = pull();
        addr |= pull() << 8;
        rd(addr);
        clk += 1;
        T::jump(pc, (addr + 1) & 0xffff);
        break;
      }
      case 0x40: {  // RTI
        clk += 4;
        const uint8_t old_p = p;
        set_status(pull());
        i_cleared(old_p);
        uint32_t addr = pull();
        addr |= pull() << 8;
        T::jump(pc, addr);
        break;
      }
      // ---- Branches
      case 0x10: branch(!(nf & 0x80)); break;
      case 0x30: branch(nf & 0x80); break;
      case 0x50: so_sample(); branch(!(p & MOS6510_FLAG_V)); break;
      case 0x70: so_sample(); branch(p & MOS6510_FLAG_V); break;
      case 0x90: branch(!(p & MOS6510_FLAG_C)); break;
      case 0xb0: branch(p & MOS6510_FLAG_C); break;
      case 0xd0: branch(zf != 0); break;
      case 0xf0: branch(zf == 0); break;
      // ---- Undocumented immediates
      case 0x0b: case 0x2b: and_(static_cast<uint8_t>(o1())); setc(a & 0x80); pc += 2; break;
      case 0x4b: {  // ASR
        const uint8_t t = a & static_cast<uint8_t>(o1());
        setc(t & 1);
        setnz(a = t >> 1);
        pc += 2;
        break;
      }
      case 0x6b: {  // ARR
        const unsigned int t = a & o1(), c = carry();
        if (!(p & MOS6510_FLAG_D)) {
          const uint8_t res = static_cast<uint8_t>((t | (c << 8)) >> 1);
          setnz(res);
          setc(res & 0x40);
          setv(((res >> 6) ^ (res >> 5)) & 1);
          a = res;
        } else {
          unsigned int res = ((c << 8) | t) >> 1;
          nf = c ? 0x80 : 0;
          zf = res ? 1 : 0;
          setv((res ^ t) & 0x40);
          if ((t & 0x0f) + (t & 0x01) > 5) res = (res & 0xf0) | ((res + 6) & 0x0f);
          if ((t & 0xf0) + (t & 0x10) > 0x50) {
            p |= MOS6510_FLAG_C;
            res = ((res + 0x60) & 0xf0) | (res & 0x0f);
          } else {
            p &= ~MOS6510_FLAG_C;
          }
          a = static_cast<uint8_t>(res);
        }
        so_cleared();
        pc += 2;
        break;
      }
      case 0x8b: setnz(a = (a | 0xee) & x & static_cast<uint8_t>(o1())); pc += 2; break;  // ANE
      case 0xab: setnz(a = x = (a | 0xee) & static_cast<uint8_t>(o1())); pc += 2; break;  // LXA
      case 0xcb: {  // SBX
        const int t = (a & x) - static_cast<int>(o1());
        setc(t >= 0);
        setnz(x = static_cast<uint8_t>(t));
        pc += 2;
        break;
      }
      case 0xbb: {  // LAS
        const uint8_t v = absi_r(y) & sp;
        setnz(a = x = sp = v);
        pc += 3;
        break;
      }
      // ---- NOPs
      case 0x1a: case 0x3a: case 0x5a: case 0x7a: case 0xda: case 0xfa: case 0xea:
        pc += 1;
        break;
      case 0x80: case 0x82: case 0x89: case 0xc2: case 0xe2:
        pc += 2;
        break;
      case 0x04: case 0x44: case 0x64:
        clk += 1;
        pc += 2;
        break;
      case 0x14: case 0x34: case 0x54: case 0x74: case 0xd4: case 0xf4:
        clk += 2;
        pc += 2;
        break;
      case 0x0c: abs_r(); pc += 3; break;
      case 0x1c: case 0x3c: case 0x5c: case 0x7c: case 0xdc: case 0xfc:
        absi_r(x);
        pc += 3;
        break;
    }
    pc &= 0xffff;
    T::end_instruction();
    if (__builtin_expect(boundary_pending(), 0)) {
      end_instruction_late();
      if (boundary()) return;
    }
  }
}
