// What the printer framework needs of its outputs and drivers.
#pragma once

#include "storage/printer/printer.hpp"

// Outputs.
int output_graphics_register(void);
void output_graphics_init(void);
void output_graphics_reset(void);
// Pages still open are finished and saved.
void output_graphics_release(void);
int output_text_register(void);
int output_text_resources_register(void);
int output_text_options_register(void);
void output_text_init(void);
void output_text_reset(void);
void output_text_release(void);
// The name of the text device the printer writes to (for the graphics file names), or none.
const char *output_text_device_name(unsigned int prnr);

// Drivers.
int drv_ascii_register(void);
void drv_ascii_init(void);
int drv_mps803_register(void);
int drv_mps803_init(void);
void drv_mps803_shutdown(void);
int drv_nl10_register(void);
int drv_nl10_init(void);
void drv_nl10_reset(void);
void drv_nl10_shutdown(void);

// True when a printer's driver setting names the driver: a driver whose ROM is missing
// says so on the terminal only then, otherwise in the log alone.
bool printer_driver_chosen(const char *name);

// The two-colour page palette (ink "Black", paper "White") the dot drivers use: built in,
// then taken from the palette file when there is one. Never null once made.
palette_t *printer_page_palette_create(const char *file_name);
