# Shared by the benchmarks that import shifted copies of an extract (bench/import,
# bench/net). Source it with input (the extract), data (where the copies are kept)
# and shift_copy (build/bench/import/shift_copy) set.
# The input of N copies, made once.
copies_of() {
  local n=$1 out="$data/$(basename "$input" .osm.pbf)-x$1.osm.pbf"
  if [ ! -f "$out" ]; then
    local parts=()
    for k in $(seq 0 $((n - 1))); do
      "$shift_copy" "$input" "$data/copy$k.osm.pbf" "$k" "$k"
      parts+=("$data/copy$k.osm.pbf")
    done
    osmium merge -O -f pbf -o "$out.tmp" "${parts[@]}"
    mv "$out.tmp" "$out"
    rm -f "${parts[@]}"
  fi
  echo "$out"
}
