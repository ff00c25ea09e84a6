// VIC-II sprites, first stage: the sprite registers reach the raster's sprite status, but
// no sprite data is fetched or drawn yet, so sprites neither show, collide nor steal
// cycles. The fetch chain already has its sprite kinds; while no sprite is busy the
// video matrix event never hands over to them.
#include "video/vicii.hpp"

#include "core/alarm.hpp"
#include "video/vicii_types.hpp"

namespace {

raster_sprite_t *sprite(int n) {
  raster_sprite_status_t *ss = vicii.raster.sprite_status;
  return ss ? &ss->sprites[n & 7] : nullptr;
}

// The sprite kinds of the fetch chain go straight back to the video matrix event.
int back_to_matrix(bool *stop) {
  vicii.fetch_step = VICII_FETCH_MATRIX;
  vicii.fetch_clock = vicii_next_matrix_clock(vicii.last_line_clock + VICII_FETCH_CYCLE);
  alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
  *stop = true;
  return 0;
}

}  // namespace

void vicii_sprites_init(void) {}

void vicii_sprites_reset_line(void) {
  raster_sprite_status_t *ss = vicii.raster.sprite_status;
  if (!ss) return;
  for (unsigned int i = 0; i < ss->num_sprites; i++) {
    ss->sprites[i].x_shift = 0;
    ss->sprites[i].x_shift_total = 0;
    ss->sprites[i].mc_phase = 0;
  }
  ss->sprite_sprite_collisions = 0;
  ss->sprite_background_collisions = 0;
}

bool vicii_sprites_busy(void) { return false; }

int vicii_check_sprite_dma(cpu_clock_t, cpu_clock_t, bool *stop) { return back_to_matrix(stop); }

int vicii_fetch_sprites(cpu_clock_t, cpu_clock_t, bool *stop) { return back_to_matrix(stop); }

void vicii_sprites_store_x(int n, unsigned int) {
  raster_sprite_t *s = sprite(n);
  if (!s) return;
  const int x = vicii.regs[2 * n] | ((vicii.regs[0x10] >> n) & 1 ? 0x100 : 0);
  s->x = x + vicii.screen_leftborderwidth - 24;
}

void vicii_sprites_store_y(int n, uint8_t value, unsigned int) {
  if (raster_sprite_t *s = sprite(n)) s->y = value;
}

void vicii_sprites_store_enable(uint8_t value, unsigned int) {
  if (vicii.raster.sprite_status) vicii.raster.sprite_status->visible_msk = value;
  vicii.regs[0x15] = value;
}

void vicii_sprites_store_flags(int reg, uint8_t value, unsigned int) {
  for (int n = 0; n < 8; n++) {
    raster_sprite_t *s = sprite(n);
    if (!s) return;
    const int bit = (value >> n) & 1;
    switch (reg) {
      case 0x17: s->y_expanded = bit; break;
      case 0x1b: s->in_background = bit; break;
      case 0x1c: s->multicolor = bit; break;
      case 0x1d: s->x_expanded = bit; break;
      default: break;
    }
  }
}

void vicii_sprites_store_colour(int reg, uint8_t value, unsigned int) {
  raster_sprite_status_t *ss = vicii.raster.sprite_status;
  if (!ss) return;
  if (reg == 0x25)
    ss->mc_sprite_color_1 = value;
  else if (reg == 0x26)
    ss->mc_sprite_color_2 = value;
  else if (reg >= 0x27 && reg <= 0x2e)
    ss->sprites[reg - 0x27].color = value;
}
