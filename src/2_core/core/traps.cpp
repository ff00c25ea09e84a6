// ROM trap list, installation with check bytes, and the dispatcher for opcode $00.
#include "core/traps.hpp"

#include "core/cmdline.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/resources.hpp"

namespace {

// Trap records sit in a linked list, and ROM is patched and restored through each record's own
// read and store functions. Registering a record links it and patches its entry only while the
// switch is on; flipping the switch walks the whole list. The dispatcher searches the same list by
// program counter, so a record must stay valid until it is unregistered or the list is released.
struct trap_node_t {
  const trap_record_t *trap;
  trap_node_t *next;
};

trap_node_t *trap_list;  // newest first
int virtual_devices = 1;  // factory value of "VirtualDevices"
log_channel_t traps_log = LOG_CHANNEL_DEFAULT;

const resource_int_row_t int_resources[] = {
    {"VirtualDevices", 1, RESOURCE_EVENT_SHARED, 0, &virtual_devices, trap_set_enabled, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

const cmdline_option_row_t cmdline_options[] = {
    {"-virtualdev", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "VirtualDevices", 1,
     nullptr, "Enable general mechanisms for fast disk/tape emulation"},
    {"+virtualdev", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "VirtualDevices", 0,
     nullptr, "Disable general mechanisms for fast disk/tape emulation"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

int trap_resources_register(void) { return resource_add_int_table(int_resources); }

int trap_options_register(void) { return cmdline_options_add(cmdline_options); }

void trap_setup(void) { traps_log = log_open("Traps"); }

int trap_enabled(void) { return virtual_devices; }

// All three bytes are compared before the store, so a mismatch leaves memory untouched. Only the
// opcode byte is replaced; the operand bytes stay in place.
int trap_install(const trap_record_t *t) {
  for (unsigned int i = 0; i < 3; i++) {
    if (t->readfunc(static_cast<uint16_t>(t->address + i)) != t->check[i]) {
      log_error(traps_log, "Incorrect checkbyte for trap `%s'.  Not installed.", t->name);
      return -1;
    }
  }
  t->storefunc(t->address, 0x00);
  return 0;
}

int trap_uninstall(const trap_record_t *t) {
  if (t->readfunc(t->address) != 0x00) {
    log_error(traps_log, "No trap `%s' installed?", t->name);
    return -1;
  }
  t->storefunc(t->address, t->check[0]);
  return 0;
}

int trap_register(const trap_record_t *t) {
  trap_node_t *n = static_cast<trap_node_t *>(mem_alloc(sizeof *n));
  n->trap = t;
  n->next = trap_list;
  trap_list = n;
  if (virtual_devices) trap_install(t);
  return 0;
}

int trap_unregister(const trap_record_t *t) {
  // Holding the address of the link, not the node, lets the list head and inner nodes be unlinked
  // the same way.
  trap_node_t **link = &trap_list;
  while (*link != nullptr && (*link)->trap->address != t->address) link = &(*link)->next;
  if (*link == nullptr) {
    log_error(traps_log, "Trap `%s' not found.", t->name);
    return -1;
  }
  trap_node_t *n = *link;
  *link = n->next;
  mem_free(n);
  if (virtual_devices) trap_uninstall(t);
  return 0;
}

namespace {
void no_bus(int) {}
}  // namespace

void (*trap_virtual_devices_changed)(int on) = no_bus;

int trap_set_enabled(int value, void *param) {
  (void)param;
  // Only a real change of state touches ROM: installing over a patched entry would normally fail
  // the check bytes, which expect the original opcode.
  if (!virtual_devices && value) {
    for (trap_node_t *n = trap_list; n != nullptr; n = n->next) trap_install(n->trap);
  } else if (virtual_devices && !value) {
    for (trap_node_t *n = trap_list; n != nullptr; n = n->next) trap_uninstall(n->trap);
  }
  virtual_devices = value;
  trap_virtual_devices_changed(value);
  return 0;
}

int trap_dispatch(uint32_t *pc) {
  for (trap_node_t *n = trap_list; n != nullptr; n = n->next) {
    const trap_record_t *t = n->trap;
    if (t->address != *pc) continue;
    if (t->func()) {
      *pc = t->resume_address;
      return 0;
    }
    // The trap declined, so *pc is unchanged and the replaced instruction is returned: check bytes
    // $20 $34 $12 give 0x123420.
    return t->check[0] | (t->check[1] << 8) | (t->check[2] << 16);
  }
  return -1;
}

void trap_release(void) {
  while (trap_list != nullptr) {
    trap_node_t *n = trap_list;
    // The head moves on before the node is freed, since its next pointer is unreadable afterwards.
    trap_list = n->next;
    mem_free(n);
  }
}
