// The members of the drive families in calling order; see c64drive.hpp.
#include "drive/c64drive.hpp"
#include "drive/drive_family.hpp"
#include "drive/driveexp.hpp"
#include "drive/iecchips.hpp"
#include "drive/iecdrive.hpp"
#include "drive/ieeedrive.hpp"
#include "drive/via2d.hpp"


const drive_family_t *drive_families[DRIVE_FAMILY_COUNT] = {&iecdrive_family, &iecchips_family, &drivevia2_family,
                                                            &driveexp_family, &ieeedrive_family};
