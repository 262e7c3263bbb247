#!/usr/bin/env bash
# Several accounts at once: "parcelwick-cli send --parallel 3" of a cached file in 3
# parts to 3 accounts of vsftpd on loopback (split with the CRCs, upload in active mode,
# SIZE check, manifest; --verify=off, as no web server runs) against "split -n 3" and
# three "curl -T" uploads of the parts one after another, and the same three run at
# once, in the same run, alternating: wall time and CPU seconds (user + sys, children
# included) of each. Every stored part is compared with its source.
# SHAPED=1: shaped like hosting accounts, every session capped at 4 MB/s by vsftpd's
# local_max_rate, 48 MiB by default, and --parallel 3 against the same send with
# --parallel 1 (one account after another).
#
# usage: bench/send_parallel.sh [PARCELWICK-CLI]
#   RUNS=N      runs of each contender (default 5); the median counts
#   SIZE_MIB=N  size of the file (default 340, shaped 48)
#   SCRATCH=DIR where the file, the parts and the server's roots go (default ${TMPDIR:-/tmp})
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/find_cli.sh"
source "$here/vsftpd_loopback.sh"
find_cli "$here" "${1:-}"
runs=${RUNS:-5}
shaped=${SHAPED:-0}
size_mib=${SIZE_MIB:-$([[ $shaped == 1 ]] && echo 48 || echo 340)}
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed for the CPU figures" >&2; exit 2; }
command -v curl >/dev/null || { echo "curl is needed as the yardstick" >&2; exit 2; }

work=$(mktemp -d "${SCRATCH:-${TMPDIR:-/tmp}}/pw-bench-parallel.XXXXXX")
cleanup() {
    stop_vsftpd
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

echo "making a $size_mib MiB file of random bytes in $work"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/big.bin"
cat "$work/big.bin" >/dev/null  # into the page cache
export FTP_ACCOUNTS=3
[[ $shaped == 1 ]] && export VSFTPD_EXTRA=local_max_rate=4000000
start_vsftpd "$work"
users=(bench bench2 bench3)
roots=("$work/root" "$work/root2" "$work/root3")
{
    printf 'ftplist\r\n'
    for user in "${users[@]}"; do
        printf '127.0.0.1:%s\r\n%s\r\n%s\r\nhttp://127.0.0.1/%s/\r\n' "$ftp_port" "$user" "$ftp_password" "$user"
    done
} >"$work/ftplist.txt"
chmod 600 "$work/ftplist.txt"

# The yardsticks: what a script would do without Parcelwick, one part after another or
# all three at once.
for mode in sequential concurrent; do
    amp=";"; [[ $mode == concurrent ]] && amp="&"
    cat >"$work/$mode.sh" <<SH
#!/usr/bin/env bash
set -euo pipefail
cd "$work/parts"
split -n 3 "$work/big.bin" big
users=(${users[*]}); i=0
for part in biga?; do curl -s --ftp-port 127.0.0.1 -T "\$part" "ftp://\${users[i]}:$ftp_password@127.0.0.1:$ftp_port/\$part" $amp i=\$((i + 1)); done
wait
SH
    chmod +x "$work/$mode.sh"
done

# One run of a contender: "wall_s cpu_s"; its parts and stored files go after.
run() {
    local name=$1 t0 t1 i=0
    rm -rf "$work/parts" "$work/send" "$work"/root*/*
    mkdir -p "$work/parts"
    sync
    t0=$(date +%s%N)
    case $name in
        parallel3 | parallel1)
            /usr/bin/time -f "%U %S" -o "$work/time" "$cli" send "$work/big.bin" --sites "$work/ftplist.txt" \
                --parts 3 --name big --save-path "$work/send" --parallel "${name#parallel}" --verify=off -q \
                -o "$work/big.pwq" >/dev/null 2>"$work/log" || { tail -5 "$work/log" >&2; exit 1; } ;;
        *) /usr/bin/time -f "%U %S" -o "$work/time" "$work/$name.sh" ;;
    esac
    t1=$(date +%s%N)
    local parts=("$work"/parts/biga?)
    [[ $name == parallel* ]] && parts=("$work"/send/big.bin.uldir/big?.bin)
    [[ ${#parts[@]} -eq 3 ]] || { echo "$name: not 3 parts" >&2; exit 1; }
    for part in "${parts[@]}"; do
        cmp -s "$part" "${roots[i]}/$(basename "$part")" || { echo "$name: $(basename "$part") stored wrong" >&2; exit 1; }
        i=$((i + 1))
    done
    awk -v ns=$((t1 - t0)) '{printf "%.3f %.2f\n", ns / 1e9, $1 + $2}' "$work/time"
}

stats() {  # numbers on stdin -> "median min max"
    sort -g | awk '{v[NR]=$1} END {m = (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2; print m, v[1], v[NR]}'
}

contenders="parallel3 sequential concurrent"
[[ $shaped == 1 ]] && contenders="parallel3 parallel1"
for name in $contenders; do run "$name" >/dev/null; done  # warm-up, not counted
declare -A wall cpu
for ((i = 0; i < runs; i++)); do
    # Turn the order round each run, so no contender always runs first.
    order=$(tr ' ' '\n' <<<"$contenders" | awk -v k=$i '{a[NR]=$0} END {for (j = 0; j < NR; j++) print a[(j + k) % NR + 1]}')
    for name in $order; do
        read -r w c < <(run "$name")
        printf '  run %d %-10s %7.3f s  %5.2f s CPU\n' "$i" "$name" "$w" "$c"
        wall[$name]+="$w "; cpu[$name]+="$c "
    done
done
echo "median [min-max] of $runs runs, $size_mib MiB in 3 parts to 3 vsftpd accounts on loopback, active$([[ $shaped == 1 ]] && echo ', 4 MB/s per session'), load $(cut -d' ' -f1-3 /proc/loadavg):"
for name in $contenders; do
    read -r wm wl wh < <(tr ' ' '\n' <<<"${wall[$name]}" | grep . | stats)
    read -r cm cl ch < <(tr ' ' '\n' <<<"${cpu[$name]}" | grep . | stats)
    case $name in
        parallel3) label="send --parallel 3" ;;
        parallel1) label="send --parallel 1" ;;
        sequential) label="split + 3x curl -T, in turn" ;;
        concurrent) label="split + 3x curl -T, at once" ;;
    esac
    printf '  %-28s wall %7.3f s [%.3f-%.3f]  CPU %5.2f s [%.2f-%.2f]\n' "$label" "$wm" "$wl" "$wh" "$cm" "$cl" "$ch"
    eval "median_$name=$wm"
done
if [[ $shaped == 1 ]]; then
    awk -v a="$median_parallel3" -v b="$median_parallel1" 'BEGIN {printf "  wall-time ratio --parallel 3 / --parallel 1: %.2f\n", a / b}'
else
    awk -v a="$median_parallel3" -v b="$median_sequential" -v c="$median_concurrent" \
        'BEGIN {printf "  wall-time ratio send / in turn: %.2f, send / at once: %.2f\n", a / b, a / c}'
fi
