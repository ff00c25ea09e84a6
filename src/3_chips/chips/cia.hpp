// MOS 6526 Complex Interface Adapter, as a chip core any owner instantiates (the
// computer's CIA1 and CIA2, the drives' CIAs). Registers, two interval timers, the
// time-of-day clock with alarm and latch, the interrupt control register, the serial
// data register and the snapshot module live here; everything wired to the chip's pins
// (ports, PC handshake, interrupt line, serial port) is reached through the owner slots.
//
// The core is cycle-exact without per-cycle work: timers are brought up to the clock of
// each access, and alarms on the owner CPU's context fire only where something can
// depend on them (an interrupt, a serial bit, a cascaded timer B count, a TOD tick).
//
// Life cycle: the owner allocates a zero-filled context (mem_calloc), calls cia_prepare,
// fills name (mem_strdup), irq_kind, tod_tick_period (optional), clk_ptr, rmw_flag_ptr
// and the slots, then calls cia_init; cia_reset at every machine reset; cia_free at
// shutdown, before the alarm context is destroyed.
#pragma once

#include <cstdint>

#include "chips/ciatimer.hpp"
#include "core/cpu_clock.hpp"
#include "base/log.hpp"

struct alarm_t;
struct alarm_context_t;
struct interrupt_status_t;
struct clock_guard_t;
typedef struct snapshot_file_s snapshot_file_t;

// Register addresses (taken modulo 16).
enum : unsigned int {
  CIA_PRA = 0,
  CIA_PRB = 1,
  CIA_DDRA = 2,
  CIA_DDRB = 3,
  CIA_TAL = 4,
  CIA_TAH = 5,
  CIA_TBL = 6,
  CIA_TBH = 7,
  CIA_TOD_TEN = 8,
  CIA_TOD_SEC = 9,
  CIA_TOD_MIN = 10,
  CIA_TOD_HR = 11,
  CIA_SDR = 12,
  CIA_ICR = 13,
  CIA_CRA = 14,
  CIA_CRB = 15,
};

// Interrupt kinds: the value handed to the set-interrupt slot to assert the line.
constexpr int CIA_INTERRUPT_NONE = 0;
constexpr int CIA_INTERRUPT_NMI = 1;
constexpr int CIA_INTERRUPT_IRQ = 2;

// Interrupt flag bits (data side of the ICR).
constexpr uint32_t CIA_IM_TA = 0x01;
constexpr uint32_t CIA_IM_TB = 0x02;
constexpr uint32_t CIA_IM_TOD = 0x04;
constexpr uint32_t CIA_IM_SDR = 0x08;
constexpr uint32_t CIA_IM_FLAG = 0x10;
constexpr uint32_t CIA_IM_SET = 0x80;

// Cycles per TOD tenth when the owner gives none.
constexpr uint32_t CIA_TOD_TICK_DEFAULT = 100000;

// Snapshot module version written.
constexpr uint8_t CIA_SNAPSHOT_MAJOR = 1;
constexpr uint8_t CIA_SNAPSHOT_MINOR = 2;

struct cia_context_t;

// Owner slots, in this order. Any may be null.
typedef void (*cia_undump_port_t)(cia_context_t *cia, cpu_clock_t clk, uint8_t value);
typedef void (*cia_store_port_t)(cia_context_t *cia, cpu_clock_t clk, uint8_t output);
typedef void (*cia_store_sdr_t)(cia_context_t *cia, uint8_t byte);
typedef uint8_t (*cia_read_port_t)(cia_context_t *cia);
typedef void (*cia_notify_t)(cia_context_t *cia);
typedef void (*cia_set_int_t)(cia_context_t *cia, int kind, cpu_clock_t clk);
typedef void (*cia_restore_int_t)(cia_context_t *cia, int kind);
typedef void (*cia_pulse_t)(cia_context_t *cia, cpu_clock_t clk);
typedef void (*cia_hook_t)(void);

// Plain state, trivially copyable: the monitor may copy it, the snapshot reads it.
struct cia_context_t {
  // $DC00-$DC0F by address: PRA, PRB, DDRA, DDRB, four timer bytes (always 0: the timers
  // keep counter and latch), TOD tenths, seconds, minutes, hours, SDR, interrupt mask,
  // CRA, CRB (force load never kept).
  uint8_t regs[16];

  alarm_t *ta_alarm;
  alarm_t *tb_alarm;
  alarm_t *tod_alarm;

  // $DC0D
  uint32_t irq_flags;        // CIA_IM_* of the data side
  uint8_t irq_line;          // 1 while the core asserts the owner's line
  cpu_clock_t icr_read_clk;  // last ICR read, 0 = none

  unsigned int pb6_toggle;  // toggle-mode outputs of timer A / timer B (0 or 1)
  unsigned int pb7_toggle;

  // $DC08-$DC0B
  cpu_clock_t tod_next_tick;

  // $DC0C
  unsigned int shift_count;  // timer A underflows until the byte is out (0 = idle)
  unsigned int sdr_waiting;  // 1 when a written byte waits to be shifted out
  uint8_t shift_byte;

  uint8_t last_pa;  // last outputs handed to the port store slots (PRx | ~DDRx)
  uint8_t last_pb;

  uint8_t tod_stopped;  // after a write to hours, until tenths are written
  uint8_t tod_latched;  // after a read of hours, until tenths are read
  uint8_t tod_alarm_regs[4];
  uint8_t tod_latch[4];
  uint32_t tod_tick_period;  // cycles per tenth; 0 means CIA_TOD_TICK_DEFAULT

  log_channel_t log;

  cia_timer_t ta;
  cia_timer_t tb;

  // Reads without the clock advancing act at consecutive cycles.
  cpu_clock_t read_clk;
  unsigned int read_offset;
  uint8_t last_read;  // the read-modify-write instructions store this first

  int irq_kind;               // CIA_INTERRUPT_*
  unsigned int irq_source;    // the chip's source in the CPU's interrupt status
  char *name;                 // log channel, alarm prefix, source and module name
  cpu_clock_t *clk_ptr;       // the owning CPU's clock
  int *rmw_flag_ptr;          // the owning CPU's read-modify-write flag
  int enabled;                // 1 after reset, 0 after cia_disable
  void *owner_data;           // freed with the context

  cia_undump_port_t undump_pa;
  cia_undump_port_t undump_pb;
  cia_store_port_t store_pa;
  cia_store_port_t store_pb;
  cia_store_sdr_t store_sdr;
  cia_read_port_t read_pa;
  cia_read_port_t read_pb;
  cia_notify_t read_icr;
  cia_notify_t read_sdr;
  cia_set_int_t set_int;
  cia_restore_int_t restore_int;
  cia_notify_t reset;
  cia_pulse_t pulse_pc;
  cia_hook_t pre_store;
  cia_hook_t pre_read;
  cia_hook_t pre_peek;
};

// Life cycle
void cia_prepare(cia_context_t *cia);
void cia_init(cia_context_t *cia, alarm_context_t *alarms, interrupt_status_t *status,
              clock_guard_t *guard);
void cia_reset(cia_context_t *cia);
void cia_disable(cia_context_t *cia);
void cia_free(cia_context_t *cia);

// Register access. The owner's I/O store handler calls cia_store_access (it models the
// double store of read-modify-write instructions); cia_store is the plain register store.
void cia_store_access(cia_context_t *cia, uint16_t addr, uint8_t byte);
void cia_store(cia_context_t *cia, uint16_t addr, uint8_t byte);
uint8_t cia_read(cia_context_t *cia, uint16_t addr);
// For the monitor: no flag is cleared, no handshake pulsed.
uint8_t cia_peek(cia_context_t *cia, uint16_t addr);

// Pins
void cia_flag_edge(cia_context_t *cia);            // falling edge on FLAG
void cia_shift_in(cia_context_t *cia, uint8_t byte);  // a whole byte arrived at SP

// Snapshot module named after the chip: 0 or -1. A bad module leaves the chip running.
int cia_snapshot_write(cia_context_t *cia, snapshot_file_t *s);
int cia_snapshot_read(cia_context_t *cia, snapshot_file_t *s);

// Alarm handlers and the clock-guard callback (data: the context).
void cia_ta_alarm(cpu_clock_t offset, void *data);
void cia_tb_alarm(cpu_clock_t offset, void *data);
void cia_tod_alarm(cpu_clock_t offset, void *data);
void cia_clock_overflow(cpu_clock_t amount, void *data);
