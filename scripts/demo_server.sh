#!/usr/bin/env bash
# Starts a local HTTPS update server for the demo: nginx on 127.0.0.1 with TLS 1.2 and 1.3 and HTTP/2, basic
# authentication and a certificate signed by a CA generated here.
#   scripts/demo_server.sh <work folder> <served folder> <port> <user> <password>
# Writes <work folder>/ca.pem (for CA_FILE) and <work folder>/nginx.pid.
set -euo pipefail
work=$1 root=$2 port=$3 user=$4 password=$5
mkdir -p "$work/logs" "$work/tmp"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=ZUB Demo CA" \
    -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' > "$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -days 2 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
printf '%s:%s\n' "$user" "$(openssl passwd -apr1 "$password")" > "$work/htpasswd"

cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon on;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
    # The request line names the protocol (HTTP/1.1, HTTP/2.0); \$connection tells which requests shared one.
    log_format zub '\$remote_addr \$remote_user [\$time_local] "\$request" \$status \$body_bytes_sent conn=\$connection';
    access_log $work/logs/access.log zub;
    client_body_temp_path $work/tmp/body;
    proxy_temp_path $work/tmp/proxy;
    fastcgi_temp_path $work/tmp/fastcgi;
    uwsgi_temp_path $work/tmp/uwsgi;
    scgi_temp_path $work/tmp/scgi;
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:$port ssl http2;
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_certificate $work/server.pem;
        ssl_certificate_key $work/server.key;
        auth_basic "ZUB Update";
        auth_basic_user_file $work/htpasswd;
        location /zub_15/ { alias $root/; }
    }
}
CONF
[[ $(id -u) -eq 0 ]] && sed -i "1i user root;" "$work/nginx.conf"
/usr/sbin/nginx -p "$work" -c "$work/nginx.conf" -e "$work/logs/error.log"
