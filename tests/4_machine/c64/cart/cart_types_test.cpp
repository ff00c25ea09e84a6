// The table of cartridge types: every row activates on a whole image buffer and leaves
// the port clean when deactivated; a type without a row is refused.
#include "c64/cart/cart_types.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/resources.hpp"
#include "support/cart_fixture.hpp"

namespace {

TEST(CartTypes, EveryRowActivatesAndDeactivates) {
  cart_fixture::start_machine();
  // The IDE64 opens its disk image as it activates.
  ASSERT_EQ(resource_assign_string("IDE64Image", okra_test::scratch_path("ide.hdd").c_str()), 0);
  // The buffer as the largest image leaves it: each activation lays out only its own part.
  std::vector<uint8_t> image(CART_IMAGE_BUFFER_SIZE);
  for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<uint8_t>(i * 7 + 3);
  size_t count = 0;
  const cart_type_row_t *rows = cart_type_rows(&count);
  ASSERT_GT(count, 0u);
  for (size_t i = 0; i < count; i++) {
    const cart_type_row_t &row = rows[i];
    SCOPED_TRACE(row.name);
    if (i > 0) {
      EXPECT_LT(rows[i - 1].type, row.type) << "rows out of type order";
    }
    ASSERT_EQ(cart_activate(row.type, image.data()), 0);
    EXPECT_EQ(cart_type, row.type);
    EXPECT_STREQ(cart_ops.name, row.name);
    cart_deactivate(row.type);
    EXPECT_EQ(cart_type, CART_NONE);
  }
  for (int type : {int{CART_CRT}, int{CART_NONE}, CART_CRT_TYPE_MAX + 1, -8}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(cart_type_row(type), nullptr);
    EXPECT_EQ(cart_activate(type, image.data()), -1);
    EXPECT_EQ(cart_type, CART_NONE);
  }
}

}  // namespace
