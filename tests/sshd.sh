# An sshd of a test's or benchmark's own on 127.0.0.1, for a batch over ssh
# to "another machine" that is this one; sourced by bash scripts. Debian's
# sshd, at a free port, with a host key and a user key made here, and an ssh
# config that names each such machine.
#
# sshd_start DIR BIN_DIR: starts it with its files in DIR (the commands run
#   over ssh find BIN_DIR first on PATH), waits until it listens, and sets
#   sshd_pid, sshd_port and PARALLEL_SSH (ssh with the config); the caller
#   stops it by its pid.
# sshd_host NAME PORT: a machine NAME at 127.0.0.1:PORT in the config (a
#   port where nothing listens stands for a machine that is down).
# free_port: a port free on 127.0.0.1 now.

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

sshd_host() {  # sshd_host NAME PORT
    cat >>"$sshd_dir/config" <<CONFIG
Host $1
    HostName 127.0.0.1
    Port $2
    User $(id -un)
    IdentityFile $sshd_dir/user_key
    IdentitiesOnly yes
    UserKnownHostsFile $sshd_dir/known_hosts
    StrictHostKeyChecking yes
    BatchMode yes
    ConnectTimeout 20
    LogLevel ERROR
CONFIG
    echo "[127.0.0.1]:$2 $(cut -d' ' -f1,2 "$sshd_dir/host_key.pub")" >>"$sshd_dir/known_hosts"
}

# sshd_listen CONFIG LOG: one more sshd of these keys; sets sshd_pid.
sshd_listen() {
    /usr/sbin/sshd -D -f "$1" -E "$2" </dev/null &
    sshd_pid=$!
    for _ in $(seq 300); do
        grep -q "Server listening" "$2" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "sshd did not start: $(cat "$2")" >&2
    return 1
}

sshd_start() {  # sshd_start DIR BIN_DIR
    sshd_dir=$1
    mkdir -p /run/sshd "$sshd_dir/home"
    ssh-keygen -q -t ed25519 -N '' -f "$sshd_dir/host_key"
    ssh-keygen -q -t ed25519 -N '' -f "$sshd_dir/user_key"
    cp "$sshd_dir/user_key.pub" "$sshd_dir/authorized_keys"
    : >"$sshd_dir/config"
    : >"$sshd_dir/known_hosts"
    sshd_port=$(free_port)
    # HOME elsewhere: the login shell reads no start-up file of the account.
    # Sessions enough for a batch's runs at once over one connection.
    cat >"$sshd_dir/sshd_config" <<CONFIG
ListenAddress 127.0.0.1
Port $sshd_port
HostKey $sshd_dir/host_key
AuthorizedKeysFile $sshd_dir/authorized_keys
PidFile none
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
MaxStartups 100
MaxSessions 100
LogLevel INFO
SetEnv PATH=$2:/usr/bin:/bin HOME=$sshd_dir/home
CONFIG
    PARALLEL_SSH="ssh -F $sshd_dir/config"
    export PARALLEL_SSH
    sshd_listen "$sshd_dir/sshd_config" "$sshd_dir/log"
}
