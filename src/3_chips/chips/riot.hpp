// MOS 6532 RAM-I/O-Timer, as a chip core any owner instantiates (the IEEE-488 dual drives
// have two per unit, on that drive CPU's own alarm context). Two ports with direction
// registers, the PA7 edge detector, the interval timer with its four dividers, the two
// interrupt flags and the snapshot module live here; the chip's 128 bytes of RAM belong
// to the owner's memory map. Pins and the interrupt line reach the owner through the slots.
//
// The timer is never stepped: the count follows from the clock it started at, and the
// alarm fires only for its interrupt.
//
// Life cycle: the owner allocates a zero-filled context (mem_calloc), calls riot_prepare,
// fills name (mem_strdup), clk_ptr, rmw_flag_ptr and the slots, then calls riot_init;
// riot_reset at every drive reset; riot_disable for a drive model without the chip;
// riot_free at shutdown.
#pragma once

#include <cstdint>

#include "base/log.hpp"
#include "core/cpu_clock.hpp"

struct alarm_t;
struct alarm_context_t;
struct clock_guard_t;
typedef struct snapshot_file_s snapshot_file_t;

// Interrupt flag bits.
constexpr uint8_t RIOT_IF_TIMER = 0x80;
constexpr uint8_t RIOT_IF_PA7 = 0x40;

// Edge control bits.
constexpr uint8_t RIOT_EDGE_RISING = 0x01;
constexpr uint8_t RIOT_EDGE_IRQ = 0x02;

constexpr uint8_t RIOT_SNAPSHOT_MAJOR = 0;
constexpr uint8_t RIOT_SNAPSHOT_MINOR = 0;

struct riot_context_t;

// Owner slots, in this order. Any may be null.
typedef void (*riot_port_t)(riot_context_t *riot, uint8_t value);
typedef uint8_t (*riot_read_port_t)(riot_context_t *riot);
typedef void (*riot_notify_t)(riot_context_t *riot);
typedef void (*riot_set_irq_t)(riot_context_t *riot, int level, cpu_clock_t clk);
typedef void (*riot_restore_irq_t)(riot_context_t *riot, int level);

// Plain state, trivially copyable: the monitor may copy it, the snapshot reads it.
struct riot_context_t {
  uint8_t regs[4];  // PA, DDRA, PB, DDRB
  uint8_t last_pa, last_pb;  // last outputs handed to the store slots
  log_channel_t log;
  alarm_t *timer_alarm;

  // Reads without the clock advancing act at consecutive cycles.
  cpu_clock_t read_clk;
  unsigned int read_offset;
  uint8_t last_read;  // the read-modify-write instructions store this first

  uint8_t edge_ctrl;  // RIOT_EDGE_*
  uint8_t flags;      // RIOT_IF_*
  uint8_t irq_line;   // 1 while the owner's line is asserted

  cpu_clock_t timer_start;  // clock from which the count runs
  uint32_t timer_value;     // the count at the start clock (0-255)
  uint32_t divider;         // 1, 8, 64 or 1024 cycles per count
  uint32_t timer_irq_enabled;  // 8 or 0 (address bit 3 of the last timer access)

  char *name;               // log channel, alarm prefix, snapshot module name
  cpu_clock_t *clk_ptr;     // the owning CPU's clock
  int *rmw_flag_ptr;        // the owning CPU's read-modify-write flag
  int enabled;              // 1 after reset, 0 after riot_disable
  void *owner_data;         // freed with the context
  void *owner_context;

  riot_port_t undump_pa;
  riot_port_t undump_pb;
  riot_port_t store_pa;
  riot_port_t store_pb;
  riot_read_port_t read_pa;
  riot_read_port_t read_pb;
  riot_notify_t reset;
  riot_set_irq_t set_irq;
  riot_restore_irq_t restore_irq;
};

// Life cycle
void riot_prepare(riot_context_t *riot);
void riot_init(riot_context_t *riot, alarm_context_t *alarms, clock_guard_t *guard);
void riot_reset(riot_context_t *riot);
void riot_disable(riot_context_t *riot);
void riot_free(riot_context_t *riot);

// Register access (address modulo 32). The store models the double store of
// read-modify-write instructions through the CPU's flag.
void riot_store(riot_context_t *riot, uint16_t addr, uint8_t byte);
uint8_t riot_read(riot_context_t *riot, uint16_t addr);

// An edge on PA7: 1 rising, 0 falling.
void riot_signal(riot_context_t *riot, int edge);

// Snapshot module under the chip name: 0 or -1. A bad module leaves the chip running.
int riot_snapshot_write(riot_context_t *riot, snapshot_file_t *s);
int riot_snapshot_read(riot_context_t *riot, snapshot_file_t *s);

// Alarm handler and the clock-guard callback (data: the context).
void riot_timer_alarm(cpu_clock_t offset, void *data);
void riot_clock_overflow(cpu_clock_t amount, void *data);
