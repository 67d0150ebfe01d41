#!/usr/bin/env bash
# One topbin run per field file, as a Slurm job array over a list of files.
#
#   ls /archive/run42/*.fld > files.txt
#   sbatch --array=1-$(wc -l < files.txt) examples/slurm-array.sh files.txt cards out/
#
# Task i takes line i of the list.  Each task works in a directory of its
# own, since the card capture reads and writes fixed file names (Input_Cards,
# Ftn_Unit_5, Scratch) in the working directory; the card file is named on the
# command line, so no deck is cut.  The output is OUT/NAME.max.fld, the
# listing OUT/NAME.list.
#SBATCH --job-name=topbin
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --mem=100M
#SBATCH --time=00:10:00
set -euo pipefail
list="$(realpath "$1")"
cards="$(realpath "$2")"
out="$(realpath "$3")"
input="$(sed -n "${SLURM_ARRAY_TASK_ID}p" "$list")"
[[ -n $input ]] || { echo "no line ${SLURM_ARRAY_TASK_ID} in $list" >&2; exit 2; }
input="$(realpath "$input")"
base="$(basename "$input" .fld)"

mkdir -p "$out"
work="$(mktemp -d "${TMPDIR:-/tmp}/topbin.$SLURM_ARRAY_JOB_ID.$SLURM_ARRAY_TASK_ID.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
topbin "$input" "$out/$base.max.fld" "$cards" "$out/$base.list"
