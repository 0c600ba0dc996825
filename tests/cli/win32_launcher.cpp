// Test helper for the Windows build: starts a program the way the
// end-to-end tests need and that no shell can arrange, then ends with the
// program's exit status.
//
//   win32_launcher.exe [options] -- program [argument...]
//
//   --no-stdout            the program starts without a standard output handle
//   --no-stderr            the same for standard error
//   --closed-pipe-stdout   its standard output is a pipe nobody reads any more
//   --hold-for-writing F   F stays open for writing in this process meanwhile,
//                          shared for reading only, as a writer commonly does
//   --hold-exclusively F   F stays open in this process, shared with nobody
//   --escapes              \uXXXX in the program's arguments stands for that
//                          UTF-16 unit, so unpaired surrogates can be passed
//
// The program's other standard streams are this process's own. The launcher
// reports its own problems on standard error with exit status 200.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kLauncherFailure = 200;

[[noreturn]] void fail(const char* what) {
  const DWORD code = GetLastError();
  char line[256];
  const int length =
      std::snprintf(line, sizeof line, "win32_launcher: %s (error %lu)\n", what, code);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
  ExitProcess(kLauncherFailure);
}

int hex_value(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

std::wstring decode_escapes(const std::wstring& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\\' && i + 5 < text.size() && text[i + 1] == L'u') {
      int value = 0;
      bool ok = true;
      for (std::size_t k = 2; k < 6; ++k) {
        const int digit = hex_value(text[i + k]);
        ok = ok && digit >= 0;
        value = value * 16 + digit;
      }
      if (ok) {
        out += static_cast<wchar_t>(value);
        i += 5;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Quotes one argument so that CommandLineToArgvW and the C runtime give it
// back unchanged: backslashes double only before a quote.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

HANDLE inheritable(HANDLE handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return handle;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (list == nullptr) fail("cannot read the command line");
  const std::vector<std::wstring> arguments(list + 1, list + count);
  LocalFree(list);

  bool no_stdout = false;
  bool no_stderr = false;
  bool closed_pipe_stdout = false;
  bool escapes = false;
  HANDLE held = nullptr;
  std::size_t i = 0;
  for (; i < arguments.size() && arguments[i] != L"--"; ++i) {
    if (arguments[i] == L"--no-stdout") {
      no_stdout = true;
    } else if (arguments[i] == L"--no-stderr") {
      no_stderr = true;
    } else if (arguments[i] == L"--closed-pipe-stdout") {
      closed_pipe_stdout = true;
    } else if (arguments[i] == L"--escapes") {
      escapes = true;
    } else if (arguments[i] == L"--hold-for-writing" && i + 1 < arguments.size()) {
      held = CreateFileW(arguments[++i].c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
      if (held == INVALID_HANDLE_VALUE) fail("cannot open the file to hold");
    } else if (arguments[i] == L"--hold-exclusively" && i + 1 < arguments.size()) {
      held =
          CreateFileW(arguments[++i].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (held == INVALID_HANDLE_VALUE) fail("cannot open the file to hold");
    } else {
      SetLastError(ERROR_INVALID_PARAMETER);
      fail("unknown option");
    }
  }
  if (i + 1 >= arguments.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    fail("no program after --");
  }

  std::wstring command_line;
  for (std::size_t k = i + 1; k < arguments.size(); ++k) {
    append_quoted(command_line, escapes && k > i + 1 ? decode_escapes(arguments[k]) : arguments[k]);
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable(GetStdHandle(STD_INPUT_HANDLE));
  startup.hStdOutput = inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
  startup.hStdError = inheritable(GetStdHandle(STD_ERROR_HANDLE));
  if (no_stdout) startup.hStdOutput = nullptr;
  if (no_stderr) startup.hStdError = nullptr;
  if (closed_pipe_stdout) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    if (!CreatePipe(&reader, &writer, &inherit, 0)) fail("cannot make a pipe");
    CloseHandle(reader);
    startup.hStdOutput = writer;
  }

  // Wine, on a busy machine, once failed to start the program with
  // ERROR_INTERNAL_ERROR (a full CI run, the end-to-end table's closed-pipe
  // row; six runs of the stage after it passed). That one error is tried
  // again, twice at most; any other is reported at once.
  PROCESS_INFORMATION process{};
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(arguments[i + 1].c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                       nullptr, nullptr, &startup, &process)) {
      break;
    }
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 3) fail("cannot start the program");
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = kLauncherFailure;
  GetExitCodeProcess(process.hProcess, &status);
  if (held != nullptr) CloseHandle(held);
  return static_cast<int>(status);
}
