# What scripts/vm-test and scripts/vm-system share, sourced by both with
# vm_name set to the script's name: Debian's kernel image taken out of its
# package into a cache below build/ (never installed; its version is the
# installed headers'), the modules built with kbuild against those headers,
# busybox-static, the initramfs, qemu, and the check of the kernel log.
#
# Sets root (the tree), vm_out (build/vm), kver, vmlinuz and kmods (the
# image's module tree).

# The tree's own path, no link in it: the machine finds it by that path in
# its view of the PC.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
vm_out=$root/build/vm
vm_stage=$vm_out/kbuild

say() { echo "$vm_name: $*"; }
fail() {
  say "FAILED: $*" >&2
  exit 1
}

# vm_doing WHAT: says what the script does now, and again every 10 s while
# it lasts ("vm-system: building busrelay with kbuild, 20 s so far"), so
# that no step of the preparation is silent for long; vm_done ends it.
vm_ticker=
vm_doing() {
  vm_done
  say "$1"
  local what=$1 parent=$$
  (
    nap=
    trap '[ -z "$nap" ] || kill "$nap" 2>/dev/null; exit 0' TERM
    start=$SECONDS
    while kill -0 "$parent" 2>/dev/null; do
      sleep 10 &
      nap=$!
      wait "$nap" || true
      kill -0 "$parent" 2>/dev/null || break
      say "$what, $((SECONDS - start)) s so far"
    done
  ) &
  vm_ticker=$!
}
vm_done() {
  [ -n "$vm_ticker" ] || return 0
  kill "$vm_ticker" 2>/dev/null || true
  wait "$vm_ticker" 2>/dev/null || true
  vm_ticker=
}
trap vm_done EXIT

# The version a meta package stands for, from its dependency.
meta_version() {
  dpkg-query -W -f='${Depends}' "$1" 2>/dev/null | sed -n "s/^$2-\([^ ,]*\).*/\1/p"
}

# The kernel of the installed headers: the image package of the same
# version, downloaded and unpacked once into build/vm/kernel-VERSION
# (as the user, so that reading it needs no root).
vm_kernel() {
  kver=$(meta_version linux-headers-amd64 linux-headers)
  [ -n "$kver" ] || fail "linux-headers-amd64 is not installed (scripts/setup)"
  local hpkg
  hpkg=$(dpkg-query -W -f='${Version}' "linux-headers-$kver" 2>/dev/null) || true
  [ -n "$hpkg" ] || fail "linux-headers-$kver is not installed"
  kdir=/usr/src/linux-headers-$kver
  local cache=$vm_out/kernel-$kver
  vmlinuz=$cache/boot/vmlinuz-$kver
  kmods=$cache/lib/modules/$kver/kernel
  if [ ! -r "$vmlinuz" ] || [ ! -e "$cache/version" ] || [ "$(cat "$cache/version")" != "$hpkg" ]; then
    rm -rf "$cache" "$vm_out"/linux-image-*.deb
    mkdir -p "$vm_out"
    vm_doing "taking the kernel image linux-image-$kver $hpkg out of its package"
    (cd "$vm_out" && apt-get -o APT::Sandbox::User="$(id -un)" download "linux-image-$kver=$hpkg" >/dev/null) ||
      fail "cannot download linux-image-$kver=$hpkg (when the archive has a newer one, upgrade linux-headers-amd64)"
    dpkg-deb -x "$vm_out/linux-image-${kver}_${hpkg}_amd64.deb" "$cache"
    rm -f "$vm_out/linux-image-${kver}_${hpkg}_amd64.deb"
    echo "$hpkg" >"$cache/version"
    vm_done
  fi
  [ -d "$kdir" ] && [ -r "$vmlinuz" ] || fail "missing $kdir or $vmlinuz"
}

# One kbuild folder a module: its sources linked in, its own Kbuild.
# stage_module NAME "OBJECTS" "SOURCES" "CFLAGS"
stage_module() {
  local dir=$vm_stage/$1
  mkdir -p "$dir"
  for src in $3; do ln -sf "$root/$src" "$dir/"; done
  {
    echo "obj-m := $1.o"
    [ -z "$2" ] || echo "$1-y := $2"
    echo "ccflags-y := $4"
  } >"$dir/Kbuild"
}

kbuild() {
  local dir=$vm_stage/$1 log=$vm_stage/$1.log
  vm_doing "building $1 with kbuild"
  shift
  make -C "$kdir" -j"${JOBS:-$(nproc)}" M="$dir" W=1 "$@" modules >"$log" 2>&1 || {
    cat "$log"
    fail "kbuild of $(basename "$dir")"
  }
  if grep -Ei 'warning|error' "$log"; then
    fail "kbuild of $(basename "$dir") is not clean"
  fi
  vm_done
}

# danube_sim, busrelay and cellgate, warnings as errors, every symbol
# resolved by modpost.
vm_build_modules() {
  rm -rf "$vm_stage"
  local common="drivers/common/driver_major.c drivers/common/kernel_trace.c drivers/common/mrfifo.c drivers/common/kcompat.c"
  local common_objs="driver_major.o kernel_trace.o mrfifo.o kcompat.o"
  local inc="-I$root/drivers/common -I$root/board/kernel -I$root/board/vm"

  stage_module danube_sim "" "board/vm/danube_sim.c" "$inc"
  stage_module busrelay "spi_board.o spi_dev.o spi_hw.o spi_module.o $common_objs" \
    "$(echo drivers/busrelay/spi_{board,dev,hw,module}.c) $common" \
    "$inc -I$root/drivers/busrelay -DDRIVER_MODULE=busrelay -DDANUBE_SIM -Wno-date-time"
  stage_module cellgate "atm_oam_dev.o atm_oam_module.o atm_oam_path.o oam_cell_print.o oam_crc10.o $common_objs" \
    "$(echo drivers/cellgate/{atm_oam_dev,atm_oam_module,atm_oam_path,oam_cell_print,oam_crc10}.c) $common" \
    "$inc -I$root/drivers/cellgate -DDRIVER_MODULE=cellgate -Wno-date-time"

  kbuild danube_sim
  local symbols=KBUILD_EXTRA_SYMBOLS=$vm_stage/danube_sim/Module.symvers
  kbuild busrelay "$symbols"
  kbuild cellgate "$symbols"
  say "modules built against $kver: $(cd "$vm_stage" && echo */*.ko)"
}

# A fresh initramfs tree at DIR with busybox, the three modules in /lib and
# the init script INIT.
# Debian's busybox-static conflicts with the busybox that setup installs:
# its binary is taken from the package without installing it.
vm_initramfs_tree() {
  local dir=$1 init=$2
  if [ ! -x "$vm_out/busybox-static/bin/busybox" ]; then
    vm_doing "taking busybox out of the package busybox-static"
    rm -rf "$vm_out/busybox-static" "$vm_out"/busybox-static_*.deb
    (cd "$vm_out" && apt-get -o APT::Sandbox::User="$(id -un)" download busybox-static >/dev/null)
    dpkg-deb -x "$vm_out"/busybox-static_*.deb "$vm_out/busybox-static"
    vm_done
  fi
  rm -rf "$dir"
  mkdir -p "$dir"/{bin,lib,proc,sys,dev,tmp}
  cp "$vm_out/busybox-static/bin/busybox" "$dir/bin/"
  cp "$vm_stage"/*/*.ko "$dir/lib/"
  install -m 755 "$init" "$dir/init"
}

# vm_initramfs_pack DIR IMAGE
vm_initramfs_pack() {
  (cd "$1" && find . | cpio -o -H newc --quiet) | gzip -1 >"$2"
}

# The kernel log faults that fail a run: from the log text on standard input,
# grep's options (context, -q) as arguments. A stack dump alone ("Call
# Trace") is one of them; vm_check_kernel_log may take it apart.
vm_fault_patterns='BUG:|WARNING:|Oops|might_sleep|lockdep|possible circular|scheduling while atomic|refcount_t|Kernel panic|still in use|memory leak'
vm_kernel_log_faults() {
  grep -E "$@" "$vm_fault_patterns|Call Trace"
}

# vm_check_kernel_log CONSOLE [MODULE...]: the console's kernel log, the
# lines between "NAME: kernel log" and "NAME: end of kernel log"; fails when
# it is missing or shows a fault, and shows each fault with the lines that
# name it (before) and its trace (after). With MODULEs, a stack dump that the
# kernel prints of its own accord and that taints nothing (a task blocked, a
# grace period stalled, on a machine that emulation and a busy host slow
# down) fails the run only when its trace passes through one of them: their
# faults are what the run is for. Any other fault fails it.
vm_check_kernel_log() {
  local console=$1 klog
  shift
  klog=$(sed -n "/^$vm_name: kernel log\$/,/^$vm_name: end of kernel log\$/p" "$console")
  [ -n "$klog" ] || fail "no kernel log from the machine"
  vm_kernel_log_faults -q <<<"$klog" || return 0
  vm_kernel_log_faults -B 10 -A 40 <<<"$klog"
  if (($#)) && ! grep -qE "$vm_fault_patterns" <<<"$klog" &&
    ! grep -qE "\[($(IFS='|'; echo "$*"))\]" <<<"$klog"; then
    say "the kernel's stack dumps above pass through none of $*: shown, not failed"
    return 0
  fi
  fail "the kernel log shows the faults above"
}

# vm_boot LIMIT CONSOLE INITRAMFS APPEND [QEMU OPTIONS...]: boots the
# kernel, the console into the file; prints the lines that start with the
# script's name.
vm_boot() {
  local limit=$1 console=$2 initrd=$3 append=$4
  shift 4
  say "booting $vmlinuz (limit ${limit} s)"
  timeout --foreground -k 5 "$limit" qemu-system-x86_64 -display none -no-reboot -monitor none -serial stdio \
    -kernel "$vmlinuz" -initrd "$initrd" -append "console=ttyS0 panic=-1 oops=panic $append" "$@" </dev/null |
    stdbuf -oL tr -d '\r' | tee "$console" | grep --line-buffered "^$vm_name" || true
}
