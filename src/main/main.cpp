#include "main/entry.hpp"

int main(int argc, char** argv) { return bc::run_main(argc, argv); }
