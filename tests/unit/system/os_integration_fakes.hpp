#pragma once
// Small fakes for the OS-integration tests: a runner that records each call and answers from a
// script, and (Linux) a temporary folder and an environment variable set for one test.

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system/process.hpp"

namespace bc::testing_os {

struct Call {
    std::string program;
    std::vector<std::string> args;
};

class ScriptedRunner : public CommandRunner {
  public:
    std::vector<Call> calls;
    std::deque<Result<void>> answers;  // consumed in order; success once empty

    Result<void> run(const std::string& program, const std::vector<std::string>& args) override {
        calls.push_back({program, args});
        if (answers.empty())
            return {};
        auto r = std::move(answers.front());
        answers.pop_front();
        return r;
    }
};

}  // namespace bc::testing_os

#ifndef _WIN32
#include <stdlib.h>
#include <unistd.h>

namespace bc::testing_os {

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "bc-os-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Sets (or with nullptr clears) one environment variable and puts the old value back.
class EnvScope {
  public:
    EnvScope(std::string name, const char* value) : name_(std::move(name)) {
        if (const char* old = ::getenv(name_.c_str()))
            saved_ = old;
        if (value) {
            ::setenv(name_.c_str(), value, 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ~EnvScope() {
        if (saved_) {
            ::setenv(name_.c_str(), saved_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace bc::testing_os
#endif
