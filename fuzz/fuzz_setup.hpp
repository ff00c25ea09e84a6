// libFuzzer's start-up hook: the fuzzer's own set-up, run once before the first input.
#pragma once

#define OKRA_FUZZ_SETUP(setup)                              \
  extern "C" int LLVMFuzzerInitialize(int *, char ***) {   \
    setup();                                                \
    return 0;                                               \
  }
