// MOS 6522 Versatile Interface Adapter, as a chip core any owner instantiates (each
// drive's VIAs, on that drive CPU's own alarm context and interrupt status). Registers,
// timer 1 with its PB7 output, timer 2, the CA1/CA2/CB1/CB2 handshake lines, the
// interrupt flag and enable registers and the snapshot module live here; pins reach the
// owner through the slots.
//
// The timers are never stepped: each counter follows from the clock at which it passes
// zero, and the two alarms fire only for interrupts.
//
// Life cycle: the owner allocates a zero-filled context (mem_calloc), calls via_prepare,
// fills name and module_name (mem_strdup; the alternative module names optionally),
// irq_kind, clk_ptr, rmw_flag_ptr and the slots, then calls via_init; via_reset at every
// drive reset; via_disable for a drive model without this chip; via_free at shutdown.
#pragma once

#include <cstdint>

#include "base/log.hpp"
#include "core/cpu_clock.hpp"

struct alarm_t;
struct alarm_context_t;
struct interrupt_status_t;
struct clock_guard_t;
typedef struct snapshot_file_s snapshot_file_t;

// Register addresses (taken modulo 16).
enum : unsigned int {
  VIA_PRB = 0,
  VIA_PRA = 1,
  VIA_DDRB = 2,
  VIA_DDRA = 3,
  VIA_T1CL = 4,
  VIA_T1CH = 5,
  VIA_T1LL = 6,
  VIA_T1LH = 7,
  VIA_T2CL = 8,
  VIA_T2CH = 9,
  VIA_SR = 10,
  VIA_ACR = 11,
  VIA_PCR = 12,
  VIA_IFR = 13,
  VIA_IER = 14,
  VIA_PRA_NHS = 15,
};

// Interrupt flag and enable bits.
constexpr uint32_t VIA_IM_CA2 = 0x01;
constexpr uint32_t VIA_IM_CA1 = 0x02;
constexpr uint32_t VIA_IM_SR = 0x04;
constexpr uint32_t VIA_IM_CB2 = 0x08;
constexpr uint32_t VIA_IM_CB1 = 0x10;
constexpr uint32_t VIA_IM_T2 = 0x20;
constexpr uint32_t VIA_IM_T1 = 0x40;

// Interrupt kinds: the value handed to the set-interrupt slot to assert the line.
constexpr int VIA_INTERRUPT_NONE = 0;
constexpr int VIA_INTERRUPT_NMI = 1;
constexpr int VIA_INTERRUPT_IRQ = 2;

// Control lines for via_signal.
enum : unsigned int { VIA_SIG_CA1 = 0, VIA_SIG_CA2 = 1, VIA_SIG_CB1 = 2, VIA_SIG_CB2 = 3 };
constexpr int VIA_SIG_FALL = 0;
constexpr int VIA_SIG_RISE = 1;

constexpr uint8_t VIA_SNAPSHOT_MAJOR = 1;
constexpr uint8_t VIA_SNAPSHOT_MINOR = 0;

struct via_context_t;

// Owner slots, in this order. Any may be null.
typedef void (*via_undump_t)(via_context_t *via, uint8_t value);
typedef void (*via_store_port_t)(via_context_t *via, uint8_t output, uint8_t previous,
                                 uint16_t addr);
typedef void (*via_store_reg_t)(via_context_t *via, uint8_t value, uint16_t addr);
typedef void (*via_store_t2l_t)(via_context_t *via, uint8_t value);
typedef uint8_t (*via_read_pra_t)(via_context_t *via, uint16_t addr);
typedef uint8_t (*via_read_prb_t)(via_context_t *via);
typedef void (*via_set_int_t)(via_context_t *via, unsigned int source, int kind);
typedef void (*via_restore_int_t)(via_context_t *via, unsigned int source, int value);
typedef void (*via_set_line_t)(via_context_t *via, int level);
typedef void (*via_notify_t)(via_context_t *via);

// Plain state, trivially copyable: the monitor may copy it, the snapshot reads it.
struct via_context_t {
  // By address; the timer counters (4, 5), IFR (13) and IER (14) are not kept here, and
  // 15 always equals 1.
  uint8_t regs[16];

  uint32_t ifr;  // VIA_IM_*
  uint32_t ier;

  uint32_t t1_latch;  // 0-65535
  uint32_t t2_latch;
  cpu_clock_t t1_zero_clk;  // the next clock at which timer 1 reads $FFFF
  cpu_clock_t t2_zero_clk;  // timer 2 reads (this - clock - 2)
  cpu_clock_t t1_int_clk;   // pending timer alarms, 0 = none
  cpu_clock_t t2_int_clk;

  // The PB7 output of timer 1: (pb7 XOR t1_zero_now) OR t1_oneshot_done.
  uint32_t pb7;
  uint32_t t1_zero_now;       // timer 1 passes zero at the clock of the current access
  uint32_t t1_oneshot_done;   // a one-shot period has ended
  uint32_t t1_zero_at_update; // the last update landed exactly on a zero passage
  uint32_t t1_zero_at_acr;    // t1_zero_now as it was at the last ACR store

  uint8_t last_pa, last_pb;  // last outputs handed to the port store slots
  uint8_t last_in_a, last_in_b;
  uint32_t ca2_state, cb2_state;  // output levels (1 high)

  alarm_t *t1_alarm;
  alarm_t *t2_alarm;
  log_channel_t log;

  // Reads without the clock advancing act at consecutive cycles.
  cpu_clock_t read_clk;
  unsigned int read_offset;
  uint8_t last_read;  // the read-modify-write instructions store this first

  int irq_kind;             // VIA_INTERRUPT_*
  unsigned int irq_source;  // the chip's source in its CPU's interrupt status
  char *name;               // alarm prefix and interrupt source name
  char *module_name;        // snapshot module and log channel name
  char *alt_module_name1;   // also accepted when reading a snapshot; may be null
  char *alt_module_name2;
  cpu_clock_t *clk_ptr;     // the owning CPU's clock
  int *rmw_flag_ptr;        // the owning CPU's read-modify-write flag
  int enabled;              // 1 after reset, 0 after via_disable
  void *owner_data;         // freed with the context

  via_undump_t undump_pra;
  via_undump_t undump_prb;
  via_undump_t undump_pcr;
  via_undump_t undump_acr;
  via_store_port_t store_pra;
  via_store_port_t store_prb;
  via_store_reg_t store_pcr;
  via_store_reg_t store_acr;
  via_store_reg_t store_sr;
  via_store_t2l_t store_t2l;
  via_read_pra_t read_pra;
  via_read_prb_t read_prb;
  via_set_int_t set_int;
  via_restore_int_t restore_int;
  via_set_line_t set_ca2;
  via_set_line_t set_cb2;
  via_notify_t reset;
};

// Life cycle
void via_prepare(via_context_t *via);
void via_init(via_context_t *via, alarm_context_t *alarms, interrupt_status_t *status,
              clock_guard_t *guard);
void via_reset(via_context_t *via);
void via_disable(via_context_t *via);
void via_free(via_context_t *via);

// Register access (address modulo 16). The store models the double store of
// read-modify-write instructions through the CPU's flag.
void via_store(via_context_t *via, uint16_t addr, uint8_t byte);
uint8_t via_read(via_context_t *via, uint16_t addr);
// For the monitor: no flag is cleared, no handshake pulsed.
uint8_t via_peek(via_context_t *via, uint16_t addr);

// An edge on a control line (VIA_SIG_*), VIA_SIG_RISE or VIA_SIG_FALL.
void via_signal(via_context_t *via, unsigned int line, int edge);

// Snapshot module under the module name: 0 or -1. A bad module leaves the chip running.
int via_snapshot_write(via_context_t *via, snapshot_file_t *s);
int via_snapshot_read(via_context_t *via, snapshot_file_t *s);

// Alarm handlers and the clock-guard callback (data: the context).
void via_t1_alarm(cpu_clock_t offset, void *data);
void via_t2_alarm(cpu_clock_t offset, void *data);
void via_clock_overflow(cpu_clock_t amount, void *data);
