// The RAM expansions' settings and options, made from their descriptors; see
// ram_expansion.hpp.
#include "c64/expansions/ram_expansion.hpp"

#include <string>

#include "core/cmdline.hpp"

// Turns an expansion's descriptor into rows for the resource and command-line tables, joining its
// stems with suffixes to form the names. Rows for the further setting and the amount appear only
// when their suffix is not null, and a failed registration comes back as a negative result.
int ram_expansion_resources_register(const ram_expansion_t *x) {
  const std::string stem = x->setting;
  const std::string file = stem + "filename";
  const resource_string_row_t strings[] = {
      {file.c_str(), "", RESOURCE_EVENT_NONE, nullptr, x->file_name, x->set_file_name, nullptr},
      {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
  };
  if (resource_add_string_table(strings) < 0) return -1;
  // Kept in named strings because the rows hold only c_str() pointers, which must stay valid until
  // the table has been added.
  const std::string extra = x->extra.suffix ? stem + x->extra.suffix : "";
  const std::string amount = x->amount.suffix ? stem + x->amount.suffix : "";
  // At most three rows are filled, so a zeroed one is always left as the end mark.
  resource_int_row_t ints[4] = {};
  int n = 0;
  ints[n++] = {x->setting, 0, x->enable_event, 0, x->enabled, x->set_enabled, nullptr};
  if (x->extra.suffix)
    ints[n++] = {extra.c_str(), x->extra.factory, RESOURCE_EVENT_NONE, 0, x->extra.value, x->extra.set, nullptr};
  if (x->amount.suffix)
    ints[n++] = {amount.c_str(), x->amount.factory, RESOURCE_EVENT_NONE, 0, x->amount.value, x->amount.set, nullptr};
  return resource_add_int_table(ints);
}

int ram_expansion_options_register(const ram_expansion_t *x) {
  const std::string stem = x->option;
  const std::string on = "-" + stem, off = "+" + stem, image = "-" + stem + "image";
  const std::string amount = x->amount.suffix ? "-" + stem + x->amount.suffix : "";
  const std::string file = std::string(x->setting) + "filename";
  const std::string amount_setting = x->amount.suffix ? std::string(x->setting) + x->amount.suffix : "";
  // Room for four options and the zeroed end row. The stem "ramcart" with suffix "size" gives
  // "-ramcartsize", which sets "RAMCARTsize".
  cmdline_option_row_t rows[5] = {};
  int n = 0;
  rows[n++] = {on.c_str(), CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, x->setting,
               resource_value_from_int(1), nullptr, x->enable_help};
  rows[n++] = {off.c_str(), CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, x->setting,
               resource_value_from_int(0), nullptr, x->disable_help};
  rows[n++] = {image.c_str(), CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, file.c_str(), 0, "<name>",
               x->image_help};
  if (x->amount.suffix)
    rows[n++] = {amount.c_str(), CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, amount_setting.c_str(), 0,
                 x->amount.option_arg, x->amount.option_help};
  return cmdline_options_add(rows);
}
