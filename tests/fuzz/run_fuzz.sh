#!/bin/sh
# Builds the libFuzzer target for the text helpers with clang and runs it for a fixed number of inputs.
# Usage: run_fuzz.sh SOURCE_DIR WORK_DIR [RUNS] [QT_INCLUDE_DIRS] [QT_CORE_LIBRARY]
#   QT_INCLUDE_DIRS is a ";"-separated list (as CMake gives it); without it pkg-config Qt6Core is asked.
# The compiler is $FUZZ_CXX (the test sets the clang++ the configure found), else the first clang++ in PATH.
# Fails when no clang with libFuzzer is at hand (scripts/install_deps.sh installs it).
set -eu

SOURCE_DIR=$1
WORK_DIR=$2
RUNS=${3:-20000}
QT_INCLUDES=${4:-}
QT_LIBRARY=${5:-}

CXX=${FUZZ_CXX:-}
if [ -z "$CXX" ]; then
    for candidate in clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14; do
        if command -v "$candidate" >/dev/null 2>&1; then
            CXX=$candidate
            break
        fi
    done
fi
if [ -z "$CXX" ] || ! command -v "$CXX" >/dev/null 2>&1; then
    echo "clang++ not found (Debian packages clang and libclang-rt-14-dev)" >&2
    exit 1
fi

if [ -n "$QT_INCLUDES" ]; then
    QT_CFLAGS=$(printf '%s' "$QT_INCLUDES" | tr ';' '\n' | sed 's/^/-I/' | tr '\n' ' ')
    QT_CFLAGS="$QT_CFLAGS -DQT_CORE_LIB"
    QT_LIBS=$QT_LIBRARY
elif pkg-config --exists Qt6Core 2>/dev/null; then
    QT_CFLAGS=$(pkg-config --cflags Qt6Core)
    QT_LIBS=$(pkg-config --libs Qt6Core)
else
    echo "Qt6Core not found (Debian package qt6-base-dev)" >&2
    exit 1
fi

mkdir -p "$WORK_DIR"
TARGET=$WORK_DIR/text_helpers_fuzz
SOURCES="$SOURCE_DIR/tests/fuzz/text_helpers_fuzz.cpp $SOURCE_DIR/JEL/base/JELBase_text.cpp
         $SOURCE_DIR/JEL/base/JELBase_scramble.cpp $SOURCE_DIR/JEL/base/rtf_reader.cpp"

# Rebuild only when a source or header of ours is newer than the program.
rebuild=1
if [ -x "$TARGET" ]; then
    rebuild=0
    for f in $SOURCES "$SOURCE_DIR"/JEL/base/*.h "$SOURCE_DIR"/platform/*.h; do
        if [ "$f" -nt "$TARGET" ]; then
            rebuild=1
            break
        fi
    done
fi
if [ "$rebuild" = 1 ]; then
    # shellcheck disable=SC2086
    "$CXX" -std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
        -fno-sanitize-recover=undefined -DQT_NO_KEYWORDS -DQT_NO_FOREACH -I"$SOURCE_DIR" $QT_CFLAGS $SOURCES $QT_LIBS -o "$TARGET"
fi

# libFuzzer adds new inputs to the first corpus folder: work on a copy of the seeds.
CORPUS=$WORK_DIR/corpus
rm -rf "$CORPUS"
mkdir -p "$CORPUS"
cp "$SOURCE_DIR"/tests/fuzz/corpus/* "$CORPUS"/ 2>/dev/null || true

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$TARGET" -runs="$RUNS" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -seed=1 \
    -artifact_prefix="$WORK_DIR/" "$CORPUS"
