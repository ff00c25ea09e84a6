// Shared set-up of the video tests: a settings registry, the option registry, a log
// file whose text the tests read back, and the system-file path pointed at a scratch
// directory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/cmdline.hpp"
#include "core/log.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "support/test_support.hpp"

namespace video_test {

class Env : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(resource_registry_create("C64"), 0);
    ASSERT_EQ(cmdline_options_create(), 0);
    ASSERT_EQ(log_resources_register(), 0);
    ASSERT_EQ(systemfile_setup("C64"), 0);
    ASSERT_EQ(systemfile_resources_register(), 0);
    RegisterMore();
    ASSERT_EQ(resource_assign_factory_all(), 0);
    dir = okra_test::scratch_dir();
    log_path = dir + "/okra.log";
    ASSERT_EQ(resource_assign_string("LogFileName", log_path.c_str()), 0);
    ASSERT_EQ(log_init(), 0);
    ASSERT_EQ(resource_assign_string("Directory", dir.c_str()), 0);
  }
  // Further registrations before the factory values are set.
  virtual void RegisterMore() {}

  std::string log() {
    std::fflush(nullptr);
    return okra_test::read_file(log_path);
  }

  std::string dir;
  std::string log_path;
};

}  // namespace video_test
