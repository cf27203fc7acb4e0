// Loads the Qt shell module from the executable's folder. Only the tray needs Qt, so the
// headless server (and every other mode) starts without mapping it.

#include <dlfcn.h>

#include "system/current_exe.hpp"
#include "tray/shell.hpp"

namespace bc::tray {

Result<std::unique_ptr<Shell>> make_platform_shell() {
    auto exe = current_exe_path();
    if (!exe)
        return fail("cannot find the desktop shell module: " + exe.error().text);
    const std::string path = (exe->parent_path() / kQtShellModule).string();
    // Kept loaded for the rest of the process: Qt cannot be unloaded safely.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        return fail("cannot load the desktop shell module " + path + ": " +
                    (why ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<MakeShellEntry>(dlsym(module, kQtShellEntry));
    if (!entry) {
        return fail("the desktop shell module " + path + " has no entry point " + kQtShellEntry);
    }
    ShellResult shell = fail("the desktop shell module returned nothing");
    entry(&shell);
    return shell;
}

}  // namespace bc::tray
