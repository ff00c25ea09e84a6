// Per-chip display settings and options, named after the chip.
#include "video/video_chip.hpp"

#include "core/cmdline.hpp"
#include "base/lib.hpp"
#include "core/resources.hpp"
#include "video/video_display.hpp"
#include "video/canvas.hpp"
#include "video/video_color.hpp"

namespace {

// The param of each setter is the settings block that was put into its resource row at
// registration, so one setter can serve several chips and reaches the right canvas through it.
video_chip_settings_t *settings_of(void *param) { return static_cast<video_chip_settings_t *>(param); }

// A setting can change before its canvas is initialized; the setters then only store the value and
// skip the redraw.
bool refreshable(const canvas_t *c) { return c && c->initialized; }

// The value is kept twice, in the settings block that the resource points to and in the canvas's
// render config. It goes to doublescan, which is separate from the double_scan_enabled flag that
// set_double_size works out.
int set_double_scan(int value, void *param) {
  video_chip_settings_t *s = settings_of(param);
  s->double_scan = value;
  s->canvas->videoconfig->doublescan = value;
  if (refreshable(s->canvas)) canvas_refresh(s->canvas);
  return 0;
}

int set_hwscale(int value, void *param) {
  video_chip_settings_t *s = settings_of(param);
  s->hwscale = value;
  s->canvas->videoconfig->hwscale = value;
  // Scaling changes more than the picture's content, so the viewport is updated and the palette
  // rebuilt instead of a plain refresh.
  if (refreshable(s->canvas)) {
    canvas_update_viewport(s->canvas);
    video_color_update_palette(s->canvas);
  }
  return 0;
}

int set_scale2x(int value, void *param) {
  video_chip_settings_t *s = settings_of(param);
  s->scale2x = value;
  s->canvas->videoconfig->scale2x = value;
  if (refreshable(s->canvas)) canvas_refresh(s->canvas);
  return 0;
}

// Chooses the size factors and render mode for the value, then decides for width and height
// separately whether doubling takes effect. Any non-zero value counts as on.
int set_double_size(int value, void *param) {
  video_chip_settings_t *s = settings_of(param);
  canvas_t *canvas = s->canvas;
  render_config_t *config = canvas->videoconfig;
  const video_chip_info_t *info = s->info;
  unsigned int fx = value ? info->double_size_x : info->single_size_x;
  unsigned int fy = value ? info->double_size_y : info->single_size_y;
  config->render_mode = value ? info->double_size_render_mode : info->single_size_render_mode;

  // The flags are saved before they are overwritten, because the test for a viewport update
  // compares old with new.
  int old_dsize = config->double_size_enabled, old_dscan = config->double_scan_enabled;
  unsigned int vw = canvas->draw_buffer->visible_width, vh = canvas->draw_buffer->visible_height;
  // A limit of 0 means no limit. With fx 2 and a limit of 400, a visible width of 384 gives 1,
  // while 500 gives 0; a width of 0 also gives 0 when there is a limit.
  config->double_size_enabled =
      fx > 1 && (info->dsize_limit_width == 0 || (vw != 0 && vw <= info->dsize_limit_width)) ? 1 : 0;
  config->double_scan_enabled =
      fy > 1 && (info->dscan_limit_height == 0 || (vh != 0 && vh <= info->dscan_limit_height)) ? 1 : 0;
  // The plain 2x2 mode needs doubled width. Without it the mode drops to double scan if the height
  // is still doubled, otherwise to 1x1; other render modes stay as chosen.
  if (config->render_mode == RENDER_MODE_PLAIN_2X2 && !config->double_size_enabled) {
    config->render_mode = config->double_scan_enabled ? RENDER_MODE_DOUBLE_SCAN : RENDER_MODE_PLAIN_1X1;
  }
  // Setting the same value again can still update the viewport, since the visible size may have
  // crossed a limit since the last call. s->double_size must hold the previous value until this
  // test is done.
  if ((value != s->double_size || old_dsize != config->double_size_enabled ||
       old_dscan != config->double_scan_enabled) &&
      canvas->initialized && canvas->viewport->update_canvas)
    canvas_update_viewport(canvas);
  s->double_size = value;
  return 0;
}

// A palette that cannot be made keeps the previous name and choice, so the setting
// always names the palette in use.
int set_palette_file(const char *value, void *param) {
  video_chip_settings_t *s = settings_of(param);
  char *old = s->palette_file_name;
  // The settings block owns this string and the render config only borrows it, so both pointers
  // have to change together. A null value is stored as an empty string.
  s->palette_file_name = mem_strdup(value ? value : "");
  s->canvas->videoconfig->external_palette_name = s->palette_file_name;
  // The update receives only the canvas, so the new name must already be in place; the old string
  // is kept until the result is known, to allow going back.
  if (video_color_update_palette(s->canvas) < 0) {
    mem_free(s->palette_file_name);
    s->palette_file_name = old;
    s->canvas->videoconfig->external_palette_name = old;
    return -1;
  }
  mem_free(old);
  return 0;
}

// Works like set_palette_file: store, try, and put both copies back if the palette update fails.
int set_external_palette(int value, void *param) {
  video_chip_settings_t *s = settings_of(param);
  int old = s->external_palette;
  s->external_palette = value;
  s->canvas->videoconfig->external_palette = value;
  if (video_color_update_palette(s->canvas) < 0) {
    s->external_palette = old;
    s->canvas->videoconfig->external_palette = old;
    return -1;
  }
  return 0;
}

int set_double_buffer(int value, void *param) {
  video_chip_settings_t *s = settings_of(param);
  s->double_buffer = value;
  s->canvas->videoconfig->double_buffer = value;
  return 0;
}

// The name and the rows last only for this call, but ptr and s stay in use by the resource, so the
// settings block must outlive it.
int add_int(const char *chip, const char *suffix, int factory, int *ptr, resource_set_int_func_t f,
            video_chip_settings_t *s) {
  char *name = mem_sprintf("%s%s", chip, suffix);
  const resource_int_row_t rows[] = {
      {name, factory, RESOURCE_EVENT_NONE, 0, ptr, f, s},
      {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
  };
  int rc = resource_add_int_table(rows);
  mem_free(name);
  return rc;
}

// A pair of resource options without argument: "-<chip><word>" and "+<chip><word>".
int add_pair(const char *chip, const char *word, const char *suffix, int on, int off, const char *help_on,
             const char *help_off) {
  // For chip "VICII", word "dsize" and suffix "DoubleSize", "-VICIIdsize" sets the resource
  // VICIIDoubleSize to on and "+VICIIdsize" sets it to off.
  char *minus = mem_sprintf("-%s%s", chip, word), *plus = mem_sprintf("+%s%s", chip, word);
  char *res = mem_sprintf("%s%s", chip, suffix);
  const cmdline_option_row_t rows[] = {
      {minus, CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, res, on, nullptr, help_on},
      {plus, CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, res, off, nullptr, help_off},
      {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
  };
  int rc = cmdline_options_add(rows);
  mem_free(minus);
  mem_free(plus);
  mem_free(res);
  return rc;
}

}  // namespace

int video_chip_resources_register(const char *chip_name, canvas_t **canvas, const video_chip_info_t *info) {
  canvas_t *c = *canvas;
  auto *s = static_cast<video_chip_settings_t *>(mem_calloc(1, sizeof(video_chip_settings_t)));
  s->canvas = c;
  s->info = info;
  // Attached before any registration can fail, so after a return of -1
  // video_chip_resources_release can still find and free the block.
  c->chip_settings = s;
  render_config_t *config = c->videoconfig;
  // The reset comes first so that it cannot undo the values set below.
  render_config_reset(config);
  config->render_mode = info->single_size_render_mode;
  config->chip_info = info;
  config->double_size_enabled = info->single_size_x > 1 ? 1 : 0;
  config->double_scan_enabled = info->single_size_y > 1 ? 1 : 0;

  // A feature that is not allowed gets no resource, and its field stays 0 from the zeroed
  // allocation.
  if (info->dscan_allowed && add_int(chip_name, "DoubleScan", 1, &s->double_scan, set_double_scan, s) < 0) return -1;
  if (info->hwscale_allowed && add_int(chip_name, "HwScale", 0, &s->hwscale, set_hwscale, s) < 0) return -1;
  if (info->scale2x_allowed && add_int(chip_name, "Scale2x", 0, &s->scale2x, set_scale2x, s) < 0) return -1;
  if (info->dsize_allowed &&
      add_int(chip_name, "DoubleSize", info->dsize_default, &s->double_size, set_double_size, s) < 0)
    return -1;
  // No fullscreen devices exist on this platform (the display's chip_info_init), so the
  // fullscreen group is never registered.

  char *name = mem_sprintf("%sPaletteFile", chip_name);
  const resource_string_row_t rows[] = {
      {name, info->palette_file_default ? info->palette_file_default : "", RESOURCE_EVENT_NONE, nullptr,
       &s->palette_file_name, set_palette_file, s},
      {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
  };
  int rc = resource_add_string_table(rows);
  mem_free(name);
  if (rc < 0) return -1;

  if (info->ext_palette) {
    if (add_int(chip_name, "ExternalPalette", 0, &s->external_palette, set_external_palette, s) < 0) return -1;
  } else {
    // Without a palette choice there is no resource to set this, so both copies are fixed at 1
    // here.
    s->external_palette = 1;
    config->external_palette = 1;
  }
  if (info->double_buffer_allowed &&
      add_int(chip_name, "DoubleBuffer", 0, &s->double_buffer, set_double_buffer, s) < 0)
    return -1;
  return 0;
}

// Tests the same description flags as video_chip_resources_register, so that no option refers to a
// resource that was not registered.
int video_chip_options_register(const char *chip_name, const video_chip_info_t *info) {
  if (info->dsize_allowed &&
      add_pair(chip_name, "dsize", "DoubleSize", 1, 0, "Enable double size", "Disable double size") < 0)
    return -1;
  if (info->dscan_allowed &&
      add_pair(chip_name, "dscan", "DoubleScan", 1, 0, "Enable double scan", "Disable double scan") < 0)
    return -1;
  if (info->hwscale_allowed && add_pair(chip_name, "hwscale", "HwScale", 1, 0, "Enable hardware scaling",
                                        "Disable hardware scaling") < 0)
    return -1;
  if (info->scale2x_allowed &&
      add_pair(chip_name, "scale2x", "Scale2x", 1, 0, "Enable Scale2x", "Disable Scale2x") < 0)
    return -1;
  if (info->ext_palette) {
    // Both of these start with a minus, unlike the add_pair options: "intpal" stores 0 and
    // "extpal" stores 1 in the same resource.
    char *intpal = mem_sprintf("-%sintpal", chip_name), *extpal = mem_sprintf("-%sextpal", chip_name);
    char *res = mem_sprintf("%sExternalPalette", chip_name);
    const cmdline_option_row_t rows[] = {
        {intpal, CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, res, 0, nullptr,
         "Use an internal calculated palette"},
        {extpal, CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, res, 1, nullptr,
         "Use an external palette (file)"},
        {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
    };
    int rc = cmdline_options_add(rows);
    mem_free(intpal);
    mem_free(extpal);
    mem_free(res);
    if (rc < 0) return -1;
  }
  char *palette = mem_sprintf("-%spalette", chip_name), *res = mem_sprintf("%sPaletteFile", chip_name);
  const cmdline_option_row_t rows[] = {
      {palette, CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, res, 0, "<name>",
       "Specify name of file of external palette"},
      {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
  };
  int rc = cmdline_options_add(rows);
  mem_free(palette);
  mem_free(res);
  return rc < 0 ? -1 : 0;
}

// Does nothing without a canvas or settings, so a second call is harmless. Resources registered
// with the block still point into it, so none may be set afterwards.
void video_chip_resources_release(canvas_t *canvas) {
  if (!canvas || !canvas->chip_settings) return;
  mem_free(canvas->chip_settings->palette_file_name);
  mem_free(canvas->chip_settings);
  canvas->chip_settings = nullptr;
  // The config borrowed the string freed above, so its pointer is cleared too.
  canvas->videoconfig->external_palette_name = nullptr;
}

int video_resources_register(void) { return video_display.resources_register(); }
