#!/usr/bin/env bash
# Runs clang-tidy-14 with the repository's .clang-tidy over the project's own sources (not the
# tests, fuzzers or benchmarks, nor generated files), compiled as the release build compiles them,
# and fails on any finding. Builds the release flavour first for its compile_commands.json. The
# Windows-only sources (the designer's front end, the host library's win32 layer) are checked as
# the 32-bit Windows build sees them: clang for MinGW, with the release build's flags and the
# cross compiler's C++ headers, so no Windows build is needed. A translation unit found clean is
# not checked again while its preprocessed input, its command, .clang-tidy and clang-tidy are
# unchanged (the record is in build/release/tidy/). JOBS sets the parallelism (default: every
# processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" clang-tidy-14 clang-14 g++-mingw-w64-i686-posix
jobs=${JOBS:-$(nproc)}
dir=$("$root/scripts/build.sh" release)
work="$dir/tidy"
log="$work/tidy.log"
mkdir -p "$work/clean"
echo "tidy: checking the sources of $root (log: $log)" >&2
if python3 - "$root" "$dir" "$work" "$jobs" >"$log" 2>&1 <<'EOF'; then
import concurrent.futures, hashlib, json, os, re, shlex, subprocess, sys

root, build, work, jobs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
own = re.compile(
    "^" + re.escape(root) +
    r"/(app|component|designer|examples|formats|package|parallel|platform|separation)/"
    r".*(?<!_test)(?<!_fuzz)\.cpp$")
entries = [e for e in json.load(open(os.path.join(build, "compile_commands.json")))
           if own.match(e["file"])]
by_file = {e["file"]: e for e in entries}

# The Windows-only sources, each with the flags of a release-build neighbour that has the same
# include folders: the designer's model for its front end, the POSIX twin for the win32 layer.
mingw = "i686-w64-mingw32-g++-posix"
probe = subprocess.run([mingw, "-xc++", "-E", "-v", "-"], input="", capture_output=True,
                       text=True, check=True).stderr
searched = probe.split("#include <...> search starts here:")[1].split("End of search list.")[0]
cxx_headers = [p.strip() for p in searched.splitlines() if "/include/c++" in p]
def windows(source, neighbour):
    base = by_file[os.path.join(root, neighbour)]
    args = [a for a in shlex.split(base["command"])[1:] if a != "-fPIC"]
    i = args.index("-c")
    args[i + 1] = os.path.join(root, source)
    isystem = [f for p in cxx_headers for f in ("-isystem", p)]
    return {"directory": base["directory"], "file": os.path.join(root, source),
            "command": shlex.join(["clang++-14", "--target=i686-w64-mingw32", "-nostdinc++"] +
                                  isystem + args)}
listed = subprocess.run(["git", "-C", root, "ls-files", "designer/win32/*.cpp",
                         "platform/os/win32/*.cpp"], capture_output=True, text=True,
                        check=True).stdout.split()
for source in listed:
    if not own.match(os.path.join(root, source)):
        continue
    if source.startswith("designer/"):
        entries.append(windows(source, "designer/model/FormDesign.cpp"))
    else:
        entries.append(windows(source, source.replace("/win32/", "/posix/")))
os.makedirs(os.path.join(work, "db"), exist_ok=True)
json.dump(entries, open(os.path.join(work, "db", "compile_commands.json"), "w"), indent=1)

tool = subprocess.run(["clang-tidy-14", "--version"], capture_output=True, text=True).stdout
config = open(os.path.join(root, ".clang-tidy"), "rb").read()
def key(e):
    args = shlex.split(e["command"])
    i = args.index("-o")
    del args[i:i + 2]
    args[args.index("-c")] = "-E"
    pre = subprocess.run(args, cwd=e["directory"], capture_output=True, check=True).stdout
    h = hashlib.sha256()
    for part in (tool.encode(), config, e["command"].encode(), pre):
        h.update(hashlib.sha256(part).digest())
    return h.hexdigest()
keys = set()
def check(e):
    k = key(e)
    keys.add(k)
    stamp = os.path.join(work, "clean", k)
    if os.path.exists(stamp):
        return e["file"], 0, "", True
    r = subprocess.run(["clang-tidy-14", "--quiet", "-p", os.path.join(work, "db"), e["file"]],
                       capture_output=True, text=True)
    if r.returncode == 0:
        open(stamp, "w").close()
    return e["file"], r.returncode, r.stdout + r.stderr, False

failed = cached = 0
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for name, rc, out, hit in pool.map(check, entries):
        cached += hit
        if rc:
            failed += 1
            print(f"== {name}\n{out}")
# What no unit is any more is forgotten.
for stale in set(os.listdir(os.path.join(work, "clean"))) - keys:
    os.remove(os.path.join(work, "clean", stale))
print(f"tidy: {len(entries)} translation units, {cached} unchanged since found clean, "
      f"{failed} with findings")
sys.exit(1 if failed else 0)
EOF
  tail -n 1 "$log"
  exit 0
fi
# The findings' first lines, without the colours clang-tidy may give them.
sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/.*: (warning|error): ' | sort -u >&2 ||
  tail -n 40 "$log" >&2
tail -n 1 "$log" >&2
echo "tidy: the findings above (the whole log is $log)" >&2
exit 1
