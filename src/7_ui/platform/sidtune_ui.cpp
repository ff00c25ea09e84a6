// The SID player mode's tune information; see sidtune_ui.hpp.
#include "platform/sidtune_ui.hpp"

#include "base/log.hpp"

// Writes the tune information it is handed to the default log channel, one formatted line per
// call. Nothing is stored between calls, so they may come in whatever order the player reports
// them. The interrupt text is accepted and dropped.
int sidtune_ui_init(void) { return 0; }

void sidtune_ui_show_name(const char *name) { log_message(LOG_CHANNEL_DEFAULT, "Name: %s", name); }

void sidtune_ui_show_author(const char *author) { log_message(LOG_CHANNEL_DEFAULT, "Author: %s", author); }

void sidtune_ui_show_copyright(const char *text) { log_message(LOG_CHANNEL_DEFAULT, "Copyright by: %s", text); }

// Only -1 is logged as PAL; 0, 1 and any other value come out as NTSC.
void sidtune_ui_show_sync(int video_standard) {
  log_message(LOG_CHANNEL_DEFAULT, "Using %s sync", video_standard == -1 ? "PAL" : "NTSC");
}

void sidtune_ui_show_model(int sid_model) {
  log_message(LOG_CHANNEL_DEFAULT, "Using %s emulation", sid_model ? "MOS8580" : "MOS6581");
}

void sidtune_ui_show_irq(const char *) {}

void sidtune_ui_show_default_tune(int song) { log_message(LOG_CHANNEL_DEFAULT, "Default Tune: %i", song); }

void sidtune_ui_show_tune_count(int songs) { log_message(LOG_CHANNEL_DEFAULT, "Number of Tunes: %i", songs); }

void sidtune_ui_show_tune(int song) { log_message(LOG_CHANNEL_DEFAULT, "Playing Tune: %i", song); }

void sidtune_ui_show_time(unsigned int) {}

void sidtune_ui_reset(void) {}
