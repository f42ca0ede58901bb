#!/usr/bin/env bash
# Installs what is missing, builds, and opens the updater on a sandbox installation that a local
# HTTPS update server (nginx on 127.0.0.1) serves new versions for. The catalogue gives the digest
# and size of every file and is signed with a publisher key made for the demo. Press "Update starten"
# to run a complete update; the folder printed at the end shows the backups and ZUB15.cfg.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install_deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target zub_zev15 zub_zev15-window zub_catalogue

demo=$(mktemp -d /tmp/zub-demo.XXXXXX)
app="$demo/Rechnung"            # the installation folder with the updater
appdata="$demo/appdata"         # the user's local application data
served="$demo/server/zub_15"    # what the update server offers
mkdir -p "$app" "$appdata/ZUB-BELEGIX" "$served"

# The program and beside it the window's module, which it opens only to show the window.
cp build/bin/zub_zev15 build/bin/zub_zev15-window.so "$app/"
# The main program the updater starts again after a failed run: a small stand-in.
cat > "$app/zub_belegix.exe" <<'SH'
#!/bin/sh
echo "ZUB-Belegix wurde gestartet: $(date)" >> "$(dirname "$0")/zub_belegix.log"
SH
chmod 755 "$app/zub_belegix.exe"
echo "Rechnungen 2025" > "$app/rechnung.dll"
echo "<html>Alte Änderungen</html>" > "$app/CHANGELOG_BELEGIX.HTML"
echo "Kundenstamm 1.0" > "$app/kunden.dll"
# A larger file whose new version differs in a few places: the server offers a patch for it.
seq 1 100000 | sed 's/^/Bericht Zeile /' > "$app/berichte.dll"

# What the server offers.
cp "$app/zub_belegix.exe" "$served/zub_belegix.exe"
cp "$app/kunden.dll" "$served/kunden.dll"
echo "Rechnungen 2026" > "$served/rechnung.dll"
echo "<html>Neue Änderungen</html>" > "$served/CHANGELOG_BELEGIX.HTML"
head -c $((3 * 1024 * 1024)) /dev/urandom > "$served/vorlagen.zip"
sed 's/^Bericht Zeile 1000$/Bericht Zeile 1000 (neu)/; s/^Bericht Zeile 90000$/Bericht Zeile 90000 (neu)/' \
    "$app/berichte.dll" > "$served/berichte.dll"
# The release installed now, as the publisher keeps it: its files and its catalogue.
previous="$demo/release-1.0"
mkdir -p "$previous"
cp "$app/berichte.dll" "$app/rechnung.dll" "$previous/"
printf '[MAIN]\nFILE2=rechnung.dll\nFILE7=berichte.dll\n[FILE2]\nVERSION=1.5.1.0\n[FILE7]\nVERSION=1.0\n' \
    > "$previous/zub_zev15.ini"
mkdir -p "$app/Vorlagen"

catalogue='[MAIN]
SERIAL=1
EXPIRES='"$(date -d '+30 days' +%F)"'
FILE1=zub_belegix.exe
FILE2=rechnung.dll
FILE3=kunden.dll
FILE4=CHANGELOG_BELEGIX.HTML
FILE6=vorlagen.zip
FILE7=berichte.dll
[FILE1]
VERSION=1.5.1.7
[FILE2]
VERSION=1.5.2.0
[FILE3]
VERSION=1.0
[FILE4]
VERSION=1.5.1.7
[FILE6]
VERSION=2.0
PFAD='"$app/Vorlagen"'
[FILE7]
VERSION=1.1'
printf '%s\n' "$catalogue" > "$app/zub_zev15.ini"
# The publisher's steps: a key, the digests and sizes of the released files, patches from the
# release installed now and compressed files, the signature.
tool=build/bin/zub_catalogue
public_key=$("$tool" keygen "$demo/publisher.pem")
# The trust file the seats keep: three root keys, two of which may rotate the catalogue key.
roots=()
for n in 1 2 3; do roots+=("$("$tool" keygen "$demo/root$n.pem")"); done
"$tool" trust-init --root "${roots[@]}" --catalogue "$public_key" --threshold 2 \
    --expires "$(date -u -d '+5 years' +%F)" "$app/zub_zev15.trust" >/dev/null
"$tool" digest "$app/zub_zev15.ini" "$served" >/dev/null
"$tool" patches --sign "$demo/publisher.pem" "$app/zub_zev15.ini" "$served" "$previous" >/dev/null
cp "$app/zub_zev15.ini" "$app/zub_zev15.ini.sig" "$appdata/ZUB-BELEGIX/"
printf '[VERSION]\nzub_belegix.exe=1.5.1.6\nrechnung.dll=1.5.1.0\nkunden.dll=1.0\nCHANGELOG_BELEGIX.HTML=1.5.1.6\nberichte.dll=1.0\n' \
    > "$app/ZUB15.cfg"

port=$(shuf -i 20000-60000 -n 1)
while (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$(shuf -i 20000-60000 -n 1); done
password=$(openssl rand -hex 12)
./scripts/demo_server.sh "$demo/nginx" "$served" "$port" zubupdate "$password"
trap 'kill "$(cat "$demo/nginx/nginx.pid")" 2>/dev/null || true' EXIT
printf '[SERVER]\nURL=https://127.0.0.1:%s/zub_15/\nHTTP_USER=zubupdate\nHTTP_PASS=%s\nCA_FILE=%s\n' \
    "$port" "$password" "$demo/nginx/ca.pem" > "$app/zub_zev15.conf"
chmod 600 "$app/zub_zev15.conf"

echo "Sandbox installation: $app"
echo "Update server:        https://127.0.0.1:$port/zub_15/ (nginx, TLS 1.2 and 1.3, HTTP/2, basic auth)"
echo "Catalogue:            signed with $demo/publisher.pem, trusted through $app/zub_zev15.trust"
echo "                      (root keys $demo/root1.pem … root3.pem; zub_catalogue trust-rotate turns the key over)"
run=("$app/zub_zev15")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display found: the window runs on a virtual X display (Xvfb)."
    run=(xvfb-run -a "$app/zub_zev15")
fi
ZUB_FOLDER_LOCAL_APPDATA="$appdata" "${run[@]}" || true

echo
echo "After the run:"
ls -l "$app" "$app/Vorlagen"
echo "--- ZUB15.cfg"
cat "$app/ZUB15.cfg"
