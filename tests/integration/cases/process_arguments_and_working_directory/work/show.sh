#!/bin/sh
printf '<%s>' "$@"
echo " in $(basename "$PWD")"
