#!/usr/bin/env bash
# Checks that the packages of scripts/install_deps.sh bring everything a configured and built tree
# uses: the CMake files its configure read, the headers its objects include, the libraries they are
# linked with, the compilers, and the programs, plugins and files found through
# cmake/Dependencies.cmake. A fresh Debian 12 machine has only the packages every Debian
# system has, the listed ones and what they depend on (not what they recommend); a file from any
# other package is reported with that package, even when it happens to be installed here.
#   scripts/check_install_deps.sh BUILD_DIR [NINJA]
set -euo pipefail
export LC_ALL=C

source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$(cd "${1:?usage: check_install_deps.sh BUILD_DIR [NINJA]}" && pwd)"
ninja="${2:-ninja}"

if [[ ! -f "$build_dir/build.ninja" || ! -f "$build_dir/CMakeCache.txt" ]]; then
    echo "check_install_deps: $build_dir is not a configured Ninja build (cmake --preset default makes one)" >&2
    exit 2
fi

# --- the packages of a fresh machine after install_deps.sh ------------------------------------------
# Every installed package with what it pre-depends and depends on and what it provides; the closure
# starts from the listed packages and those that are essential or required. Of alternatives
# ("a | b") the first one that is installed counts; a virtual package counts as its first provider.
closure=$(
    dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Essential}\t${Priority}\t${Pre-Depends}, ${Depends}\t${Provides}\n' |
        awk -F'\t' -v listed="$("$source_dir/scripts/install_deps.sh" --list | tr '\n' ' ')" '
        function bare(name) {
            sub(/\(.*/, "", name); sub(/:.*/, "", name); gsub(/[ \t]/, "", name)
            return name
        }
        function resolve(group,    alternatives, n, i, name) {
            n = split(group, alternatives, "|")
            for (i = 1; i <= n; ++i) {
                name = bare(alternatives[i])
                if (name in installed) return name
                if (name in provider) return provider[name]
            }
            return ""
        }
        $1 ~ /^ii/ {
            installed[$2] = 1
            depends[$2] = $5
            if ($3 == "yes" || $4 == "required") seeds[$2] = 1
            n = split($6, provided, ",")
            for (i = 1; i <= n; ++i) {
                name = bare(provided[i])
                if (name != "" && !(name in provider)) provider[name] = $2
            }
        }
        END {
            n = split(listed, names, " ")
            for (i = 1; i <= n; ++i) {
                if (!(names[i] in installed)) {
                    print "check_install_deps: " names[i] " is listed but not installed: run scripts/install_deps.sh" > "/dev/stderr"
                    failed = 1
                }
                seeds[names[i]] = 1
            }
            count = 0
            for (name in seeds) if (name in installed) { queue[++count] = name; seen[name] = 1 }
            for (head = 1; head <= count; ++head) {
                m = split(depends[queue[head]], groups, ",")
                for (j = 1; j <= m; ++j) {
                    name = resolve(groups[j])
                    if (name != "" && !(name in seen)) { seen[name] = 1; queue[++count] = name }
                }
            }
            for (name in seen) print name
            exit failed
        }'
)

# --- the files the build uses, outside the source and build folders ---------------------------------
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
    # CMake files read by the configure: the inputs of build.ninja's own rule.
    "$ninja" -C "$build_dir" -t query build.ninja | awk '/^  input:/ { on = 1; next } /^  outputs:/ { on = 0 } on { print $NF }'
    # Headers included by the objects built so far.
    "$ninja" -C "$build_dir" -t deps | awk '/^    \// { print $1 }'
    # Libraries the programs are linked with.
    sed -n 's/^  LINK_LIBRARIES = //p' "$build_dir/build.ninja" | tr ' ' '\n'
    # The compilers and the programs, plugins and files found through cmake/Dependencies.cmake.
    sed -n 's/^\(ZUB_[A-Z0-9_]*\|CMAKE_C_COMPILER\|CMAKE_CXX_COMPILER\|CMAKE_MAKE_PROGRAM\):[A-Z]*=\(\/.*\)$/\2/p' \
        "$build_dir/CMakeCache.txt"
} | grep '^/' | grep -v -e "^$source_dir/" -e "^$build_dir/" | sort -u |
    { xargs -r -d '\n' stat -L --format='%F:%n' 2>/dev/null || true; } | sed -n 's/^regular[^:]*://p' >"$work/used"

# --- who brings each file -----------------------------------------------------------------------------
# dpkg knows a file by the path its package ships; with the merged /usr that may be the /bin, /sbin or
# /lib form, and a link (e.g. /usr/bin/c++) is known by its target.
xargs -r -d '\n' readlink -f <"$work/used" | paste "$work/used" - |
    awk -F'\t' '{
        for (i = 1; i <= 2; ++i) {
            p = $i
            print p "\t" $1
            if (p ~ /^\/usr\/(s?bin|lib|lib64)\//) print substr(p, 5) "\t" $1
            else if (p ~ /^\/(s?bin|lib|lib64)\//) print "/usr" p "\t" $1
        }
    }' | sort -u -t$'\t' -k1,1 >"$work/variants"
owners=$(
    # (dpkg-query fails for the forms of a path it does not know)
    cut -f1 "$work/variants" | { xargs -r -d '\n' dpkg-query -S 2>/dev/null || true; } |
        awk -F': ' '!/^diversion/ && NF >= 2 { print $2 "\t" $1 }' | sort -t$'\t' -k1,1 |
        join -t$'\t' - "$work/variants" | awk -F'\t' '{ print $3 "\t" $2 }'
)

report=$(
    awk -F'\t' -v closure="$(tr '\n' ' ' <<<"$closure")" '
        BEGIN { n = split(closure, names, " "); for (i = 1; i <= n; ++i) fresh[names[i]] = 1 }
        {
            # $1: the file, $2: "package[:arch], package[:arch]" that ship it
            m = split($2, packages, ", ")
            for (i = 1; i <= m; ++i) {
                sub(/:.*/, "", packages[i])
                if (packages[i] in fresh) { covered[$1] = 1 }
                else if (!($1 in example) || packages[i] < example[$1]) { example[$1] = packages[i] }
            }
            known[$1] = 1
        }
        END {
            for (file in known) if (!(file in covered)) { missing[example[file]] = file; count[example[file]]++ }
            for (p in missing) {
                more = count[p] > 1 ? " (and " (count[p] - 1) " more)" : ""
                printf "  %s: %s%s\n", p, missing[p], more
            }
        }' <<<"$owners" | sort
)

files=$(wc -l <"$work/used")
if [[ -n "$report" ]]; then
    echo "The build uses files from Debian packages that scripts/install_deps.sh does not bring"
    echo "(they are only here by chance; add them to its list):"
    echo "$report"
    exit 1
fi
echo "check_install_deps: the $files files the build uses outside the project all come with scripts/install_deps.sh"
