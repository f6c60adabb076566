#include "app/base/files.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace vtrv::files {
namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error != 0 ? error : EIO, std::generic_category(), what);
}

long process_id() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

// A name beside `path` that no other writer uses: another thread of this
// process, or another process writing the same file (a second instance),
// must never open, truncate or rename this writer's temporary file.
std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  static std::atomic<unsigned long> counter{0};
  return path.string() + "." + std::to_string(process_id()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
}

// True while a process with this id exists (whatever program it is: a reused
// id only keeps a stale file a little longer).
bool process_runs(long pid) {
#if defined(_WIN32)
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    return GetLastError() == ERROR_ACCESS_DENIED;
  }
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
#else
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

// The writer's process id of a temporary file name "<name>.<pid>-<n>.tmp";
// nothing for any other name.
std::optional<long> temporary_owner(const std::string& name) {
  constexpr std::string_view suffix = ".tmp";
  if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  const std::string stem = name.substr(0, name.size() - suffix.size());
  const std::size_t dash = stem.rfind('-');
  const std::size_t dot = stem.rfind('.', dash == std::string::npos ? std::string::npos : dash);
  if (dash == std::string::npos || dot == std::string::npos || dot + 1 == dash || dash + 1 == stem.size()) {
    return std::nullopt;
  }
  const auto digits = [](std::string_view s) {
    return s.size() <= 18 && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::string_view pid_text = std::string_view(stem).substr(dot + 1, dash - dot - 1);
  if (!digits(pid_text) || !digits(std::string_view(stem).substr(dash + 1))) {
    return std::nullopt;
  }
  return std::stol(std::string(pid_text));
}

// Makes the rename itself durable: the folder's entry is written out too.
void sync_folder(const std::filesystem::path& path) {
#if !defined(_WIN32)
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);  // best effort: the file itself is already on the disk
    ::close(fd);
  }
#else
  static_cast<void>(path);
#endif
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view data) {
  const std::filesystem::path temporary = temporary_beside(path);
  try {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(temporary.string().c_str(), "wb"));
    if (!file) {
      fail(errno, temporary.string());
    }
    if (std::fwrite(data.data(), 1, data.size(), file.get()) != data.size() || std::fflush(file.get()) != 0) {
      fail(errno, temporary.string());
    }
#if !defined(_WIN32)
    if (fsync(fileno(file.get())) != 0) {
      fail(errno, temporary.string());
    }
#endif
    if (std::fclose(file.release()) != 0) {
      fail(errno, temporary.string());
    }
    std::filesystem::rename(temporary, path);
    sync_folder(path);
  } catch (const std::filesystem::filesystem_error& e) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw std::system_error(e.code(), path.string());
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    return std::nullopt;
  }
  // One read of the whole size (images run to megabytes), then whatever a
  // file that grew meanwhile, or one with no size, still has.
  std::string data;
  if (const std::streamoff size = in.tellg(); size > 0 && in.seekg(0)) {
    data.resize(static_cast<std::size_t>(size));
    in.read(data.data(), size);
    data.resize(static_cast<std::size_t>(in.gcount()));
  } else {
    in.clear();
    in.seekg(0);
  }
  if (in.bad()) {
    return std::nullopt;
  }
  in.clear();
  std::ostringstream rest;
  rest << in.rdbuf();
  if (in.bad()) {
    return std::nullopt;
  }
  data += rest.str();
  return data;
}

std::size_t remove_stale_temporaries(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::size_t removed = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entry_error;
    if (!it->is_regular_file(entry_error)) {
      continue;
    }
    const std::optional<long> owner = temporary_owner(it->path().filename().string());
    if (!owner || *owner == process_id() || process_runs(*owner)) {
      continue;
    }
    if (fs::remove(it->path(), entry_error)) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace vtrv::files
