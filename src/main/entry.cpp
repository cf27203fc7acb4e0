#include "main/entry.hpp"

#include "common/log.hpp"

namespace bc {

int run_main(int, char**) {
    log::setup();
    log::info(log::target::root, "Belvoran headless server starting", {{"path", "x y"}, {"headless", true}});
    return 0;
}

}  // namespace bc
