// MOS 6525 Tri-Port Interface, as a chip core any owner instantiates (the IEEE-488
// cartridge has one). Three ports with direction registers, the interrupt controller of
// interrupt mode (latches of the inputs I0-I4 in place of port C, a mask in place of its
// direction register, an active-interrupt register with a priority stack), the CA and CB
// handshake outputs and the snapshot module live here; pins and the interrupt output
// reach the owner through the slots.
//
// Life cycle: the owner allocates a zero-filled context (mem_calloc), fills name
// (mem_strdup), clk_ptr, rmw_flag_ptr, irq_source and the slots, then calls tpi_prepare;
// tpi_reset at every machine reset; tpi_free at shutdown.
#pragma once

#include <cstdint>

#include "base/log.hpp"
#include "core/cpu_clock.hpp"

typedef struct snapshot_file_s snapshot_file_t;

// Register numbers (address & 7). In interrupt mode PC is the latch register and DDRC the
// mask register.
enum : unsigned int {
  TPI_PA = 0,
  TPI_PB = 1,
  TPI_PC = 2,
  TPI_DDRA = 3,
  TPI_DDRB = 4,
  TPI_DDRC = 5,
  TPI_CR = 6,
  TPI_AIR = 7,
};

// Control register bits.
constexpr uint8_t TPI_CR_MC = 0x01;        // interrupt mode
constexpr uint8_t TPI_CR_IP = 0x02;        // priority mode
constexpr uint8_t TPI_CR_IE3 = 0x04;       // I3 latches on a rising edge
constexpr uint8_t TPI_CR_IE4 = 0x08;       // I4 latches on a rising edge
constexpr uint8_t TPI_CR_CA_MASK = 0x30;   // 1x: CA = bit 4; 01 pulse; 00 handshake
constexpr uint8_t TPI_CR_CB_MASK = 0xc0;   // 1x: CB = bit 6; 01 pulse; 00 handshake

constexpr uint8_t TPI_SNAPSHOT_MAJOR = 1;
constexpr uint8_t TPI_SNAPSHOT_MINOR = 0;

struct tpi_context_t;

// Owner slots. Any may be null. A store slot gets the port as the pins show it
// (register OR NOT direction).
typedef void (*tpi_port_t)(tpi_context_t *tpi, uint8_t value);
typedef uint8_t (*tpi_read_port_t)(tpi_context_t *tpi);
typedef void (*tpi_notify_t)(tpi_context_t *tpi);
typedef void (*tpi_line_t)(tpi_context_t *tpi, int level);
// The interrupt output: the source number while an interrupt is active, else 0.
typedef void (*tpi_set_int_t)(tpi_context_t *tpi, int source);

struct tpi_context_t {
  uint8_t regs[8];     // TPI_* above
  uint8_t irq_levels;  // input levels of I0-I4, 1 = high
  uint8_t irq_stack;   // latched interrupts waiting in priority mode
  uint8_t irq_active;  // the active interrupt's bit (several without priority mode)
  uint8_t last_read;   // the read-modify-write instructions store this first
  uint8_t oldpa, oldpb, oldpc;  // last values handed to the store slots
  uint8_t ca_state, cb_state;
  log_channel_t log;

  char *name;            // log channel, snapshot module name
  void *owner_data;      // freed with the context
  cpu_clock_t *clk_ptr;  // the owning CPU's clock
  int *rmw_flag_ptr;     // the owning CPU's read-modify-write flag
  int irq_source;        // handed to set_int while an interrupt is active

  tpi_port_t store_pa;
  tpi_port_t store_pb;
  tpi_port_t store_pc;
  tpi_read_port_t read_pa;
  tpi_read_port_t read_pb;
  tpi_read_port_t read_pc;
  tpi_port_t undump_pa;
  tpi_port_t undump_pb;
  tpi_port_t undump_pc;
  tpi_notify_t reset;
  tpi_line_t set_ca;
  tpi_line_t set_cb;
  tpi_set_int_t set_int;
  tpi_set_int_t restore_int;
};

// The core's trace lines (the interrupt logic and CR stores) go to the log while set.
extern int tpi_debug;

// Life cycle
void tpi_prepare(tpi_context_t *tpi);
void tpi_reset(tpi_context_t *tpi);
void tpi_free(tpi_context_t *tpi);

// Register access (address & 7). A store models the double store of read-modify-write
// instructions through the CPU's flag. A peek is a read, side effects included.
void tpi_store(tpi_context_t *tpi, uint16_t addr, uint8_t byte);
uint8_t tpi_read(tpi_context_t *tpi, uint16_t addr);

// Interrupt inputs 0-4: state 1 pulls the input low; edges against the stored level latch.
void tpi_interrupt_input(tpi_context_t *tpi, int input, int state);
// Only the stored level of an input: level 1 high, 0 low.
void tpi_latch_input(tpi_context_t *tpi, int input, int level);

// Snapshot module under the chip name: 0 or -1. A damaged module leaves the chip as it was.
int tpi_snapshot_write(tpi_context_t *tpi, snapshot_file_t *s);
int tpi_snapshot_read(tpi_context_t *tpi, snapshot_file_t *s);
