#!/usr/bin/env bash
# The shared library exports the kestrel:: API of the public headers and
# nothing else: every symbol it defines in its dynamic symbol table belongs
# to the kestrel namespace (its functions, and the type information and
# virtual tables of its classes), none to kestrel::detail or to another
# namespace; and the API's entry points are among them.
# Usage: check_exports.sh LIBRARY
set -euo pipefail
library=$1
symbols=$(nm -D --defined-only --demangle "$library" | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }')
others=$(printf '%s\n' "$symbols" | grep -vE '^((typeinfo|typeinfo name|vtable) for )?kestrel::' |
  grep -vE '^KESTREL' || true)
inside=$(printf '%s\n' "$symbols" | grep -E 'kestrel::detail::' || true)
if [ -n "$others$inside" ]; then
  printf 'exported beyond the kestrel:: API:\n%s\n%s\n' "$others" "$inside" >&2
  exit 1
fi
for entry in 'kestrel::solve(' 'kestrel::estimateBytes(' 'kestrel::checkFits(' \
             'kestrel::version()' 'kestrel::optionTable()' 'typeinfo for kestrel::InsufficientMemory' \
             'vtable for kestrel::Observer'; do
  if ! printf '%s\n' "$symbols" | grep -qF "$entry"; then
    echo "not exported: $entry" >&2
    exit 1
  fi
done
echo "shared_library_exports: $(printf '%s\n' "$symbols" | wc -l) symbols, all of the kestrel:: API"
