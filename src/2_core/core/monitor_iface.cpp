// The monitor's shared state as the CPU loops and memory maps see it; see monitor_iface.hpp.
#include "core/monitor_iface.hpp"

#include "base/lib.hpp"
#include "base/log.hpp"

// Arrays here are indexed by memory space number. Static storage starts them all at zero or null,
// so no space has activity or a checkpoint list at first.
unsigned int mon_activity_mask[MON_NUM_SPACES];
mon_checkpoint_t *mon_breakpoint_list[MON_NUM_SPACES];
mon_checkpoint_t *mon_watch_read_list[MON_NUM_SPACES];
mon_checkpoint_t *mon_watch_store_list[MON_NUM_SPACES];
int mon_entry_space = MON_SPACE_COMPUTER;

namespace {

constexpr int kMaxNotes = 9;

// Loads and stores fill separately, so one instruction can note nine of each; loads and stores
// count the filled entries.
struct access_notes_t {
  uint16_t load[kMaxNotes];
  uint16_t store[kMaxNotes];
  int loads;
  int stores;
};

access_notes_t notes[MON_NUM_SPACES];
int notes_paused;
int reg_changed[MON_NUM_SPACES];
mon_iface_t *spaces[MON_NUM_SPACES];

// Guards the functions below that take a space number, so a bad one is ignored or answered with 0
// or null instead of indexing outside the arrays.
bool space_ok(int space) { return space >= 0 && space < MON_NUM_SPACES; }

bool absent_said = false;

void absent_enter(void) {
  if (!absent_said) log_error(LOG_CHANNEL_DEFAULT, "Monitor: not available.");
  absent_said = true;
}

}  // namespace

// Each slot holds a callable function, so callers can go through the record without a null check
// whether or not a monitor is present.
constexpr monitor_component_t monitor_component_absent = {
    .checkpoint_test = [](int, unsigned int, mon_checkpoint_t *) { return 0; },
    .enter = absent_enter,
    .step_countdown = [](unsigned int) {},
    .next_count_interrupt = [] {},
    .check_watch_accesses = [](unsigned int) {},
    .setup = [] {},
    .stop_output = [] {},
    .shutdown = [] {},
};

monitor_component_t monitor_component = monitor_component_absent;

void mon_check_watch_accesses(unsigned int pc) { monitor_component.check_watch_accesses(pc); }

// list_location is the address of the list's head pointer, passed untyped. The walk ends at the
// null link, so an empty list and a filled one are handled alike and regions keep the order they
// were added in. Only the name pointer is stored, so the string must outlive the node.
void mon_ioregion_append(void *list_location, const char *name, uint16_t start, uint16_t end) {
  mon_ioregion_t **head = static_cast<mon_ioregion_t **>(list_location);
  mon_ioregion_t *r = static_cast<mon_ioregion_t *>(mem_alloc(sizeof(mon_ioregion_t)));
  r->name = name;
  r->start = start;
  r->end = end;
  r->next = nullptr;
  while (*head) head = &(*head)->next;
  *head = r;
}

// Frees the nodes but not their names, which the list does not own. A null list is fine.
void mon_ioregion_free(void *list) {
  mon_ioregion_t *r = static_cast<mon_ioregion_t *>(list);
  while (r) {
    mon_ioregion_t *next = r->next;
    mem_free(r);
    r = next;
  }
}

// Accesses beyond the ninth of one instruction are not noted (no 6502 instruction makes
// that many).
void mon_note_load_access(uint16_t addr, int space) {
  if (!space_ok(space) || notes_paused) return;
  access_notes_t &n = notes[space];
  if (n.loads < kMaxNotes) n.load[n.loads++] = addr;
}

void mon_note_store_access(uint16_t addr, int space) {
  if (!space_ok(space) || notes_paused) return;
  access_notes_t &n = notes[space];
  if (n.stores < kMaxNotes) n.store[n.stores++] = addr;
}

void mon_set_notes_paused(int paused) { notes_paused = paused; }

// Returns the number of addresses written to out, in the order of the accesses. Only the chosen
// kind is emptied: taking the loads leaves the stores for a second call. A bad space gives 0 and
// leaves out untouched.
int mon_take_access_notes(int space, int store, uint16_t *out) {
  if (!space_ok(space)) return 0;
  access_notes_t &n = notes[space];
  const int count = store ? n.stores : n.loads;
  const uint16_t *from = store ? n.store : n.load;
  for (int i = 0; i < count; i++) out[i] = from[i];
  (store ? n.stores : n.loads) = 0;
  return count;
}

void mon_setup(mon_iface_t *computer, mon_iface_t *drive8, mon_iface_t *drive9,
               mon_iface_t *drive10, mon_iface_t *drive11, void *cpu_types) {
  (void)cpu_types;
  spaces[0] = nullptr;
  spaces[1] = computer;
  spaces[2] = drive8;
  spaces[3] = drive9;
  spaces[4] = drive10;
  spaces[5] = drive11;
  // Drops notes and register marks from before, so the new set-up starts without stale ones.
  for (access_notes_t &n : notes) n.loads = n.stores = 0;
  for (int &r : reg_changed) r = 0;
  monitor_component.setup();
}

mon_iface_t *mon_space_interface(int space) { return space_ok(space) ? spaces[space] : nullptr; }

// Reading clears the mark, so several changes between two calls are reported once.
int mon_take_reg_change(int space) {
  if (!space_ok(space)) return 0;
  const int changed = reg_changed[space];
  reg_changed[space] = 0;
  return changed;
}

void mon_note_reg_change(int space) {
  if (space_ok(space)) reg_changed[space] = 1;
}
