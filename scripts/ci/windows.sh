#!/usr/bin/env bash
# The Windows x86-64 build, cross-compiled with mingw-w64, checked for what it
# links, and tested under Wine: the unit tests' Windows build, then the
# end-to-end table against tailseek.exe. Ends with the install and the zip.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

ensure_packages cmake g++ libgtest-dev mingw-w64 wine64 file groff-base bsdutils

# How long each step took, printed at the end: Wine time is kept in view.
timings=()
lap() {
  timings+=("$1 ${SECONDS}s")
  SECONDS=0
}
SECONDS=0

build_dir=${WINDOWS_BUILD_DIR:-build-win}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTAILSEEK_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
cmake --build "$build_dir" --parallel 2
exe=$(realpath "$build_dir/tailseek.exe")
lap "cross build:"

# A console program for x86-64 that needs no DLL beyond Windows' own.
file "$exe" | grep -q 'PE32+ executable (console) x86-64' || {
  file "$exe"
  echo "tailseek.exe is not a PE32+ x86-64 console program" >&2
  exit 1
}
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort)
foreign=$(grep -vxE 'kernel32\.dll|msvcrt\.dll|shell32\.dll|user32\.dll|advapi32\.dll' <<<"$dlls" || true)
if [[ -n $foreign ]]; then
  echo "tailseek.exe needs DLLs that Windows lacks: $foreign" >&2
  exit 1
fi

# Wine, in a prefix of its own that lasts this run only. Its first start
# builds the prefix; a persistent server and one finished program first mean
# no background process of Wine's is left holding a test's output pipes.
wine_dir=$(mktemp -d)
export WINEPREFIX=$wine_dir/prefix WINEARCH=win64 WINEDEBUG=-all
# Wine reads the command line and file names in the locale's encoding: UTF-8.
export LC_ALL=C.UTF-8
# No crash debugger writing into a test's output; no .NET or HTML engine installs.
export WINEDLLOVERRIDES='winedbg.exe=d;mscoree=d;mshtml=d'
wine=/usr/lib/wine/wine64 # directly: Debian's wrapper adds a hint on stderr
wineserver=/usr/lib/wine/wineserver
stop_wine() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  rm -rf "$wine_dir"
}
trap stop_wine EXIT
mkdir -p "$WINEPREFIX"
"$wineserver" -p
"$wine" cmd /c exit </dev/null >/dev/null 2>&1
lap "Wine prefix:"

# One test at a time: the Wine tests share one server.
ctest --test-dir "$build_dir" --output-on-failure --parallel 1
lap "unit tests under Wine:"

# On a terminal, Wine gives the program a console, so its lines go through
# the console's UTF-16 writes: they must still read right there.
on_terminal() { script -qec "$(printf '%q ' "$@"); true" /dev/null </dev/null; }
console_text=$(on_terminal "$wine" "$exe" samples/notes.txt ed0e06f6 100)
console_text+=$(on_terminal "$wine" "$exe" samples/missing 1 1)
for expected in 'zeroed from 300' \
  "tailseek: couldn't open file: File not found. (os error 2, not found)"; do
  grep -qF "$expected" <<<"$console_text" || {
    echo "on a console, missing: $expected; got: $console_text" >&2
    exit 1
  }
done

# The end-to-end table, run from the build machine against tailseek.exe.
native_dir=${BUILD_DIR:-build}
cmake -S . -B "$native_dir" -DCMAKE_BUILD_TYPE=Release -DTAILSEEK_WERROR=ON >/dev/null
cmake --build "$native_dir" --parallel 2 --target tailseek cli_tests
lap "console check, native table build:"
TAILSEEK_EXE=$exe TAILSEEK_LAUNCHER=$wine TAILSEEK_TARGET=windows \
  TAILSEEK_WIN32_LAUNCHER=$(realpath "$build_dir/tests/win32_launcher.exe") \
  "$native_dir/tests/cli_tests" --gtest_brief=1
lap "end-to-end table under Wine:"

# Install and ship: the manual page renders cleanly, both builds install the
# program and the page, and the zip holds the executable and the README.
groff_warnings=$(groff -man -Tutf8 -ww docs/tailseek.1 2>&1 >/dev/null)
if [[ -n $groff_warnings ]]; then
  echo "docs/tailseek.1: $groff_warnings" >&2
  exit 1
fi
install_dir=$(mktemp -d)
trap 'stop_wine; rm -rf "$install_dir"' EXIT
cmake --install "$native_dir" --prefix "$install_dir/linux" >/dev/null
cmake --install "$build_dir" --prefix "$install_dir/windows" --strip >/dev/null
for installed in linux/bin/tailseek windows/bin/tailseek.exe \
  linux/share/man/man1/tailseek.1 windows/share/man/man1/tailseek.1; do
  [[ -f $install_dir/$installed ]] || {
    echo "not installed: $installed" >&2
    exit 1
  }
done
"$install_dir/linux/bin/tailseek" samples/notes.txt ed0e06f6 100 | grep -qx 'zeroed from 300'
"$wine" "$install_dir/windows/bin/tailseek.exe" samples/notes.txt ed0e06f6 100 | grep -qx 'zeroed from 300'
cmake --build "$build_dir" --target windows_zip
zip=$build_dir/tailseek-windows-x86_64.zip
[[ $(cmake -E tar tf "$zip" | sort | tr '\n' ' ') == "README.md tailseek.exe " ]] || {
  echo "$zip does not hold exactly tailseek.exe and README.md" >&2
  exit 1
}
lap "install, manual page, zip:"
printf 'windows stage: %s\n' "${timings[@]}"
echo "windows stage: all passed; zip at $zip"
