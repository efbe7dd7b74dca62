# Sourced by the build scripts: where ccache is installed, every build goes through it. Paths are
# taken relative to the tree and the build folder is left out of the key, so a fresh clone in
# another folder reuses what an earlier build of the same sources compiled.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-30G}"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
