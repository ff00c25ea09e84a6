// The SID player mode's tune information on this platform: the tune's texts and its
// playback set-up as lines on the log; the play time and the reset need nothing here.
#pragma once

int sidtune_ui_init(void);
void sidtune_ui_show_name(const char *name);
void sidtune_ui_show_author(const char *author);
void sidtune_ui_show_copyright(const char *text);
void sidtune_ui_show_sync(int video_standard);
void sidtune_ui_show_model(int sid_model);
void sidtune_ui_show_irq(const char *text);
void sidtune_ui_show_default_tune(int song);
void sidtune_ui_show_tune_count(int songs);
void sidtune_ui_show_tune(int song);
void sidtune_ui_show_time(unsigned int seconds);
void sidtune_ui_reset(void);
