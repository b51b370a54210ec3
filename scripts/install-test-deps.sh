#!/usr/bin/env bash
# Installs, from Debian's packages, the tools the tests use that a fresh
# machine may lack. Does nothing when all are present.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v python3 >/dev/null || need+=(python3)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
# BAM, CRAM and compressed input, found through pkg-config.
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -e /usr/include/htslib/sam.h ] || need+=(libhts-dev)
# The pipeline tests and the manual page lint. moreutils has a parallel of
# its own; the tests need GNU parallel.
command -v samtools >/dev/null || need+=(samtools)
[[ $(parallel --version 2>/dev/null) == "GNU parallel"* ]] || need+=(parallel)
command -v mandoc >/dev/null || need+=(mandoc)
# The packaging tests: the Debian packages' build (dpkg-buildpackage, with
# debhelper and dh_python3, as debian/control's Build-Depends say), their
# check and their manual page; the conda recipe, read by Debian's Python.
command -v dpkg-buildpackage >/dev/null || need+=(dpkg-dev)
command -v dh >/dev/null || need+=(debhelper)
command -v dh_python3 >/dev/null || need+=(dh-python)
command -v git >/dev/null || need+=(git)
command -v lintian >/dev/null || need+=(lintian)
command -v man >/dev/null || need+=(man-db)
command -v readelf >/dev/null || need+=(binutils)
/usr/bin/python3 -c 'import jinja2, yaml' 2>/dev/null || need+=(python3-jinja2 python3-yaml)
# The Python module: pybind11 and the headers to build it, pytest, pysam and
# venv for its tests, numpy and matplotlib for the worked example, all for
# Debian's python3.
[ -e /usr/lib/cmake/pybind11/pybind11Config.cmake ] || need+=(pybind11-dev)
/usr/bin/python3 -c 'import sysconfig, os, sys; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' 2>/dev/null ||
  need+=(python3-dev)
for module in pytest pysam numpy matplotlib; do
  /usr/bin/python3 -c "import $module" 2>/dev/null || need+=("python3-$module")
done
# The profile over many files and regions on Dask's distributed scheduler.
for module in dask distributed; do
  /usr/bin/python3 -c "import $module" 2>/dev/null || need+=("python3-$module")
done
/usr/bin/python3 -c 'import ensurepip, venv' 2>/dev/null || need+=(python3-venv)
# The lane on the newest htslib builds it and samtools from source.
command -v make >/dev/null || need+=(make)
command -v gcc >/dev/null || need+=(gcc)
[ -e /usr/include/zlib.h ] || need+=(zlib1g-dev)
[ -e /usr/include/bzlib.h ] || need+=(libbz2-dev)
[ -e /usr/include/lzma.h ] || need+=(liblzma-dev)
[ -e /usr/include/libdeflate.h ] || need+=(libdeflate-dev)
# The workflow tests (tests/workflow), with Debian's Snakemake 7.
command -v snakemake >/dev/null || need+=(snakemake)
if [ ${#need[@]} -eq 0 ]; then
  echo "install-test-deps: every package the tests need is installed"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "install these Debian packages first (as root: apt-get install ${need[*]})" >&2
  exit 1
fi
started=$SECONDS
echo "install-test-deps: updating the lists of Debian's packages"
apt-get update -qq
# The plan, from apt itself: what comes with the packages, and how much.
plan=$(LC_ALL=C apt-get install --assume-no "${need[@]}" 2>&1) || true
count=$(sed -n 's/.* \([0-9][0-9]*\) newly installed.*/\1/p' <<<"$plan")
download=$(sed -n 's/^Need to get \(.*\) of archives\.$/\1/p' <<<"$plan")
disk=$(sed -n 's/^After this operation, \(.*\) of additional disk space will be used\.$/\1/p' <<<"$plan")
echo "install-test-deps: installing ${#need[@]} Debian packages the tests need," \
  "${count:-some} packages with what they depend on: ${download:-an unknown amount} to" \
  "download, ${disk:-an unknown amount} of disk; some minutes"
echo "  ${need[*]}"
# apt's progress, a line for every tenth of the way: its status lines come
# on descriptor 3, its own output goes nowhere.
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o APT::Status-Fd=3 "${need[@]}" 3>&1 >/dev/null |
  awk -F: '$1 == "dlstatus" || $1 == "pmstatus" {
             phase = $1 == "dlstatus" ? "downloaded" : "installed"
             p = int($3 / 10) * 10
             if (p >= next_step[phase] && p > 0) {
               printf "  %s %d%%\n", phase, p; fflush(); next_step[phase] = p + 10
             }
           }'
echo "install-test-deps: installed in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
