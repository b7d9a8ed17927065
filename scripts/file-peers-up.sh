#!/usr/bin/env bash
# Starts the file-transfer test peers on loopback, in one folder
# (${KORVEL_FILE_PEERS_DIR:-${TMPDIR:-/tmp}/korvel-file-peers}):
#   S3    s3rver on 127.0.0.1:18100, bucket "korvel", access key S3RVER
#         (it checks no signature), objects under s3/, requests in run/s3.log
#   FTP   pyftpdlib on 127.0.0.1:18121, user korvel / korvel-pw, root ftp/,
#         passive ports 18130-18149
#   FTPS  vsftpd on 127.0.0.1:18122, explicit TLS required for login and
#         data, system user korvelftp / korvel-pw, home ftps/, passive ports
#         18150-18169, self-signed certificate tls/cert.pem
# Stop them with scripts/file-peers-down.sh. Needs root for the FTPS user.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=${KORVEL_FILE_PEERS_DIR:-${TMPDIR:-/tmp}/korvel-file-peers}
node_dir=$here/file-peers
python=$(command -pv python3)  # Debian's interpreter sees Debian's modules

"$here/file-peers-down.sh" >/dev/null 2>&1 || true
mkdir -p "$root"/{tls,s3,ftp,ftps,run}

label=file-peers-up
# shellcheck source=peer-support.sh
source "$here/peer-support.sh"
make_certificate

# Its listing continuation tokens use a cipher OpenSSL 3 keeps in the legacy
# provider.
start s3 node --openssl-legacy-provider "$node_dir/node_modules/.bin/s3rver" -d "$root/s3" -a 127.0.0.1 -p 18100 \
  --configure-bucket korvel

start ftp "$python" -m pyftpdlib -i 127.0.0.1 -p 18121 -w -d "$root/ftp" -u korvel -P korvel-pw \
  -r 18130-18149

id korvelftp >/dev/null 2>&1 || useradd -M -s /bin/bash korvelftp
usermod -d "$root/ftps" korvelftp
echo korvelftp:korvel-pw | chpasswd
chown korvelftp: "$root/ftps"
mkdir -p /var/run/vsftpd/empty
cat >"$root/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=18122
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=18150
pasv_max_port=18169
ssl_enable=YES
rsa_cert_file=$root/tls/cert.pem
rsa_private_key_file=$root/tls/key.pem
force_local_logins_ssl=YES
force_local_data_ssl=YES
seccomp_sandbox=NO
secure_chroot_dir=/var/run/vsftpd/empty
pam_service_name=vsftpd
CONF
start ftps /usr/sbin/vsftpd "$root/vsftpd.conf"

for port in 18100 18121 18122; do wait_port "$port"; done
echo "file peers up in $root"
