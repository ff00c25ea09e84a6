// The units' table and the model groups; see drive_unit.hpp.
#include "drive/drive_unit.hpp"

// Holds the table of drive units with the list of enabled ones derived from it, and sorts model
// numbers into groups. The list is only as current as its last refresh. The group tests build on
// one another, from bus to controller to dual drive, so a new model added to the IEEE group also
// counts as a dual drive with a controller unless it is excluded further down.
drive_unit_t *drive_units[DRIVE_NUM];
drive_unit_t *drive_units_enabled[DRIVE_NUM + 1];
int drive_started;

// Packs the enabled units to the front and fills the rest with nulls, which also clears stale
// entries. With units 8 and 10 enabled the list is unit 8, unit 10, then three nulls; the extra
// slot keeps an end marker when all four are on.
void drive_units_enabled_refresh(void) {
  int n = 0;
  for (drive_unit_t *u : drive_units)
    if (u && u->drive->enabled) drive_units_enabled[n++] = u;
  while (n <= DRIVE_NUM) drive_units_enabled[n++] = nullptr;
}

int drive_type_is_iec(int type) {
  switch (type) {
    case DRIVE_TYPE_1541: case DRIVE_TYPE_1541II: case DRIVE_TYPE_1570:
    case DRIVE_TYPE_1571: case DRIVE_TYPE_1571CR: case DRIVE_TYPE_1581:
      return 1;
    default:
      return 0;
  }
}

int drive_type_is_ieee(int type) {
  switch (type) {
    case DRIVE_TYPE_2031: case DRIVE_TYPE_2040: case DRIVE_TYPE_3040: case DRIVE_TYPE_4040:
    case DRIVE_TYPE_1001: case DRIVE_TYPE_8050: case DRIVE_TYPE_8250:
      return 1;
    default:
      return 0;
  }
}

int drive_type_has_fdc(int type) { return drive_type_is_ieee(type) && type != DRIVE_TYPE_2031; }

// A 2031 fails already in drive_type_has_fdc, a 1001 fails here, and an 8050 passes both.
int drive_type_is_dual(int type) { return drive_type_has_fdc(type) && type != DRIVE_TYPE_1001; }

int drive_type_is_1541_family(int type) {
  return type == DRIVE_TYPE_1541 || type == DRIVE_TYPE_1541II || type == DRIVE_TYPE_1570 ||
         type == DRIVE_TYPE_1571 || type == DRIVE_TYPE_1571CR;
}

int drive_type_is_gcr(int type) { return drive_type_is_1541_family(type) || type == DRIVE_TYPE_2031; }

// No drive fits even when kinds is 0, while a 1541 with only DRIVE_BUS_IEEE488 set gives 0. The
// unit number plays no part.
int drive_type_on_bus(int type, int, unsigned int kinds) {
  if (type == DRIVE_TYPE_NONE) return 1;
  if (drive_type_is_iec(type) && (kinds & DRIVE_BUS_SERIAL)) return 1;
  if (drive_type_is_ieee(type) && (kinds & DRIVE_BUS_IEEE488)) return 1;
  return 0;
}

const char *drive_type_cpu_name(int type) {
  switch (type) {
    case DRIVE_TYPE_1541: return "  1541";
    case DRIVE_TYPE_1541II: return "1541-II";
    case DRIVE_TYPE_1570: return "  1570";
    case DRIVE_TYPE_1571: return "  1571";
    case DRIVE_TYPE_1571CR: return "  1571CR";
    case DRIVE_TYPE_1581: return "  1581";
    case DRIVE_TYPE_2031: return "  2031";
    case DRIVE_TYPE_2040: return "  2040";
    case DRIVE_TYPE_3040: return "  3040";
    case DRIVE_TYPE_4040: return "  4040";
    case DRIVE_TYPE_1001: return "  1001";
    case DRIVE_TYPE_8050: return "  8050";
    case DRIVE_TYPE_8250: return "  8250";
    default: return "  Drive";
  }
}
