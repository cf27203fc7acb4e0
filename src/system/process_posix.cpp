#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>

#include <cerrno>

#include "system/process.hpp"

extern char** environ;

namespace bc {

namespace {

// "signal: 9 (SIGKILL)", the name left out for a signal without one.
std::string signal_text(int sig) {
    std::string text = "signal: " + std::to_string(sig);
    if (const char* abbrev = sigabbrev_np(sig)) {
        text += " (SIG";
        text += abbrev;
        text += ")";
    }
    return text;
}

}  // namespace

Result<void> run_command(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The child starts with no blocked signals and every signal at its default action, whatever
    // the calling thread blocks or the companion ignores (SIGPIPE): a tool must be stoppable and
    // see broken pipes the usual way.
    posix_spawnattr_t attr;
    if (int rc = posix_spawnattr_init(&attr); rc != 0)
        return fail(os_error_text(rc), ErrorKind::io);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // posix_spawnp searches PATH for a name without a slash and reports a failed exec (a
    // missing program, no permission) as its result.
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return fail(os_error_text(rc), ErrorKind::io);

    int status = 0;
    for (;;) {
        pid_t w = waitpid(pid, &status, 0);
        if (w == pid)
            break;
        if (w == -1 && errno == EINTR)
            continue;
        return fail(os_error_text(errno), ErrorKind::io);
    }

    const std::string prefix = program + " exited with status ";
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        if (code == 0)
            return {};
        return fail(prefix + exit_code_text(static_cast<unsigned long>(code)));
    }
    if (WIFSIGNALED(status)) {
        std::string text = prefix + signal_text(WTERMSIG(status));
#ifdef WCOREDUMP
        if (WCOREDUMP(status))
            text += " (core dumped)";
#endif
        return fail(std::move(text));
    }
    // waitpid without WUNTRACED/WCONTINUED reports only an exit or a signal death.
    return fail(prefix + "unknown wait status " + std::to_string(status));
}

}  // namespace bc
