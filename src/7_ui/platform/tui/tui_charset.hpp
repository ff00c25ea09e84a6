// The two Commodore-looking 8x16 fonts of the menus, in the PC code page's layout (box
// drawing where the frames need it, the smiley at 1, the arrows and triangles), with
// Commodore-style letters and, in the slots of the accented letters, the Commodore's
// graphic characters that the image browser shows. Set 1 is an 8x8 design with every
// row doubled; set 2 a taller 16-row design. Both are our own drawings.
#pragma once

#include <cstdint>

#define TUI_CHARSET_BYTES (256 * 16)

// Builds both sets once: 0 ("Prepared custom CBM character sets." is logged the first
// time).
int tui_charset_prepare(void);
// 1 or 2: the glyphs of that set (prepared on first use); none for other numbers.
const uint8_t *tui_charset_glyphs(int set);
// Shows the set on the text screen: 0, or -1 for 0 ("Default charset not available.")
// and any number but 1 and 2 ("Unknown character set %d."), both on the debug log.
int tui_charset_select(int set);
