#!/bin/sh
# Builds a libFuzzer target with clang and runs it for a fixed number of inputs.
# Usage: run_fuzz.sh SOURCE_DIR WORK_DIR [RUNS] [QT_INCLUDE_DIRS] [QT_CORE_LIBRARY] [TARGET] [GENERATED_DIR]
#   QT_INCLUDE_DIRS is a ";"-separated list (as CMake gives it); without it pkg-config Qt6Core is asked.
#   TARGET is text_helpers (default) or installer_session; the latter needs GENERATED_DIR, the
#   folder of the build's generated headers.
# The compiler is $FUZZ_CXX (the test sets the clang++ the configure found), else the first clang++ in PATH.
# Fails when no clang with libFuzzer is at hand (scripts/install_deps.sh installs it).
set -eu

SOURCE_DIR=$1
WORK_DIR=$2
RUNS=${3:-20000}
QT_INCLUDES=${4:-}
QT_LIBRARY=${5:-}
FUZZ_NAME=${6:-text_helpers}
GENERATED_DIR=${7:-}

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
TARGET=$WORK_DIR/${FUZZ_NAME}_fuzz
EXTRA_FLAGS=""
EXTRA_LIBS=""
case "$FUZZ_NAME" in
text_helpers)
    SOURCES="$SOURCE_DIR/tests/fuzz/text_helpers_fuzz.cpp $SOURCE_DIR/JEL/base/JELBase_text.cpp
             $SOURCE_DIR/JEL/base/JELBase_scramble.cpp $SOURCE_DIR/JEL/base/rtf_reader.cpp"
    HEADERS="$SOURCE_DIR/JEL/base/*.h $SOURCE_DIR/platform/*.h"
    CORPUS_SEEDS=$SOURCE_DIR/tests/fuzz/corpus
    MAX_LEN=4096
    ;;
installer_session)
    # The installer's session with the parts of the core and the platform layer it uses.
    U=$SOURCE_DIR/updater
    SOURCES="$SOURCE_DIR/tests/fuzz/installer_session_fuzz.cpp $U/installer/install_session.cpp
             $U/channel/install_protocol.cpp $U/channel/trusted_folder.cpp $U/channel/registered_installations.cpp
             $U/steps/file_operations.cpp $U/steps/installation_lock.cpp $U/transfer/body_digest.cpp $U/transfer/worker_thread.cpp $U/trust/sha256.cpp
             $U/transfer/free_space_reserve.cpp $U/transfer/download_sink.cpp
             $U/catalogue/expected_content.cpp $U/catalogue/catalogue_keys.cpp $U/catalogue/catalogue_model.cpp
             $U/catalogue/deliveries.cpp $U/catalogue/rollout_turn.cpp $U/trust/verified_catalogue.cpp
             $U/trust/catalogue_signature.cpp $U/trust/catalogue_pair.cpp $U/trust/ed25519.cpp
             $U/trust/trust_file.cpp
             $U/trust/crypto_library.cpp
             $U/catalogue/settings_file.cpp $U/trust/serial_floor.cpp $U/catalogue/server_settings.cpp
             $U/catalogue/updater_folders.cpp $U/catalogue/release_holds.cpp $U/catalogue/version_key.cpp
             $U/steps/run_journal.cpp $U/steps/health_check.cpp
             $SOURCE_DIR/platform/*.cpp $SOURCE_DIR/platform/linux/*.cpp"
    HEADERS="$U/*/*.h $SOURCE_DIR/platform/*.h"
    EXTRA_FLAGS="-I$GENERATED_DIR -DZUB_INSTALL_FOLDER=\"/nonexistent\" -DZUB_INSTALLATIONS_FILE=\"/nonexistent\"
                 -DZUB_STATUS_FOLDER=\"/nonexistent\"
                 -DZUB_CRYPTO_LIBRARY_FILE=\"libcrypto.so.3\""
    EXTRA_LIBS="-ldl"
    CORPUS_SEEDS=$SOURCE_DIR/tests/fuzz/installer_corpus
    MAX_LEN=2048
    ;;
*)
    echo "unknown fuzz target $FUZZ_NAME" >&2
    exit 2
    ;;
esac

# Rebuild only when a source or header of ours is newer than the program.
rebuild=1
if [ -x "$TARGET" ]; then
    rebuild=0
    for f in $SOURCES $HEADERS "$0"; do
        if [ "$f" -nt "$TARGET" ]; then
            rebuild=1
            break
        fi
    done
fi
if [ "$rebuild" = 1 ]; then
    # Each source on its own, as many at once as there are processors, then one link.
    FLAGS="-std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
           -fno-sanitize-recover=undefined -DQT_NO_KEYWORDS -DQT_NO_FOREACH -I$SOURCE_DIR $QT_CFLAGS"
    OBJ_DIR=$WORK_DIR/obj
    rm -rf "$OBJ_DIR"
    mkdir -p "$OBJ_DIR"
    JOBS=$(nproc 2>/dev/null || echo 1)
    OBJECTS=""
    running=0
    for src in $SOURCES; do
        obj=$OBJ_DIR/$(printf '%s' "$src" | tr '/' '_').o
        OBJECTS="$OBJECTS $obj"
        # shellcheck disable=SC2086
        ( "$CXX" $FLAGS $EXTRA_FLAGS -c "$src" -o "$obj" || touch "$OBJ_DIR/failed" ) &
        running=$((running + 1))
        if [ "$running" -ge "$JOBS" ]; then
            wait
            running=0
        fi
    done
    wait
    if [ -e "$OBJ_DIR/failed" ]; then
        echo "the fuzz target $FUZZ_NAME does not compile" >&2
        exit 1
    fi
    # shellcheck disable=SC2086
    "$CXX" $FLAGS $OBJECTS $QT_LIBS $EXTRA_LIBS -o "$TARGET"
fi

# libFuzzer adds new inputs to the first corpus folder: work on a copy of the seeds.
CORPUS=$WORK_DIR/corpus
rm -rf "$CORPUS"
mkdir -p "$CORPUS"
cp "$CORPUS_SEEDS"/* "$CORPUS"/ 2>/dev/null || true

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$TARGET" -runs="$RUNS" -max_len="$MAX_LEN" -timeout=10 -rss_limit_mb=2048 -seed=1 \
    -artifact_prefix="$WORK_DIR/" "$CORPUS"
