#pragma once

namespace bc {

// The process entry: logging, command line, configuration path, mode. Returns the exit status.
int run_main(int argc, char** argv);

}  // namespace bc
