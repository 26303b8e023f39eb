#!/usr/bin/env bash
# Runs one fuzz harness on a starting corpus made from the fixture files.
#   fuzz/run.sh HARNESS [SECONDS] [WORKDIR]
# HARNESS: table, memo, mdx, ndx, ntx, cdx or expression. The corpus, new units and any
# crash or hang files stay in WORKDIR (default: a new folder under /tmp),
# never in the repository.
set -eu
harness=${1:?harness: table, memo, mdx, ndx, ntx, cdx or expression}
seconds=${2:-300}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CARDECK_FUZZ_BUILD:-$root/build/fuzz}
fixtures=${CARDECK_FIXTURES:-$root/../shared/fixtures}
work=${3:-$(mktemp -d /tmp/cardeck-fuzz-run.XXXXXX)}
corpus=$work/corpus
mkdir -p "$corpus"
[ -d "$fixtures" ] || echo "no fixtures at $fixtures (set CARDECK_FIXTURES): starting from an empty corpus" >&2

seed() {  # a name for a fixture copy that stays stable from run to run
  echo "$1" | md5sum | cut -c1-12
}
case $harness in
  table)
    find "$fixtures" -type f \( -iname '*.dbf' -o -iname '*.dbc' \) 2>/dev/null | sort | while read -r f; do
      cp "$f" "$corpus/$(seed "$f")"
    done ;;
  memo)
    # Byte 0 picks the flavour (0 dBase III, 1 dBase IV, 2 FoxPro, 3 FoxPro with
    # binary block numbers), bytes 1-4 two block numbers, then the memo file.
    find "$fixtures" -type f \( -iname '*.dbt' -o -iname '*.fpt' -o -iname '*.dct' \) 2>/dev/null | sort | while read -r f; do
      case ${f,,} in *.fpt) flavours="2 3" ;; *) flavours="0 1" ;; esac
      for v in $flavours; do
        { printf "\\x0$v\\x04\\x00\\x05\\x00"; cat "$f"; } > "$corpus/$(seed "$f")-$v"
      done
    done ;;
  mdx|ndx|ntx|cdx)
    find "$fixtures" -type f -iname "*.$harness" 2>/dev/null | sort | while read -r f; do cp "$f" "$corpus/$(seed "$f")"; done
    export CARDECK_FUZZ_SEEDS=$corpus ;;  # the harness adds sound index files of its own table
  expression)
    for e in 'UPPER(NAME)+STR(AGE,5,1)' 'DTOS(BORN)' 'IIF(OK,"Y","N")' 'SUBSTR(NAME,2,3)-TRIM(NAME)' \
             'STR(RATE)+DTOC(BORN)' 'LEFT(NAME,3)+RIGHT(WIDE,4)' 'VAL(NAME)' 'CTOD("01/02/99")' \
             'DELETED()' 'RECNO()' 'LTRIM(STR(AGE))+" "+NOTES' 'DATE()' "'abc'+[def]"; do
      printf '%s' "$e" > "$corpus/$(seed "$e")"
    done ;;
  *) echo "unknown harness $harness" >&2; exit 2 ;;
esac

echo "work folder: $work"
cd "$work"
exec "$build/fuzz/${harness}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/" "${@:4}" "$corpus"
