#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests and benchmarks.
#
#   pg_cluster.sh start          makes a cluster in a new private directory under /tmp,
#                                starts it and prints its connection string (database
#                                "postgres", user "tw"), e.g.
#                                  host=/tmp/tw-pg.AbC123 user=tw dbname=postgres
#   pg_cluster.sh stop CONNINFO  stops that server and removes its directory
#   pg_cluster.sh crash CONNINFO stops it at once, as a lost server (pg_ctl stop -m
#                                immediate: sessions cut, no shutdown checkpoint)
#   pg_cluster.sh resume CONNINFO starts it again on the same data and socket
#
# The server listens on a Unix socket in its own directory only (no TCP port, so any
# number of runs can share a machine) and trusts that socket: the directory is
# readable by its owner alone. The server refuses to run as root, so as root the
# cluster belongs to the unprivileged "postgres" user; otherwise to the caller.
# PG_BIN names the server's programs (default: the newest /usr/lib/postgresql/*/bin).
set -euo pipefail

pg_bin() {
  if [ -n "${PG_BIN:-}" ]; then echo "$PG_BIN"; return; fi
  local best
  best="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
  [ -n "$best" ] && [ -x "$best/pg_ctl" ] ||
    { echo "pg_cluster.sh: no PostgreSQL server found (apt-get install postgresql)" >&2; exit 1; }
  echo "$best"
}

# Runs a server program as the cluster's owner.
as_owner() {
  if [ "$(id -u)" = 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

start() {
  local bin dir
  bin="$(pg_bin)"
  dir="$(mktemp -d /tmp/tw-pg.XXXXXX)"
  if [ "$(id -u)" = 0 ]; then chown postgres:postgres "$dir"; fi
  chmod 700 "$dir"
  # The server's programs run from inside the directory (the caller's may be closed to
  # the postgres user).
  if ! (cd "$dir" && as_owner "$bin/initdb" -D "$dir/data" -A trust -U tw --no-sync \
          -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1); then
    cat "$dir/initdb.log" >&2
    rm -rf "$dir"
    echo "pg_cluster.sh: initdb failed" >&2
    exit 1
  fi
  if ! (resume "host=$dir"); then
    rm -rf "$dir"
    echo "pg_cluster.sh: the server did not start" >&2
    exit 1
  fi
  echo "host=$dir user=tw dbname=postgres"
}

# The directory of the cluster named by a connection string from start.
cluster_dir() {
  local dir
  dir="$(sed -n 's/.*host=\([^ ]*\).*/\1/p' <<<"$1")"
  case "$dir" in
    /tmp/tw-pg.*) echo "$dir" ;;
    *) echo "pg_cluster.sh: not a cluster of ours: '$1'" >&2; exit 2 ;;
  esac
}

pg_ctl_in() {
  local dir="$1"
  shift
  (cd "$dir" && as_owner "$(pg_bin)/pg_ctl" -D "$dir/data" "$@" >/dev/null 2>&1)
}

stop() {
  local dir
  dir="$(cluster_dir "$1")"
  [ -d "$dir" ] || return 0
  if [ -f "$dir/data/postmaster.pid" ]; then
    pg_ctl_in "$dir" -m fast -w -t 60 stop || pg_ctl_in "$dir" -m immediate -w stop || true
  fi
  rm -rf "$dir"
}

crash() {
  local dir
  dir="$(cluster_dir "$1")"
  pg_ctl_in "$dir" -m immediate -w stop
}

resume() {
  local dir
  dir="$(cluster_dir "$1")"
  pg_ctl_in "$dir" -l "$dir/log" -w -t 60 \
    -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c max_connections=200" start ||
    { cat "$dir/log" >&2; exit 1; }
}

case "${1:-}" in
  start) start ;;
  stop | crash | resume) "$1" "${2:-}" ;;
  *) echo "usage: pg_cluster.sh start | stop CONNINFO | crash CONNINFO | resume CONNINFO" >&2; exit 2 ;;
esac
