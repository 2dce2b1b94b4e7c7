# Builds data/places/places-index.tsv from the GeoNames cities1000 dump and the
# OpenFlights airports (airports.json), so that the program loads a small table at start
# instead of 20 MB of raw data. Run by scripts/setup.sh with mawk or any POSIX awk:
#   awk -f make-index.awk cities1000.txt airports.json > places-index.tsv
# Output, tab-separated, one place a line:
#   C name country admin1 lat lon population primary-keys alternate-keys
#   A iata  name country admin1 lat lon population
# Keys are names folded to a-z, comma-separated. An airport line carries the GeoNames
# city it serves (the airports data name countries, not their codes): the largest city
# of the airport's city name within 80 km of it, else the nearest city within 25 km.
BEGIN {
  FS = "\t"
  kIndexPopulation = 15000  # smaller towns rarely host a router named after them
  kNameMatchKm = 80
  kNearKm = 25
  print "# orbitrace places index 1"
  # Latin letters with marks, as UTF-8, and the letter each folds to.
  nfold = split("á a à a â a ä a ã a å a ā a ă a ą a æ ae ç c ć c č c ď d đ d é e è e ê e ë e ē e ė e ę e ě e " \
                "í i ì i î i ï i ī i ı i ł l ľ l ĺ l ñ n ń n ň n ó o ò o ô o ö o õ o ø o ō o ő o œ oe " \
                "ř r ŕ r ś s š s ş s ș s ß ss ť t ţ t ț t ú u ù u û u ü u ū u ů u ű u ý y ÿ y ž z ź z ż z " \
                "Á a À a Â a Ä a Ã a Å a Æ ae Ç c Č c É e È e Ê e Ë e Í i Î i Ï i Ł l Ñ n Ó o Ô o Ö o Ø o " \
                "Ř r Š s Ş s Ú u Ü u Ý y Ž z", fold, " ")
}

# Lower case a-z only, marks folded; "" when anything else is left (another script).
function Fold(Text,    i) {
  Text = tolower(Text)
  if (Text ~ /[^ -~]/)
    for (i = 1; i < nfold; i += 2) gsub(fold[i], fold[i + 1], Text)
  gsub(/[ ',.`-]/, "", Text)
  if (Text !~ /^[a-z]+$/) return ""
  return Text
}

function Km(Lat1, Lon1, Lat2, Lon2,    X, Y) {
  X = (Lon2 - Lon1) * cos((Lat1 + Lat2) * 3.14159265 / 360)
  Y = Lat2 - Lat1
  return sqrt(X * X + Y * Y) * 111.2
}

function Cell(Lat, Lon) { return int(Lat + 90) "," int(Lon + 180) }

# cities1000.txt: id, name, asciiname, alternatenames, lat, lon, class, code, country,
# cc2, admin1, admin2, admin3, admin4, population, ...
FILENAME == ARGV[1] {
  if ($8 == "PPLX" || $8 == "PPLH" || $8 == "PPLQ" || $8 == "PPLW") next
  n = ++ncity
  cname[n] = $2; ccc[n] = $9; cadm[n] = $11; clat[n] = $5 + 0; clon[n] = $6 + 0; cpop[n] = $15 + 0
  key = Fold($3)
  k2 = Fold($2)
  if (key != "") byname[key] = byname[key] " " n
  if (k2 != "" && k2 != key) byname[k2] = byname[k2] " " n
  cell[Cell($5, $6)] = cell[Cell($5, $6)] " " n
  if (cpop[n] < kIndexPopulation) next
  delete seen
  primary = ""
  if (key != "") { primary = key; seen[key] = 1 }
  if (k2 != "" && !(k2 in seen)) { primary = primary (primary == "" ? "" : ",") k2; seen[k2] = 1 }
  # "Washington, D. C." is Washington to the operators that name it.
  if ($3 ~ /, /) {
    k3 = $3
    sub(/, .*/, "", k3)
    k3 = Fold(k3)
    if (k3 != "" && !(k3 in seen)) { primary = primary (primary == "" ? "" : ",") k3; seen[k3] = 1; byname[k3] = byname[k3] " " n }
  }
  alternate = ""
  na = split($4, alt, ",")
  for (i = 1; i <= na; i++) {
    k = Fold(alt[i])
    if (length(k) < 4 || length(k) > 32 || (k in seen)) continue
    seen[k] = 1
    byname[k] = byname[k] " " n
    alternate = alternate (alternate == "" ? "" : ",") k
  }
  if (primary == "") next
  gsub(/\t/, " ", cname[n])
  printf "C\t%s\t%s\t%s\t%.4f\t%.4f\t%d\t%s\t%s\n", cname[n], $9, $11, clat[n], clon[n], cpop[n], primary, alternate
  next
}

# airports.json: pretty-printed, one field a line.
FILENAME == ARGV[2] {
  if ($0 ~ /^[ ]*"[a-z]+": /) {
    field = $0
    sub(/^[ ]*"/, "", field)
    name = field
    sub(/".*/, "", name)
    sub(/^[a-z]+": /, "", field)
    sub(/,[ ]*$/, "", field)
    gsub(/^"|"$/, "", field)
    air[name] = field
    next
  }
  if ($0 ~ /^[ ]*}/) {
    if (air["type"] == "airport" && air["iata"] ~ /^[A-Z][A-Z][A-Z]$/) Airport()
    delete air
  }
}

function Airport(    Key, Lat, Lon, Best, BestKm, BestPop, List, N, I, C, D, Lat0, Lon0) {
  Lat = air["latitude"] + 0; Lon = air["longitude"] + 0
  Best = 0; BestPop = -1
  # "Dallas-Fort Worth": the first city of a shared airport's name.
  Key = air["city"]
  sub(/[-\/,(].*/, "", Key)
  Key = Fold(Key)
  N = split(byname[Key] byname[Fold(air["city"])], List, " ")
  for (I = 1; I <= N; I++) {
    C = List[I]
    if (Km(Lat, Lon, clat[C], clon[C]) > kNameMatchKm) continue
    # "City of London" and "London" share a population: the name itself wins.
    if (cpop[C] > BestPop || (cpop[C] == BestPop && Fold(cname[C]) == Key)) { Best = C; BestPop = cpop[C] }
  }
  if (!Best) {
    BestKm = kNearKm
    for (Lat0 = -1; Lat0 <= 1; Lat0++)
      for (Lon0 = -1; Lon0 <= 1; Lon0++) {
        N = split(cell[Cell(Lat + Lat0, Lon + Lon0)], List, " ")
        for (I = 1; I <= N; I++) {
          C = List[I]
          D = Km(Lat, Lon, clat[C], clon[C])
          if (D < BestKm) { Best = C; BestKm = D }
        }
      }
  }
  if (!Best) return
  printf "A\t%s\t%s\t%s\t%s\t%.4f\t%.4f\t%d\n", tolower(air["iata"]), cname[Best], ccc[Best], cadm[Best],
    clat[Best], clon[Best], cpop[Best]
}
