#!/usr/bin/env bash
# Benchmarks (not part of the test command): builds Release in build/bench, then measures on
# loopback and prints one table. Needs wrk, nginx-light and curl (Debian). Usage: bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BENCH_BUILD_DIR:-$root/build/bench}
rounds=${BENCH_ROUNDS:-3}
secs=${BENCH_SECONDS:-5}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBC_BENCH=ON \
  -DBC_BUILD_TESTS=OFF >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target belvoran-companion bench_server -j"${BENCH_JOBS:-2}" >/dev/null
bin=$build/belvoran-companion

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }

# --- HTTP ceiling: the headless binary against nginx (one worker, the same JSON body) ---
bc_port=$(port)
mkdir -p "$work/home"
printf '{"bind_address":"127.0.0.1:%s","api_token":"bench","token_storage":"file","device_name":"bench-pc"}' \
  "$bc_port" >"$work/home/belvoran.config.json"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/home \
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent BELVORAN_LOG=warn \
  "$bin" --headless-server --config-path "$work/home/belvoran.config.json" >/dev/null 2>&1 &
pids+=($!)
wait_port "$bc_port"
body=$(curl -s "http://127.0.0.1:$bc_port/v1/health")

ng_port=$(port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx; uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$ng_port;
    location / { default_type application/json; return 200 '$body'; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
wait_port "$ng_port"

rps() { wrk -t2 -c64 -d"${secs}s" --latency "$1" | awk '/^Requests\/sec/ {print $2}'; }
bc_all=(); ng_all=()
for _ in $(seq "$rounds"); do  # alternating rounds, so drift hits both alike
  bc_all+=("$(rps "http://127.0.0.1:$bc_port/v1/health")")
  ng_all+=("$(rps "http://127.0.0.1:$ng_port/v1/health")")
done
kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; pids=()
mean() { python3 -c 'import sys; v=[float(x) for x in sys.argv[1:]]; print(sum(v)/len(v))' "$@"; }
bc_rps=$(mean "${bc_all[@]}"); ng_rps=$(mean "${ng_all[@]}")

# --- the rest: latency, isolation, start-up, footprint, discovery ---
m=$(python3 "$root/bench/measure.py" "$bin" "$build/bench_server")

python3 - "$bc_rps" "$ng_rps" "$m" <<'PY'
import json, os, platform, sys
bc, ng, m = float(sys.argv[1]), float(sys.argv[2]), json.loads(sys.argv[3])
ms = lambda s: f"{s * 1000:.3f} ms"
cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
rows = [
    ("HTTP ceiling: companion GET /v1/health", f"{bc:,.0f} req/s", ""),
    ("HTTP ceiling: nginx (1 worker)", f"{ng:,.0f} req/s", ""),
    ("HTTP ceiling: ratio companion/nginx", f"{bc / ng:.2f}", ">= 0.8"),
    ("command mouse_move p50, 1 connection", ms(m["cmd_p50_1"]), ""),
    ("command mouse_move p99, 1 connection", ms(m["cmd_p99_1"]), "< 1 ms"),
    ("command mouse_move p50, 16 connections", ms(m["cmd_p50_16"]), ""),
    ("command mouse_move p99, 16 connections", ms(m["cmd_p99_16"]), ""),
    ("health p50 while typing 4 x 500 chars", ms(m["iso_p50"]), ""),
    ("health p99 while typing 4 x 500 chars", ms(m["iso_p99"]), "< 5 ms"),
    ("RSS idle (headless)", f"{m['rss_idle'] / 1024:.1f} MiB", "< 12 MiB"),
    ("RSS after 1,000 connections", f"{m['rss_after'] / 1024:.1f} MiB", "idle + 1 MiB"),
    ("open fds idle / after", f"{m['fds_idle']} / {m['fds_after']}", "equal"),
    ("start-up to first /v1/health (median)", ms(m["startup_median"]), "< 100 ms"),
    ("start-up to first /v1/health (max of 10)", ms(m["startup_max"]), ""),
    ("discovery probes answered per second", f"{m['disc_rate']:,.0f}", ""),
    ("discovery reply/probe size ratio", f"{m['disc_ratio']:.1f}", ""),
]
print(f"\nmachine: {cpu}, {os.cpu_count()} logical CPUs, {platform.system()} {platform.release()}")
w = max(len(r[0]) for r in rows)
print(f"{'measure':<{w}}  {'value':>16}  target")
for name, value, target in rows:
    print(f"{name:<{w}}  {value:>16}  {target}")
PY
