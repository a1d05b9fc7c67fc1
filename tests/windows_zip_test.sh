#!/bin/sh
# What the Windows zip holds: the windowed program with its icon, manifest
# and version information and nothing to bring along but SDL2.dll, that
# DLL as built from the SDL2 version of libsdl2-dev, and the zip's own short
# README and the licence as text with Windows line ends.
# Usage: windows_zip_test.sh ZIP SOURCE_DIR VERSION
set -eu
zip=$1
source=$2
version=$3
triplet=x86_64-w64-mingw32
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ -f "$zip" ] || fail "no $zip (\`make windows\` writes it)"
expected="LICENSE.txt
README.txt
SDL2.dll
velmora.exe"
actual=$(unzip -Z1 "$zip" | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "zip contents differ
expected:
$expected
zipped:
$actual"
unzip -q "$zip" -d "$out"

# The text files: the source's text, every line ended with CR LF.
for pair in data/windows/README.txt:README.txt LICENSE:LICENSE.txt; do
    from="$source/${pair%%:*}"
    to="$out/${pair#*:}"
    sed 's/$/\r/' "$from" | cmp -s - "$to" || fail "${pair#*:} is not ${pair%%:*} with CR LF line ends"
done
# The README tells whoever unpacks the zip what each file beside it is for.
for name in velmora.exe SDL2.dll LICENSE.txt; do
    grep -q "$name" "$out/README.txt" || fail "README.txt does not name $name, which the zip holds"
done

exe="$out/velmora.exe"
headers=$("$triplet-objdump" -p "$exe")
echo "$headers" | grep -q '^Magic[[:space:]]*020b' || fail "velmora.exe is not a 64-bit (PE32+) program"
echo "$headers" | grep -Eq '^Subsystem[[:space:]]+00000002' || fail "velmora.exe is not a windowed (GUI) program"
# Only Windows' own DLLs and SDL2: the C++ runtime is linked in.
imports=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | LC_ALL=C sort -f | tr '\n' ' ')
for dll in $imports; do
    case "$dll" in
        SDL2.dll|KERNEL32.dll|USER32.dll|GDI32.dll|msvcrt.dll) ;;
        *) fail "velmora.exe needs $dll, which is not in the zip nor part of Windows (imports: $imports)" ;;
    esac
done

resources=$("$triplet-windres" -i "$exe" -O rc)
for kind in RT_ICON RT_GROUP_ICON RT_MANIFEST; do
    echo "$resources" | grep -q "/\* $kind \*/" || fail "velmora.exe has no $kind resource"
done
# The icon resource is data/velmora.ico's one image, byte for byte: what
# Explorer and the task bar show for the file.
"$triplet-windres" -i "$exe" -O res -o "$out/velmora.res"
hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
tail -c +23 "$source/data/velmora.ico" > "$out/icon-image"
case "$(hex "$out/velmora.res")" in
    *"$(hex "$out/icon-image")"*) ;;
    *) fail "velmora.exe's icon is not data/velmora.ico" ;;
esac
major=${version%%.*}
rest=${version#*.}
minor=${rest%%.*}
patch=${rest#*.}
echo "$resources" | grep -q "FILEVERSION $major, $minor, $patch, 0" || fail "velmora.exe's file version is not $version"
for value in "\"FileVersion\", \"$version\"" "\"ProductName\", \"Velmora\"" "\"OriginalFilename\", \"velmora.exe\""; do
    echo "$resources" | grep -qF "VALUE $value" || fail "velmora.exe's version information lacks $value"
done

# SDL2.dll is the SDL2 of the Linux build: the upstream part of the Debian
# version, 2.26.5+dfsg-1 giving 2, 26, 5.
sdl=$(dpkg-query -W -f='${Version}' libsdl2-dev)
sdl=${sdl#*:}
sdl=${sdl%%[+~-]*}
sdl_rc=$(echo "$sdl" | sed 's/\./, /g')
"$triplet-windres" -i "$out/SDL2.dll" -O rc | grep -q "FILEVERSION $sdl_rc, 0" \
    || fail "SDL2.dll is not SDL2 $sdl, the version of libsdl2-dev"
echo "the zip holds velmora.exe $version (windowed, icon, manifest, version information), SDL2.dll $sdl and CR LF text"
