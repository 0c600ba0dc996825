#!/usr/bin/env bash
# The Windows x86-64 build, cross-compiled with mingw-w64, checked for what it
# links, and tested under Wine: the unit tests' Windows build, then the
# end-to-end table against tailseek.exe. Ends with the install, the zip and
# the executable's version resource.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
stage windows

ensure_packages cmake g++ libgtest-dev mingw-w64 wine64 file groff-base bsdutils icoutils python3 \
  libarchive-tools

# The build stays for the package stage (see build_dir in lib.sh).
build_dir=$(build_dir windows)
configure_build windows
cmake --build "$build_dir" --parallel "$(nproc)"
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
on_exit stop_wine
mkdir -p "$WINEPREFIX"
"$wineserver" -p
"$wine" cmd /c exit </dev/null >/dev/null 2>&1
lap "Wine prefix:"

# under_wine PROGRAM ARGS...: the program under Wine, its stdout and stderr
# together, after it ends. Wine now and then ends as it starts, with status 1
# before the program wrote anything; the end-to-end table then starts the
# row once more (tests/cli/cli_test.cpp), and so does this.
under_wine() {
  local log status
  log=$(mktemp)
  status=0
  "$wine" "$@" >"$log" 2>&1 || status=$?
  if ((status == 1)) && [[ ! -s $log ]]; then
    echo "Wine ended with status 1 before $(basename "$1") wrote anything; starting it once more" >&2
    status=0
    "$wine" "$@" >"$log" 2>&1 || status=$?
  fi
  cat "$log"
  rm -f "$log"
  return "$status"
}

# Each test program (tests/CMakeLists.txt names them *_tests) once, in
# one Wine process: starting Wine takes longer than most test cases, so not
# a process per case as ctest would. One at a time: they share one Wine
# server.
failed=()
for program in "$build_dir"/tests/*_tests.exe; do
  echo "under Wine: $program"
  under_wine "$program" --gtest_brief=1 || failed+=("$(basename "$program")")
done
if ((${#failed[@]})); then
  echo "unit tests failed under Wine: ${failed[*]}" >&2
  exit 1
fi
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

# The end-to-end table, run from the build machine against tailseek.exe: the
# linux stage's build of it.
native_dir=$(build_dir linux)
build_end_to_end_table
lap "console check, native table build:"
TAILSEEK_EXE=$exe TAILSEEK_LAUNCHER=$wine TAILSEEK_TARGET=windows \
  TAILSEEK_WIN32_LAUNCHER=$(realpath "$build_dir/tests/win32_launcher.exe") \
  "$native_dir/tests/cli_tests" --gtest_brief=1
lap "end-to-end table under Wine:"

# Install and ship: the manual page (stamped with the version, as installed)
# renders cleanly, both builds install the program and its manual, and the
# zip holds exactly the executable, the licence, the README and the manual.
man_page=$build_dir/packaging/tailseek.1
groff_warnings=$(groff -man -Tutf8 -ww "$man_page" 2>&1 >/dev/null)
if [[ -n $groff_warnings ]]; then
  echo "$man_page: $groff_warnings" >&2
  exit 1
fi
install_dir=$(mktemp -d)
on_exit 'rm -rf "$install_dir"'
cmake --install "$native_dir" --prefix "$install_dir/linux" >/dev/null
cmake --install "$build_dir" --prefix "$install_dir/windows" --strip >/dev/null
for installed in linux/bin/tailseek windows/tailseek.exe \
  linux/share/man/man1/tailseek.1.gz windows/tailseek.txt; do
  [[ -f $install_dir/$installed ]] || {
    echo "not installed: $installed" >&2
    exit 1
  }
done
"$install_dir/linux/bin/tailseek" samples/notes.txt ed0e06f6 100 | grep -qx 'zeroed from 300'
under_wine "$install_dir/windows/tailseek.exe" samples/notes.txt ed0e06f6 100 | grep -qx 'zeroed from 300'

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
(cd "$build_dir" && cpack >/dev/null)
folder=tailseek-$version-windows-x86_64
zip=$build_dir/$folder.zip
# With the pictures the README shows, where its links point.
pictures=$(grep -o '](docs/[^)]*\.svg)' README.md | sed 's/^](//; s/)$//')
expected=$(printf "$folder/%s\n" LICENSE.txt README.md tailseek.exe tailseek.txt $pictures | sort)
[[ $(bsdtar -tf "$zip" | sort) == "$expected" ]] || {
  echo "$zip holds: $(bsdtar -tf "$zip" | tr '\n' ' '); expected: $(tr '\n' ' ' <<<"$expected")" >&2
  exit 1
}

# The version Windows shows in the file's Properties: the fixed FILEVERSION
# (major.minor.patch.0) and the FileVersion string, from the packed exe.
unpacked=$(mktemp -d)
on_exit 'rm -rf "$unpacked"'
cmake -E chdir "$unpacked" cmake -E tar xf "$(realpath "$zip")"
shown=$(wrestool -x --raw --type=16 "$unpacked/$folder/tailseek.exe" | python3 -c '
import struct, sys
data = sys.stdin.buffer.read()
fixed = data.index(b"\xbd\x04\xef\xfe")  # VS_FIXEDFILEINFO signature
ms, ls = struct.unpack_from("<2I", data, fixed + 8)
key = "FileVersion\0".encode("utf-16le")
start = data.index(key) + len(key)
start += -start % 4  # values are 32-bit aligned
end = start
while data[end:end + 2] != b"\0\0":
    end += 2
print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}", data[start:end].decode("utf-16le"))
')
[[ $shown == "$version.0 $version" ]] || {
  echo "tailseek.exe shows version \"$shown\" (fixed, string); the project's is $version" >&2
  exit 1
}
lap "install, manual page, zip, version:"
# What the engine tests under Wine covered: the engines this processor cannot run were not.
under_wine "$build_dir/crc32_engine_probe.exe" --summary
echo "windows stage: zip at $zip, version $version"
