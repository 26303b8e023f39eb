#!/bin/sh
# Times cvdbf against other programs on the same files. Run by hand:
#   bench/peers.sh [CVDBF] [ROWS]
# CVDBF defaults to build/release/tools/cvdbf, ROWS to 1000000. Each
# comparison is one function; one whose peer is not installed says so.
set -eu

CVDBF=${1:-build/release/tools/cvdbf}
ROWS=${2:-1000000}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Seconds of wall time a command takes, its output discarded.
seconds() {
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

# PEOPLE.CSV: ROWS rows of a C40, a C20, an N10.2, a D and an L field.
make_csv() {
  awk -v rows="$ROWS" 'BEGIN {
    print "NAME,CITY,AMOUNT,BORN,OK"
    for (i = 1; i <= rows; i++)
      printf "Person number %d of the list,City %d,%d.%02d,%04d-%02d-%02d,%s\n",
             i, i % 5000, i % 9999999, i % 100, 1950 + i % 60, 1 + i % 12, 1 + i % 28, (i % 3 ? "T" : "F")
  }' > "$WORK/PEOPLE.CSV"
}

create_and_append() {
  rm -f "$WORK/PEOPLE.DBF"
  "$CVDBF" create "$WORK/PEOPLE.DBF" --field 'NAME;C;40' --field 'CITY;C;20' --field 'AMOUNT;N;10;2' \
    --field 'BORN;D' --field 'OK;L' &&
    "$CVDBF" append "$WORK/PEOPLE.DBF" --csv "$WORK/PEOPLE.CSV"
}

# Writing: cvdbf create + append against ogr2ogr's shapefile writer (the DBF of a shapefile).
compare_append() {
  ours=$(seconds create_and_append)
  echo "cvdbf create + append of $ROWS rows: ${ours} s"
  if ! command -v ogr2ogr >/dev/null 2>&1; then
    echo "ogr2ogr (gdal-bin) is not installed: no comparison"
    return
  fi
  theirs=$(seconds ogr2ogr -f "ESRI Shapefile" "$WORK/ogr" "$WORK/PEOPLE.CSV")
  echo "ogr2ogr -f \"ESRI Shapefile\" of $ROWS rows: ${theirs} s"
  echo "ratio cvdbf / ogr2ogr: $(echo "$ours / $theirs" | bc -l | cut -c1-5)"
}

# The best of three runs, in seconds.
best_of_three() {
  best=
  for run in 1 2 3; do
    t=$(seconds "$@")
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

# Reading: cvdbf dump --format csv against pgdbf (Debian's pgdbf), which
# writes the same records as PostgreSQL COPY text.
compare_dump() {
  [ -f "$WORK/PEOPLE.DBF" ] || create_and_append >/dev/null
  ours=$(best_of_three "$CVDBF" dump "$WORK/PEOPLE.DBF" --format csv)
  echo "cvdbf dump --format csv of $ROWS records: ${ours} s"
  if ! command -v pgdbf >/dev/null 2>&1; then
    echo "pgdbf is not installed (apt-get install pgdbf): no comparison"
    return
  fi
  theirs=$(best_of_three pgdbf "$WORK/PEOPLE.DBF")
  echo "pgdbf of $ROWS records: ${theirs} s"
  echo "ratio cvdbf / pgdbf: $(echo "$ours / $theirs" | bc -l | cut -c1-5)"
}

make_csv
compare_append
compare_dump
