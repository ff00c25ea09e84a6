// The machine-code monitor: an interactive debugger over the memory spaces of the
// computer (space 1) and of each drive CPU (spaces 2-5 for units 8-11). Everything it
// prints goes through mon_printf, every command line through mon_execute_line. It runs on
// the emulation thread, inside a CPU loop: while it runs no emulated CPU advances.
#pragma once

#include <cstdint>

#include "core/monitor_iface.hpp"

// Monitor addresses: bits 0-15 the location, bits 16 and up the memory space.
constexpr int MON_SPACE_DEFAULT = 0;
constexpr int MON_SPACE_DISK8 = 2;
constexpr int MON_SPACE_DISK11 = 5;
constexpr int MON_SPACE_NONE = 6;  // no address given
constexpr uint32_t MON_NO_ADDRESS = static_cast<uint32_t>(MON_SPACE_NONE) << 16;

constexpr int MON_LINE_MAX = 1023;  // longest command line the console hands over

inline int mon_addr_space(uint32_t a) { return static_cast<int>(a >> 16); }
inline uint16_t mon_addr_location(uint32_t a) { return static_cast<uint16_t>(a & 0xffff); }
inline uint32_t mon_addr_make(int space, unsigned int location) {
  return (static_cast<uint32_t>(space) << 16) | (location & 0xffff);
}

int mon_unit_to_space(int unit);
int mon_space_to_unit(int space);

// ---- Life cycle (monitor.cpp)
// The component record that the CPU loops and the application reach the monitor by;
// the machine's monitor set-up copies it into monitor_component.
extern const monitor_component_t mon_component;
// Set-up from the interfaces the core's mon_setup stored (spaces 1-5); cpu_types unused:
// the 6502 description is the only one.
void mon_init_state(void);
void mon_teardown(void);
void mon_enter(void);
// Queues an entry for the main CPU's next instruction boundary (the menu's entry).
void mon_request_entry(void);
// One input line as typed (null: the input ended). Result: the exit request.
int mon_process_line(const char *line);
void mon_stop_output(void);
bool mon_output_stopped(void);
int mon_check_drive_available(int device);

// ---- State the commands share
int mon_default_space(void);
void mon_set_default_space(int space);
int mon_caller_space(void);
void mon_set_caller_space(int space);
int mon_default_radix(void);
void mon_set_default_radix(int radix);
int mon_sidefx(void);
void mon_set_sidefx(int on);
int mon_exit_request(void);
void mon_set_exit_request(int value);
void mon_clear_window_reopen(void);
void mon_set_step_ended(void);
uint32_t mon_dot_address(int space);
void mon_set_dot_address(uint32_t address);
mon_iface_t *mon_interface(int space);
const char *mon_space_prefix(int space);
const char *mon_space_name(int space);
void mon_request_playback(const char *name, bool labels_only);

// ---- Address arithmetic
void mon_addr_put_space(uint32_t *a, int space);
void mon_addr_put_location(uint32_t *a, unsigned int location);
bool mon_addr_space_valid(uint32_t a);
void mon_addr_apply_default_space(uint32_t *a);
int mon_addr_advance(uint32_t *a, int delta);
bool mon_addr_same_space(uint32_t start, uint32_t end);
long mon_addr_span(uint32_t start, uint32_t end);
bool mon_addr_in_range(uint32_t start, uint32_t end, unsigned int location);
long mon_evaluate_address_range(uint32_t *start, uint32_t *end, bool must_be_range, long default_length);

// ---- Memory in banks
uint8_t mon_mem_read_bank(int space, int bank, uint16_t location);
uint8_t mon_mem_fetch(int space, uint16_t location);
void mon_mem_store(int space, uint16_t location, uint8_t value);
void mon_bank_command(int space, const char *name);
void mon_cpu_type_select(const char *name);
void mon_print_convert(int32_t value);
void mon_print_bin(int32_t value, char one, char zero);

// ---- Labels
long mon_label_address_of(int space, const char *name);
const char *mon_label_name_at(int space, uint16_t location);
void mon_label_add(uint32_t address, const char *name);
void mon_label_remove(int space, const char *name);
void mon_labels_clear(int space);
void mon_labels_show(int space);
// Calls back for each label of a space in list order (newest first).
void mon_labels_each(int space, void (*fn)(uint16_t location, const char *name, void *data), void *data);

// ---- Output and input (mon_util.cpp)
void mon_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void mon_out(const char *text);
void mon_buffer_append(const char *text, unsigned long length);
void mon_buffer_flush(void);
// A new text (free with mem_free), or null when the input ended.
char *mon_get_input(const char *prompt);
void mon_set_command(const char *command);
void mon_util_reset(void);

// ---- Command table and help (mon_command.cpp)
struct mon_command_entry_t {
  const char *name;
  const char *abbreviation;
  int token;
  int scanner_mode;
  const char *syntax;
  const char *help;
};
const mon_command_entry_t *mon_command_table(void);
int mon_command_lookup(const char *word, unsigned long length, unsigned long *prefix_length);
void mon_help(const char *text);

// ---- Parser (mon_parse.cpp)
void mon_execute_line(const char *line);

// The machine's snapshot entry points for `dump` and `undump` (result 0 or -1), filled
// by the application; the absent form says once that snapshots are not available.
typedef struct mon_machine_link_s {
  int (*snapshot_write)(const char *path);
  int (*snapshot_read)(const char *path);
} mon_machine_link_t;
extern mon_machine_link_t mon_machine_link;
extern const mon_machine_link_t mon_machine_link_absent;

// ---- Checkpoints and execution control (mon_breakpoint.cpp)
struct mon_condition_t {
  int op;  // 0 leaf, 1 "==" ... 8 "||"
  int32_t value;
  uint32_t reg;  // space << 16 | register
  bool is_reg;
  bool parenthesized;
  mon_condition_t *left;
  mon_condition_t *right;
};
void mon_checkpoints_init(void);
int mon_checkpoint_add(uint32_t start, uint32_t end, bool trace, bool load, bool store, bool temporary,
                       bool print);
void mon_checkpoint_switch(int state, int number);
void mon_checkpoint_ignore(int number, int count);
void mon_checkpoint_set_condition(int number, mon_condition_t *tree);
void mon_checkpoint_set_command(int number, char *text);
void mon_checkpoint_delete(int number);
void mon_checkpoints_list(void);
int mon_checkpoint_test(int space, unsigned int location, mon_checkpoint_t *list);
int32_t mon_condition_evaluate(mon_condition_t *tree);
void mon_condition_print(const mon_condition_t *tree);
void mon_condition_free(mon_condition_t *tree);
void mon_check_watch(unsigned int pc);
void mon_step(int count);
void mon_next(int count);
void mon_return(void);
void mon_goto(uint32_t address);
void mon_step_countdown(unsigned int pc);
void mon_next_count_interrupt(void);

// ---- 6502 description (mon_cpu6502.cpp) and registers (mon_register.cpp)
enum {
  MON_MODE_IMPLIED = 0,
  MON_MODE_ACCUMULATOR,
  MON_MODE_IMMEDIATE,
  MON_MODE_ZERO_PAGE,
  MON_MODE_ZERO_PAGE_X,
  MON_MODE_ZERO_PAGE_Y,
  MON_MODE_ABSOLUTE,
  MON_MODE_ABSOLUTE_X,
  MON_MODE_ABSOLUTE_Y,
  MON_MODE_ABS_INDIRECT,
  MON_MODE_INDIRECT_X,
  MON_MODE_INDIRECT_Y,
  MON_MODE_RELATIVE,
  MON_MODE_IMMEDIATE_WORD = 18,
};
struct mon_opcode_info_t {
  const char *mnemonic;
  int mode;
};
mon_opcode_info_t mon_opcode_info_6502(uint8_t opcode);
int mon_addr_mode_size_6502(int mode);
int mon_assemble_instr_6502(const char *mnemonic, uint32_t operand);
const char *mon_disassemble_instr(int space, uint16_t location, uint8_t opcode, uint8_t b1, uint8_t b2,
                                  uint8_t b3, int *length);
int mon_disassemble_line(uint32_t address);
void mon_disassemble_lines(uint32_t start, uint32_t end);
void mon_start_assemble(uint32_t address);
bool mon_assembly_mode(void);
void mon_set_assembly_mode(bool on);
uint32_t mon_assembly_address(void);

enum { MON_REG_A = 0, MON_REG_X, MON_REG_Y, MON_REG_PC, MON_REG_SP, MON_REG_FLAGS };
int mon_register_get_6502(int space, int reg);
void mon_register_set_6502(int space, int reg, int value);
void mon_register_print_6502(int space);
const char *mon_register_name(int reg);

// ---- Memory commands (mon_memory.cpp)
void mon_data_add_number(int32_t value);
void mon_data_add_masked(uint8_t byte, uint8_t mask);
void mon_data_add_string(const char *text);
void mon_data_clear(void);
void mon_memory_display(int radix, uint32_t start, uint32_t end);
void mon_memory_display_bitmap(uint32_t start, uint32_t end, int width, int height);
void mon_show_screen(void);
void mon_show_io_regions(void);
void mon_memory_fill(uint32_t start, uint32_t end);
void mon_memory_move(uint32_t start, uint32_t end, uint32_t destination);
void mon_memory_compare(uint32_t start, uint32_t end, uint32_t destination);
void mon_memory_hunt(uint32_t start, uint32_t end);

// ---- Disk and file commands (mon_file.cpp)
void mon_load(const char *name, int device, uint32_t address, bool binary);
void mon_save(const char *name, int device, uint32_t start, uint32_t end, bool binary);
void mon_block_command(bool write, int track, int sector, uint32_t address);
void mon_disk_command(const char *text);
void mon_change_dir(const char *directory);
void mon_save_labels(int space, const char *name);
void mon_record_start(const char *name);
void mon_record_stop(void);
bool mon_recording(void);
// Writes one typed line into the record file (false: the recording ended on a write error).
void mon_record_line(const char *line);
void mon_playback(const char *name, bool labels_only);
void mon_file_reset(void);
