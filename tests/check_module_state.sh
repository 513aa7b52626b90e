#!/usr/bin/env bash
# Fails when an object of the driver library has writable data outside the
# module-state section: such a global would keep its value from one test to
# the next instead of being reloaded.
set -euo pipefail
lib=$1
bad=""
obj=""
while read -r line; do
  case "$line" in
    *"file format"*) obj=${line%%:*} ;;
    [0-9]*)
      set -- $line
      name=$2 size=$3
      case "$name" in
        .data.rel.ro*) ;;
        .data*|.bss*) if [ $((16#$size)) -gt 0 ]; then bad+="$obj $name"$'\n'; fi ;;
      esac ;;
  esac
done < <(objdump -h "$lib")
if [ -n "$bad" ]; then
  printf 'writable globals outside MODULE_STATE:\n%s' "$bad"
  exit 1
fi
echo "all writable driver globals are module state"
