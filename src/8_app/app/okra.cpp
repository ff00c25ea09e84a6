// Entry point of the okra program: hands the command line to the start-up.
#include "app/main.hpp"

int main(int argc, char **argv) { return program_start(argc, argv); }
