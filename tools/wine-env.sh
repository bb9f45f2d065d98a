# Sourced by the project's scripts: the project's own Wine prefix and pinned environment.
# Callers set LTLY_BUILD (the build folder) before sourcing; default is build/ beside the sources.
LTLY_ROOT=${LTLY_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
LTLY_BUILD=${LTLY_BUILD:-$LTLY_ROOT/build}
export WINEPREFIX=${WINEPREFIX:-$LTLY_BUILD/wineprefix}
# The 64-bit loader always: /usr/bin/wine picks the 32-bit one whenever wine32 is installed, and
# many hosts cannot execute 32-bit programs at all. LTLY_ARCH=i686 (tools/test --arch i686) runs
# the 32-bit build where the host can.
LTLY_ARCH=${LTLY_ARCH:-x86_64}
if [ "$LTLY_ARCH" = i686 ]; then
    export WINEARCH=win32
    export WINELOADER=${LTLY_WINELOADER:-/usr/lib/wine/wine}
else
    export WINEARCH=win64
    export WINELOADER=/usr/lib/wine/wine64
fi
LTLY_WINESERVER=/usr/lib/wine/wineserver
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
export TZ=UTC
export LANG=en_US.UTF-8
export LC_ALL=C.UTF-8

# wine, wineboot, winepath and wineserver through the chosen loader, for every script that sources
# this file.
wine() { "$WINELOADER" "$@"; }
wineboot() { "$WINELOADER" wineboot "$@"; }
winepath() { "$WINELOADER" winepath "$@"; }
wineserver() { "$LTLY_WINESERVER" "$@"; }
# The CMake toolchain file of the chosen architecture.
ltly_toolchain() { echo "$LTLY_ROOT/cmake/mingw-$LTLY_ARCH.cmake"; }

# Creates the prefix once (about 20 s) and reuses it afterwards.
ltly_ensure_prefix() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        wineboot -i >/dev/null 2>&1 || true
        wineserver -w || true
    fi
    # A program that crashes ends at once with an error instead of waiting in a debugger or a
    # crash dialog, so a failing test can never hang a run.
    if [ ! -f "$WINEPREFIX/.ltly-nodebugger" ]; then
        wine reg add "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug" /v Debugger /d "" /f >/dev/null 2>&1 || true
        wine reg add "HKCU\\Software\\Wine\\WineDbg" /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
        wineserver -w || true
        touch "$WINEPREFIX/.ltly-nodebugger"
    fi
}

# The desktop synchronisation stand-in, installed as the real software would be: RAPI.dll in the
# prefix's system folder, its class registered by that full path, the application manager's path
# (a folder with blanks) and the software's version, and the application manager itself there
# (bin/CEAPPMGR.exe as C:\Desktop Sync\CEAPPMGR.EXE). Needs the build's bin/RAPI.dll.
ltly_install_desksync() {
    local dll=$LTLY_BUILD/bin/RAPI.dll
    [ -f "$dll" ] || return 0
    local sys=$WINEPREFIX/drive_c/windows/system32
    cmp -s "$dll" "$sys/RAPI.dll" 2>/dev/null || cp "$dll" "$sys/RAPI.dll"
    local appmgr=$LTLY_BUILD/bin/CEAPPMGR.exe sync="$WINEPREFIX/drive_c/Desktop Sync"
    if [ -f "$appmgr" ]; then
        mkdir -p "$sync"
        cmp -s "$appmgr" "$sync/CEAPPMGR.EXE" 2>/dev/null || cp "$appmgr" "$sync/CEAPPMGR.EXE"
    fi
    [ -f "$WINEPREFIX/.ltly-desksync" ] && return 0
    local clsid='HKCR\CLSID\{35440327-1517-4B72-865E-3FFE8E97002F}'
    wine reg add "$clsid\\InprocServer32" /ve /d 'C:\windows\system32\RAPI.dll' /f >/dev/null 2>&1
    wine reg add "$clsid\\InprocServer32" /v ThreadingModel /d Both /f >/dev/null 2>&1
    wine reg add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\CEAPPMGR.EXE' /ve \
        /d 'C:\Desktop Sync\CEAPPMGR.EXE' /f >/dev/null 2>&1
    wine reg add 'HKLM\SOFTWARE\Microsoft\Windows CE Services' /v MajorVersion /t REG_DWORD /d 6 /f >/dev/null 2>&1
    wine reg add 'HKLM\SOFTWARE\Microsoft\Windows CE Services' /v MinorVersion /t REG_DWORD /d 1 /f >/dev/null 2>&1
    wineserver -w || true
    touch "$WINEPREFIX/.ltly-desksync"
}

# Installs the build's device packages onto the simulated device of this prefix through the
# application manager, as the installer's last step does: ltly_install_device_package [ini...]
# (default: every component ini of the build's package folder, $LTLY_BUILD/sources/OrnSetup/package,
# then the main package's install.ini, last as the installer lists it). With the device not connected (the description's Sync
# "Mode") the packages wait for a later run. Exit code 0 when every package was installed or waits.
ltly_install_device_package() {
    local folder=$LTLY_BUILD/sources/OrnSetup/package inis=() ini
    if [ $# -gt 0 ]; then
        inis=("$@")
    else
        [ -f "$folder/install.ini" ] || { echo "package: no $folder/install.ini (build OrnSetup)" >&2; return 2; }
        for ini in "$folder"/*.ini; do [ "$ini" = "$folder/install.ini" ] || inis+=("$ini"); done
        inis+=("$folder/install.ini")
    fi
    local args=()
    for ini in "${inis[@]}"; do args+=("$(winepath -w "$ini" 2>/dev/null)"); done
    (cd "$WINEPREFIX/drive_c" && wine 'C:\Desktop Sync\CEAPPMGR.EXE' "${args[@]}" </dev/null)
}

# Starts one Xvfb for this shell and remembers its pid; ltly_stop_xvfb stops exactly that one.
ltly_start_xvfb() {
    if [ -n "${DISPLAY:-}" ] && [ -z "${LTLY_FORCE_XVFB:-}" ]; then return 0; fi
    local fifo
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    LTLY_XVFB_PID=$!
    local num
    read -r num <"$fifo"
    rm -f "$fifo"
    export DISPLAY=":$num"
}

ltly_stop_xvfb() {
    if [ -n "${LTLY_XVFB_PID:-}" ]; then
        kill "$LTLY_XVFB_PID" 2>/dev/null || true
        wait "$LTLY_XVFB_PID" 2>/dev/null || true
        LTLY_XVFB_PID=
    fi
}

# The device screen (a configuration "<width>x<height>/<dpi>/<PocketPC|Smartphone>", e.g.
# "240x320/96/PocketPC"): switches WINEPREFIX to that size and dpi's own prefix (a desktop's size
# holds until every program of its prefix has ended, so each size and dpi keeps one), creates it
# once, writes the screen description, Wine's dpi and the prefix's one default desktop of that size
# (simdev screen), puts the help viewer into C:\Windows and starts the top bar (LtlyShell.exe,
# which stays when one runs). Needs the build's programs in $LTLY_BUILD/bin.
ltly_device_prepare() {
    local screen=$1 size dpi platform width height
    IFS=/ read -r size dpi platform <<<"$screen"
    width=${size%x*}
    height=${size#*x}
    case "$width$height$dpi" in *[!0-9]*|'') echo "device: bad screen '$screen'" >&2; return 2 ;; esac
    case "$platform" in PocketPC|Smartphone) ;; *) echo "device: bad platform '$platform'" >&2; return 2 ;; esac
    local bin=$LTLY_BUILD/bin
    export WINEPREFIX=${LTLY_DEVICE_PREFIX_BASE:-$LTLY_BUILD/wineprefix}-device-${width}x${height}-${dpi}
    ltly_ensure_prefix
    # The wine server and the desktop's process that these first programs start live on: none of
    # them may hold the caller's output (CTest would wait for it until they end), so the first
    # programs get none and the desktop is up before the caller's program starts.
    (cd "$WINEPREFIX/drive_c" &&
        wine "$bin/simdev.exe" screen "$width" "$height" "$dpi" "$platform" </dev/null >/dev/null 2>&1) ||
        { echo "device: cannot describe the screen '$screen'" >&2; return 1; }
    cp -f "$bin/PegHelp.exe" "$WINEPREFIX/drive_c/windows/PegHelp.exe" || return 1
    # A desktop still going down from the screen's previous run can take the first top bar with
    # it: one more start on a fresh server then.
    local attempt
    for attempt in 1 2; do
        (cd "$WINEPREFIX/drive_c" && exec setsid "$WINELOADER" "$bin/LtlyShell.exe") </dev/null >/dev/null 2>&1 &
        (cd "$WINEPREFIX/drive_c" && wine "$bin/simdev.exe" wait-window LtlyTopBar 20000 </dev/null >/dev/null 2>&1) &&
            return 0
        wineserver -k 2>/dev/null
        wineserver -w 2>/dev/null
        (cd "$WINEPREFIX/drive_c" &&
            wine "$bin/simdev.exe" screen "$width" "$height" "$dpi" "$platform" </dev/null >/dev/null 2>&1)
    done
    echo "device: the top bar did not start" >&2
    return 1
}
