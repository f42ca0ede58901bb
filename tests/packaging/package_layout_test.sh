#!/usr/bin/env bash
# Builds the Debian package as a newcomer does, with scripts/package.sh (which also runs lintian), in
# a fresh build folder where nothing was built before; then unpacks it into a scratch root and checks
# what lands where, with which owner and mode.
#   package_layout_test.sh <source dir> <installation folder> <installer path> <rollback program path>
#                          <application id> <polkit's policyconfig DTD> <window module path>
set -euo pipefail
source_dir=$1 install_folder=$2 installer=$3 rollback=$4 app_id=$5 polkit_dtd=$6 window_module=$7

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A trust file as the publisher's trust-init writes it (the package ships it as it is).
key() { head -c 32 /dev/urandom | base64; }
printf '[TRUST]\nVERSION=1\nEXPIRES=2030-12-31\nTHRESHOLD=2\nROOT1=%s\nROOT2=%s\nROOT3=%s\nCATALOGUE1=%s\n' \
    "$(key)" "$(key)" "$(key)" "$(key)" >"$scratch/publisher.trust"
"$source_dir/scripts/package.sh" --build-dir "$scratch/build" --trust "$scratch/publisher.trust" \
    >"$scratch/package.log" 2>&1 ||
    { cat "$scratch/package.log"; exit 1; }
tail -n 20 "$scratch/package.log"
deb=$(tail -n 1 "$scratch/package.log")
[[ -f "$deb" ]] || { echo "scripts/package.sh named no package"; exit 1; }
echo "package: $(basename "$deb")"

# Owner and mode as dpkg will create them (the archive, not the unpacked copy, carries the owner).
listing=$(dpkg-deb -c "$deb")
expect_entry() { # mode owner path
    local line
    line=$(awk -v p="./$3" '$6 == p || $6 == p"/" { print $1, $2 }' <<<"$listing")
    [[ "$line" == "$1 $2" ]] || fail "$3: expected '$1 $2', found '${line:-nothing}'"
}
expect_entry -rwxr-xr-x root/root "${install_folder#/}/zub_zev15"
expect_entry -rw-r--r-- root/root "${install_folder#/}/zub_zev15.trust"
expect_entry -rwxr-xr-x root/root "${installer#/}"
expect_entry -rwxr-xr-x root/root "${rollback#/}"
expect_entry -rw-r--r-- root/root "${window_module#/}"
expect_entry -rw-r--r-- root/root "usr/share/polkit-1/actions/$app_id.policy"
expect_entry -rw-r--r-- root/root "usr/share/applications/$app_id.desktop"
expect_entry -rw-r--r-- root/root "usr/share/metainfo/$app_id.metainfo.xml"
expect_entry -rw-r--r-- root/root "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
expect_entry -rw-r--r-- root/root "usr/share/man/man1/zub_zev15.1.gz"
expect_entry -rw-r--r-- root/root "usr/share/doc/zub-zev15/copyright"
expect_entry -rw-r--r-- root/root "usr/share/doc/zub-zev15/changelog.gz"
expect_entry -rw-r--r-- root/root "usr/lib/systemd/system/zub-zev15-update.service"
expect_entry -rw-r--r-- root/root "usr/lib/systemd/system/zub-zev15-update.timer"
expect_entry -rw-r--r-- root/root "usr/lib/systemd/user/zub-zev15-notify.service"
expect_entry -rw-r--r-- root/root "usr/lib/systemd/user/zub-zev15-notify.timer"
grep -q ' ./usr/bin/zub_zev15 -> '"$install_folder"'/zub_zev15$' <<<"$listing" ||
    fail "/usr/bin/zub_zev15 is not a link to $install_folder/zub_zev15"

root="$scratch/root"
dpkg -x "$deb" "$root"
cmp -s "$scratch/publisher.trust" "$root$install_folder/zub_zev15.trust" ||
    fail "the package does not ship the trust file the build named"
file -b "$root$install_folder/zub_zev15" | grep -q 'ELF.*stripped' || fail "the program is not a stripped ELF file"
file -b "$root$install_folder/zub_zev15" | grep -q 'not stripped' && fail "the program is not stripped"
for program in "$installer" "$rollback" "$window_module"; do
    file -b "$root$program" | grep -q 'ELF.*stripped' || fail "$program is not a stripped ELF file"
    file -b "$root$program" | grep -q 'not stripped' && fail "$program is not stripped"
done
# The program loads the GUI libraries only through the window's module, which needs them.
needed() { objdump -p "$1" | awk '$1 == "NEEDED" { print $2 }'; }
gui_needed=$(needed "$root$install_folder/zub_zev15" | grep -E '^libQt6(Widgets|Gui|Svg)\.' || true)
[[ -z "$gui_needed" ]] || fail "the program itself needs $(tr '\n' ' ' <<<"$gui_needed")"
needed "$root$window_module" | grep -q '^libQt6Widgets\.' || fail "the window's module does not need Qt Widgets"
# The polkit actions, read as polkitd reads them: exactly the installer's and the rollback program's,
# each naming its program. Installing asks for an administrator on the console by default (a rule
# may grant it); taking a run back asks for one every time, in any session.
policy="$root/usr/share/polkit-1/actions/$app_id.policy"
xmllint --noout --dtdvalid "$polkit_dtd" "$policy" || fail "the polkit policy does not follow polkit's DTD"
action() { # action id, path below it
    xmllint --xpath "string(/policyconfig/action[@id='$1']/$2)" "$policy"
}
actions=$(xmllint --xpath '/policyconfig/action/@id' "$policy" | tr -s ' \n' ' ')
[[ "$actions" == " id=\"$app_id.install\" id=\"$app_id.rollback\" " ]] ||
    fail "polkit actions: expected $app_id.install and $app_id.rollback, found:$actions"
exec_path="annotate[@key='org.freedesktop.policykit.exec.path']"
[[ "$(action "$app_id.install" "$exec_path")" == "$installer" ]] ||
    fail "the install action does not name $installer"
[[ "$(action "$app_id.rollback" "$exec_path")" == "$rollback" ]] ||
    fail "the rollback action does not name $rollback"
[[ "$(action "$app_id.install" defaults/allow_active)" == auth_admin ]] ||
    fail "the install action does not ask for an administrator"
for implicit in allow_any allow_inactive allow_active; do
    [[ "$(action "$app_id.rollback" "defaults/$implicit")" == auth_admin ]] ||
        fail "the rollback action does not ask for an administrator ($implicit)"
done
grep -q '^Exec=zub_zev15 --fetch-catalogue$' "$root/usr/share/applications/$app_id.desktop" || fail "desktop entry: Exec"
grep -q "^Icon=$app_id\$" "$root/usr/share/applications/$app_id.desktop" || fail "desktop entry: Icon"
zcat "$root/usr/share/man/man1/zub_zev15.1.gz" | grep -q '^\.TH ZUB_ZEV15 1' || fail "manual page header"
zcat "$root/usr/share/man/man1/zub_zev15.1.gz" | grep -q '@' && fail "manual page has unreplaced placeholders"
# The units: systemd-analyze finds nothing to say, and rates the service's exposure "OK" or better
# (at most 4.0). verify also wants the program at its place, so it checks a copy whose ExecStart
# names the unpacked program.
units="$scratch/units"
mkdir -p "$units"
sed "s|$install_folder/zub_zev15|$root$install_folder/zub_zev15|" \
    "$root/usr/lib/systemd/system/zub-zev15-update.service" >"$units/zub-zev15-update.service"
cp "$root/usr/lib/systemd/system/zub-zev15-update.timer" "$units/"
verify=$(cd "$units" && systemd-analyze verify --man=no ./zub-zev15-update.service ./zub-zev15-update.timer 2>&1) ||
    fail "systemd-analyze verify: $verify"
[[ -z "$verify" ]] || fail "systemd-analyze verify says: $verify"
# The user units of the seats' notices, as a user's manager reads them.
user_units="$scratch/user-units"
mkdir -p "$user_units" "$scratch/runtime"
chmod 0700 "$scratch/runtime"
sed "s|$install_folder/zub_zev15|$root$install_folder/zub_zev15|" \
    "$root/usr/lib/systemd/user/zub-zev15-notify.service" >"$user_units/zub-zev15-notify.service"
cp "$root/usr/lib/systemd/user/zub-zev15-notify.timer" "$user_units/"
verify=$(cd "$user_units" && XDG_RUNTIME_DIR="$scratch/runtime" systemd-analyze verify --user --man=no ./zub-zev15-notify.service ./zub-zev15-notify.timer 2>&1) ||
    fail "systemd-analyze verify --user: $verify"
[[ -z "$verify" ]] || fail "systemd-analyze verify --user says: $verify"
# The notices' exposure as a user's manager rates it: at most 5.0 ("MEDIUM"). systemd-analyze's
# --threshold counts in tenths of the level it shows (0 to 100).
user_exposure=$(XDG_RUNTIME_DIR="$scratch/runtime" systemd-analyze security --user --offline=true --threshold=50 \
    --no-pager "$user_units/zub-zev15-notify.service" 2>&1) || fail "notify service exposure is above 5.0: $user_exposure"
echo "notify service exposure: $(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$user_exposure")"
grep -q "^ExecStart=$install_folder/zub_zev15 --fetch-catalogue --notify\$" "$root/usr/lib/systemd/user/zub-zev15-notify.service" ||
    fail "notify service: ExecStart"
grep -q '^RandomizedDelaySec=' "$root/usr/lib/systemd/user/zub-zev15-notify.timer" || fail "notify timer: RandomizedDelaySec"
grep -q '^StateDirectoryMode=0755$' "$root/usr/lib/systemd/system/zub-zev15-update.service" ||
    fail "service: the status file's folder is not readable by the seats"
grep -q '^ExecStart=/opt/zub-belegix/zub_zev15 --fetch-catalogue --install --status-file$' \
    "$root/usr/lib/systemd/system/zub-zev15-update.service" || fail "service: ExecStart"
grep -q "^ReadWritePaths=$install_folder\$" "$root/usr/lib/systemd/system/zub-zev15-update.service" ||
    fail "service: ReadWritePaths"
exposure=$(systemd-analyze security --offline=true --no-pager \
    "$root/usr/lib/systemd/system/zub-zev15-update.service" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
echo "service exposure: ${exposure:-none}"
awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 4.0) }' || fail "service exposure ${exposure:-unknown} is above 4.0"
# Every program built with Debian's hardening flags: lintian names no hardening tag, even pedantic,
# and hardening-check finds PIE, the stack protector, fortified functions, RELRO and binding at load
# time (control-flow protection is not among Debian 12's hardening=+all).
hardening=$(lintian --pedantic --tag-display-limit 0 "$deb" 2>/dev/null | grep -- ' hardening-' || true)
[[ -z "$hardening" ]] || fail "lintian --pedantic: $hardening"
checked=$(hardening-check --nocfprotection --quiet "$root$install_folder/zub_zev15" "$root$installer" "$root$rollback" \
    "$root$window_module" 2>&1) ||
    fail "hardening-check: $checked"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libcurl4 pkexec libqt6widgets6; do
    grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
# A private library calls for no ldconfig in the package's scripts.
dpkg-deb -I "$deb" postinst >/dev/null 2>&1 && fail "the package has a postinst script"
# Nothing outside the folders the package is meant to fill.
while read -r path; do
    case "$path" in
        ./ | ./opt/ | ./usr/ | "./${install_folder#/}"/* | "./${install_folder#/}/" | ./usr/bin/* | ./usr/bin/ | \
            ./usr/share/* | ./usr/libexec/* | ./usr/libexec/ | ./usr/lib/ | ./usr/lib/systemd/ | \
            "./$(dirname "$(dirname "${window_module#/}")")/" | "./$(dirname "${window_module#/}")/" | \
            "./${window_module#/}" | \
            ./usr/lib/systemd/system/ | ./usr/lib/systemd/system/zub-zev15-update.* | \
            ./usr/lib/systemd/user/ | ./usr/lib/systemd/user/zub-zev15-notify.*) ;;
        *) fail "unexpected entry $path" ;;
    esac
done < <(awk '{ print $6 }' <<<"$listing")

if ((failures > 0)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "package layout ok"
