#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; does nothing when they
# are all present already, so it is safe to run again.
set -euo pipefail

# (python3 makes the help and the man page of the language from their one source.)
packages=(
  cmake ninja-build g++ pkg-config python3
  qt6-base-dev libgl-dev
  libsqlite3-dev sqlite3
  mdbtools-dev nlohmann-json3-dev
  libpq-dev libmariadb-dev
)
# --test: what the tests need besides (with two common fonts besides DejaVu, on which the window
# tests fit the captions; postgresql, mariadb-server and mariadb-client: the servers that the
# database tests start in a temporary folder of their own; strace: holds a system call open for a signal test; locales-all: every
# locale, in which the regional forms are tried; attr and acl: set the extended attributes and
# ACL that a replaced page must keep; clang-format: the check that the source is formatted; zsh:
# the zsh completion is driven in it; vim and libkf5syntaxhighlighting-tools: the editors' own
# engines check the grammars);
# --bench: the
# benchmark's peers (Debian's own python3 has the jinja2 module; postgresql holds the server and
# psql, mariadb-server and mariadb-client the MariaDB server and its client); --shots: the screen, window manager and GTK theme of scripts/screenshots.sh.
case "${1:-}" in
  --test) packages+=(desktop-file-utils appstream shared-mime-info dpkg-dev file man-db
                  fonts-liberation2 fonts-cantarell postgresql mariadb-server mariadb-client strace locales-all attr acl clang-format
                  zsh vim libkf5syntaxhighlighting-tools)
          # node and npm run the TextMate grammar's test (a node from elsewhere serves as well).
          command -v npm > /dev/null || packages+=(nodejs npm) ;;
  --bench) packages+=(python3 python3-jinja2 gettext-base time postgresql mariadb-server mariadb-client) ;;
  --shots) packages+=(xvfb xauth openbox qt6-gtk-platformtheme fonts-cantarell) ;;
  # --package: what making and checking the Debian packages needs (debhelper builds them;
  # autopkgtest runs their tests, sqlite3 makes the example's database; diffoscope shows where
  # two builds differ).
  --package) packages+=(dpkg-dev debhelper file lintian binutils autopkgtest sqlite3 diffoscope-minimal) ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo > /dev/null; then
    echo "install-deps.sh: these Debian packages are missing: ${missing[*]}" >&2
    echo "Installing them needs root, and sudo is not installed. As root, run:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
