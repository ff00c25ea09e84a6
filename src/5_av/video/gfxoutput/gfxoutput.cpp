// Registry of the graphics output drivers.
#include "video/gfxoutput/gfxoutput.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "video/gfxoutput/bmpdrv.hpp"
#include "video/gfxoutput/gifdrv.hpp"
#include "video/gfxoutput/iffdrv.hpp"
#include "video/gfxoutput/jpegdrv.hpp"
#include "video/gfxoutput/pcxdrv.hpp"
#include "video/gfxoutput/pngdrv.hpp"
#include "video/gfxoutput/ppmdrv.hpp"

namespace {

// A list that always ends in an empty node.
struct gfxoutputdrv_list_t {
  // Null marks the empty end node, which the next registration fills.
  const gfxoutputdrv_t *drv;
  gfxoutputdrv_list_t *next;
};

gfxoutputdrv_list_t *drivers = nullptr;
// The one cursor shared by gfxoutput_first_driver and gfxoutput_next_driver, so two walks cannot
// be interleaved.
gfxoutputdrv_list_t *walk = nullptr;
int driver_count = 0;
log_channel_t gfxoutput_log = LOG_CHANNEL_NONE;

}  // namespace

int gfxoutput_register_drivers(void) {
  // Dropping the old list first keeps a repeated call from listing the drivers twice.
  gfxoutput_free_drivers();
  drivers = static_cast<gfxoutputdrv_list_t *>(mem_calloc(1, sizeof(gfxoutputdrv_list_t)));
  driver_count = 0;
  // In name order: BMP, GIF, IFF, JPEG, PCX, PNG, PPM.
  gfxoutput_register_bmp();
  gfxoutput_register_gif();
  gfxoutput_register_iff();
  gfxoutput_register_jpeg();
  gfxoutput_register_pcx();
  gfxoutput_register_png();
  gfxoutput_register_ppm();
  return 0;
}

// Stores the pointer, not a copy, so the driver table must outlive the list. Duplicates are not
// detected: a driver registered twice is listed and counted twice.
int gfxoutput_register_driver(const gfxoutputdrv_t *drv) {
  if (!drivers) drivers = static_cast<gfxoutputdrv_list_t *>(mem_calloc(1, sizeof(gfxoutputdrv_list_t)));
  gfxoutputdrv_list_t *node = drivers;
  while (node->drv) node = node->next;
  node->drv = drv;
  // Filling the end node and hanging a new empty one behind it keeps registration order and the
  // list's closing rule.
  node->next = static_cast<gfxoutputdrv_list_t *>(mem_calloc(1, sizeof(gfxoutputdrv_list_t)));
  driver_count++;
  return 0;
}

const gfxoutputdrv_t *gfxoutput_find_driver(const char *name) {
  // Stops at a missing list as well as at the end node. A null name matches nothing and is logged
  // as empty text.
  for (gfxoutputdrv_list_t *node = drivers; node && node->drv; node = node->next)
    if (name && (std::strcmp(node->drv->name, name) == 0 || std::strcmp(node->drv->displayname, name) == 0))
      return node->drv;
  log_error(gfxoutput_log, "Requested graphics output driver %s not found.", name ? name : "");
  return nullptr;
}

int gfxoutput_driver_count(void) { return driver_count; }

// Restarts the walk. With only the end node in the list the result is null, the same as with no
// list.
const gfxoutputdrv_t *gfxoutput_first_driver(void) {
  walk = drivers;
  return walk ? walk->drv : nullptr;
}

const gfxoutputdrv_t *gfxoutput_next_driver(void) {
  // Once the walk stands on the end node, further calls keep returning null until
  // gfxoutput_first_driver restarts it.
  if (!walk || !walk->drv) return nullptr;
  walk = walk->next;
  return walk ? walk->drv : nullptr;
}

void gfxoutput_open_log(void) {
  if (gfxoutput_log == LOG_CHANNEL_NONE) gfxoutput_log = log_open("Graphics Output");
}

void gfxoutput_free_drivers(void) {
  while (drivers) {
    // The link is read before its node is freed. Only nodes are freed, since the driver tables
    // belong to the drivers.
    gfxoutputdrv_list_t *next = drivers->next;
    mem_free(drivers);
    drivers = next;
  }
  // The cursor may still point at a freed node, so it is cleared with the list.
  walk = nullptr;
  driver_count = 0;
}

int gfxoutput_resources_register(void) { return 0; }
int gfxoutput_options_register(void) { return 0; }

void gfxoutput_discard_file(const char *filename) {
  struct stat st;
  // A null name or a failing stat means there is nothing to remove, and no error is reported.
  if (filename && stat(filename, &st) == 0 && S_ISREG(st.st_mode)) std::remove(filename);
}

int gfxoutput_init(void) {
  gfxoutput_open_log();
  return 0;
}

void gfxoutput_shutdown(void) { gfxoutput_free_drivers(); }
