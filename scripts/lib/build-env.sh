# Sourced by the build scripts: one compiler cache for every checkout of the
# project, so a fresh clone in another folder reuses what was compiled before.
# Paths inside the project are rewritten relative to it (CCACHE_BASEDIR), the
# working folder is kept out of the hash, and the cache lives outside the tree.
project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export CCACHE_BASEDIR="$project_root"
export CCACHE_NOHASHDIR=true
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvane-ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
# Precompiled headers are keyed by their time stamps unless told otherwise.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_COMPILERCHECK=content
