// Checkpoints (breakpoints, temporary breakpoints, tracepoints and watchpoints with their
// conditions, ignore counts and commands) and execution control (step, next, return,
// goto), with the hooks the CPU loops call at their instruction boundaries while the
// activity mask of their memory space asks for them.
#include <initializer_list>

#include "base/lib.hpp"
#include "core/interrupt.hpp"
#include "monitor/monitor.hpp"

// `start` and `end` carry the memory space together with the location. A checkpoint watching both
// loads and stores is one object in two lists, hence the two links. A trace reports without
// stopping, and a temporary one is deleted after its first hit.
struct mon_checkpoint_s {
  int number;
  uint32_t start;
  uint32_t end;
  int hit_count;
  int ignore_count;
  mon_condition_t *condition;
  char *command;
  bool trace;
  bool enabled;
  bool watch_load;
  bool watch_store;
  bool temporary;
  mon_checkpoint_s *next;        // breakpoint list or watch-load list
  mon_checkpoint_s *next_store;  // watch-store list
};

namespace {

// The highest number handed out. Numbers of deleted checkpoints are not reused until
// mon_checkpoints_init, so loops from 1 to here meet gaps and ask find first.
int last_number;

// One count is shared by step, next and return, for one memory space at a time. `remaining` 0
// means idle. `depth` is the number of subroutine levels to come back from before instructions
// count again.
struct step_state_t {
  int remaining;
  bool next_mode;
  int depth;
  int space;
  cpu_clock_t armed_clock;  // the boundary at which the count was armed does not count
  bool armed_clock_valid;
};
step_state_t step;

// Indexed by a condition's `op`; the order must match the cases in mon_condition_evaluate.
const char *const kOperators[] = {"", "==", "!=", ">", "<", ">=", "<=", "&&", "||"};

// Guards the per-space arrays against an index outside the computer and the disk units.
bool space_ok(int space) { return space >= MON_SPACE_COMPUTER && space <= MON_SPACE_DISK11; }

// A checkpoint watching loads and stores has a different successor in each list, so list walks
// must say which list they follow.
mon_checkpoint_t *link_of(mon_checkpoint_t *c, bool store_list) { return store_list ? c->next_store : c->next; }
mon_checkpoint_t **link_ref(mon_checkpoint_t *c, bool store_list) { return store_list ? &c->next_store : &c->next; }

// Keeps the list sorted by start location. Equal starts go behind the existing ones, so they are
// tested in order of creation. `p` addresses the link itself, which makes the head no special
// case.
void insert(mon_checkpoint_t **head, mon_checkpoint_t *c, bool store_list) {
  const uint16_t s = mon_addr_location(c->start);
  mon_checkpoint_t **p = head;
  while (*p && mon_addr_location((*p)->start) <= s) p = link_ref(*p, store_list);
  *link_ref(c, store_list) = *p;
  *p = c;
}

void unlink(mon_checkpoint_t **head, mon_checkpoint_t *c, bool store_list) {
  for (mon_checkpoint_t **p = head; *p; p = link_ref(*p, store_list))
    if (*p == c) {
      *p = link_of(c, store_list);
      return;
    }
}

bool in_list(mon_checkpoint_t *head, mon_checkpoint_t *c, bool store_list) {
  for (mon_checkpoint_t *p = head; p; p = link_of(p, store_list))
    if (p == c) return true;
  return false;
}

void raise_flag(int space) {
  mon_iface_t *m = mon_interface(space);
  if (m && m->int_status) interrupt_set_monitor_flag(m->int_status);
}

// The flag is shared by breakpoints, watchpoints and stepping, so it is lowered when none of them
// remains in the mask. Clear the mask bit before calling this.
void lower_flag_if_idle(int space) {
  if (mon_activity_mask[space] != 0) return;
  mon_iface_t *m = mon_interface(space);
  if (m && m->int_status) interrupt_clear_monitor_flag(m->int_status);
}

// A checkpoint in both watch lists is met in the load list first; the third list is the store list
// and follows `next_store`. `space_out` may be null and is written on success only.
mon_checkpoint_t *find(int number, int *space_out) {
  for (int s = MON_SPACE_COMPUTER; s <= MON_SPACE_DISK11; s++) {
    mon_checkpoint_t *lists[3] = {mon_breakpoint_list[s], mon_watch_read_list[s], mon_watch_store_list[s]};
    for (int l = 0; l < 3; l++)
      for (mon_checkpoint_t *c = lists[l]; c; c = link_of(c, l == 2))
        if (c->number == number) {
          if (space_out) *space_out = s;
          return c;
        }
  }
  return nullptr;
}

mon_checkpoint_t *find_or_say(int number) {
  mon_checkpoint_t *c = find(number, nullptr);
  if (!c) mon_printf("#%d not a valid breakpoint\n", number);
  return c;
}

void print_checkpoint(const mon_checkpoint_t *c) {
  // The first match decides: a trace on a watched range prints as TRACE, and UNTIL appears for
  // temporary breakpoints that are neither.
  const char *kind = c->trace ? "TRACE: " : (c->watch_load || c->watch_store) ? "WATCH: " : c->temporary ? "UNTIL: " : "BREAK: ";
  mon_printf("%s%d %s:$%04x", kind, c->number, mon_space_prefix(mon_addr_space(c->start)), mon_addr_location(c->start));
  if (mon_addr_location(c->end) != mon_addr_location(c->start)) mon_printf("-$%04x", mon_addr_location(c->end));
  if (c->watch_load) mon_printf(" load");
  if (c->watch_store) mon_printf(" store");
  mon_printf("   %s\n", c->enabled ? "enabled" : "disabled");
  if (c->condition) {
    mon_printf("\tCondition: ");
    mon_condition_print(c->condition);
    mon_printf("\n");
  }
  if (c->command) mon_printf("\tCommand: %s\n", c->command);
}

bool contains(const mon_checkpoint_t *c, unsigned int location) {
  return mon_addr_in_range(c->start, c->end, location);
}

enum { LIST_BREAK, LIST_LOAD, LIST_STORE };

mon_checkpoint_t **list_of(int space, int which) {
  return which == LIST_STORE ? &mon_watch_store_list[space] : which == LIST_LOAD ? &mon_watch_read_list[space] : &mon_breakpoint_list[space];
}

// Returns 1 if a matching checkpoint asks to stop. Hits are counted, reported and their commands
// run along the way, so a call has side effects even when the result is 0.
int test_list(int space, unsigned int location, int which) {
  const bool store_list = which == LIST_STORE;
  mon_checkpoint_t *c = *list_of(space, which);
  while (c && !contains(c, location)) c = link_of(c, store_list);
  int result = 0;
  while (c && contains(c, location)) {
    // The successor is fetched before the command runs, because the command or the temporary rule
    // may delete this entry.
    mon_checkpoint_t *following = link_of(c, store_list);
    mon_checkpoint_t **list_head = list_of(space, which);
    // A disabled checkpoint or a false condition does not use up the ignore count.
    if (!c->enabled || (c->condition && mon_condition_evaluate(c->condition) == 0)) {
      c = following;
      continue;
    }
    // With a count of 2 the first two crossings pass silently and the third is the first hit.
    if (c->ignore_count != 0) {
      c->ignore_count--;
      c = following;
      continue;
    }
    c->hit_count++;
    // A tracepoint prints and runs its command but does not stop execution.
    if (!c->trace) result = 1;
    const char *kind = c->trace ? "Trace" : c->watch_load ? "Watch-load" : c->watch_store ? "Watch-store" : "Break";
    mon_printf("#%d (%s) ", c->number, kind);
    mon_disassemble_line(mon_addr_make(space, static_cast<unsigned int>(mon_register_get_6502(space, MON_REG_PC))));
    if (c->command) {
      mon_printf("Executing: %s\n", c->command);
      // The command may replace or delete its own checkpoint and so free the stored text; the copy
      // stays valid while it runs.
      char *copy = mem_strdup(c->command);
      mon_execute_line(copy);
      mem_free(copy);
    }
    if (c->temporary && find(c->number, nullptr) == c) mon_checkpoint_delete(c->number);
    // A command may have deleted the entry that was to come next: the walk ends then.
    if (following && !in_list(*list_head, following, store_list)) break;
    c = following;
  }
  return result;
}

bool check_notes(int space, bool store) {
  uint16_t notes[16];
  const int n = mon_take_access_notes(space, store ? 1 : 0, notes);
  bool hit = false;
  // A hit does not end the loop, so the remaining accesses are still tested and counted.
  for (int i = n - 1; i >= 0; i--)
    if (test_list(space, notes[i], store ? LIST_STORE : LIST_LOAD)) hit = true;
  return hit;
}

// Remembers the clock at arming, so that mon_step_countdown can tell this boundary from the next.
// Without a clock the first boundary counts at once.
void arm_step(int space) {
  mon_activity_mask[space] |= MON_ACTIVE_STEPPING;
  raise_flag(space);
  mon_iface_t *m = mon_interface(space);
  step.space = space;
  step.armed_clock_valid = m && m->clk;
  if (step.armed_clock_valid) step.armed_clock = *m->clk;
}

uint8_t opcode_at_pc(int space) {
  return mon_mem_fetch(space, static_cast<uint16_t>(mon_register_get_6502(space, MON_REG_PC)));
}

}  // namespace

// Goes through mon_checkpoint_delete so that masks, monitor flags and watch switches are undone as
// well as the memory. Numbering restarts at 1.
void mon_checkpoints_init(void) {
  for (int n = 1; n <= last_number; n++)
    if (find(n, nullptr)) mon_checkpoint_delete(n);
  for (int s = 0; s < MON_NUM_SPACES; s++) mon_breakpoint_list[s] = mon_watch_read_list[s] = mon_watch_store_list[s] = nullptr;
  last_number = 0;
  step = step_state_t{};
}

// Returns the new number, or -1 for an unusable memory space. Without `load` and `store` it is a
// breakpoint. The end is forced into the space of the start.
int mon_checkpoint_add(uint32_t start, uint32_t end, bool trace, bool load, bool store, bool temporary, bool print) {
  mon_evaluate_address_range(&start, &end, false, 0);
  const int space = mon_addr_space(start);
  if (!space_ok(space)) return -1;
  mon_checkpoint_t *c = static_cast<mon_checkpoint_t *>(mem_calloc(1, sizeof(mon_checkpoint_t)));
  c->number = ++last_number;
  c->start = start;
  c->end = mon_addr_make(space, mon_addr_location(end));
  c->trace = trace;
  c->enabled = true;
  c->watch_load = load;
  c->watch_store = store;
  c->temporary = temporary;
  if (!load && !store) {
    if (!mon_breakpoint_list[space]) mon_activity_mask[space] |= MON_ACTIVE_BREAKPOINTS;
    insert(&mon_breakpoint_list[space], c, false);
    raise_flag(space);
  } else {
    // Taken before the inserts, which would make the lists non-empty. Watching is switched on with
    // the first watchpoint of a space only.
    const bool was_off = !mon_watch_read_list[space] && !mon_watch_store_list[space];
    if (load) insert(&mon_watch_read_list[space], c, false);
    if (store) insert(&mon_watch_store_list[space], c, true);
    if (was_off) {
      mon_activity_mask[space] |= MON_ACTIVE_WATCHPOINTS;
      mon_iface_t *m = mon_interface(space);
      if (m && m->watch_switch) m->watch_switch(1);
      raise_flag(space);
    }
  }
  // A temporary checkpoint is a place to run to, so the monitor is asked to exit.
  if (temporary) mon_set_exit_request(1);
  if (print) print_checkpoint(c);
  return c->number;
}

// State 1 enables, other values disable. A disabled checkpoint stays in its list and keeps the
// space's activity bit set.
void mon_checkpoint_switch(int state, int number) {
  mon_checkpoint_t *c = find_or_say(number);
  if (!c) return;
  c->enabled = state == 1;
  mon_printf("Set breakpoint #%d to state: %s\n", number, state == 1 ? "enabled" : "disabled");
}

void mon_checkpoint_ignore(int number, int count) {
  mon_checkpoint_t *c = find_or_say(number);
  if (!c) return;
  // A negative count stands for 1; a count of 0 cancels an earlier one.
  if (count < 0) count = 1;
  c->ignore_count = count;
  mon_printf("Ignoring the next %d crossings of breakpoint #%d\n", count, number);
}

// Takes ownership of `tree`: it replaces and frees the old condition, or is itself freed when the
// number is unknown. A null tree removes the condition.
void mon_checkpoint_set_condition(int number, mon_condition_t *tree) {
  mon_checkpoint_t *c = find_or_say(number);
  if (!c) {
    mon_condition_free(tree);
    return;
  }
  mon_condition_free(c->condition);
  c->condition = tree;
  mon_printf("Setting breakpoint %d condition to: ", number);
  mon_condition_print(tree);
  mon_printf("\n");
}

// Takes ownership of `text`, which must come from the mem_ allocator: it is freed here for an
// unknown number, otherwise on replacement or deletion.
void mon_checkpoint_set_command(int number, char *text) {
  mon_checkpoint_t *c = find_or_say(number);
  if (!c) {
    mem_free(text);
    return;
  }
  mem_free(c->command);
  c->command = text;
  mon_printf("Setting breakpoint %d command to: %s\n", number, text);
}

// -1 deletes all checkpoints through calls of this function. The entry leaves its lists before it
// is freed, and the activity bit goes with the last entry of its kind.
void mon_checkpoint_delete(int number) {
  if (number == -1) {
    mon_printf("Deleting all breakpoints\n");
    for (int n = 1; n <= last_number; n++)
      if (find(n, nullptr)) mon_checkpoint_delete(n);
    return;
  }
  int space = 0;
  mon_checkpoint_t *c = find(number, &space);
  if (!c) {
    mon_printf("#%d not a valid breakpoint\n", number);
    return;
  }
  if (!c->watch_load && !c->watch_store) {
    unlink(&mon_breakpoint_list[space], c, false);
    if (!mon_breakpoint_list[space]) mon_activity_mask[space] &= ~MON_ACTIVE_BREAKPOINTS;
  } else {
    if (c->watch_load) unlink(&mon_watch_read_list[space], c, false);
    if (c->watch_store) unlink(&mon_watch_store_list[space], c, true);
    // Loads and stores share one activity bit and one switch, so both lists must be empty before
    // watching is turned off.
    if (!mon_watch_read_list[space] && !mon_watch_store_list[space]) {
      mon_activity_mask[space] &= ~MON_ACTIVE_WATCHPOINTS;
      mon_iface_t *m = mon_interface(space);
      if (m && m->watch_switch) m->watch_switch(0);
    }
  }
  lower_flag_if_idle(space);
  mon_condition_free(c->condition);
  mem_free(c->command);
  mem_free(c);
}

void mon_checkpoints_list(void) {
  bool any = false;
  // Walking by number gives the order of creation and shows a checkpoint that is in two lists
  // once.
  for (int n = 1; n <= last_number && !mon_output_stopped(); n++)
    if (mon_checkpoint_t *c = find(n, nullptr)) {
      print_checkpoint(c);
      any = true;
    }
  if (!any) mon_printf("No breakpoints are set\n");
}

// `list` must be the current head of one of the space's lists, since the kind is recognised by
// comparing heads; what is neither the breakpoint nor the load list is taken as the store list.
int mon_checkpoint_test(int space, unsigned int location, mon_checkpoint_t *list) {
  if (!space_ok(space) || !list) return 0;
  if (list == mon_breakpoint_list[space]) return test_list(space, location, LIST_BREAK);
  return test_list(space, location, list == mon_watch_read_list[space] ? LIST_LOAD : LIST_STORE);
}

// ---- Conditions

int32_t mon_condition_evaluate(mon_condition_t *t) {
  if (!t) return 0;
  // Op 0 is a leaf: a constant, or a register whose space and number are packed like an address in
  // `reg`. The register is read anew at each evaluation.
  if (t->op == 0) {
    if (t->is_reg) t->value = mon_register_get_6502(mon_addr_space(t->reg), mon_addr_location(t->reg));
    return t->value;
  }
  if (!t->left || !t->right) return 0;
  // Both sides are evaluated before the operator is applied, also for && and ||. With A = 5 and X
  // = 3, "A == 5 && X > 2" becomes 1 && 1 and gives 1.
  const int32_t a = mon_condition_evaluate(t->left);
  const int32_t b = mon_condition_evaluate(t->right);
  switch (t->op) {
    case 1: return a == b;
    case 2: return a != b;
    case 3: return a > b;
    case 4: return a < b;
    case 5: return a >= b;
    case 6: return a <= b;
    case 7: return a != 0 && b != 0;
    case 8: return a != 0 || b != 0;
    default: return 0;
  }
}

void mon_condition_print(const mon_condition_t *t) {
  if (!t) return;
  if (t->parenthesized) mon_printf("( ");
  if (t->op == 0) {
    if (t->is_reg) {
      const char *name = mon_register_name(mon_addr_location(t->reg));
      if (name)
        mon_printf(".%s", name);
      else
        mon_printf(".R%d", mon_addr_location(t->reg));
    } else {
      mon_printf("%d", t->value);
    }
  } else {
    mon_condition_print(t->left);
    mon_printf(" %s ", t->op >= 0 && t->op <= 8 ? kOperators[t->op] : "?");
    mon_condition_print(t->right);
  }
  if (t->parenthesized) mon_printf(" )");
}

// Frees the children before the node that points to them; null ends the recursion.
void mon_condition_free(mon_condition_t *t) {
  if (!t) return;
  mon_condition_free(t->left);
  mon_condition_free(t->right);
  mem_free(t);
}

// ---- Watchpoints

void mon_check_watch(unsigned int pc) {
  (void)pc;
  // Loads of all spaces are handled before stores.
  for (bool store : {false, true}) {
    for (int s = MON_SPACE_COMPUTER; s <= MON_SPACE_DISK11; s++) {
      if (!(mon_activity_mask[s] & MON_ACTIVE_WATCHPOINTS)) {
        // Spaces that are not watched have their notes taken and dropped, so old accesses cannot
        // trigger a watchpoint set later.
        uint16_t drop[16];
        mon_take_access_notes(s, store ? 1 : 0, drop);
        continue;
      }
      if (check_notes(s, store)) {
        mon_set_caller_space(s);
        mon_enter();
      }
    }
  }
}

// ---- Execution control

void mon_goto(uint32_t address) {
  // The default space must be filled in before the space is extracted for the register write.
  mon_addr_apply_default_space(&address);
  mon_register_set_6502(mon_addr_space(address), MON_REG_PC, mon_addr_location(address));
  mon_set_exit_request(1);
}

// A negative count means that none was given: one step, without the message. `depth` 0 without
// next mode makes each boundary count.
void mon_step(int count) {
  if (count < 0)
    count = 1;
  else
    mon_printf("Stepping through the next %d instruction(s).\n", count);
  step.remaining = count;
  step.next_mode = false;
  step.depth = 0;
  mon_set_exit_request(1);
  if (count == 1) mon_clear_window_reopen();
  arm_step(mon_caller_space());
}

void mon_next(int count) {
  if (count < 0)
    count = 1;
  else
    mon_printf("Nexting through the next %d instruction(s).\n", count);
  const int space = mon_caller_space();
  step.remaining = count;
  step.next_mode = true;
  mon_set_exit_request(1);
  // The armed boundary is skipped by the countdown, so the opcode waiting there must be judged
  // here. On a JSR (0x20) the depth starts at 1, and the subroutine's instructions do not count
  // until its RTS brings it back to 0.
  step.depth = opcode_at_pc(space) == 0x20 ? 1 : 0;
  if (count == 1) mon_clear_window_reopen();
  arm_step(space);
}

void mon_return(void) {
  const int space = mon_caller_space();
  step.remaining = 1;
  step.next_mode = true;
  mon_set_exit_request(1);
  const uint8_t op = opcode_at_pc(space);
  // Counts the returns still ahead. On an RTS (0x60) the next boundary is already the caller, so
  // 0; in the middle of a routine 1; on a JSR 2, one for the called routine and one for the
  // current.
  step.depth = op == 0x60 ? 0 : op == 0x20 ? 2 : 1;
  arm_step(space);
}

void mon_step_countdown(unsigned int pc) {
  const int space = step.space ? step.space : mon_caller_space();
  if (step.remaining == 0) return;
  mon_iface_t *m = mon_interface(space);
  // The instruction at which the count was armed has not run yet: it is the first one counted.
  if (step.armed_clock_valid && m && m->clk && *m->clk == step.armed_clock) return;
  // The clock has moved on, so later boundaries count without this comparison.
  step.armed_clock_valid = false;
  // Tested before the opcode at `pc` changes the depth, as that instruction has not run yet. At
  // the RTS that ends a stepped-over routine the depth is still 1, so nothing is counted; the
  // boundary after it counts.
  if (step.depth == 0) step.remaining--;
  if (step.next_mode) {
    const uint8_t op = mon_mem_fetch(space, static_cast<uint16_t>(pc));
    if (op == 0x20) step.depth++;
    if (op == 0x60 || op == 0x40) step.depth--;
    // A return out of the level where the count began ends it early: the monitor opens at that RTS
    // or RTI, even with instructions left to count.
    if (step.depth < 0) step.depth = step.remaining = 0;
  }
  if (step.remaining != 0) return;
  // Stepping is disarmed before the monitor opens, since a command entered there may arm a new
  // count.
  mon_activity_mask[space] &= ~MON_ACTIVE_STEPPING;
  mon_set_step_ended();
  lower_flag_if_idle(space);
  mon_set_caller_space(space);
  mon_enter();
}

// An interrupt adds a level that the handler's RTI takes off again in mon_step_countdown, so next
// and return do not count the handler's instructions. Plain stepping goes through the handler.
void mon_next_count_interrupt(void) {
  if (step.remaining != 0 && step.next_mode) step.depth++;
}
