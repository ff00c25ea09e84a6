// Entry point of the okra program: hands the command line to the platform layer.
#include "platform/entry.hpp"

int main(int argc, char **argv) { return platform_main(argc, argv); }
