# What the scripts that start loopback test peers share. Source it after
# setting `root` (the peers' folder, with run/ and tls/ inside) and `label`
# (the script's name for its messages).

start() {  # name command...: runs a peer in the background, its pid in run/
  local name=$1
  shift
  "$@" >"$root/run/$name.log" 2>&1 &
  echo $! >"$root/run/$name.pid"
}

wait_port() {  # port: waits up to ten seconds for a listener
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "$label: nothing listens on port $1; see $root/run/" >&2
  return 1
}

make_certificate() {  # a self-signed certificate for localhost in tls/
  openssl req -x509 -newkey rsa:2048 -nodes -days 7 -subj /CN=localhost \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$root/tls/key.pem" -out "$root/tls/cert.pem" 2>/dev/null
}
