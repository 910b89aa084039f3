#!/usr/bin/env bash
# Boots a throwaway Debian 12 (bookworm) machine under qemu, with systemd and
# cgroup v2, so that tests can run programs there and not only on this host.
#
# Usage:
#   vm.sh image                      make or reuse the cached image; prints its folder
#   vm.sh start STATE_DIR            boot a copy-on-write copy of it in the background
#                                    and wait until ssh answers
#   vm.sh ssh STATE_DIR [--user judge] CMD...
#                                    run CMD in the guest as root (or as judge, uid
#                                    1000); as with ssh, the words of CMD are joined
#                                    and run by the guest's shell; standard input goes
#                                    through
#   vm.sh copy STATE_DIR [--user judge] FILE... DEST
#                                    copy files into the guest (modes kept)
#   vm.sh stop STATE_DIR             power it off, kill qemu if it lingers, remove the
#                                    copy; leaves the key and console.log in STATE_DIR
# Exit status: 0 done; 77 qemu cannot run here (the reason in one line on
# standard error), so a test can skip; 2 wrong usage; for ssh, the command's
# own status (255: ssh failed); anything else: a failure.
# Environment: JUDGEKIT_VM_CACHE (default /var/cache/judgekit-vm),
# JUDGEKIT_VM_BOOT_TIMEOUT (seconds to wait for ssh, default 600),
# JUDGEKIT_VM_MAX_SECONDS (qemu is killed after this long whatever happens,
# default 3600), JUDGEKIT_VM_CPUS (2), JUDGEKIT_VM_MEMORY (MiB, 1536).
set -euo pipefail

self=$(readlink -f "${BASH_SOURCE[0]}")
cache=${JUDGEKIT_VM_CACHE:-/var/cache/judgekit-vm}

die() {
    echo "vm.sh: $*" >&2
    exit 1
}
skip() {
    echo "vm.sh: skipped: $*" >&2
    exit 77
}
usage() {
    sed -n '4,17p' "$self" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

# Installs what the harness runs, when missing. No service starts while
# installing: a policy-rc.d that refuses, as in tools/install-deps.sh.
deps() {
    local need=() sudo="" policy=""
    command -v qemu-system-x86_64 >/dev/null || need+=(qemu-system-x86)
    command -v qemu-img >/dev/null || need+=(qemu-utils)
    command -v mmdebstrap >/dev/null || need+=(mmdebstrap)
    command -v mke2fs >/dev/null || need+=(e2fsprogs)
    command -v ssh >/dev/null && command -v scp >/dev/null && command -v ssh-keygen >/dev/null || need+=(openssh-client)
    if [ ${#need[@]} -gt 0 ]; then
        echo "vm.sh: installing ${need[*]}" >&2
        [ "$(id -u)" = 0 ] || sudo=sudo
        if [ ! -e /usr/sbin/policy-rc.d ]; then
            policy=/usr/sbin/policy-rc.d
            printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
            $sudo chmod 755 "$policy"
        fi
        # Without recommends: qemu-system-x86 would bring a GTK front end.
        { $sudo apt-get update -qq &&
            DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"; } >/dev/null 2>&1 || true
        [ -z "$policy" ] || $sudo rm -f "$policy"
    fi
    command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is missing and could not be installed"
    qemu-system-x86_64 -accel help 2>/dev/null | grep -qx tcg || skip "this qemu-system-x86_64 has no TCG"
    local tool
    for tool in qemu-img mmdebstrap mke2fs ssh scp ssh-keygen; do
        command -v $tool >/dev/null || skip "$tool is missing and could not be installed"
    done
}

need_space() {  # need_space DIR MIB
    local avail
    avail=$(df -Pm "$1" | awk 'NR == 2 { print $4 }')
    [ "$avail" -ge "$2" ] || skip "only ${avail} MiB free in $1, $2 MiB needed"
}

# Alive and not a zombie: a qemu that ended but was not yet reaped is gone.
alive() {
    local stat
    [ -n "$1" ] && stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}
# ours PID STATE_DIR: the process runs this state dir's qemu (a pid file can
# outlive its process, and the number be taken by another).
ours() {
    alive "$1" && tr '\0' '\n' <"/proc/$1/cmdline" 2>/dev/null | grep -qF "$2/overlay.qcow2"
}
wait_gone() {  # wait_gone SECONDS PID...: whether all ended in time
    local end=$((SECONDS + $1)) p
    shift
    for p in "$@"; do
        while alive "$p"; do
            [ $SECONDS -lt $end ] || return 1
            sleep 0.5
        done
    done
}

# --- image recipe: any change of the lines from here to the end of the recipe
# makes a new image (their hash names it). ---

# The machine's apt entries for Debian bookworm's main component, as one-line
# entries for mmdebstrap: its other sources (a vendor's, say) are not needed,
# and may be unreachable or need keys of their own.
debian_sources() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk '$1 == "deb" {
            i = 2; opts = ""
            if ($2 ~ /^\[/) { while (i <= NF) { opts = opts (opts == "" ? "" : " ") $i; if ($(i++) ~ /\]$/) break } }
            if ($(i + 1) ~ /^bookworm(-updates|-security)?$/ && (" " $0 " ") ~ / main /)
                print "deb " (opts == "" ? "" : opts " ") $i " " $(i + 1) " main"
        }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
        {
            delete v; key = ""
            for (n = 1; n <= NF; n++) {
                line = $n
                if (line ~ /^#/) continue
                if (line ~ /^[ \t]/) { key = ""; continue }  # a key block signed-by: not used
                k = tolower(substr(line, 1, index(line, ":") - 1))
                v[k] = substr(line, index(line, ":") + 1)
                gsub(/^[ \t]+|[ \t]+$/, "", v[k])
            }
            if (tolower(v["enabled"]) == "no" || (" " v["types"] " ") !~ / deb / || (" " v["components"] " ") !~ / main /) next
            opts = v["signed-by"] ~ /^\// ? "[signed-by=" v["signed-by"] "] " : ""
            nu = split(v["uris"], uris, /[ \t]+/); ns = split(v["suites"], suites, /[ \t]+/)
            for (a = 1; a <= nu; a++) for (b = 1; b <= ns; b++)
                if (suites[b] ~ /^bookworm(-updates|-security)?$/)
                    print "deb " opts uris[a] " " suites[b] " main"
        }' "$f"
    done
}

# The guest's sshd takes the keys of this boot from the kernel's command line
# (vm.sh start puts the public key there, base64), so the cached image holds no
# key and each state dir has a key of its own.
guest_key_command='#!/bin/sh
case "$1" in root | judge) ;; *) exit 0 ;; esac
for word in $(cat /proc/cmdline); do
    case $word in judgekit.ssh_key=*) echo "${word#judgekit.ssh_key=}" | base64 -d && echo ;; esac
done'

build_image() {  # build_image DIR: makes DIR/disk.raw, DIR/vmlinuz, DIR/initrd.img
    local dir=$1 root=$1/root sources=()
    mapfile -t sources < <(debian_sources)
    [ ${#sources[@]} -gt 0 ] || skip "no Debian bookworm source with main in /etc/apt/sources.list{,.d/}"
    # mmdebstrap mounts /proc, /sys and /dev in the tree: in a mount namespace
    # of its own, an interrupted build leaves no mount behind. dbus and
    # libpam-systemd: logind, and so a user manager for judge's systemd-run --user.
    # python3 (not python3-minimal, which lacks json): an interpreter for the
    # box's rows that run a real program in it. rsync: a batch over ssh
    # copies the solutions and tasks to the guest with it.
    # No docs, manual pages or translations: a smaller image, a faster mke2fs.
    unshare --mount mmdebstrap --mode=root --variant=essential \
        --include=linux-image-amd64,systemd-sysv,udev,dbus,dbus-user-session,libpam-systemd,openssh-server,passwd,python3,rsync \
        --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
        --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/info/*' \
        bookworm "$root" "${sources[@]}" >"$dir/mmdebstrap.log" 2>&1 ||
        { tail -n 20 "$dir/mmdebstrap.log" >&2; die "mmdebstrap failed (its log: above)"; }

    echo judgekit-vm >"$root/etc/hostname"
    printf '127.0.0.1 localhost\n127.0.1.1 judgekit-vm\n' >"$root/etc/hosts"
    echo '/dev/vda / ext4 rw 0 0' >"$root/etc/fstab"
    chroot "$root" useradd --create-home --uid 1000 --shell /bin/bash judge
    # qemu's user network puts the guest at 10.0.2.15; a fixed address needs no
    # DHCP round at boot. No gateway: the guest talks to its forwarded sshd only.
    printf '[Match]\nName=en*\n[Network]\nAddress=10.0.2.15/24\n' >"$root/etc/systemd/network/10-vm.network"
    chroot "$root" systemctl enable --quiet systemd-networkd
    chroot "$root" systemctl mask --quiet systemd-networkd-wait-online.service
    printf '%s\n' "$guest_key_command" >"$root/usr/local/sbin/judgekit-vm-key"
    chmod 755 "$root/usr/local/sbin/judgekit-vm-key"
    printf 'AuthorizedKeysCommand /usr/local/sbin/judgekit-vm-key %%u\nAuthorizedKeysCommandUser nobody\n' \
        >"$root/etc/ssh/sshd_config.d/judgekit-vm.conf"

    cp "$root"/boot/vmlinuz-* "$dir/vmlinuz"
    cp "$root"/boot/initrd.img-* "$dir/initrd.img"
    # Inode tables and journal written now, not by the guest's ext4 at every
    # boot (slow under TCG); the raw file stays sparse.
    mke2fs -q -t ext4 -E lazy_itable_init=0,lazy_journal_init=0 -L judgekit-vm -d "$root" "$dir/disk.raw" 4G >/dev/null
    rm -rf --one-file-system "$root"
}

# --- end of image recipe ---

image() {  # sets img to the folder of the cached image, built when missing
    local hash tmp
    hash=$(sed -n '/^# --- image recipe/,/^# --- end of image recipe/p' "$self" | sha256sum | cut -c1-16)
    img=$cache/bookworm-$hash
    # The folder gets its name only once complete, so one that exists is whole.
    [ -f "$img/disk.raw" ] && return
    [ "$(id -u)" = 0 ] || skip "building the image needs root (mmdebstrap, chroot)"
    mkdir -p "$cache"
    need_space "$cache" 3000
    # One build at a time; fd 9 is closed again after the block, so that no
    # qemu started later inherits the lock.
    {
        flock -w 1800 9 || die "waited 30 minutes for another build of the image"
        if [ ! -f "$img/disk.raw" ]; then
            # A tmp.* folder here now is what an interrupted build left.
            rm -rf --one-file-system "$cache"/tmp.*
            tmp=$(mktemp -d "$cache/tmp.XXXXXX")
            trap 'rm -rf --one-file-system "$tmp"' EXIT
            echo "vm.sh: building the image in $img (about 2 minutes)" >&2
            build_image "$tmp"
            chmod 755 "$tmp"  # mktemp made it 700; qemu need not run as root
            mv "$tmp" "$img"
            trap - EXIT
            # Images of other recipes are not needed any more.
            find "$cache" -mindepth 1 -maxdepth 1 -name 'bookworm-*' ! -path "$img" -exec rm -rf {} +
        fi
    } 9>"$cache/lock"
}

state_dir() {  # sets state to the absolute path of STATE_DIR, which must exist
    [ -n "${1:-}" ] || usage
    [ -d "$1" ] || die "no folder $1"
    state=$(cd "$1" && pwd)
}

ssh_config() {  # ssh_config PORT: the ssh settings that later calls use
    cat >"$state/ssh_config" <<EOF
Host vm
    HostName 127.0.0.1
    Port $1
    User root
    IdentityFile "$state/key"
    IdentitiesOnly yes
    BatchMode yes
    UserKnownHostsFile "$state/known_hosts"
    StrictHostKeyChecking accept-new
    ConnectTimeout 20
    ServerAliveInterval 15
    ServerAliveCountMax 8
    LogLevel ERROR
EOF
}

kill_vm() {  # kill_vm: ends this state dir's qemu, TERM first, then KILL
    local pid qpid
    pid=$(cat "$state/pid" 2>/dev/null) || pid=""
    qpid=$(cat "$state/qemu.pid" 2>/dev/null) || qpid=""
    ours "$pid" "$state" || pid=""
    ours "$qpid" "$state" || qpid=""
    [ -n "$pid$qpid" ] || return 0
    kill -TERM $pid $qpid 2>/dev/null || true
    wait_gone 10 $pid $qpid && return 0
    kill -KILL $qpid $pid 2>/dev/null || true
    wait_gone 10 $pid $qpid || die "qemu ($pid $qpid) does not end"
}

start() {
    [ -n "${1:-}" ] || usage
    mkdir -p "$1"
    state_dir "$1"
    deps
    image
    need_space "$state" 1024
    ! ours "$(cat "$state/pid" 2>/dev/null)" "$state" || die "a machine of $state is running already"
    rm -f "$state"/{key,key.pub,known_hosts,overlay.qcow2,pid,qemu.pid,port,console.log,qemu.log}
    ssh-keygen -q -t ed25519 -N '' -C judgekit-vm -f "$state/key"
    qemu-img create -q -f qcow2 -F raw -b "$img/disk.raw" "$state/overlay.qcow2"
    trap 'kill_vm; rm -f "$state/overlay.qcow2"' EXIT
    local key port begin=$SECONDS deadline=$((SECONDS + ${JUDGEKIT_VM_BOOT_TIMEOUT:-600}))
    key=$(base64 -w0 "$state/key.pub")
    for _ in 1 2 3 4 5 6 7 8; do
        # A port that nothing listens on now; another may take it before qemu
        # does, and then qemu fails at once and the next try takes another.
        port=$((20000 + RANDOM % 30000))
        ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || continue
        ssh_config "$port"
        # TCG, never KVM: this host's /dev/kvm may boot no Debian kernel.
        # restrict=on: the guest reaches nothing outside; the forward still works.
        # panic=-1 with -no-reboot: a guest that panics ends qemu at once.
        # timeout: a qemu whose stop never comes (a killed test) still ends.
        timeout -k 10 "${JUDGEKIT_VM_MAX_SECONDS:-3600}" qemu-system-x86_64 \
            -name judgekit-vm -nodefaults -no-user-config -display none -no-reboot \
            -accel tcg,thread=multi -cpu max -smp "${JUDGEKIT_VM_CPUS:-2}" -m "${JUDGEKIT_VM_MEMORY:-1536}" \
            -kernel "$img/vmlinuz" -initrd "$img/initrd.img" \
            -append "root=/dev/vda rw console=ttyS0 panic=-1 judgekit.ssh_key=$key" \
            -drive "file=$state/overlay.qcow2,format=qcow2,if=virtio" \
            -netdev "user,id=net,restrict=on,hostfwd=tcp:127.0.0.1:$port-:22" -device virtio-net-pci,netdev=net \
            -device virtio-rng-pci \
            -serial "file:$state/console.log" -pidfile "$state/qemu.pid" \
            </dev/null >"$state/qemu.log" 2>&1 &
        echo $! >"$state/pid"
        while :; do
            # Before the guest's sshd listens, qemu still takes the connection
            # and ssh waits for a greeting: a short ConnectTimeout tries again soon.
            if timeout 60 ssh -F "$state/ssh_config" -o ConnectTimeout=5 vm true </dev/null >/dev/null 2>&1; then
                echo "$port" >"$state/port"
                trap - EXIT
                echo "vm.sh: up in $((SECONDS - begin)) s, ssh on 127.0.0.1:$port" >&2
                return 0
            fi
            if ! alive "$(cat "$state/pid")"; then
                grep -q 'host forwarding' "$state/qemu.log" && continue 2
                tail -n 5 "$state/qemu.log" "$state/console.log" >&2 || true
                die "qemu ended before ssh answered"
            fi
            if [ $SECONDS -ge $deadline ]; then
                tail -n 20 "$state/console.log" >&2 || true
                die "no ssh after ${JUDGEKIT_VM_BOOT_TIMEOUT:-600} s (console: $state/console.log)"
            fi
            sleep 1
        done
    done
    die "found no free port for ssh"
}

user_option() {  # sets user from an optional --user NAME; shifted tells how many words it took
    user=root shifted=0
    if [ "${1:-}" = --user ]; then
        [ -n "${2:-}" ] || usage
        user=$2 shifted=2
    fi
}

running() {
    [ -f "$state/ssh_config" ] && [ -f "$state/port" ] || die "no machine started in $state"
}

stop() {
    [ -d "${1:-}" ] || return 0  # nothing to stop
    state_dir "$1"
    local pid
    pid=$(cat "$state/pid" 2>/dev/null) || pid=""
    if ours "$pid" "$state"; then
        # The poweroff ends sshd too, so ssh's own status means nothing here.
        timeout 30 ssh -F "$state/ssh_config" vm poweroff </dev/null >/dev/null 2>&1 || true
        wait_gone 90 "$pid" || { echo "vm.sh: the guest did not power off in 90 s; killing qemu" >&2; kill_vm; }
    fi
    rm -f "$state"/{overlay.qcow2,pid,qemu.pid,port}
}

case "${1:-}" in
image)
    [ $# = 1 ] || usage
    deps
    image
    echo "$img"
    ;;
start)
    [ $# = 2 ] || usage
    start "$2"
    ;;
ssh)
    [ $# -ge 3 ] || usage
    state_dir "$2"
    shift 2
    user_option "$@"
    shift $shifted
    [ $# -ge 1 ] || usage
    running
    exec ssh -F "$state/ssh_config" -l "$user" -- vm "$@"
    ;;
copy)
    [ $# -ge 4 ] || usage
    state_dir "$2"
    shift 2
    user_option "$@"
    shift $shifted
    [ $# -ge 2 ] || usage
    running
    dest=${*: -1}
    exec scp -F "$state/ssh_config" -p -q -o User="$user" -- "${@:1:$#-1}" "vm:$dest"
    ;;
stop)
    [ $# = 2 ] || usage
    stop "$2"
    ;;
*) usage ;;
esac
