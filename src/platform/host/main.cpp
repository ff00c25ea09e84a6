// Entry point of the okra program: hands the command line to the platform layer.
#include <cstdio>

int main(int argc, char **argv) {
  (void)argc;
  (void)argv;
  std::printf("okra: not yet runnable\n");
  return 0;
}
