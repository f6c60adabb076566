#pragma once
// Whole-file reads and writes.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vtrv::files {

// Writes `data` to a temporary file beside `path` (a name of its own per
// process and call, so concurrent writers never share one), flushes it to the
// disk and renames it over `path`: readers see the old file or the new one,
// never a part. Throws std::system_error; the temporary file is then removed.
void write_file_atomically(const std::filesystem::path& path, std::string_view data);

// Removes the temporary files that write_file_atomically left below `dir` (at
// any depth) when its process died between writing and renaming: those whose
// process no longer runs. Call it only while holding the folder's instance
// lock, so that no other program of ours is writing there. Never throws; files
// that cannot be removed are left. Returns how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& dir);

// The file's bytes, or nothing when it does not exist or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace vtrv::files
