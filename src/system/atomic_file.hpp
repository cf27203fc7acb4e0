#pragma once
// Replaces a file's content in one step: the text goes to a temporary file beside the target,
// is flushed to disk and renamed over the target, so a reader sees the old file or the new one,
// never half of it.

#include <filesystem>
#include <string_view>

namespace bc {

// Returns 0 on success, else the errno of the failed step (the temporary file is removed).
int write_file_atomically(const std::filesystem::path& target, std::string_view content,
                          unsigned mode);

}  // namespace bc
