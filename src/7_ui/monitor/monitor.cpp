// The monitor's core: memory spaces and addresses, the state every command shares, entry,
// the command loop and leaving, memory in banks, labels and number conversion.
#include "monitor/monitor.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "base/lib.hpp"
#include "c64/maincpu_state.hpp"
#include "core/interrupt.hpp"
#include "platform/entry.hpp"
#include "platform/mon_console.hpp"
#include "platform/speed.hpp"

namespace {

// A space's labels: the list, newest first, gives the order of show_labels and
// save_labels; two indexes give each lookup at once, so a symbol file of many thousand
// labels loads in linear time. Every chain is newest first, and a name can be there twice
// (added again at the same location).
struct label_t {
  uint16_t location;
  char *name;
  label_t *prev, *next;           // the list
  label_t *at_prev, *at_next;     // the labels of this location
  label_t *name_prev, *name_next; // the labels of this name
};

// One chain head for each value a uint16_t can hold, so a location indexes the array without a
// range check.
constexpr size_t kLocations = 0x10000;

// A label sits in three chains at once, and all of them must agree. The by_name keys are views
// into the name of the chain's head label, so an entry has to leave the map before that name is
// freed.
struct label_table_t {
  label_t *list = nullptr;
  label_t **at = nullptr;  // kLocations chain heads, made with the first label
  std::unordered_map<std::string_view, label_t *> by_name;
};

struct state_t {
  uint32_t dot[MON_NUM_SPACES];
  int default_space = MON_SPACE_COMPUTER;
  int radix = 1;
  int sidefx = 0;
  // Zero keeps the command loop running. 1 returns to the emulation, and a larger value ends the
  // program, because mon_close takes one off before it looks.
  int exit_request = 0;
  bool inside = false;
  bool step_ended = false;
  // True makes the next entry open a new window, false makes it resume the suspended one. mon_open
  // sets it back to true, so the wish to keep the window lasts for one leave and must be repeated.
  bool window_reopen = true;
  char *last_command = nullptr;
  bool input_ended = false;
  // Playback asked for by the line just executed.
  char *playback_name = nullptr;
  bool playback_labels_only = false;
  label_table_t labels[MON_NUM_SPACES];
};

state_t st;
// Set from the SIGINT handler while the monitor is open, hence the type; a handler may do little
// more than store such a flag. Long outputs poll it, and mon_process_line clears it.
volatile sig_atomic_t output_stop;

constexpr const char *kPrefix[MON_NUM_SPACES] = {"default", "C", "8", "9", "10", "11"};
constexpr const char *kName[MON_NUM_SPACES] = {"Default", "Computer", "Disk8", "Disk9", "Disk10", "Disk11"};

// Space 0 stands for the default space and fails here, so callers run resolve_space first.
bool space_ok(int space) { return space >= 1 && space < MON_NUM_SPACES; }

int resolve_space(int space) { return space == MON_SPACE_DEFAULT ? st.default_space : space; }

// Takes a label out of the chain whose head is *head, through its own pair of links.
template <label_t *label_t::*prev, label_t *label_t::*next>
void chain_unlink(label_t **head, label_t *l) {
  // Without a predecessor the label is the chain's head, and the head pointer itself has to move
  // on.
  if (l->*prev)
    (l->*prev)->*next = l->*next;
  else
    *head = l->*next;
  if (l->*next) (l->*next)->*prev = l->*prev;
}

template <label_t *label_t::*prev, label_t *label_t::*next>
void chain_push(label_t **head, label_t *l) {
  l->*prev = nullptr;
  l->*next = *head;
  if (*head) (*head)->*prev = l;
  *head = l;
}

// Takes the label out of all three chains before it frees anything, since the location and the
// name are both needed to find the chains. The label must be in the table: neither the map lookup
// nor the at array is checked.
void label_unlink(label_table_t &t, label_t *victim) {
  chain_unlink<&label_t::prev, &label_t::next>(&t.list, victim);
  chain_unlink<&label_t::at_prev, &label_t::at_next>(&t.at[victim->location], victim);
  auto it = t.by_name.find(victim->name);
  label_t *head = it->second;
  chain_unlink<&label_t::name_prev, &label_t::name_next>(&head, victim);
  t.by_name.erase(it);  // its key may be the name going
  // Older labels of the same name stay findable: the entry is made again with its key in the new
  // head's own name. If the victim was the last of its name, the entry stays gone.
  if (head) t.by_name.emplace(head->name, head);
  mem_free(victim->name);
  mem_free(victim);
}

label_t *label_find(int space, const char *name) {
  const label_table_t &t = st.labels[space];
  auto it = t.by_name.find(name);
  return it == t.by_name.end() ? nullptr : it->second;
}

// Gets the window ready before anything is printed and puts the break handler in place of the
// current SIGINT action. mon_close undoes these steps, so the two must be called in pairs.
void mon_open() {
  if (st.window_reopen) {
    monitor_window_open();
    monitor_window_attach_state(nullptr, MON_NUM_SPACES);
  } else {
    monitor_window_resume();
    st.window_reopen = true;
  }
  platform_monitor_break_install();
  st.inside = true;
  mon_set_notes_paused(1);
  speed_suspend_evaluation();
  monitor_window_notify_change();
}

void mon_close(bool may_quit) {
  st.inside = false;
  mon_set_notes_paused(0);
  speed_suspend_evaluation();
  // The loop ended on a nonzero request. A request of 1 becomes 0 and the monitor just closes; 2
  // becomes 1 and the program exits here, before the window is dealt with.
  st.exit_request--;
  if (may_quit && st.exit_request > 0) std::exit(0);
  st.exit_request = 0;
  platform_monitor_break_remove();
  text_console_t *c = monitor_window_console();
  // A console that cannot stay open overrides a wish to keep the window: it is closed now and
  // opened anew at the next entry.
  if (c && c->can_stay_open == 0) st.window_reopen = true;
  if (st.window_reopen)
    monitor_window_close();
  else
    monitor_window_suspend();
}

// The caller frees the text. With the computer as default space and its dot at $c000 the prompt is
// "(C:$c000) "; in assembly mode it is ".c000  " for the assembly address.
char *build_prompt() {
  if (mon_assembly_mode()) return mem_sprintf(".%04x  ", mon_addr_location(mon_assembly_address()));
  return mem_sprintf("(%s:$%04x) ", kPrefix[st.default_space], mon_addr_location(st.dot[st.default_space]));
}

void trap_entry(uint16_t, void *) {
  mon_entry_space = MON_SPACE_COMPUTER;
  mon_enter();
}

}  // namespace

// ---- Spaces

int mon_unit_to_space(int unit) { return unit >= 0 && unit <= 3 ? unit + MON_SPACE_DISK8 : 0; }
// Units count from 0 here: space 2 gives 0 and space 5 gives 3. Callers add 8 for the device
// number, so the -1 of a space that is no drive becomes 7, which mon_check_drive_available turns
// down.
int mon_space_to_unit(int space) { return space >= MON_SPACE_DISK8 && space <= MON_SPACE_DISK11 ? space - 2 : -1; }

const char *mon_space_prefix(int space) { return space >= 0 && space < MON_NUM_SPACES ? kPrefix[space] : "?"; }
const char *mon_space_name(int space) { return space >= 0 && space < MON_NUM_SPACES ? kName[space] : "?"; }

mon_iface_t *mon_interface(int space) { return space_ok(space) ? mon_space_interface(space) : nullptr; }

// Takes a device number, 8 to 11. A number outside that range is refused silently; a drive without
// an interface is refused with a message.
int mon_check_drive_available(int device) {
  if (device < 8 || device > 11) return 0;
  if (mon_space_interface(mon_unit_to_space(device - 8))) return 1;
  mon_printf("True drive emulation not supported for this machine.\n");
  return 0;
}

// ---- Life cycle

void mon_init_state(void) {
  // Runs from 0 so that the default slot gets a valid value too. Each dot carries its own space in
  // the upper bits, so it can be handed on as a complete address.
  for (int s = 0; s < MON_NUM_SPACES; s++) {
    st.dot[s] = mon_addr_make(s, 0);
    mon_activity_mask[s] = 0;
    mon_labels_clear(s);
  }
  st.default_space = MON_SPACE_COMPUTER;
  mon_entry_space = MON_SPACE_COMPUTER;
  st.radix = 1;
  st.sidefx = 0;
  st.exit_request = 0;
  st.inside = false;
  st.step_ended = false;
  st.window_reopen = true;
  st.input_ended = false;
  mem_free(st.last_command);
  st.last_command = nullptr;
  mem_free(st.playback_name);
  st.playback_name = nullptr;
  mon_set_assembly_mode(false);
  mon_checkpoints_init();
  mon_data_clear();
  mon_file_reset();
  mon_util_reset();
}

void mon_teardown(void) {
  for (int s = 0; s < MON_NUM_SPACES; s++) mon_labels_clear(s);
  mon_file_reset();
  mem_free(st.last_command);
  st.last_command = nullptr;
}

// Runs a whole session and returns when a command or the end of input has set an exit request.
// mon_entry_space must be set beforehand, as it decides whether the raster position is shown and
// which line is disassembled after a step.
void mon_enter(void) {
  mon_open();
  // Every space with an interface starts at its own program counter, so commands without an
  // address begin where that CPU stands.
  for (int s = MON_SPACE_COMPUTER; s < MON_NUM_SPACES; s++)
    if (mon_space_interface(s)) mon_addr_put_location(&st.dot[s], mon_register_get_6502(s, MON_REG_PC));

  mon_printf("\n** Monitor");
  mon_iface_t *c = mon_space_interface(MON_SPACE_COMPUTER);
  if (mon_entry_space == MON_SPACE_COMPUTER && c && c->get_raster_position) {
    unsigned int line = 0, cycle = 0;
    // A getter that leaves this at -1 has no half cycle to report, and the shorter form is
    // printed.
    int half = -1;
    c->get_raster_position(&line, &cycle, &half);
    if (half == -1)
      mon_printf(" %03i %03i\n", line, cycle);
    else
      mon_printf(" %03i %03i %i\n", line, cycle, half);
  } else {
    mon_printf("\n");
  }
  if (st.step_ended) {
    mon_disassemble_line(st.dot[space_ok(mon_entry_space) ? mon_entry_space : MON_SPACE_COMPUTER]);
    st.step_ended = false;
  }
  st.input_ended = false;
  // The prompt is built anew on each turn, because the line just run may have moved the dot,
  // changed the default space or switched assembly mode.
  while (st.exit_request == 0) {
    char *prompt = build_prompt();
    char *line = mon_get_input(prompt);
    mem_free(prompt);
    mon_process_line(line);
    mem_free(line);
  }
  mon_close(true);
}

void mon_request_entry(void) { interrupt_request_trap(trap_entry, nullptr); }

int mon_process_line(const char *line) {
  // A break pressed during the previous line must not cut this one short.
  output_stop = 0;
  if (!line) {
    mon_printf("\n");
    mem_free(st.last_command);
    st.last_command = nullptr;
    // Nothing more will come from the console: leave rather than ask again for ever.
    st.input_ended = true;
    if (st.exit_request == 0) st.exit_request = 1;
    return st.exit_request;
  }
  const char *run = line;
  // An empty line repeats the last command. In assembly mode it goes to the parser as it is, so it
  // keeps a meaning of its own there.
  if (line[0] == '\0' && !mon_assembly_mode()) {
    if (!st.last_command) return st.exit_request;
    run = st.last_command;
  }
  // The command that really runs is recorded, so a repeat by an empty line is written out in full
  // and plays back the same.
  if (mon_recording()) mon_record_line(run);
  // On a repeat, run points into last_command, which is freed below. The copy keeps the text alive
  // and then becomes the new last_command.
  char *copy = mem_strdup(run);
  mem_free(st.playback_name);
  st.playback_name = nullptr;
  mon_execute_line(copy);
  // The playback starts after mon_execute_line has returned, so played lines do not run inside the
  // line that asked for them. The name is taken out of the state first, leaving the slot free for
  // requests the playback makes.
  if (st.playback_name) {
    char *name = st.playback_name;
    const bool labels_only = st.playback_labels_only;
    st.playback_name = nullptr;
    mon_playback(name, labels_only);
    mem_free(name);
    // A playback asked for by a played line is not carried out.
    mem_free(st.playback_name);
    st.playback_name = nullptr;
  }
  mem_free(st.last_command);
  st.last_command = copy;
  monitor_window_notify_change();
  return st.exit_request;
}

void mon_request_playback(const char *name, bool labels_only) {
  mem_free(st.playback_name);
  st.playback_name = mem_strdup(name);
  st.playback_labels_only = labels_only;
}

void mon_stop_output(void) { output_stop = 1; }
bool mon_output_stopped(void) { return output_stop != 0; }

// ---- Shared state

int mon_default_space(void) { return st.default_space; }
void mon_set_default_space(int space) {
  if (space_ok(space)) st.default_space = space;
}
int mon_caller_space(void) { return space_ok(mon_entry_space) ? mon_entry_space : MON_SPACE_COMPUTER; }
void mon_set_caller_space(int space) { mon_entry_space = space; }
int mon_default_radix(void) { return st.radix; }
void mon_set_default_radix(int radix) { st.radix = radix; }
int mon_sidefx(void) { return st.sidefx; }
void mon_set_sidefx(int on) { st.sidefx = on ? 1 : 0; }
int mon_exit_request(void) { return st.exit_request; }
void mon_set_exit_request(int value) { st.exit_request = value; }
void mon_clear_window_reopen(void) { st.window_reopen = false; }
void mon_set_step_ended(void) { st.step_ended = true; }

uint32_t mon_dot_address(int space) {
  space = resolve_space(space);
  // A space that does not exist gives location 0 of the default space rather than an error.
  return space_ok(space) ? st.dot[space] : mon_addr_make(st.default_space, 0);
}

void mon_set_dot_address(uint32_t address) {
  const int space = resolve_space(mon_addr_space(address));
  if (space_ok(space)) st.dot[space] = mon_addr_make(space, mon_addr_location(address));
}

// ---- Addresses

void mon_addr_put_space(uint32_t *a, int space) { *a = mon_addr_make(space, *a & 0xffff); }
void mon_addr_put_location(uint32_t *a, unsigned int location) { *a = (*a & ~0xffffu) | (location & 0xffff); }
bool mon_addr_space_valid(uint32_t a) { return mon_addr_space(a) != MON_SPACE_NONE; }

void mon_addr_apply_default_space(uint32_t *a) {
  if (mon_addr_space(*a) == MON_SPACE_DEFAULT) mon_addr_put_space(a, st.default_space);
}

// Moves the location by delta within 64K, leaves the space alone and returns 1 if it wrapped:
// $fff0 plus $20 gives $0010 and 1.
int mon_addr_advance(uint32_t *a, int delta) {
  const long location = static_cast<long>(*a & 0xffff) + delta;
  mon_addr_put_location(a, static_cast<unsigned int>(location & 0xffff));
  return location < 0 || location > 0xffff;
}

// Two missing addresses do not count as the same space, but two in the default space do.
bool mon_addr_same_space(uint32_t start, uint32_t end) {
  return mon_addr_space_valid(start) && mon_addr_space(start) == mon_addr_space(end);
}

// Counts both ends. $1000 to $10ff is 256 bytes; an end below the start wraps past $ffff, so $fff0
// to $000f is 15 - 65520 + 65537 = 32.
long mon_addr_span(uint32_t start, uint32_t end) {
  const long s = start & 0xffff, e = end & 0xffff;
  return e >= s ? e - s + 1 : e - s + 65537;
}

// Compares locations and ignores spaces. Without an end the range is the start alone. A wrapped
// range such as $fff0 to $000f holds $fff8 and $0005 but not $8000.
bool mon_addr_in_range(uint32_t start, uint32_t end, unsigned int location) {
  const unsigned int s = start & 0xffff, e = end & 0xffff;
  location &= 0xffff;
  if (!mon_addr_space_valid(end)) return location == s;
  if (e >= s) return location >= s && location <= e;
  return location >= s || location <= e;
}

// Fills in what the user left out and returns the length, or -1 when a full range is required and
// the two ends do not share a space. Both addresses are changed in place, so callers must go on
// with the completed values.
long mon_evaluate_address_range(uint32_t *start, uint32_t *end, bool must_be_range, long default_length) {
  if (!mon_addr_same_space(*start, *end)) {
    if (must_be_range) return -1;
  } else {
    if (mon_addr_space(*start) == MON_SPACE_DEFAULT) {
      mon_addr_put_space(start, st.default_space);
      mon_addr_put_space(end, st.default_space);
    }
    return mon_addr_span(*start, *end);
  }
  // A start in the default space gets the real one; a missing start becomes the default space's
  // dot.
  if (mon_addr_space_valid(*start))
    mon_addr_apply_default_space(start);
  else
    *start = st.dot[st.default_space];
  if (!mon_addr_space_valid(*end)) {
    *end = *start;
    mon_addr_advance(end, static_cast<int>(default_length));
    return default_length;
  }
  // Both ends are given but their spaces differ: the start's space wins. C:$1000 with an end of
  // $10ff in the default space gives 256 bytes in the computer.
  mon_addr_put_space(end, mon_addr_space(*start));
  return mon_addr_span(*start, *end);
}

// ---- Memory

uint8_t mon_mem_read_bank(int space, int bank, uint16_t location) {
  space = resolve_space(space);
  mon_iface_t *m = mon_interface(space);
  if (space != MON_SPACE_COMPUTER && !mon_check_drive_available(mon_space_to_unit(space) + 8)) return 0;
  if (!m) return 0;
  // The sidefx setting picks the access: the read function when on, the peek function when off. An
  // interface without the chosen function reads as 0.
  auto op = st.sidefx ? m->mem_bank_read : m->mem_bank_peek;
  return op ? op(bank, location) : 0;
}

uint8_t mon_mem_fetch(int space, uint16_t location) {
  space = resolve_space(space);
  mon_iface_t *m = mon_interface(space);
  return mon_mem_read_bank(space, m ? m->current_bank : 0, location);
}

// Writes to the space's current bank, whatever sidefx says. A space without an interface or store
// function drops the value.
void mon_mem_store(int space, uint16_t location, uint8_t value) {
  space = resolve_space(space);
  mon_iface_t *m = mon_interface(space);
  if (space != MON_SPACE_COMPUTER && !mon_check_drive_available(mon_space_to_unit(space) + 8)) return;
  if (m && m->mem_bank_store) m->mem_bank_store(m->current_bank, location, value);
}

void mon_bank_command(int space, const char *name) {
  space = resolve_space(space);
  mon_iface_t *m = mon_interface(space);
  if (!m || !m->get_bank_list) {
    mon_printf("Banks not available in this memspace\n");
    return;
  }
  if (name) {
    const int bank = m->get_bank_by_name ? m->get_bank_by_name(name) : -1;
    if (bank < 0) {
      mon_printf("Unknown bank name `%s'\n", name);
      return;
    }
    m->current_bank = bank;
    return;
  }
  mon_printf("Available banks (some may be equivalent to others):\n");
  for (const char **b = m->get_bank_list(); b && *b; b++) mon_printf("%s\t", *b);
  mon_printf("\n");
}

// Only the 6502 description is there; "z80" names a type this machine has none of.
void mon_cpu_type_select(const char *name) {
  if (std::strcmp(name, "6502") != 0) {
    mon_printf("Unknown CPU type `%s'\n", name);
    return;
  }
  monitor_window_notify_change();
}

// Prints 8, 12 or 16 digits by size, with a gap before the low byte: 300 gives 0001 00101100. A
// negative value is huge once unsigned, so it shows its low 16 bits.
void mon_print_bin(int32_t value, char one, char zero) {
  const uint32_t v = static_cast<uint32_t>(value);
  const int bits = v > 4095 ? 16 : v > 255 ? 12 : 8;
  for (int i = bits - 1; i >= 0; i--) {
    mon_printf("%c", (v >> i) & 1 ? one : zero);
    if (i == 8) mon_printf(" ");
  }
}

// For 300 the lines are +300, $012c, 0454 and 0001 00101100. The wider hexadecimal form starts at
// 256, the wider octal form at 512.
void mon_print_convert(int32_t value) {
  mon_printf("+%d\n", value);
  mon_printf(value > 255 ? "$%04x\n" : "$%02x\n", static_cast<unsigned int>(value));
  mon_printf(value >= 512 ? "0%06o\n" : "0%03o\n", static_cast<unsigned int>(value));
  mon_print_bin(value, '1', '0');
  mon_printf("\n");
}

// ---- Labels

long mon_label_address_of(int space, const char *name) {
  space = resolve_space(space);
  if (std::strcmp(name, ".PC") == 0) return mon_register_get_6502(space, MON_REG_PC) & 0xffff;
  if (!space_ok(space)) return -1;
  label_t *l = label_find(space, name);
  return l ? l->location : -1;
}

// Gives the newest label of the location, or null. The text belongs to the table and ends with the
// label.
const char *mon_label_name_at(int space, uint16_t location) {
  space = resolve_space(space);
  if (!space_ok(space)) return nullptr;
  const label_table_t &t = st.labels[space];
  return t.at && t.at[location] ? t.at[location]->name : nullptr;
}

void mon_label_add(uint32_t address, const char *name) {
  const int space = resolve_space(mon_addr_space(address));
  if (!space_ok(space)) return;
  const uint16_t location = mon_addr_location(address);
  if (std::strcmp(name, ".PC") == 0) {
    mon_printf("Error: .PC is a reserved label.\n");
    return;
  }
  label_table_t &t = st.labels[space];
  const char *there = mon_label_name_at(space, location);
  // The warning does not stop the addition: a location may carry several names, and the new one
  // then becomes the answer of mon_label_name_at.
  if (there && std::strcmp(there, name) != 0) mon_printf("Warning: label(s) for address $%04x already exist.\n", location);
  label_t *old = label_find(space, name);
  if (old && old->location != location) {
    mon_printf("Changing address of label %s from $%04x to $%04x\n", name, old->location, location);
    label_unlink(t, old);
  }
  label_t *l = static_cast<label_t *>(mem_calloc(1, sizeof(label_t)));
  l->location = location;
  l->name = mem_strdup(name);
  if (!t.at) t.at = static_cast<label_t **>(mem_calloc(kLocations, sizeof(label_t *)));
  chain_push<&label_t::prev, &label_t::next>(&t.list, l);
  chain_push<&label_t::at_prev, &label_t::at_next>(&t.at[location], l);
  // The key points into the name of the chain's head: the new label becomes it.
  label_t *head = nullptr;
  auto it = t.by_name.find(name);
  if (it != t.by_name.end()) {
    head = it->second;
    // emplace leaves an existing entry as it is, so the old one has to go first; its chain lives
    // on in head and is hung behind the new label.
    t.by_name.erase(it);
  }
  chain_push<&label_t::name_prev, &label_t::name_next>(&head, l);
  t.by_name.emplace(l->name, l);
}

void mon_label_remove(int space, const char *name) {
  space = resolve_space(space);
  if (!space_ok(space)) return;
  if (!name) {
    mon_labels_clear(space);
    return;
  }
  label_t *l = label_find(space, name);
  if (!l) {
    mon_printf("Symbol %s not found.\n", name);
    return;
  }
  // Removes the newest label of that name; an older duplicate then answers for it.
  label_unlink(st.labels[space], l);
}

void mon_labels_clear(int space) {
  // Tests the range itself instead of using space_ok, since set-up and teardown clear slot 0 as
  // well.
  if (space < 0 || space >= MON_NUM_SPACES) return;
  label_table_t &t = st.labels[space];
  while (t.list) {
    label_t *next = t.list->next;
    mem_free(t.list->name);
    mem_free(t.list);
    t.list = next;
  }
  // The keys point into names freed by the loop above, so no lookup may come between the two.
  t.by_name.clear();
  mem_free(t.at);
  t.at = nullptr;
}

void mon_labels_show(int space) {
  space = resolve_space(space);
  if (!space_ok(space)) return;
  for (label_t *l = st.labels[space].list; l && !mon_output_stopped(); l = l->next)
    mon_printf("$%04x %s\n", l->location, l->name);
}

// Goes through the whole list even after a break, unlike mon_labels_show. The next link is read
// after fn returns, so fn must not remove the label it is given.
void mon_labels_each(int space, void (*fn)(uint16_t, const char *, void *), void *data) {
  space = resolve_space(space);
  if (!space_ok(space)) return;
  for (label_t *l = st.labels[space].list; l; l = l->next) fn(l->location, l->name, data);
}

// ---- The record the CPU loops and the application reach the monitor by

namespace {
// Leaves mon_entry_space as it stands, whereas trap_entry sets it to the computer first.
void component_enter() { mon_enter(); }
void component_shutdown() { mon_teardown(); }
}  // namespace

// The extern declaration in the header gives this constant external linkage, which a constexpr
// variable would otherwise lack. stop_output is called from a signal handler, so its target must
// stay as simple as setting a flag.
constexpr monitor_component_t mon_component = {
    .checkpoint_test = mon_checkpoint_test,
    .enter = component_enter,
    .step_countdown = mon_step_countdown,
    .next_count_interrupt = mon_next_count_interrupt,
    .check_watch_accesses = mon_check_watch,
    .setup = mon_init_state,
    .stop_output = mon_stop_output,
    .shutdown = component_shutdown,
};

