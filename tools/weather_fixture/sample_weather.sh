#!/usr/bin/env bash
# The weather run of the sample distribution: an analytic GRIB2 run (today's 00Z run, 24 h
# every 3 h, France and its neighbours at 0.25°) written by ecCodes, built by
# skarvel-weather-build into <distribution>/weather/v1.
#   tools/weather_fixture/sample_weather.sh <build dir> <distribution folder>
set -euo pipefail
build=$1
out=$2
grib="$build/sample-weather.grib2"
"$build/skarvel-grib-fixture" "$grib" --bounds -6,41,11,53 --step 0.25 --hours 0,3,6,9,12,15,18,21,24 \
  --run "$(date -u +%Y%m%d)00" >/dev/null
"$build/skarvel-weather-build" --grib "$grib" --out "$out" --bounds -5,42,10,52 >/dev/null
