// The expansions' steps of the machine's life; see expansions.hpp.
#include "c64/expansions/expansions.hpp"

#include "c64/c64mem.hpp"
#include "c64/expansions/acia.hpp"
#include "c64/expansions/digimax.hpp"
#include "c64/expansions/c64_256k.hpp"
#include "c64/expansions/georam.hpp"
#include "c64/expansions/mmc64.hpp"
#include "c64/expansions/plus256k.hpp"
#include "c64/expansions/plus60k.hpp"
#include "c64/expansions/ramcart.hpp"
#include "c64/expansions/reu.hpp"
#include "c64/ioarea.hpp"

// Spreads each step of the machine's life over the expansion modules. The registration steps run
// before the rest and stop at the first module that fails, returning -1 with the earlier modules
// still registered. Initialisation then plugs the modules' functions into three shared tables: the
// memory map's hooks, the I/O area's device entries and the snapshot hooks. Shutdown has to come
// before the release of the resources, because the images are written under the file names that
// the release frees.
int expansions_resources_register(void) {
  if (reu_resources_register() < 0) return -1;
  if (georam_resources_register() < 0) return -1;
  if (ramcart_resources_register() < 0) return -1;
  if (plus60k_resources_register() < 0) return -1;
  if (plus256k_resources_register() < 0) return -1;
  if (c64_256k_resources_register() < 0) return -1;
  if (mmc64_resources_register() < 0) return -1;
  if (acia_resources_register() < 0 || acia_mode_resources_register() < 0) return -1;
  if (digimax_resources_register() < 0) return -1;
  return 0;
}

int expansions_options_register(void) {
  if (reu_options_register() < 0) return -1;
  if (georam_options_register() < 0) return -1;
  if (ramcart_options_register() < 0) return -1;
  if (plus60k_options_register() < 0) return -1;
  if (plus256k_options_register() < 0) return -1;
  if (c64_256k_options_register() < 0) return -1;
  if (mmc64_options_register() < 0) return -1;
  if (acia_options_register() < 0) return -1;
  if (digimax_options_register() < 0) return -1;
  return 0;
}

// Apart from opening the modules, this stores function pointers and switches nothing on by itself.
// Whether a device answers is decided by flags its own module keeps in the same table, such as the
// one the GEORAM sets when it is enabled.
void expansions_init(void) {
  reu_open_log();
  georam_open_log();
  ramcart_open_log();
  plus60k_open_log();
  plus256k_open_log();
  c64_256k_open_log();
  mmc64_open_log();
  acia_open();
  c64mem_hooks.reu_dma = reu_dma;
  ioarea_devices_t &d = ioarea_devices;
  d.reu_read = reu_io2_read;
  d.reu_store = reu_io2_store;
  d.georam_window_read = georam_io1_read;
  d.georam_window_store = georam_io1_store;
  d.georam_reg_read = georam_io2_read;
  d.georam_reg_store = georam_io2_store;
  // The RAMCART is laid out the other way round from the GEORAM: its registers are in the first
  // I/O page and its window in the second.
  d.ramcart_reg_read = ramcart_io1_read;
  d.ramcart_reg_store = ramcart_io1_store;
  d.ramcart_window_read = ramcart_io2_read;
  d.ramcart_window_store = ramcart_io2_store;
  d.ramcart_roml_read = ramcart_roml_read;
  d.ramcart_roml_store = ramcart_roml_store;
  c64mem_hooks.ramcart_setup = ramcart_setup;
  c64mem_hooks.plus60k_setup = plus60k_setup;
  c64mem_hooks.plus256k_setup = plus256k_setup;
  c64mem_hooks.c256k_setup = c64_256k_setup;
  d.c256k_read = c64_256k_io_read;
  d.c256k_store = c64_256k_io_store;
  d.digimax_read = digimax_read;
  d.digimax_store = digimax_store;
  d.mmc64_read = mmc64_io2_read;
  d.mmc64_store = mmc64_io2_store;
  // ROML has no store entry for the MMC64 here; mmc64_setup puts its store function straight into
  // the write hooks of the memory map.
  d.mmc64_roml_read = mmc64_roml_read;
  d.mmc64_clockport_store = mmc64_clockport_store;
  c64mem_hooks.mmc64_setup = mmc64_setup;
  c64mem_snapshot_hooks_t &s = c64mem_snapshot_hooks;
  s.reu_enabled = reu_enabled;
  s.reu_write = reu_snapshot_write;
  s.reu_read = reu_snapshot_read;
  s.reu_set_enabled = reu_snapshot_set_enabled;
  s.georam_enabled = georam_enabled;
  s.georam_write = georam_snapshot_write;
  s.georam_read = georam_snapshot_read;
  s.georam_set_enabled = georam_snapshot_set_enabled;
}

// For the GEORAM this clears the two registers and leaves the RAM contents alone.
void expansions_reset(void) {
  reu_reset();
  georam_reset();
  ramcart_reset();
  plus60k_reset();
  plus256k_reset();
  c64_256k_reset();
  mmc64_reset();
  acia_reset();
}

// Needs the file names still in place, so it must run before expansions_resources_release.
void expansions_shutdown(void) {
  reu_shutdown();
  georam_shutdown();
  ramcart_shutdown();
  plus60k_shutdown();
  plus256k_shutdown();
  c64_256k_shutdown();
  mmc64_shutdown();
}

void expansions_resources_release(void) {
  reu_resources_release();
  georam_resources_release();
  ramcart_resources_release();
  plus60k_resources_release();
  plus256k_resources_release();
  c64_256k_resources_release();
  mmc64_resources_release();
}
