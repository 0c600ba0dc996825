// Windows side of the platform layer: wide-character (UTF-16) Win32 calls
// only, no C runtime stdio, so no line end is ever translated into CR LF.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <limits>

#include "platform.hpp"

namespace tailseek {
namespace {

// Short kinds for the codes a user is likely to meet; the system's text says the rest.
const char* error_category(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return "not found";
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return "permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "resource busy";
    case ERROR_DIRECTORY:
      return "not a directory";
    case ERROR_CANT_RESOLVE_FILENAME:
      return "filesystem loop";
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return "invalid filename";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "too many open files";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "storage full";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return "broken pipe";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "out of memory";
    case ERROR_INVALID_PARAMETER:
      return "invalid input";
    case ERROR_INVALID_HANDLE:
      return "invalid handle";
    case ERROR_FILE_TOO_LARGE:
      return "file too large";
    case ERROR_WRITE_PROTECT:
      return "read-only filesystem";
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
      return "input/output error";
    case ERROR_OPERATION_ABORTED:
      return "interrupted";
    default:
      return "other error";
  }
}

// UTF-16 from Windows to UTF-8; an unpaired surrogate becomes U+FFFD here,
// which suits text meant for reading (argument_text refuses it instead).
std::string to_utf8_lossy(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX / 4));
  const int needed =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), needed, nullptr, nullptr);
  return out;
}

std::wstring to_utf16_lossy(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX / 2));
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), needed);
  return out;
}

// The system's own text for `code` (in the user's language, so possibly not
// ASCII), without the CR LF and spaces Windows ends it with.
std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view text(buffer, buffer == nullptr ? 0 : length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string result = text.empty() ? "unknown error" : to_utf8_lossy(text);
  if (buffer != nullptr) LocalFree(buffer);
  return result;
}

SystemError system_error(DWORD code) {
  return SystemError{code, system_text(code), error_category(code)};
}

SystemError last_error() { return system_error(GetLastError()); }

HANDLE as_handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// ReadFile and WriteFile take a 32-bit count; stay well inside it.
constexpr DWORD kMaxTransferPerCall = DWORD{1} << 30;

// Old consoles refuse very long WriteConsoleW calls; write in pieces.
constexpr std::size_t kMaxConsoleWrite = 8192;

// Writes UTF-16 text to a console, so characters outside the console's code
// page still show. False with the last error set when the console refuses.
bool write_console(HANDLE console, std::string_view text) {
  const std::wstring wide = to_utf16_lossy(text);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    std::size_t piece = std::min(rest.size(), kMaxConsoleWrite);
    // Keep a surrogate pair together.
    if (piece < rest.size() && rest[piece - 1] >= 0xD800 && rest[piece - 1] <= 0xDBFF) --piece;
    DWORD written = 0;
    if (!WriteConsoleW(console, rest.data(), static_cast<DWORD>(piece), &written, nullptr)) {
      return false;
    }
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    rest.remove_prefix(written);
  }
  return true;
}

// Writes the bytes unchanged to a file, pipe or anything else that is not a console.
bool write_bytes(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size(), kMaxTransferPerCall));
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), piece, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

class Win32Platform final : public Platform {
 public:
  // No "insert a disk" dialog for an empty drive: the open fails with a code instead.
  Win32Platform() { SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS); }

  SystemResult<FileHandle> open_for_reading(const NativeString& path) override {
    // Without FILE_FLAG_BACKUP_SEMANTICS, Windows refuses to open a
    // directory (ERROR_ACCESS_DENIED), which is the refusal wanted here.
    // The file is read once, front to back: the cache may read ahead.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    return reinterpret_cast<FileHandle>(file);
  }

  SystemResult<std::uint64_t> query_size(FileHandle file) override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(as_handle(file), &info)) return last_error();
    return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  }

  SystemResult<std::size_t> read(FileHandle file, std::span<std::byte> buffer) override {
    const DWORD wanted =
        static_cast<DWORD>(std::min<std::size_t>(buffer.size(), kMaxTransferPerCall));
    DWORD got = 0;
    if (!ReadFile(as_handle(file), buffer.data(), wanted, &got, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return std::size_t{0};
      return system_error(code);
    }
    return std::size_t{got};
  }

  void close(FileHandle file) override { CloseHandle(as_handle(file)); }

  std::optional<SystemError> write(StandardStream stream, std::string_view text) override {
    const HANDLE handle =
        GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    // Started without this stream: the text goes nowhere, as if written.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return std::nullopt;
    DWORD mode = 0;
    const bool is_console = GetConsoleMode(handle, &mode) != 0;
    if (is_console ? write_console(handle, text) : write_bytes(handle, text)) return std::nullopt;
    const DWORD code = GetLastError();
    if (code == ERROR_INVALID_HANDLE) return std::nullopt;  // a handle that is no stream at all
    return system_error(code);
  }

  std::byte* allocate_zeroed(std::size_t bytes) override {
    // Committed pages read as zero and take physical memory on first touch.
    // Large pages would need a privilege ordinary users lack, so none here.
    if (bytes == 0) return nullptr;
    return static_cast<std::byte*>(
        VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  }

  void release(std::byte* memory, std::size_t) override {
    if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
  }

  [[noreturn]] void exit_process(int status) override { ExitProcess(static_cast<UINT>(status)); }

  // What abort() does, less the "abnormal program termination" line the C
  // runtime would add to standard error: SIGABRT's default action ends the
  // process with status 3, Windows' status for an aborted program.
  [[noreturn]] void abort_process() override {
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
    TerminateProcess(GetCurrentProcess(), 3);
    std::_Exit(3);  // not reached
  }
};

}  // namespace

Platform& native_platform() {
  static Win32Platform platform;
  return platform;
}

// The C runtime's argv is in the ANSI code page, which loses characters a
// file name may hold; the UTF-16 command line has them all.
std::vector<NativeString> native_arguments(int, char**) {
  int count = 0;
  wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (list == nullptr) return {};
  std::vector<NativeString> arguments(list, list + count);
  LocalFree(list);
  return arguments;
}

// UTF-16 to UTF-8 by hand, so an unpaired surrogate is refused rather than
// replaced.
std::optional<std::string> argument_text(const NativeString& argument) {
  std::string out;
  out.reserve(argument.size());
  for (std::size_t i = 0; i < argument.size(); ++i) {
    char32_t code = static_cast<char16_t>(argument[i]);
    if (code >= 0xDC00 && code <= 0xDFFF) return std::nullopt;  // low half with no high half
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 1 == argument.size()) return std::nullopt;
      const char32_t low = static_cast<char16_t>(argument[i + 1]);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

NativeString native_string(std::string_view utf8) { return to_utf16_lossy(utf8); }

}  // namespace tailseek
