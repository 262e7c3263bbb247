#!/usr/bin/env bash
# The sending side as a whole: "parcelwick-cli send" of a cached file in 3 parts to
# vsftpd on loopback (split with the CRCs, upload in active mode, SIZE check, manifest;
# --verify=off, as no web server runs), and the same with --no-part-files (each part
# sent from its range of the file, no part files), against "split -n 3" and three
# "curl -T" uploads of the same parts one after another (active: --ftp-port 127.0.0.1),
# in the same run, alternating: wall time, CPU seconds (user + sys, children included)
# and peak memory of each. Every stored part is compared with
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
#   BASELINE=CLI    another parcelwick-cli (an earlier build) measured the same way
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/find_cli.sh"
source "$here/vsftpd_loopback.sh"
find_cli "$here" "${1:-}"
runs=${RUNS:-5}
size_mib=${SIZE_MIB:-340}
recovery=${RECOVERY:-}
parts=${PARTS:-3}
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
    local want=$parts
    if [[ $name != yardstick ]]; then
        local program=$cli extra=(--verify=off)
        [[ $name == ranges ]] && extra+=(--no-part-files)
        [[ $name == coded ]] && extra+=(--recovery "$recovery") && want=$((parts + recovery))
        [[ $name == baseline ]] && { program=$BASELINE; extra=(); }
        /usr/bin/time -f "%U %S %M" -o "$work/time" "$program" send "$work/big.bin" --sites "$work/ftplist.txt" \
            --parts "$parts" --name big --save-path "$work/send" -q "${extra[@]}" -o "$work/big.pwq" >/dev/null 2>"$work/log"
    else
        want=3
        /usr/bin/time -f "%U %S %M" -o "$work/time" "$work/yardstick.sh"
    fi
    t1=$(date +%s%N)
    if [[ $name == ranges ]]; then
        [[ ! -e $work/send/big.bin.uldir ]] || { echo "ranges: an upload folder was written" >&2; exit 1; }
        cat $(ls -v "$work"/root/big*.bin) | cmp -s - "$work/big.bin" || { echo "ranges: the parts stored wrong" >&2; exit 1; }
    else
        local stored=("$work"/parts/biga?)
        [[ $name != yardstick ]] && stored=("$work"/send/big.bin.uldir/big*.bin)
        [[ ${#stored[@]} -eq $want ]] || { echo "$name: not $want parts" >&2; exit 1; }
        for part in "${stored[@]}"; do
            cmp -s "$part" "$work/root/$(basename "$part")" || { echo "$name: $(basename "$part") stored wrong" >&2; exit 1; }
        done
    fi
    awk -v ns=$((t1 - t0)) '{printf "%.3f %.2f %d\n", ns / 1e9, $1 + $2, $3}' "$work/time"
}

stats() {  # numbers on stdin -> "median min max"
    sort -g | awk '{v[NR]=$1} END {m = (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2; print m, v[1], v[NR]}'
}

contenders="parcelwick ranges yardstick"
[[ -n ${BASELINE:-} ]] && contenders="parcelwick baseline ranges yardstick"
[[ -n $recovery ]] && contenders="parcelwick coded"
for name in $contenders; do run "$name" >/dev/null; done  # warm-up, not counted
declare -A wall cpu mem
for ((i = 0; i < runs; i++)); do
    # Turn the order round each run, so no contender always runs on a machine warmed by another.
    order=$(tr ' ' '\n' <<<"$contenders" | awk -v k=$i '{a[NR]=$0} END {for (j = 0; j < NR; j++) print a[(j + k) % NR + 1]}')
    for name in $order; do
        read -r w c m < <(run "$name")
        printf '  run %d %-10s %6.3f s  %5.2f s CPU  %6d KiB peak\n' "$i" "$name" "$w" "$c" "$m"
        wall[$name]+="$w "; cpu[$name]+="$c "; mem[$name]+="$m "
    done
done
echo "median [min-max] of $runs runs, $size_mib MiB in $parts parts (curl: 3) to vsftpd on loopback, active, load $(cut -d' ' -f1-3 /proc/loadavg):"
for name in $contenders; do
    read -r wm wl wh < <(tr ' ' '\n' <<<"${wall[$name]}" | grep . | stats)
    read -r cm cl ch < <(tr ' ' '\n' <<<"${cpu[$name]}" | grep . | stats)
    read -r mm ml mh < <(tr ' ' '\n' <<<"${mem[$name]}" | grep . | stats)
    case $name in
        parcelwick) label="parcelwick-cli send" ;;
        baseline) label="baseline send" ;;
        ranges) label="send --no-part-files" ;;
        coded) label="send --recovery $recovery" ;;
        yardstick) label="split -n 3 + 3x curl -T" ;;
    esac
    printf '  %-24s wall %6.3f s [%.3f-%.3f]  CPU %5.2f s [%.2f-%.2f]  peak %5.1f MiB [%.1f-%.1f]\n' \
        "$label" "$wm" "$wl" "$wh" "$cm" "$cl" "$ch" "$(awk -v k="$mm" 'BEGIN{print k/1024}')" \
        "$(awk -v k="$ml" 'BEGIN{print k/1024}')" "$(awk -v k="$mh" 'BEGIN{print k/1024}')"
    eval "median_$name=$wm"
done
if [[ -n $recovery ]]; then
    awk -v a="$median_coded" -v b="$median_parcelwick" 'BEGIN {printf "  wall-time ratio (--recovery / without): %.2f\n", a / b}'
else
    awk -v a="$median_parcelwick" -v r="$median_ranges" -v b="$median_yardstick" \
        'BEGIN {printf "  wall-time ratio to split + curl: send %.2f, send --no-part-files %.2f\n", a / b, r / b}'
fi
[[ -n ${BASELINE:-} ]] && awk -v a="$median_baseline" -v b="$median_yardstick" 'BEGIN {printf "  baseline / split + curl: %.2f\n", a / b}'
true
