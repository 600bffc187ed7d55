# Starts and stops the stand-in tracker server with its demo data (sourced by
# scripts/run and scripts/screenshots).
#
#   start_demo_server BUILD_DIR STATE_FILE   starts it on a free loopback port,
#                                            exports ORVANE_API_URL and prints
#                                            the demo e-mail and code
#   stop_demo_server                         stops the server started here

demo_server_pid=""
demo_server_log=""

start_demo_server() {
  local build=$1 state=$2
  mkdir -p "$(dirname "$state")"
  demo_server_log=$(mktemp)
  "$build/tools/tracker_server/tracker_server" --port 0 --db "$state" --demo >"$demo_server_log" 2>&1 &
  demo_server_pid=$!
  local port="" account=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^listening on \([0-9]*\).*/\1/p' "$demo_server_log" | head -1)
    account=$(grep '^demo account ' "$demo_server_log" | head -1 || true)
    if [ -n "$port" ] && [ -n "$account" ]; then break; fi
    if ! kill -0 "$demo_server_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "the demo server did not start:" >&2
    cat "$demo_server_log" >&2
    stop_demo_server
    return 1
  fi
  export ORVANE_API_URL="http://127.0.0.1:$port"
  echo "demo server: $ORVANE_API_URL"
  echo "$account"
}

stop_demo_server() {
  if [ -n "$demo_server_pid" ]; then
    kill "$demo_server_pid" 2>/dev/null || true
    wait "$demo_server_pid" 2>/dev/null || true
    demo_server_pid=""
  fi
  if [ -n "$demo_server_log" ]; then rm -f "$demo_server_log"; demo_server_log=""; fi
}
