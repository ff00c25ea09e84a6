// ROM traps: chosen Kernal routine entries are replaced by opcode $00, and the main CPU
// hands every $00 it fetches with the Kernal visible to trap_dispatch, which runs native
// code in place of the routine. Switched as a whole by the setting "VirtualDevices".
#pragma once

#include <cstdint>

typedef struct trap_s {
  const char *name;         // used in messages, e.g. "SerialListen"
  uint16_t address;         // routine entry
  uint16_t resume_address;  // where the CPU continues after a successful trap
  uint8_t check[3];         // the ROM bytes at address, address + 1, address + 2
  int (*func)(void);        // non-zero when it did the routine's work
  uint8_t (*readfunc)(uint16_t addr);
  void (*storefunc)(uint16_t addr, uint8_t value);
} trap_record_t;

int trap_resources_register(void);
int trap_options_register(void);

// Opens the "Traps" log channel (machine initialisation).
void trap_setup(void);

// Setter of "VirtualDevices": 0 -> non-zero installs every registered trap, non-zero -> 0
// removes them; the serial bus is told either way. Result 0.
int trap_set_enabled(int value, void *param);
// Told every change of VirtualDevices; the serial bus of the machine sets it (no bus, no call).
extern void (*trap_virtual_devices_changed)(int on);
int trap_enabled(void);

// The record stays the caller's; the list only points to it.
int trap_register(const trap_record_t *trap);    // 0; installed at once while enabled
int trap_unregister(const trap_record_t *trap);  // 0, or -1 when no trap has its address

int trap_install(const trap_record_t *trap);    // 0, or -1 on a check-byte mismatch
int trap_uninstall(const trap_record_t *trap);  // 0, or -1 when no $00 is at the address

// Called by the main CPU with its exported program counter when it fetched $00 where
// the Kernal is visible. -1: no trap here (execute the BRK); 0: the trap ran and *pc is
// its resume address; otherwise the three replaced ROM bytes as
// opcode | operand1 << 8 | operand2 << 16, to be executed in place of the $00.
int trap_dispatch(uint32_t *pc);

// Frees the trap list (shutdown); records and installed bytes are left alone.
void trap_release(void);
