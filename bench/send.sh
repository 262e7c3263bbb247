#!/usr/bin/env bash
# The sending side as a whole: "parcelwick-cli send" of a cached file in 3 parts to
# vsftpd on loopback (split with the CRCs, upload in active mode, manifest) against
# "split -n 3" and three "curl -T" uploads of the same parts one after another (active:
# --ftp-port 127.0.0.1), in the same run, alternating: wall time, CPU seconds (user +
# sys, children included) and peak memory of each. Every stored part is compared with
# its source; the stored files and the parts go before the next run. Needs root (vsftpd,
# and a PAM service file for the benchmark's own account, removed at the end).
#
# With RECOVERY=M instead: "send --recovery M" against the same send without recovery
# parts (the yardstick), both in PARTS parts.
#
# usage: bench/send.sh [PARCELWICK-CLI]
#   PARCELWICK-CLI  the program (default: build/release/bin, else build/normal/bin)
#   RUNS=N          runs of each contender (default 5); the median counts
#   SIZE_MIB=N      size of the file (default 340)
#   RECOVERY=M      recovery parts, as above (default: none, and the curl yardstick)
#   PARTS=N         data parts of the sends (default 3; the curl yardstick always has 3)
#   SCRATCH=DIR     where the file, the parts and the server's root go (default ${TMPDIR:-/tmp})
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/find_cli.sh"
source "$here/vsftpd_loopback.sh"
find_cli "$here" "${1:-}"
runs=${RUNS:-5}
size_mib=${SIZE_MIB:-340}
recovery=${RECOVERY:-}
parts=${PARTS:-3}
contenders="parcelwick yardstick"
[[ -n $recovery ]] && contenders="parcelwick coded"
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed for the CPU and memory figures" >&2; exit 2; }
command -v curl >/dev/null || { echo "curl is needed as the yardstick" >&2; exit 2; }

work=$(mktemp -d "${SCRATCH:-${TMPDIR:-/tmp}}/pw-bench-send.XXXXXX")
cleanup() {
    stop_vsftpd
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

echo "making a $size_mib MiB file of random bytes in $work"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/big.bin"
cat "$work/big.bin" >/dev/null  # into the page cache
start_vsftpd "$work"
base=ftp://bench:$ftp_password@127.0.0.1:$ftp_port
printf 'ftplist\r\n127.0.0.1:%s\r\nbench\r\n%s\r\nhttp://127.0.0.1/\r\n' "$ftp_port" "$ftp_password" >"$work/ftplist.txt"
chmod 600 "$work/ftplist.txt"

# The yardstick: what a script would do without Parcelwick.
cat >"$work/yardstick.sh" <<SH
#!/usr/bin/env bash
set -euo pipefail
cd "$work/parts"
split -n 3 "$work/big.bin" big
for part in biga?; do curl -s --ftp-port 127.0.0.1 -T "\$part" "$base/\$part"; done
SH
chmod +x "$work/yardstick.sh"

# One run of a contender: "wall_s cpu_s peak_kib"; its parts and stored files go after.
run() {
    local name=$1 t0 t1
    rm -rf "$work/parts" "$work/send" "$work/root"/*
    mkdir -p "$work/parts"
    sync
    t0=$(date +%s%N)
    local extra=() want=3
    [[ $name != yardstick ]] && want=$parts
    [[ $name == coded ]] && extra=(--recovery "$recovery") && want=$((parts + recovery))
    if [[ $name != yardstick ]]; then
        /usr/bin/time -f "%U %S %M" -o "$work/time" "$cli" send "$work/big.bin" --sites "$work/ftplist.txt" \
            --parts "$parts" "${extra[@]}" --name big --save-path "$work/send" -q -o "$work/big.pwq" >/dev/null 2>"$work/log"
    else
        /usr/bin/time -f "%U %S %M" -o "$work/time" "$work/yardstick.sh"
    fi
    t1=$(date +%s%N)
    local stored=("$work"/parts/biga?)
    [[ $name != yardstick ]] && stored=("$work"/send/big.bin.uldir/big*.bin)
    [[ ${#stored[@]} -eq $want ]] || { echo "$name: not $want parts" >&2; exit 1; }
    for part in "${stored[@]}"; do
        cmp -s "$part" "$work/root/$(basename "$part")" || { echo "$name: $(basename "$part") stored wrong" >&2; exit 1; }
    done
    awk -v ns=$((t1 - t0)) '{printf "%.3f %.2f %d\n", ns / 1e9, $1 + $2, $3}' "$work/time"
}

stats() {  # numbers on stdin -> "median min max"
    sort -g | awk '{v[NR]=$1} END {m = (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2; print m, v[1], v[NR]}'
}

for name in $contenders; do run "$name" >/dev/null; done  # warm-up, not counted
declare -A wall cpu mem
for ((i = 0; i < runs; i++)); do
    # Alternate the order, so neither always runs on a machine warmed by the other.
    order=$contenders; [[ $((i % 2)) -eq 1 ]] && order=$(tr ' ' '\n' <<<"$contenders" | tac | xargs)
    for name in $order; do
        read -r w c m < <(run "$name")
        printf '  run %d %-10s %6.3f s  %5.2f s CPU  %6d KiB peak\n' "$i" "$name" "$w" "$c" "$m"
        wall[$name]+="$w "; cpu[$name]+="$c "; mem[$name]+="$m "
    done
done
echo "median [min-max] of $runs runs, $size_mib MiB in $parts parts (curl: 3) to vsftpd on loopback, active:"
for name in $contenders; do
    read -r wm wl wh < <(tr ' ' '\n' <<<"${wall[$name]}" | grep . | stats)
    read -r cm cl ch < <(tr ' ' '\n' <<<"${cpu[$name]}" | grep . | stats)
    read -r mm ml mh < <(tr ' ' '\n' <<<"${mem[$name]}" | grep . | stats)
    label="parcelwick-cli send"; [[ $name == yardstick ]] && label="split -n 3 + 3x curl -T"
    [[ $name == coded ]] && label="send --recovery $recovery"
    printf '  %-24s wall %6.3f s [%.3f-%.3f]  CPU %5.2f s [%.2f-%.2f]  peak %5.1f MiB [%.1f-%.1f]\n' \
        "$label" "$wm" "$wl" "$wh" "$cm" "$cl" "$ch" "$(awk -v k="$mm" 'BEGIN{print k/1024}')" \
        "$(awk -v k="$ml" 'BEGIN{print k/1024}')" "$(awk -v k="$mh" 'BEGIN{print k/1024}')"
    eval "median_$name=$wm"
done
if [[ -n $recovery ]]; then
    awk -v a="$median_coded" -v b="$median_parcelwick" 'BEGIN {printf "  wall-time ratio (--recovery / without): %.2f\n", a / b}'
else
    awk -v a="$median_parcelwick" -v b="$median_yardstick" 'BEGIN {printf "  wall-time ratio (parcelwick / split + curl): %.2f\n", a / b}'
fi
