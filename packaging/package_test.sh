#!/usr/bin/env bash
# Makes the Debian packages from a build tree configured for /usr and checks
# them as a user of a Debian desktop would meet them: names, versions,
# dependencies and contents (dpkg-deb), lintian, the desktop entry and the
# AppStream metainfo; then, unpacked into a scratch root (dpkg -x), a C
# program builds against libnvl-dev through pkg-config alone and runs, and
# the unpacked tester opens its window under Xvfb.
# Usage: package_test.sh BUILD_DIR WORK_DIR VERSION CONSUMER_C WITH_XVFB
set -euo pipefail
build=$1 work=$2 version=$3 consumer=$4 with_xvfb=$5
fail() { echo "package test: $*" >&2; exit 1; }
step() { echo "package test: $*"; }

rm -rf "$work"
mkdir -p "$work"
arch=$(dpkg --print-architecture)
libdir=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)

step "cpack"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
declare -A deb
for p in libnvl1 libnvl-dev nuvela-tester; do
  deb[$p]=$work/out/${p}_${version}_$arch.deb
  [[ -f ${deb[$p]} ]] || fail "no ${deb[$p]##*/}"
done
made=$(find "$work/out" -maxdepth 1 -name '*.deb' | wc -l)
((made == 3)) || fail "$made packages made, three expected"

# The files and links of a package, one a line, without the leading "./".
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort; }
# Every entry of package $1 matches one of the extended regexes that
# follow, and every regex matches an entry.
expect_contents() {
  local p=$1; shift
  local list pattern
  list=$(contents "${deb[$p]}")
  step "$p contents:"; sed 's/^/    /' <<<"$list"
  for pattern in "$@"; do
    grep -Eq "^($pattern)$" <<<"$list" || fail "$p holds nothing matching $pattern"
  done
  local all
  all=$(printf '%s|' "$@"); all=${all%|}
  if grep -Ev "^($all)$" <<<"$list" >"$work/unexpected"; then
    fail "$p holds what it should not: $(tr '\n' ' ' <"$work/unexpected")"
  fi
}
docs() { echo "usr/share/doc/$1/copyright" "usr/share/doc/$1/changelog\\.Debian\\.gz"; }
ml=${libdir//./\\.}
# shellcheck disable=SC2046  # docs gives two words
expect_contents libnvl1 "$ml/libnvl\\.so\\.1" "$ml/libnvl\\.so\\.1\\.[0-9.]+" $(docs libnvl1)
# shellcheck disable=SC2046
expect_contents libnvl-dev usr/include/nvl\\.h "$ml/libnvl\\.so" "$ml/pkgconfig/nvl\\.pc" \
  "$ml/cmake/nvl/nvl(Config|ConfigVersion|Targets|Targets-[a-z]+)\\.cmake" $(docs libnvl-dev) \
  usr/share/doc/libnvl-dev/README\\.md\\.gz
icons=usr/share/icons/hicolor
pngs=()
for size in 16 22 24 32 48 64 128 256; do pngs+=("$icons/${size}x$size/apps/nuvela-tester\\.png"); done
# Each program with its manual page.
programs=()
for program in nuvela-tester nvl-conform; do programs+=("usr/bin/$program" "usr/share/man/man1/$program\\.1\\.gz"); done
# shellcheck disable=SC2046
expect_contents nuvela-tester "${programs[@]}" \
  "usr/share/applications/[^/]+\\.desktop" "usr/share/metainfo/[^/]+\\.metainfo\\.xml" \
  "$icons/scalable/apps/nuvela-tester\\.svg" "${pngs[@]}" $(docs nuvela-tester) \
  usr/share/doc/nuvela-tester/README\\.md\\.gz "usr/share/doc/nuvela-tester/tester/doc/[a-z-]+\\.png"

# Nothing the build installs is left out of the packages: a plain install
# holds exactly what the three hold together.
cmake --install "$build" --prefix "$work/all/usr" >/dev/null
(cd "$work/all" && find . ! -type d | sed 's|^\./||' | sort) >"$work/installed"
for p in "${!deb[@]}"; do contents "${deb[$p]}"; done | sort >"$work/packaged"
diff -u "$work/installed" "$work/packaged" >"$work/lost" ||
  fail "a plain install and the packages differ (- installed only, + packaged only):
$(cat "$work/lost")"

step "control fields"
field() { dpkg-deb -f "${deb[$1]}" "$2"; }
expect_field() {  # package, field, extended regex the value matches
  local value; value=$(field "$1" "$2")
  grep -Eq -- "$3" <<<"$value" || fail "$1: $2 is \"$value\", expected to match $3"
}
for p in "${!deb[@]}"; do
  expect_field "$p" Package "^$p\$"
  expect_field "$p" Version "^${version//./\\.}\$"
  expect_field "$p" Architecture "^$arch\$"
  expect_field "$p" Maintainer '^[^<]+ <[^@> ]+@[^> ]+>$'
done
expect_field libnvl1 Section '^libs$'
expect_field libnvl-dev Section '^libdevel$'
expect_field nuvela-tester Section '^devel$'
expect_field libnvl1 Depends 'libsdl2-2\.0-0 \(>= [^)]+\)'
expect_field libnvl1 Depends 'libc6 \(>= [^)]+\)'
expect_field libnvl-dev Depends "^libnvl1 \\(= ${version//./\\.}\\)\$"
# The library's shlibs file names its package; dpkg-shlibdeps took the
# tester's dependency on it from there.
shlibs=$(dpkg-deb -I "${deb[libnvl1]}" shlibs)
[[ $shlibs =~ ^libnvl\ 1\ (libnvl1\ \(\>=\ [^\)]+\))$ ]] || fail "libnvl1's shlibs file is \"$shlibs\""
lib_dep=${BASH_REMATCH[1]}
for dep in "$lib_dep" 'libqt6widgets6 (>= ' 'libqt6gui6 (>= ' 'libqt6core6 (>= ' 'libc6 (>= ' 'fonts-wine | fonts-liberation'; do
  [[ ", $(field nuvela-tester Depends), " == *", $dep"* ]] ||
    fail "nuvela-tester does not depend on $dep: $(field nuvela-tester Depends)"
done
# ldconfig runs through dpkg's trigger, with no maintainer scripts.
[[ $(dpkg-deb -I "${deb[libnvl1]}" triggers) == "activate-noawait ldconfig" ]] || fail "libnvl1 lacks the ldconfig trigger"
for p in "${!deb[@]}"; do
  mkdir -p "$work/control/$p"
  dpkg-deb -e "${deb[$p]}" "$work/control/$p"
  for script in preinst postinst prerm postrm; do
    [[ ! -e $work/control/$p/$script ]] || fail "$p has a $script script"
  done
done

step "lintian"
# initial-upload-closes-no-bugs: these packages are not uploaded to Debian,
# so there is no "intent to package" bug for the first changelog entry to
# close.
lintian_rc=0
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs \
  "${deb[libnvl1]}" "${deb[libnvl-dev]}" "${deb[nuvela-tester]}" >"$work/lintian.log" 2>&1 || lintian_rc=$?
grep -v 'root privileges' "$work/lintian.log" | sed 's/^/    /' || true
((lintian_rc == 0)) || fail "lintian found errors or warnings (status $lintian_rc)"

root=$work/root
for p in "${!deb[@]}"; do dpkg -x "${deb[$p]}" "$root"; done

step "desktop entry and AppStream metainfo"
desktop=$(find "$root/usr/share/applications" -name '*.desktop')
metainfo=$(find "$root/usr/share/metainfo" -name '*.metainfo.xml')
desktop-file-validate "$desktop" || fail "desktop-file-validate: ${desktop##*/}"
grep -qx 'Categories=Development;.*' "$desktop" || fail "${desktop##*/} is not in the Development category"
grep -qx 'Exec=nuvela-tester' "$desktop" || fail "${desktop##*/} does not start nuvela-tester"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[[ -f $root/$icons/scalable/apps/$icon.svg ]] || fail "no scalable icon named $icon"
for png in "$root/$icons"/*/apps/"$icon".png; do
  size=${png#"$root/$icons/"}; size=${size%%/*}
  file -b "$png" | grep -q "PNG image data, ${size/x/ x }," || fail "$png is not a ${size} PNG: $(file -b "$png")"
done
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate: ${metainfo##*/}"
# The installed tree: the metainfo's launchable names the installed desktop entry.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
grep -q "<launchable type=\"desktop-id\">${desktop##*/}</launchable>" "$metainfo" ||
  fail "${metainfo##*/} does not launch ${desktop##*/}"
grep -q '<screenshot type="default">' "$metainfo" || fail "${metainfo##*/} has no screenshot"

step "no RUNPATH into the build"
for elf in "$root"/usr/bin/* "$root/$libdir"/libnvl.so.1.*; do
  if readelf -d "$elf" | grep -E '\((RPATH|RUNPATH)\)'; then fail "${elf#"$root"/} has a search path"; fi
done

step "a C program built with pkg-config against the unpacked libnvl-dev"
export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_PATH=$root/$libdir/pkgconfig
flags=$(pkg-config --cflags --libs nvl) || fail "pkg-config does not find nvl"
echo "    pkg-config --cflags --libs nvl: $flags"
# nvl.pc names /usr, as installed, and the sysroot maps it into the root.
[[ $(grep '^prefix=' "$root/$libdir/pkgconfig/nvl.pc") == prefix=/usr ]] ||
  fail "the packaged nvl.pc does not name /usr: $(grep '^prefix=' "$root/$libdir/pkgconfig/nvl.pc")"
[[ ${flags% } == "-I$root/usr/include -L$root/$libdir -lnvl" ]] || fail "pkg-config gives \"$flags\""
# shellcheck disable=SC2086  # the flags are words
cc -std=c11 -Wall -Wextra -Werror "$consumer" -o "$work/consumer" $flags || fail "the C program did not build"
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_PATH
loaded=$(LD_LIBRARY_PATH=$root/$libdir ldd "$work/consumer" | awk '$1 == "libnvl.so.1" {print $3}')
[[ $loaded == "$root/$libdir/libnvl.so.1" ]] || fail "the program would load libnvl.so.1 from \"$loaded\""
LD_LIBRARY_PATH=$root/$libdir SDL_VIDEODRIVER=offscreen "$work/consumer" || fail "the C program failed"

step "the unpacked nvl-conform checks the unpacked library"
# The groups without a console: the stripped, packaged library has every
# operation and answers misuse as the build's does.
SDL_VIDEODRIVER=offscreen "$root/usr/bin/nvl-conform" --library "$root/$libdir/libnvl.so.1" \
  --group binding --group misuse >"$work/conform.log" 2>&1 ||
  { cat "$work/conform.log" >&2; fail "nvl-conform failed on the unpacked library"; }
tail -1 "$work/conform.log" | sed 's/^/    /'

step "the unpacked tester opens its window"
# Under with-xvfb.sh: starts the tester, waits up to 20 s for its window to
# be mapped, checks it runs on the unpacked library and that the desktop can
# match the window to its entry (WM_CLASS is the entry's name), and ends it.
cat >"$work/start-tester.sh" <<'EOF'
set -euo pipefail
root=$1 libdir=$2 entry=$3
LD_LIBRARY_PATH=$root/$libdir "$root/usr/bin/nuvela-tester" >"$root/../tester.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
for _ in $(seq 200); do
  kill -0 $pid 2>/dev/null || { echo "the tester ended: $(cat "$root/../tester.log")" >&2; exit 1; }
  id=$(xdotool search --onlyvisible --pid $pid --name 'Nuvela Tester' 2>/dev/null | head -1 || true)
  if [[ -n $id ]]; then
    xwininfo -id "$id" | grep -E 'xwininfo|Map State|geometry'
    grep -q " $root/$libdir/libnvl\\.so\\.1" /proc/$pid/maps || { echo "the tester did not load the unpacked libnvl" >&2; exit 1; }
    class=$(xprop -id "$id" WM_CLASS)
    echo "$class"
    [[ $class == *"\"$entry\""* ]] || { echo "WM_CLASS does not name the desktop entry $entry.desktop" >&2; exit 1; }
    exit 0
  fi
  sleep 0.1
done
echo "the tester's window did not appear: $(cat "$root/../tester.log")" >&2
exit 1
EOF
entry=${desktop##*/}
"$with_xvfb" bash "$work/start-tester.sh" "$root" "$libdir" "${entry%.desktop}" || fail "the unpacked tester did not show its window"

rm -rf "$work"
echo "package test: all checks passed"
